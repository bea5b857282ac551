#include "engines/engine_front_end.h"

#include <algorithm>

#include "link/usb_link.h"

bool AutomaticPreamp(double refLevelDbm) noexcept { return !(refLevelDbm > -29.9); }

GainRegisterValues GainRegistersFor(int gainIndex) noexcept
{
    switch (gainIndex) {
    case 1: return {0, 0};
    case 2: return {0, 128};
    default: return {128, 0};
    }
}

bool TakeManualAttenGain(DeviceSettings& settings) noexcept
{
    if (settings.m_attenuation < 0 || settings.m_gain < 0) return false;
    settings.m_attenIndex = settings.m_attenIndex2 = settings.m_attenuation;
    settings.m_gainIndex = settings.m_gainIndex2 = settings.m_gain;
    return true;
}

double SmallestCorrection(const double* corrections, int n) noexcept { return *std::min_element(corrections, corrections + n); }

void ConfigureSteppedSweep(UsbLink& link, const DeviceSettings& settings, const DeviceCorr* model)
{
    link.SetPreamp(settings.m_preamp);
    link.SelectPath(0, model != nullptr ? model->BandIndex(settings.m_startFreq) : 0);
    const GainRegisterValues registers = GainRegistersFor(settings.m_gainIndex);
    link.SetGainRegisters(registers.register6, registers.register12);
    link.SetAttenuation(settings.m_attenIndex * link.AttenStep());
}

DeviceCorr* PrepareCorrectionModel(UsbLink& link, DeviceCorr* model, bool preamp)
{
    const float temperature = link.ReadTemperature();
    if (model != nullptr) {
        model->m_temperature = temperature;
        model->m_preamp = preamp;
    }
    return model;
}
