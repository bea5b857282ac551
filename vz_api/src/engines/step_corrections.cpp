/*
 * Computes the model's amplitude corrections for each trace bin. A bin's position within its step
 * gives its offset from the step centre, less the mixing shift. That offset and the bin's
 * frequency are rounded to the nearest 200 kHz LO step, whose band index goes to the model with
 * the offset.
 */
#include "engines/step_corrections.h"

#include <cmath>

#include "calibration/device_corr.h"

namespace {

constexpr double kLoStepHz = 200000.0;
// Correction arguments: the digitiser's IF centre and the engine's mixing shift.
constexpr double kIfCentreHz = 10694444.440;
constexpr double kMixShiftHz = 5555.56;
constexpr double kLowSideOwnLoBelowHz = 16100000.0;
constexpr int kFirstIfPath = 1;

}  // namespace

void BuildStepCorrections(DeviceCorr& model, const StepTraceGeometry& geometry, int attenIndex, int gainIndex,
                          LowSideLo lowSideLo, double* high, double* low)
{
    const int bins = geometry.binsPerStep;
    const int halfBins = bins / 2;
    const double bin = geometry.binSize;
    for (int i = 0; i < geometry.length; ++i) {
        const double f = geometry.startFreq + i * bin;
        // The double modulo keeps k in 0..B-1 when startBin is negative: with B = 8 and startBin +
        // i = -3, (-3 % 8 + 8) % 8 = 5.
        const int k = ((geometry.startBin + i) % bins + bins) % bins;
        const double highOffset = (k - halfBins) * bin - kMixShiftHz;
        const double loHigh = std::floor((f - highOffset + kIfCentreHz) / kLoStepHz + 0.5) * kLoStepHz;
        high[i] = model.AmplitudeCorrection(f, attenIndex, gainIndex, kFirstIfPath, highOffset, model.BandIndex(loHigh));
        if (low != nullptr) {
            const double lowOffset = (halfBins - k) * bin - kMixShiftHz;
            // With kHighLoBelow16MHz, bins under 16.1 MHz take the band index of the high side's
            // LO rather than rounding a low-side LO of their own.
            const bool highLo = lowSideLo == LowSideLo::kHighLoBelow16MHz && f < kLowSideOwnLoBelowHz;
            const double loLow =
                highLo ? loHigh : std::floor((lowOffset + f - kIfCentreHz) / kLoStepHz + 0.5) * kLoStepHz;
            low[i] = model.AmplitudeCorrection(f, attenIndex, gainIndex, kFirstIfPath, lowOffset, model.BandIndex(loLow));
        }
    }
}
