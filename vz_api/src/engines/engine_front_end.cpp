/*
 * Front-end helpers for the engines: the preamplifier threshold, the gain-register mapping, taking
 * over manual attenuation and gain, the smallest correction, and the instrument set-up sequences.
 * The set-up functions put each link call before `&& written`, so an earlier failed frame never
 * skips a later send. Each call's result is folded into one flag that reports whether any frame
 * was lost.
 */
#include "engines/engine_front_end.h"

#include <algorithm>

#include "link/usb_link.h"
#include "vz_api.h"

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

bool SetGainAndAttenuation(UsbLink& link, int gainIndex, int attenIndex)
{
    const GainRegisterValues registers = GainRegistersFor(gainIndex);
    const bool written = link.SetGainRegisters(registers.register6, registers.register12);
    // The attenuator value is the index scaled by the link's attenuator step. It is sent even when
    // the gain-register frame failed.
    return link.SetAttenuation(attenIndex * link.AttenStep()) && written;
}

bool ConfigureSteppedSweep(UsbLink& link, const DeviceSettings& settings, const DeviceCorr* model)
{
    bool written = link.SetPreamp(settings.m_preamp);
    // Without a correction model the path is chosen for band 0.
    written = link.SelectPath(0, model != nullptr ? model->BandIndex(settings.m_startFreq) : 0) && written;
    return SetGainAndAttenuation(link, settings.m_gainIndex, settings.m_attenIndex) && written;
}

StreamSetup ConfigureStreamDevice(UsbLink& link, const DeviceSettings& settings, const FrequencyPlan& plan,
                                  bool planned, double tunedCenter, int path, int band)
{
    StreamSetup setup;
    setup.written = link.SetPreamp(settings.m_preamp);
    const int type = link.LinkDeviceType();
    // The front-end mode frame goes only to the two K9 device types. Other types keep their mode.
    if (type == vzDeviceTypeK9Basic || type == vzDeviceTypeK9Ocxo) {
        setup.written = link.SetFrontEndMode(plan.m_frontEndMode) && setup.written;
    }
    if (planned) {
        const TuneResult tuning = link.TunePlan(plan, tunedCenter < kLowBandBelowHz);
        setup.tuned = tuning == TuneResult::kTuned;
        // Only kNotWritten clears the flag. A plan the synthesizer refuses sends nothing, so it
        // leaves `tuned` false but `written` intact.
        setup.written = tuning != TuneResult::kNotWritten && setup.written;
    }
    setup.written = link.SelectPath(path, band) && setup.written;
    setup.written = SetGainAndAttenuation(link, settings.m_gainIndex, settings.m_attenIndex) && setup.written;
    return setup;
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
