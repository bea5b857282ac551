// Level, carrier and sample-clock arithmetic of the generator. Both synthesizers run from a
// 24 MHz reference; the carrier word has a 25-bit fraction.
#pragma once

#include <optional>

#include "wq_calibration.h"
#include "wq_usbio.h"

inline constexpr double kMinCarrierHz = 80e6;
inline constexpr double kMaxCarrierHz = 2.55e9;
inline constexpr double kMinLevelDbm = -80.0;
inline constexpr double kMaxLevelDbm = 13.0;

struct LevelSetting {
    int attenuator;  // 1 dB steps, 0..47
    double iqScale;  // linear; the level word is iqScale x 16384
};

// Attenuator step and IQ scale for a level (dBm) at a carrier (Hz), from the calibration image,
// or from the nominal model (+10 dBm at full scale and step 0, 1 dB less per step) when the image
// is not calibrated.
LevelSetting ComputeLevel(const CalibrationTable& calibration, double dBm, double frequency);

// Fractional row of the level grid (80, 100, 120, 140, 180, 240, 320, 500, 1000, 1600, 1900,
// 2200, 2400, 2500 MHz) for a frequency in Hz; outside the grid the end segments extrapolate.
double LevelGridIndex(double frequency);

// Fractional index into the frequency-offset entries: 20 MHz steps from 80 MHz, 100 MHz steps
// from 200 MHz, 50 MHz steps from 2 GHz; continuous at the seams.
double FrequencyOffsetIndex(double frequency);

// Carrier band of the IQ trims: the nearest 50 MHz step from 100 MHz, 0..47.
int TrimBand(double frequency);

// Synthesizer words and band for a carrier in 80e6..2.55e9 Hz; the attenuator is left 0.
LoSettings ComputeLoSettings(double frequency);

struct SampleClockPlan {
    ClockSettings settings;
    double achievedRate;  // Hz
};

// Best sample-clock synthesizer setting for a wanted rate (Hz). Only rates whose VCO multiple
// fits 100..200 MHz with an output divider of 1..125 (0.8 MHz to 200 MHz) have one: nothing for
// any other rate.
std::optional<SampleClockPlan> ComputeSampleClock(double wantedRate);
