/*
 * Turns a level, a carrier and a sample rate into instrument settings, using only constants and no
 * shared state. ComputeLevel uses the calibrated model when the image is calibrated and the
 * nominal model otherwise. The calibrated model interpolates the image's entries along two
 * frequency axes to get an attenuator step and an IQ scale. ComputeLoSettings splits the scaled
 * carrier into integer and 25-bit fractional multiples of the 24 MHz reference. ComputeSampleClock
 * searches divider and reference values for the nearest reachable rate.
 */
#include "wq_planning.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kReferenceHz = 24e6;
constexpr double kFractionScale = 33554432.0;  // 2^25
constexpr double kLevelGridMhz[kLevelGridRows] = {80, 100, 120, 140, 180, 240, 320, 500,
                                                  1000, 1600, 1900, 2200, 2400, 2500};
// Caps the grid position just below 13, so r - g stays under 1 at the top of the grid.
constexpr double kMaxLevelGridIndex = 12.99999;

// floor(value) limited to lo..hi; a value that is not a number gives lo.
int FloorClamped(double value, int lo, int hi)
{
    if (!(value >= lo)) return lo;
    if (value >= hi) return hi;
    return static_cast<int>(std::floor(value));
}

LevelSetting CalibratedLevel(const CalibrationTable& calibration, double dBm, double frequency)
{
    const double c = FrequencyOffsetIndex(frequency);
    const int i = FloorClamped(c, 0, kFrequencyOffsets - 2);
    const double t = c - i;
    const double offset = calibration.FrequencyOffset(i) * (1 - t) + calibration.FrequencyOffset(i + 1) * t;

    // Rounds to the nearest step: -20 dBm with an offset of 2 gives floor(32.5) = 32.
    const int step = FloorClamped(10 - dBm + offset + 0.5, 0, kAttenuatorSteps - 1);

    const double r = std::clamp(LevelGridIndex(frequency), 0.0, kMaxLevelGridIndex);
    const int g = FloorClamped(r, 0, kLevelGridRows - 2);
    const double u = r - g;
    const double correction =
        0.01 * (calibration.LevelCorrection(g, step) * (1 - u) + calibration.LevelCorrection(g + 1, step) * u);
    // The correction is in hundredths of a dB. With no correction, -20 dBm and an offset of 2, the
    // exponent is (14 - 20 - 2) x 0.05 = -0.4, a scale of about 0.398.
    return {step, std::pow(10.0, (14 - correction + dBm - offset) * 0.05)};
}

LevelSetting NominalLevel(double dBm)
{
    // The step takes the whole dB and the scale takes the rest: -3.3 dBm gives floor(13.8) = step
    // 13, and 10^((13 - 3.3 - 10) x 0.05) is about 0.966.
    const int step = FloorClamped(10.5 - dBm, 0, kAttenuatorSteps - 1);
    return {step, std::clamp(std::pow(10.0, (step + dBm - 10) * 0.05), 1e-4, 1.8)};
}

int BandExponent(double frequency)
{
    // Gives the power of two that scales the carrier into 1.16..2.5 GHz: 100 MHz gives 4, so 1.6
    // GHz. Carriers outside 80 MHz..2.5 GHz fall back to 0.
    if (frequency > 1.16e9 && frequency <= 2.5e9) return 0;
    if (frequency > 5.775e8 && frequency <= 1.16e9) return 1;
    if (frequency > 2.8875e8 && frequency <= 5.775e8) return 2;
    if (frequency > 1.45e8 && frequency <= 2.8875e8) return 3;
    if (frequency >= 8e7 && frequency <= 1.45e8) return 4;
    return 0;
}

}  // namespace

LevelSetting ComputeLevel(const CalibrationTable& calibration, double dBm, double frequency)
{
    return calibration.Calibrated() ? CalibratedLevel(calibration, dBm, frequency) : NominalLevel(dBm);
}

double LevelGridIndex(double frequency)
{
    const double mhz = frequency * 1e-6;
    int j = 1;
    while (j < kLevelGridRows - 1 && !(kLevelGridMhz[j] > mhz)) ++j;
    return (mhz - kLevelGridMhz[j - 1]) / (kLevelGridMhz[j] - kLevelGridMhz[j - 1]) + (j - 1);
}

double FrequencyOffsetIndex(double frequency)
{
    if (frequency < 200e6) return (frequency - 80e6) / 20e6;
    if (frequency <= 2e9) return frequency * 1e-8 + 4;
    return (frequency - 2e9) / 5e7 + 24;
}

int TrimBand(double frequency) { return FloorClamped((frequency - 1e8) / 5e7 + 0.5, 0, kTrimBands - 1); }

LoSettings ComputeLoSettings(double frequency)
{
    LoSettings settings;
    settings.band = BandExponent(frequency);
    // For 100 MHz: band 4, x = 1.6e9 / 24e6 = 66.67, integer 66 and fraction trunc(0.667 x 2^25) =
    // 22369621.
    const double x = std::ldexp(frequency, settings.band) / kReferenceHz;
    const double integer = std::trunc(x);
    settings.integer = static_cast<int32_t>(integer);
    settings.fraction = static_cast<int32_t>(std::trunc((x - integer) * kFractionScale));
    return settings;
}

std::optional<SampleClockPlan> ComputeSampleClock(double wantedRate)
{
    if (!(wantedRate > 0) || !std::isfinite(wantedRate)) return std::nullopt;
    double bestError = 1e9;
    int m = 0;
    int j = 0;
    int i = 0;
    // For 1 MHz: divider 100 is the first to give a 100 MHz VCO, and reference 6 gives multiplier
    // 25 with no error. The result is m = 25, j = 6, i = 100, shift 2, words 16 and 4, and VCO
    // range 0.
    for (int divider = 1; divider <= 125; ++divider) {
        const double vco = divider * wantedRate;
        if (vco < 1e8) continue;
        if (vco > 2e8) break;
        for (int reference = 1; reference <= 511; ++reference) {
            const double multiplier = std::floor(reference * vco / kReferenceHz + 0.5);
            const double error = std::fabs(multiplier * kReferenceHz / (reference * divider) - wantedRate);
            // A candidate must beat the best by more than 0.01 Hz, so among near-equal ones the
            // smallest divider, then the smallest reference, is kept.
            if (error < bestError - 0.01) {
                bestError = error;
                m = static_cast<int>(multiplier);
                j = reference;
                i = divider;
            }
        }
    }
    if (i == 0) return std::nullopt;

    const int shift = std::max(0, static_cast<int>(4 - std::floor(std::log2(static_cast<double>(m) / j))));
    const int scaled = m << shift;
    // One range per 25 MHz of VCO: 100..125 MHz gives 0 and 175..200 MHz gives 3. Exactly 200 MHz
    // gives 4, which falls back to 3.
    int vcoRange = static_cast<int>(std::floor(i * wantedRate / 25e6)) - 4;
    if (vcoRange < 0 || vcoRange > 3) vcoRange = 3;
    SampleClockPlan plan;
    plan.settings = ClockSettings{static_cast<int16_t>(m),
                                  static_cast<int16_t>(shift),
                                  static_cast<int16_t>(scaled / j),
                                  static_cast<int16_t>(scaled % j),
                                  static_cast<int16_t>(vcoRange),
                                  static_cast<int16_t>(i)};
    plan.achievedRate = m * kReferenceHz / (static_cast<double>(j) * i);
    return plan;
}
