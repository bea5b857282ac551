// AM, FM, sweep and pulse setups through the exports, measured on the simulated generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "waveform_fixture.h"

namespace {

using wqtest::WaveformTest;

using AnalogTest = WaveformTest;

TEST_F(AnalogTest, AmTableLengthClockAndRate)
{
    // Each case lists the playback the AM export picks: table length, one divider used for both
    // sample and period, and the resulting clock and symbol rate. Rate 1000 takes 2000 entries at
    // divider 15, a clock of 2000 × 1000 × 15 = 3e7. Rate 99999 takes 1200 entries at 1.2e8, so
    // the symbol rate becomes 1e5.
    const struct {
        double rate;
        uint16_t length, divider;
        double clock, symbolRate;
    } cases[] = {
        {1000, 2000, 15, 3e7, 1000},
        {4.8e7, 4, 1, 1.8e8, 4.5e7},  // accepted by the export, played at 4.5e7
        {99999, 1200, 1, 1.2e8, 100000},
        {2500, 1200, 1, 3e6, 2500},
        {1.2e7, 15, 1, 1.8e8, 1.2e7},
    };
    for (const auto& c : cases) {
        Generator().ClearLog();
        ASSERT_EQ(wqSetAM(Handle(), c.rate, 50, wqShapeSine), wqStatusNoError) << c.rate;
        const auto iq = wqsim::DecodeIq(Generator());
        EXPECT_EQ(iq.playback.sampleDivider, c.divider) << c.rate;
        EXPECT_EQ(iq.playback.tableLength, c.length) << c.rate;
        EXPECT_EQ(iq.playback.periodCount, c.length) << c.rate;
        EXPECT_EQ(iq.playback.periodDivider, c.divider) << c.rate;
        EXPECT_NEAR(iq.clock, c.clock, 1e-3) << c.rate;
        EXPECT_NEAR(Query(wqQuerySymbolClockRate), c.symbolRate, 1e-6 * c.symbolRate) << c.rate;
        // The clock the requested rate would need, with the rate capped at 4.5e7 as the second
        // case plays it. The reported clock error is its relative distance from the played clock.
        // For example, 1200 × 99999 = 119998800 against 1.2e8.
        const double wanted = c.length * std::min(c.rate, 4.5e7) * c.divider;
        EXPECT_NEAR(Query(wqQueryClockError), std::fabs(wanted - iq.clock) / wanted, 1e-12) << c.rate;
        const auto sequence = Commands();
        // Sample clock (10), level (12), the IQ upload (15) as 256 requests, and the playback
        // setup (11) last.
        EXPECT_EQ(sequence.commands, (std::vector<int>{10, 12, 15, 11})) << c.rate;
        EXPECT_EQ(sequence.uploadSizes, (std::vector<size_t>{256})) << c.rate;
    }
}

TEST_F(AnalogTest, AmRampWordsAtAnOddTableLength)
{
    // At 1.2e7 the table holds 15 entries, so entry 15 onward stays zero.
    ASSERT_EQ(wqSetAM(Handle(), 1.2e7, 50, wqShapeRamp), wqStatusNoError);
    const auto ram = Generator().WaveformRam();
    EXPECT_EQ(ram[0], 5792);
    EXPECT_EQ(ram[1], 6564);
    EXPECT_EQ(ram[2], 7337);
    EXPECT_EQ(ram[14], 16605);
    EXPECT_EQ(ram[15], 0) << "entries past the table length are zero";
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(ram[i], ram[2048 + i]) << "A and B carry the same table";
}

TEST_F(AnalogTest, AmDepthAsMeasured)
{
    // Every depth and shape is checked on the envelope the generator plays, not on the words. Then
    // at +13 dBm the deepest sine must still keep its peak word within 32760.
    for (const double depth : {1.0, 30.0, 50.0, 99.0}) {
        for (const int shape : {wqShapeSine, wqShapeTriangle, wqShapeSquare, wqShapeRamp}) {
            ASSERT_EQ(wqSetAM(Handle(), 1000, depth, shape), wqStatusNoError);
            EXPECT_NEAR(wqsim::AmDepth(wqsim::DecodeIq(Generator())), depth / 100, 2e-4) << depth << " shape " << shape;
        }
    }
    ASSERT_EQ(wqSetFrequencyAmplitude(Handle(), 1e9, 13), wqStatusNoError);
    ASSERT_EQ(wqSetAM(Handle(), 1000, 99, wqShapeSine), wqStatusNoError);
    const auto ram = Generator().WaveformRam();
    EXPECT_LE(*std::max_element(ram.begin(), ram.end()), 32760);
}

TEST_F(AnalogTest, FmWorkedCases)
{
    // At 1e9 the carrier is tuned 117187.5 Hz below the set frequency, giving 999882812.5. At
    // 80.1e6 that would give 79982812.5, under 80e6, so the carrier stays at 80e6 and the call
    // reports the clamp. 81e6 tunes to 80882812.5 without one.
    const struct {
        double carrier, rate, deviation;
        int16_t divider, length, shift;
        double tuned;
        int result;
    } cases[] = {
        {1e9, 1000, 1e5, 15, 4000, 7, 999882812.5, wqStatusNoError},
        {1e9, 30, 1e6, 15, 4000, 0, 1e9, wqStatusSettingClamped},  // deviation limited to 0.42 of 1.8 MHz
        {80.1e6, 1000, 1e5, 15, 4000, 7, 80e6, wqStatusSettingClamped},
        {81e6, 1000, 1e5, 15, 4000, 7, 80882812.5, wqStatusNoError},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(wqSetFrequencyAmplitude(Handle(), c.carrier, -30), wqStatusNoError);
        Generator().ClearLog();
        EXPECT_EQ(wqSetFM(Handle(), c.rate, c.deviation, wqShapeSine), c.result) << c.carrier << " " << c.rate;
        const auto playback = Generator().FmPlaybackConfig();
        ASSERT_TRUE(playback);
        EXPECT_EQ(playback->rateDivider, c.divider);
        EXPECT_EQ(playback->tableLength, c.length);
        EXPECT_EQ(playback->deviationShift, c.shift);
        const auto fm = wqsim::DecodeFm(Generator());
        EXPECT_NEAR(fm.carrier, c.tuned, 1.0) << c.carrier;
        // Registers 50 to 53 each end at 8192, written by the four 254 commands counted below.
        for (const int reg : {50, 51, 52, 53}) EXPECT_EQ(Generator().Register(reg), 8192) << reg;
        const auto sequence = Commands();
        // The FM setup sends a carrier command (3) and the 171-request table upload, then the
        // register writes and the FM playback setup (14) last.
        EXPECT_EQ(sequence.commands, (std::vector<int>{10, 12, 16, 3, 15, 254, 14}));
        EXPECT_EQ(sequence.uploadSizes, (std::vector<size_t>{171}));
        EXPECT_EQ(Generator().CountOf(254), 4u);
    }
}

TEST_F(AnalogTest, FmWordsOfTheWorkedExample)
{
    // 4000 entries of one sine period centred on 16384. The peak at entry 1000 lies 13981 above
    // the centre and the trough at 3000 lies 13982 below it. Entries from 4000 up are zero.
    ASSERT_EQ(wqSetFM(Handle(), 1000, 1e5, wqShapeSine), wqStatusNoError);
    const auto ram = Generator().WaveformRam();
    const struct {
        size_t index;
        int16_t word;
    } words[] = {{0, 16384}, {1, 16405}, {1000, 30365}, {2000, 16384}, {3000, 2402}, {3999, 16362}, {4000, 0}, {4095, 0}};
    for (const auto& w : words) EXPECT_EQ(ram[w.index], w.word) << w.index;
}

TEST_F(AnalogTest, FmDeviationAndRateAsMeasured)
{
    const struct {
        double rate, deviation;
    } cases[] = {{1000, 1e5}, {25000, 5e5}, {2e5, 3e6}, {1e6, 1e7}, {5e6, 2e6}};
    for (const auto& c : cases) {
        ASSERT_EQ(wqSetFM(Handle(), c.rate, c.deviation, wqShapeSine), wqStatusNoError) << c.rate;
        const auto fm = wqsim::DecodeFm(Generator());
        const auto [lo, hi] = std::minmax_element(fm.frequency.begin(), fm.frequency.end());
        // The allowed error is 0.2% of the deviation plus two frequency steps of clock / 65536.
        // The modulation rate is the entry rate divided by the table length.
        const double tolerance = 2e-3 * c.deviation + 2 * fm.clock / 65536;
        EXPECT_NEAR(*hi - 1e9, c.deviation, tolerance) << c.rate;
        EXPECT_NEAR(1e9 - *lo, c.deviation, tolerance) << c.rate;
        EXPECT_NEAR(fm.entryRate / static_cast<double>(fm.frequency.size()), c.rate, 1e-3 * c.rate) << c.rate;
        EXPECT_NEAR(Query(wqQuerySymbolClockRate), fm.entryRate / static_cast<double>(fm.frequency.size()), 1e-6 * c.rate);
    }
}

TEST_F(AnalogTest, SweepRampsAcrossTheSpan)
{
    // The sweep is a 4000-entry ramp played once per 1e-3 s. The carrier is tuned 7.5e6 below 1e9,
    // while the ramp runs from 5e6 below 1e9 to 5e6 above it.
    ASSERT_EQ(wqSetSweep(Handle(), 1e-3, 10e6), wqStatusNoError);
    const auto fm = wqsim::DecodeFm(Generator());
    ASSERT_EQ(fm.frequency.size(), 4000u);
    EXPECT_EQ(Generator().FmPlaybackConfig()->deviationShift, 1);
    EXPECT_NEAR(fm.carrier, 1e9 - 7.5e6, 1.0);
    EXPECT_NEAR(fm.frequency.front(), 1e9 - 5e6, 1e3);
    EXPECT_NEAR(fm.frequency.back(), 1e9 + 5e6, 5e3);
    EXPECT_TRUE(std::is_sorted(fm.frequency.begin(), fm.frequency.end()));
    EXPECT_NEAR(static_cast<double>(fm.frequency.size()) / fm.entryRate, 1e-3, 1e-9);
}

TEST_F(AnalogTest, PulseWorkedCases)
{
    // The period is periodCount × periodDivider / clock. 10000 × 10 / 1e8 = 1e-3, and 65520 × 15 /
    // 982800 = 1.0 exactly. In the clamped cases, 2 × 1 × 6e-9 gives 12 ns for a 10 ns request,
    // and 65535 × 15 / 1e7 gives about 0.098 s for 0.1 s.
    const struct {
        double period, width;
        uint16_t divider, length, count, countDivider;
        double clock;
        int result;
    } cases[] = {
        {1e-3, 1e-6, 1, 102, 10000, 10, 1e8, wqStatusNoError},
        {1.0, 25e-3, 15, 1640, 65520, 15, 982800, wqStatusNoError},
        {10e-9, 5e-9, 1, 3, 2, 1, 1.0 / 6e-9, wqStatusSettingClamped},
        {0.1, 100e-9, 1, 3, 65535, 15, 1e7, wqStatusSettingClamped},
    };
    for (const auto& c : cases) {
        Generator().ClearLog();
        EXPECT_EQ(wqSetPulse(Handle(), c.period, c.width), c.result) << c.period << " / " << c.width;
        const auto iq = wqsim::DecodeIq(Generator());
        EXPECT_EQ(iq.playback.sampleDivider, c.divider) << c.period;
        EXPECT_EQ(iq.playback.tableLength, c.length) << c.period;
        EXPECT_EQ(iq.playback.periodCount, c.count) << c.period;
        EXPECT_EQ(iq.playback.periodDivider, c.countDivider) << c.period;
        EXPECT_NEAR(iq.clock, c.clock, 1e-4 * c.clock) << c.period;

        double period = 0;
        double width = 0;
        // The queried period and width must always match what the table plays. They match the
        // request only when nothing was clamped.
        ASSERT_EQ(wqQueryPulse(Handle(), &period, &width), wqStatusNoError);
        const auto measured = wqsim::DecodePulse(iq);
        EXPECT_NEAR(measured.period, period, 1e-12 * period) << c.period;
        EXPECT_NEAR(measured.width, width, 1e-12 * width) << c.period;
        if (c.result == wqStatusNoError) {
            EXPECT_NEAR(period, c.period, 1e-6 * c.period);
            EXPECT_NEAR(width, c.width, 1e-6 * c.width);
        }
        EXPECT_NEAR(Generator().OutputLevelDbm(), -33, 1e-9) << "pulses play 3 dB below the set level";
        const auto sequence = Commands();
        // Before the sample clock, the pulse setup sends the 12/16 pair seen for a trim and a
        // carrier command. It then sets the level again ahead of the upload and playback.
        EXPECT_EQ(sequence.commands, (std::vector<int>{12, 16, 3, 10, 12, 15, 11}));
    }
}

TEST_F(AnalogTest, PulseWidthIsLimited)
{
    EXPECT_EQ(wqSetPulse(Handle(), 1.0, 30e-3), wqStatusSettingClamped);
    double period = 0;
    double width = 0;
    ASSERT_EQ(wqQueryPulse(Handle(), &period, &width), wqStatusNoError);
    // A 30 ms width at a 1 s period is cut to 25 ms, and the query reports the cut width.
    EXPECT_NEAR(width, 25e-3, 1e-4);
    EXPECT_NEAR(wqsim::DecodePulse(wqsim::DecodeIq(Generator())).width, width, 1e-12);
}

TEST_F(AnalogTest, ArgumentsThatCannotBePlayedAreRefusedBeforeAnythingIsSent)
{
    // Each call has an argument the exports refuse: a zero, negative or non-finite deviation,
    // span, period or rate; an AM rate of 5.1e7 or depth 0.5; a pulse wider than its period. The
    // denorm_min span counts as zero.
    const std::function<int()> calls[] = {
        [&] { return wqSetFM(Handle(), 1000, 0, wqShapeSine); },
        [&] { return wqSetFM(Handle(), 1000, -5, wqShapeSine); },
        [&] { return wqSetFM(Handle(), NAN, 1e5, wqShapeSine); },
        [&] { return wqSetFM(Handle(), 1000, INFINITY, wqShapeSine); },
        [&] { return wqSetSweep(Handle(), 1e-3, 0); },
        [&] { return wqSetSweep(Handle(), 0, 1e6); },
        [&] { return wqSetSweep(Handle(), -1, 1e6); },
        [&] { return wqSetSweep(Handle(), 1e-3, std::numeric_limits<double>::denorm_min()); },  // halves to 0
        [&] { return wqSetSweep(Handle(), 1e-3, -std::numeric_limits<double>::denorm_min()); },
        [&] { return wqSetAM(Handle(), NAN, 50, wqShapeSine); },
        [&] { return wqSetAM(Handle(), 5.1e7, 50, wqShapeSine); },
        [&] { return wqSetAM(Handle(), 1000, 0.5, wqShapeSine); },
        [&] { return wqSetPulse(Handle(), 1e-3, 2e-3); },
        [&] { return wqSetPulse(Handle(), NAN, 1e-6); },
    };
    for (size_t k = 0; k < std::size(calls); ++k) {
        EXPECT_EQ(calls[k](), wqStatusInvalidParameter) << "call " << k;
        // Commands() stays empty, so none of these calls sent a request.
        EXPECT_TRUE(Generator().Commands().empty()) << "call " << k;
    }
    // The handle is checked before the arguments. Deviation 0 would be refused on its own, yet -1
    // and 16 report a bad handle.
    EXPECT_EQ(wqSetFM(-1, 1000, 0, wqShapeSine), wqStatusInvalidDeviceHandle);
    EXPECT_EQ(wqSetAM(16, 5.1e7, 50, wqShapeSine), wqStatusInvalidDeviceHandle);
}

TEST_F(AnalogTest, TinyDeviationEndsWithTheShiftLimited)
{
    // A deviation of 1e-9 Hz would need more shift than the FM playback holds, so the shift stops
    // at 15 and the call reports the clamp.
    EXPECT_EQ(wqSetFM(Handle(), 1000, 1e-9, wqShapeSine), wqStatusSettingClamped);
    EXPECT_EQ(Generator().FmPlaybackConfig()->deviationShift, 15);
    // The smallest span whose half is still a number above 0: played, its deviation lost.
    EXPECT_EQ(wqSetSweep(Handle(), 1e-3, 2 * std::numeric_limits<double>::denorm_min()), wqStatusSettingClamped);
    EXPECT_EQ(Generator().FmPlaybackConfig()->deviationShift, 15);
}

// The pulse plays 3 dB below the set level also at the bottom of the range: the retune is not
// clamped to -80 dBm (the uncalibrated scale of -83 dBm at step 47 is 10^-2.3, word 82).
TEST_F(AnalogTest, PulseAtTheLowestLevelPlaysThreeDecibelsBelowIt)
{
    // At -80 dBm the carrier uses attenuator step 47. Entry 1 of the pulse table carries the same
    // word as the level word.
    ASSERT_EQ(wqSetFrequencyAmplitude(Handle(), 1e9, -80), wqStatusNoError);
    EXPECT_EQ(wqSetPulse(Handle(), 1e-3, 1e-6), wqStatusNoError);
    EXPECT_EQ(Generator().Carrier()->attenuator, 47);
    EXPECT_EQ(Generator().LevelWord(), 82);
    EXPECT_EQ(Generator().WaveformRam()[1], 82);
    EXPECT_NEAR(Generator().OutputLevelDbm(), -83, 0.02);
}

}  // namespace
