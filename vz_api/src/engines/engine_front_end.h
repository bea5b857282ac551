// Front-end rules shared by the engines that follow the reference level (fast, midrange, slow,
// IQ, real-time): the automatic preamplifier, the probe indices of the automatic attenuator and
// gain choice, and the gain-register values of a gain index.
#pragma once

#include <cstdint>

// Probe indices at which an engine computes its corrections before the correction model
// chooses the real ones.
inline constexpr int kProbeAttenIndex = 2;
inline constexpr int kProbeGainIndex = 1;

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
