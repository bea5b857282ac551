// Front-end rules shared by the engines that follow the reference level (fast, midrange, slow,
// IQ, real-time): the automatic preamplifier, the probe indices of the automatic attenuator and
// gain choice, and the gain-register values of a gain index; and the instrument set-up of the
// stepped and the streaming engines (audio too), which reports a frame that was not written.
#pragma once

#include <cstdint>

#include "calibration/device_corr.h"
#include "settings/settings.h"

class UsbLink;
struct FrequencyPlan;

// Probe indices at which an engine computes its corrections before the correction model
// chooses the real ones.
inline constexpr int kProbeAttenIndex = 2;
inline constexpr int kProbeGainIndex = 1;

// Swept engines never switch the preamplifier on automatically for a start below this, Hz.
inline constexpr double kPreampStartFromHz = 250000.0;

// The preamplifier goes on for reference levels of -29.9 dBm and below; a NaN level, which
// compares as not above, turns it on too.
bool AutomaticPreamp(double refLevelDbm) noexcept;

// Values of gain registers 6 and 12 for a gain index: 1 -> (0, 0), 2 -> (0, 128), and 0 or any
// other value -> (128, 0).
struct GainRegisterValues {
    uint8_t register6;
    uint8_t register12;
};
GainRegisterValues GainRegistersFor(int gainIndex) noexcept;

// Manual attenuation and gain (both configured, not negative): the working indices and their
// second copies take the configured values and the result is true. Automatic: false, nothing
// changed.
bool TakeManualAttenGain(DeviceSettings& settings) noexcept;

// Smallest of n corrections in dB (the first one when n is 1); n must be positive.
double SmallestCorrection(const double* corrections, int n) noexcept;

// The automatic choice once the preamplifier is settled: probe indices, corrections, the model's
// choice from the smallest correction, corrections again with the chosen indices.
// `buildCorrections()` fills the engine's correction array (read through `corrections`, `count`
// values); `choose(minCorrectionDb, &attenIndex, &gainIndex)` is the correction model's
// attenuator and gain choice for the engine's reference level.
template <typename Build, typename Choose>
void ChooseAttenGainAutomatically(int& attenIndex, int& gainIndex, const double* corrections, int count,
                                  Build buildCorrections, Choose choose)
{
    attenIndex = kProbeAttenIndex;
    gainIndex = kProbeGainIndex;
    buildCorrections();
    choose(SmallestCorrection(corrections, count), &attenIndex, &gainIndex);
    buildCorrections();
}

// The correction model's attenuator and gain choice for a reference level, as the `choose` of
// ChooseAttenGainAutomatically; without a model the probe indices stay.
inline auto ModelChoice(DeviceCorr* model, double refLevelDbm)
{
    return [model, refLevelDbm](double minCorrection, int* atten, int* gain) {
        if (model != nullptr) model->ChooseAttenGain(minCorrection, refLevelDbm, atten, gain);
    };
}

// Attenuator and gain of the streaming engines (IQ, real-time): the manual indices
// (TakeManualAttenGain), else the automatic preamplifier, the second indices at the probe values
// and the automatic choice. `buildCorrections()` fills the engine's corrections (read through
// `corrections`, `count` values) for the settings' indices; it runs at least once.
template <typename Build>
void ChooseStreamAttenGain(DeviceSettings& settings, DeviceCorr* model, const double* corrections, int count,
                           Build buildCorrections)
{
    if (TakeManualAttenGain(settings)) {
        buildCorrections();
        return;
    }
    settings.m_preamp = AutomaticPreamp(settings.m_refLevel);
    settings.m_attenIndex2 = kProbeAttenIndex;
    settings.m_gainIndex2 = kProbeGainIndex;
    ChooseAttenGainAutomatically(settings.m_attenIndex, settings.m_gainIndex, corrections, count, buildCorrections,
                                 ModelChoice(model, settings.m_refLevel));
}

// Attenuator and gain of the stepped sweeps (fast, midrange): the settings' manual indices when
// both are 0 or more, else the automatic preamplifier (never below a 250 kHz start) and the
// automatic choice. `buildCorrections()` fills the engine's high-side corrections (read through
// `corrections`, `count` values) for the settings' indices; it runs at least once.
template <typename Build>
void ChooseSweepAttenGain(DeviceSettings& settings, DeviceCorr* model, const double* corrections, int count,
                          Build buildCorrections)
{
    if (settings.m_attenuation >= 0 && settings.m_gain >= 0) {
        settings.m_attenIndex = settings.m_attenuation;
        settings.m_gainIndex = settings.m_gain;
        buildCorrections();
        return;
    }
    settings.m_preamp = AutomaticPreamp(settings.m_refLevel) && settings.m_startFreq >= kPreampStartFromHz;
    ChooseAttenGainAutomatically(settings.m_attenIndex, settings.m_gainIndex, corrections, count, buildCorrections,
                                 ModelChoice(model, settings.m_refLevel));
}

// Gain registers of gainIndex and the attenuator of attenIndex. False when a frame was not
// written (both are sent all the same).
[[nodiscard]] bool SetGainAndAttenuation(UsbLink& link, int gainIndex, int attenIndex);

// Instrument set-up of a stepped sweep: preamplifier, first-IF path for the band of the start,
// gain registers and attenuator of the settings' indices. False when a frame was not written
// (the instrument is gone; every frame is sent all the same).
[[nodiscard]] bool ConfigureSteppedSweep(UsbLink& link, const DeviceSettings& settings, const DeviceCorr* model);

// Centres below this tune with the synthesizer's low-band dividers, Hz.
inline constexpr double kLowBandBelowHz = 1.5e8;

// How the instrument took a streaming engine's set-up.
struct StreamSetup {
    bool tuned = false;   // the LO is at the plan's setting
    bool written = true;  // every frame reached the instrument
};

// Instrument set-up of the streaming engines (IQ, real-time, audio): preamplifier, the plan's
// front-end mode on the larger model, the plan's synthesizer setting when `planned` (the low-band
// dividers for a centre below 150 MHz), the IF path for the band, gain registers and attenuator
// of the settings' indices. A setting the synthesizer refuses sends nothing (not tuned, the LO
// stays where it was); every other frame is sent even after one failed.
[[nodiscard]] StreamSetup ConfigureStreamDevice(UsbLink& link, const DeviceSettings& settings,
                                                const FrequencyPlan& plan, bool planned, double tunedCenter,
                                                int path, int band);

// Reads the instrument's temperature and gives it, with the preamplifier state, to the correction
// model before an engine queries it. Returns the model, or null when the device has none (the
// temperature is read all the same).
DeviceCorr* PrepareCorrectionModel(UsbLink& link, DeviceCorr* model, bool preamp);
