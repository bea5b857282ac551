// Per-bin corrections of the engines that lay the centre bins of LO steps side by side (fast and
// midrange sweeps): a step's block covers the band centred on s x 200 kHz - 10.7 MHz, mixed up by
// the engine's +5555.56 Hz tone, and with image reject the same frequency is measured again from
// the step 107 steps lower with the spectrum conjugated.
#pragma once

class DeviceCorr;

// The mixing tone of every step's block: 1/87.5 cycles per sample (+5555.556 Hz at the normal
// sample rate); the literal is the instrument maker's.
inline constexpr double kStepMixTone = 0.011428571428571429;

struct StepTraceGeometry {
    double startFreq = 0.0;  // Hz, frequency of trace bin 0
    double binSize = 0.0;    // Hz
    int startBin = 0;        // kept bin of the first step at which the trace begins
    int binsPerStep = 1;     // B
    int length = 0;          // trace bins
};

// Which LO the low (image) side of a bin is measured with.
enum class LowSideLo {
    kOwnLo,                     // always the step 107 steps lower
    kHighLoBelow16MHz,          // the high side's LO below 16.1 MHz (the fast engine's stored spectra)
};

// Fills high[0 .. length) with the model's corrections (dB) of each trace bin measured from the
// high-side LO, and low[] (when not null) from the low-side LO, with the given indices. Bin i
// holds kept bin k = (startBin + i) mod B of its step.
void BuildStepCorrections(DeviceCorr& model, const StepTraceGeometry& geometry, int attenIndex, int gainIndex,
                          LowSideLo lowSideLo, double* high, double* low);
