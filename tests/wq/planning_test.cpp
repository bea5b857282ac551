// Level, carrier and sample-clock arithmetic against worked values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "calibration_image.h"
#include "wq_planning.h"

namespace {

using wqsim::LoadedTable;

// The words rebuild the carrier as (integer + fraction / 2^25) × 24 MHz / 2^band: 1 GHz is band 1,
// a 2 GHz synthesizer, 83 + 11184810 / 2^25 ≈ 83.3333 steps of 24 MHz. Exactly 1.16 GHz still
// takes band 1 at 2.32 GHz, while 1.1600001 GHz drops to band 0 at about 48.333 steps; 145 MHz ×
// 16 gives the same words as 1.16 GHz.
TEST(CarrierWords, WorkedFrequencies)
{
    const struct {
        double frequency;
        int32_t integer, fraction, band;
    } cases[] = {
        {1e9, 83, 11184810, 1},     {2.5e9, 104, 5592405, 0},  {2.55e9, 106, 8388608, 0},
        {8e7, 53, 11184810, 4},     {1.16e9, 96, 22369621, 1}, {1.45e8, 96, 22369621, 4},
        {1.1600001e9, 48, 11184950, 0}, {5.775e8, 96, 8388608, 2}, {2.8875e8, 96, 8388608, 3},
    };
    for (const auto& c : cases) {
        const LoSettings s = ComputeLoSettings(c.frequency);
        EXPECT_EQ(s.integer, c.integer) << c.frequency;
        EXPECT_EQ(s.fraction, c.fraction) << c.frequency;
        EXPECT_EQ(s.band, c.band) << c.frequency;
    }
}

// Sweeps 80 MHz to 2.55 GHz in 7.3 MHz steps: the rebuilt carrier must be within 1 Hz, and the
// synthesizer before the band division must stay within 1.159 to 2.551 GHz.
TEST(CarrierWords, SynthesizerStaysInItsRangeAndHitsTheCarrier)
{
    for (double f = 80e6; f <= 2.55e9; f += 7.3e6) {
        const LoSettings s = ComputeLoSettings(f);
        const double synthesizer = (s.integer + s.fraction / 33554432.0) * 24e6;
        EXPECT_NEAR(synthesizer / std::ldexp(1.0, s.band), f, 1.0) << f;
        EXPECT_GE(synthesizer, 1.159e9) << f;
        EXPECT_LE(synthesizer, 2.551e9) << f;
    }
}

TEST(SampleClock, WorkedRates)
{
    const struct {
        double rate;
        ClockSettings words;
        double achieved;
    } cases[] = {
        {1e8, {25, 2, 16, 4, 0, 1}, 1e8},
        {1.8e8, {15, 2, 30, 0, 3, 1}, 1.8e8},
        {9e5, {21, 2, 16, 4, 0, 112}, 9e5},
    };
    for (const auto& c : cases) {
        const auto plan = ComputeSampleClock(c.rate);
        ASSERT_TRUE(plan) << c.rate;
        EXPECT_EQ(plan->settings.multiplier, c.words.multiplier) << c.rate;
        EXPECT_EQ(plan->settings.shift, c.words.shift) << c.rate;
        EXPECT_EQ(plan->settings.quotient, c.words.quotient) << c.rate;
        EXPECT_EQ(plan->settings.remainder, c.words.remainder) << c.rate;
        EXPECT_EQ(plan->settings.vcoRange, c.words.vcoRange) << c.rate;
        EXPECT_EQ(plan->settings.outputDivider, c.words.outputDivider) << c.rate;
        EXPECT_DOUBLE_EQ(plan->achievedRate, c.achieved) << c.rate;
    }
}

// Rates grow by a factor 1.37 from 800 kHz. The words must reproduce the reported rate to double
// precision, that rate must lie within 2e-4 of the request, and the vco must lie between 99 and
// 201 MHz.
TEST(SampleClock, AchievedRateIsCloseAndTheWordsSayIt)
{
    for (double rate = 8e5; rate <= 1.8e8; rate *= 1.37) {
        const auto plan = ComputeSampleClock(rate);
        ASSERT_TRUE(plan) << rate;
        EXPECT_LT(std::fabs(plan->achievedRate - rate) / rate, 2e-4) << rate;
        const ClockSettings& s = plan->settings;
        const int j = (s.multiplier * (1 << s.shift) - s.remainder) / s.quotient;
        EXPECT_DOUBLE_EQ(s.multiplier * 24e6 / (j * s.outputDivider), plan->achievedRate) << rate;
        const double vco = s.multiplier * 24e6 / j;
        EXPECT_GE(vco, 0.99e8) << rate;
        EXPECT_LE(vco, 2.01e8) << rate;
    }
}

// Just outside the 800 kHz to 180 MHz sweep above, and zero, negative, NaN and infinite rates, the
// plan comes back empty.
TEST(SampleClock, NoSettingOutsideTheReachableRates)
{
    for (const double rate : {7.9e5, 2.1e8, 0.0, -1e6, double(NAN), double(INFINITY)}) EXPECT_FALSE(ComputeSampleClock(rate)) << rate;
}

// Rows are not evenly spaced: 80 to 100 MHz is one row, 750 MHz sits at 7.5, and 2.5 to 2.55 GHz
// is half a row. Below the grid the index goes negative rather than stopping at zero, so 70 MHz
// gives −0.5.
TEST(LevelGrid, RowsOfWorkedFrequencies)
{
    EXPECT_DOUBLE_EQ(LevelGridIndex(80e6), 0.0);
    EXPECT_DOUBLE_EQ(LevelGridIndex(100e6), 1.0);
    EXPECT_DOUBLE_EQ(LevelGridIndex(90e6), 0.5);
    EXPECT_DOUBLE_EQ(LevelGridIndex(750e6), 7.5);
    EXPECT_DOUBLE_EQ(LevelGridIndex(2.5e9), 13.0);
    EXPECT_DOUBLE_EQ(LevelGridIndex(2.55e9), 13.5);
    EXPECT_DOUBLE_EQ(LevelGridIndex(70e6), -0.5);
}

// The offset grid runs 20 MHz per index up to 200 MHz (index 6), then 100 MHz per index up to 2
// GHz (index 24), then 50 MHz, so 2.5 GHz is 34. Frequencies just under or over a seam must land
// on the same index.
TEST(LevelGrid, OffsetIndexIsContinuousAtTheSeams)
{
    EXPECT_DOUBLE_EQ(FrequencyOffsetIndex(80e6), 0.0);
    EXPECT_DOUBLE_EQ(FrequencyOffsetIndex(200e6), 6.0);
    EXPECT_NEAR(FrequencyOffsetIndex(199.999999e6), 6.0, 1e-6);
    EXPECT_DOUBLE_EQ(FrequencyOffsetIndex(2e9), 24.0);
    EXPECT_NEAR(FrequencyOffsetIndex(2.000001e9), 24.0, 1e-4);
    EXPECT_DOUBLE_EQ(FrequencyOffsetIndex(2.5e9), 34.0);
}

// Band = round((f − 100 MHz) / 50 MHz), with halves rounding up (125 MHz gives 1), held to 0..47:
// 80 MHz gives 0, and 2.45 and 2.55 GHz both give 47.
TEST(TrimBands, NearestFiftyMegahertzStep)
{
    EXPECT_EQ(TrimBand(100e6), 0);
    EXPECT_EQ(TrimBand(80e6), 0);
    EXPECT_EQ(TrimBand(124.9e6), 0);
    EXPECT_EQ(TrimBand(125e6), 1);
    EXPECT_EQ(TrimBand(2.45e9), 47);
    EXPECT_EQ(TrimBand(2.55e9), 47);
}

// Without calibration the step is 10 − dBm rounded and held to 0..47, and the IQ scale makes up
// the rest. −30.4 dBm wants 40.4 dB: step 40, scale 10^(−0.4/20). −80 dBm wants 90 dB: step 47,
// scale 10^(−43/20). 13 dBm wants −3 dB: step 0, scale 10^(3/20).
TEST(Level, NominalModelWithoutCalibration)
{
    const CalibrationTable table = LoadedTable(wqsim::UncalibratedFlash(1));
    const struct {
        double dBm;
        int step;
        double scale;
    } cases[] = {
        {-30, 40, 1.0},
        {13, 0, std::pow(10.0, 0.15)},
        {-80, 47, std::pow(10.0, -2.15)},
        {-30.4, 40, std::pow(10.0, -0.02)},
        {-30.6, 41, std::pow(10.0, 0.02)},
        {10, 0, 1.0},
    };
    for (const auto& c : cases) {
        const LevelSetting level = ComputeLevel(table, c.dBm, 1e9);
        EXPECT_EQ(level.attenuator, c.step) << c.dBm;
        EXPECT_NEAR(level.iqScale, c.scale, 1e-12) << c.dBm;
    }
    EXPECT_FALSE(CalibrationTable{}.Calibrated()) << "an erased image is uncalibrated";
}

// Neutral calibration contents must give the nominal step exactly and the scale within 1e-9, from
// −77 to 13 dBm in 3.3 dB steps, at 80 MHz, 2.55 GHz and two points between.
TEST(Level, NeutralCalibrationReproducesTheNominalModel)
{
    const CalibrationTable nominal = LoadedTable(wqsim::UncalibratedFlash(1));
    const CalibrationTable neutral = LoadedTable(wqsim::BuildFlash(wqsim::NeutralCalibration(1)));
    ASSERT_TRUE(neutral.Calibrated());
    for (double dBm = -77.0; dBm <= 13.0; dBm += 3.3) {
        for (const double f : {80e6, 433e6, 1.9e9, 2.55e9}) {
            const LevelSetting a = ComputeLevel(nominal, dBm, f);
            const LevelSetting b = ComputeLevel(neutral, dBm, f);
            EXPECT_EQ(a.attenuator, b.attenuator) << dBm << " dBm at " << f;
            EXPECT_NEAR(a.iqScale, b.iqScale, 1e-9) << dBm << " dBm at " << f;
        }
    }
}

TEST(Level, CalibratedImageInterpolatesOffsetAndCorrection)
{
    wqsim::CalibrationContents contents = wqsim::NeutralCalibration(1);
    contents.frequencyOffset[7] = 1.0f;  // 300 MHz
    contents.frequencyOffset[8] = 2.0f;  // 400 MHz
    // Column 37 is cleared in every row, so only the two rows set next can change the result at
    // 350 MHz.
    for (auto& row : contents.levelCorrection) row[37] = 0;
    contents.levelCorrection[6][37] = 100;  // 320 MHz, step 37
    contents.levelCorrection[7][37] = 300;  // 500 MHz
    const CalibrationTable table = LoadedTable(wqsim::BuildFlash(contents));

    // 350 MHz: offset index 7.5, off = 1.5 dB; step = floor(10 + 25 + 1.5 + 0.5) = 37;
    // grid row 6 + 30/180, correction = 0.01 x (100 x 5/6 + 300 x 1/6) = 1.1333 dB;
    // scale = 10^((14 - 1.1333 - 25 - 1.5) / 20).
    const LevelSetting level = ComputeLevel(table, -25.0, 350e6);
    EXPECT_EQ(level.attenuator, 37);
    EXPECT_NEAR(level.iqScale, std::pow(10.0, (14 - (100 * 5.0 / 6 + 300 / 6.0) * 0.01 - 25 - 1.5) / 20), 1e-9);
}

// An offset that is not a number (an erased float reads as NaN) or infinite makes the whole image
// uncalibrated, wherever it sits: the nominal model, not a NaN scale and step 0.
TEST(Level, NonFiniteOffsetLeavesTheImageUncalibrated)
{
    const struct {
        size_t index;
        float value;
    } cases[] = {
        {14, std::numeric_limits<float>::quiet_NaN()}, {14, std::numeric_limits<float>::infinity()},
        {14, -std::numeric_limits<float>::infinity()}, {0, std::numeric_limits<float>::quiet_NaN()},
        {34, std::bit_cast<float>(0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        wqsim::CalibrationContents contents = wqsim::NeutralCalibration(1);
        // With every offset at 5 dB, an image that still used them would move −30 dBm at 1 GHz off
        // the nominal step 40. Index 14 is the offset at 1 GHz itself, index 0 is 80 MHz and index
        // 34 is 2.5 GHz.
        contents.frequencyOffset.fill(5.0f);
        contents.frequencyOffset[c.index] = c.value;
        const CalibrationTable table = LoadedTable(wqsim::BuildFlash(contents));
        EXPECT_FALSE(table.Calibrated()) << c.value << " at offset " << c.index;
        const LevelSetting level = ComputeLevel(table, -30, 1e9);
        EXPECT_EQ(level.attenuator, 40) << c.value << " at offset " << c.index;
        EXPECT_DOUBLE_EQ(level.iqScale, 1.0) << c.value << " at offset " << c.index;
    }
}

TEST(Level, CalibratedScaleIsNotClampedBelow)
{
    wqsim::CalibrationContents contents = wqsim::NeutralCalibration(1);
    // A correction of 2400 (24 dB) on step 47 gives 10^((14 − 24 − 80) / 20) = 10^−4.5, far below
    // one, and the scale must come through as is.
    for (auto& row : contents.levelCorrection) row[47] = 2400;
    const LevelSetting level = ComputeLevel(LoadedTable(wqsim::BuildFlash(contents)), -80, 1e9);
    EXPECT_EQ(level.attenuator, 47);
    EXPECT_NEAR(level.iqScale, std::pow(10.0, (14 - 24 - 80) / 20.0), 1e-12);
}

}  // namespace
