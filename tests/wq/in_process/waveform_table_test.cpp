// Multitone and custom IQ setups, and the rule that repeated setups give the same output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

#include "waveform_fixture.h"

namespace {

using wqtest::TemporaryWorkingDirectory;
using wqtest::WaveformTest;

using TableTest = WaveformTest;

// Each row pairs a spacing with the table length and sample clock expected for it; for most rows
// clock / length equals the spacing (1.8e8 / 180 = 1e6, 1.728e8 / 1920 = 90000), while the 500 Hz
// row expects the same 2000 words at 2e6 as the 1000 Hz row.
TEST_F(TableTest, MultitoneTableLengthAndClock)
{
    const struct {
        double spacing;
        uint16_t length, divider;
        double clock;
    } cases[] = {
        {1e6, 180, 1, 1.8e8},  {1e5, 1800, 1, 1.8e8},    {1000, 2000, 1, 2e6},   {500, 2000, 1, 2e6},
        {90000, 1920, 1, 1.728e8}, {137000, 1200, 1, 1.644e8}, {1e7, 18, 1, 1.8e8},
    };
    for (const auto& c : cases) {
        // Three tones keep the comb odd, so no half-spacing retune enters these cases.
        ASSERT_EQ(wqSetMultitone(Handle(), 3, c.spacing, 0, wqPhaseModeNewman), wqStatusNoError) << c.spacing;
        const auto iq = wqsim::DecodeIq(Generator());
        EXPECT_EQ(iq.playback.tableLength, c.length) << c.spacing;
        // The period count is expected to equal the table length, with a sample divider of 1 in
        // every row.
        EXPECT_EQ(iq.playback.periodCount, c.length) << c.spacing;
        EXPECT_EQ(iq.playback.sampleDivider, c.divider) << c.spacing;
        EXPECT_NEAR(iq.clock, c.clock, 1e-4 * c.clock) << c.spacing;
        // The clock error query must equal the relative distance between the decoded clock and the
        // row's nominal clock.
        EXPECT_NEAR(Query(wqQueryClockError), std::fabs(iq.clock - c.clock) / c.clock, 1e-12) << c.spacing;
    }
}

// The played comb: tones on every spacing from -h to T - h - 1, equal in level, nothing between,
// the notched ones missing; an even comb moves the carrier up half a spacing to centre it.
TEST_F(TableTest, MultitoneTonePositionsAndLevels)
{
    const struct {
        int tones;
        double spacing, notch;
        int mode;
        std::vector<int> expected;  // tone offsets in spacings from the table's centre
    } cases[] = {
        {4, 1e5, 0, wqPhaseModeNewman, {-2, -1, 0, 1}},
        {3, 1e5, 0, wqPhaseModeRandom, {-1, 0, 1}},
        {3, 1e5, 1e5, wqPhaseModeNewman, {-1, 1}},
        {7, 1e6, 5e6, wqPhaseModeRandomFixedSeed, {-3, 3}},
        {25, 1e5, 0, wqPhaseModeNewman, {}},
        {1023, 1e7, 0, wqPhaseModeNewman, {-6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6}},  // limited to the flat band
    };
    for (const auto& c : cases) {
        // An empty list stands for the full comb: offsets from -T/2 up to T - T/2 - 1, so 25 tones
        // give -12 to 12 and 4 tones give -2 to 1.
        std::vector<int> expected = c.expected;
        if (expected.empty())
            for (int i = -c.tones / 2; i < c.tones - c.tones / 2; ++i) expected.push_back(i);
        const int result = wqSetMultitone(Handle(), c.tones, c.spacing, c.notch, c.mode);
        // Only the 1023-tone row is expected to be clamped, to the 13 tones its list gives.
        EXPECT_EQ(result, c.tones == 1023 ? wqStatusSettingClamped : wqStatusNoError) << c.tones;

        const auto iq = wqsim::DecodeIq(Generator());
        const auto power = wqsim::OutputSpectrum(iq.envelope);
        const int N = static_cast<int>(power.size());
        // With one bin per spacing, each expected offset lands on one spectrum bin.
        EXPECT_NEAR(iq.sampleRate / N, c.spacing, 1e-4 * c.spacing) << "one bin per spacing";
        // Negative offsets wrap to the top of the spectrum through (offset + N) % N; the first
        // expected tone is the level every other tone must match within 0.1 dB.
        double reference = power[static_cast<size_t>((expected.front() + N) % N)];
        double total = 0;
        for (const double p : power) total += p;
        double outside = total;
        for (const int offset : expected) {
            const double p = power[static_cast<size_t>((offset + N) % N)];
            EXPECT_NEAR(10 * std::log10(p / reference), 0.0, 0.1) << c.tones << " tone " << offset;
            outside -= p;
        }
        // Whatever power is not on an expected tone, notched tones included, must stay below a
        // millionth of the total.
        EXPECT_LT(outside / total, 1e-6) << c.tones;
        // Odd combs stay on the set 1 GHz carrier; even ones are expected half a spacing up.
        const double centre = c.tones % 2 == 0 ? 1e9 + c.spacing / 2 : 1e9;
        EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), centre, 1.0) << c.tones;
    }
}

TEST_F(TableTest, MultitoneFixedSeedRepeatsAndPeakIsNormalised)
{
    ASSERT_EQ(wqSetMultitone(Handle(), 31, 1e5, 0, wqPhaseModeRandomFixedSeed), wqStatusNoError);
    // The random mode run in between shows that the fixed seed, not a left-over table, makes the
    // third run repeat the first.
    const auto first = Generator().WaveformRam();
    ASSERT_EQ(wqSetMultitone(Handle(), 31, 1e5, 0, wqPhaseModeRandom), wqStatusNoError);
    const auto random = Generator().WaveformRam();
    ASSERT_EQ(wqSetMultitone(Handle(), 31, 1e5, 0, wqPhaseModeRandomFixedSeed), wqStatusNoError);
    EXPECT_EQ(Generator().WaveformRam(), first);
    EXPECT_NE(random, first);

    // Zero phases add up to a peak of T x a = sqrt(5) x 16384: the level goes up instead.
    ASSERT_EQ(wqSetFrequencyAmplitude(Handle(), 1e9, -30), wqStatusNoError);
    Generator().ClearLog();
    EXPECT_EQ(wqSetMultitone(Handle(), 5, 1e5, 0, wqPhaseModeZero), wqStatusNoError);
    // Starting from the set carrier, the setup first tunes (level 0, trims, carrier), then sends
    // clock, level, table and playback.
    EXPECT_EQ(Commands().commands, (std::vector<int>{12, 16, 3, 10, 12, 15, 11}));
    const auto ram = Generator().WaveformRam();
    double peak = 0;
    // Each point's magnitude combines word i from the first 2048-word half with word 2048 + i from
    // the second.
    for (size_t i = 0; i < 2048; ++i) peak = std::max(peak, std::hypot(ram[i], ram[2048 + i]));
    EXPECT_NEAR(peak, 24000, 1000) << "24000 x the new scale, which takes only the fraction of a dB step";
    // The lost peak comes back as level: 20 log10(36636 / 24000) is about 3.7 dB, so the output
    // sits near -26.3 dBm.
    EXPECT_NEAR(Generator().OutputLevelDbm(), -30 + 20 * std::log10(std::sqrt(5.0) * 16384 / 24000), 0.1);
}

// At +13 dBm the peak normalisation raises the level above the top of the range: the nominal
// model's scale reaches its limit 1.8 (from 10^0.15), so the level word and the table peak both
// end 20 log10(1.8 / 10^0.15) = 2.1 dB above what a retune clamped to +13 dBm would give.
TEST_F(TableTest, PeakNormalisationRaisesTheLevelAboveTheTopOfTheRange)
{
    ASSERT_EQ(wqSetFrequencyAmplitude(Handle(), 1e9, 13), wqStatusNoError);
    EXPECT_EQ(wqSetMultitone(Handle(), 64, 1e5, 0, wqPhaseModeZero), wqStatusNoError);
    EXPECT_EQ(Generator().Carrier()->attenuator, 0);
    // 1.8 x 16384 = 29491.2, truncated to the int16 word 29491.
    EXPECT_EQ(Generator().LevelWord(), static_cast<int16_t>(1.8 * 16384));
    const auto ram = Generator().WaveformRam();
    double peak = 0;
    for (size_t i = 0; i < 2048; ++i) peak = std::max(peak, std::hypot(ram[i], ram[2048 + i]));
    // 24000 x 1.8 / 10^0.15 is about 30584, within 3 words.
    EXPECT_NEAR(peak, 24000 * 1.8 / std::pow(10.0, 0.15), 3);
}

TEST_F(TableTest, NotchWiderThanTheCombLeavesSilence)
{
    // A huge but finite notch is accepted and removes every tone; an infinite one is rejected
    // further down.
    ASSERT_EQ(wqSetMultitone(Handle(), 5, 1e5, 1e300, wqPhaseModeNewman), wqStatusNoError);
    const auto ram = Generator().WaveformRam();
    EXPECT_TRUE(std::all_of(ram.begin(), ram.end(), [](int16_t word) { return word == 0; }));
}

TEST_F(TableTest, EvenMultitoneCommandOrder)
{
    ASSERT_EQ(wqSetMultitone(Handle(), 4, 1e5, 0, wqPhaseModeNewman), wqStatusNoError);
    // Unlike a setup that starts from the set carrier, the clock command comes before the
    // half-spacing retune here.
    EXPECT_EQ(Commands().commands, (std::vector<int>{10, 12, 16, 3, 12, 15, 11}));
}

TEST_F(TableTest, CustomIqFactorWordsAndPlayback)
{
    const struct {
        double rate;
        uint16_t factor;
    } cases[] = {{53334, 15}, {1.2e8, 1}, {1e6, 1}, {2e5, 4}};
    // AM at 1000 sets the symbol rate that the query after the multitone setup must still read.
    ASSERT_EQ(wqSetAM(Handle(), 1000, 50, wqShapeSine), wqStatusNoError);
    const double first[] = {1.0, -1.0, 0.5, 0.0};
    const double second[] = {0.0, 0.25, -1.0, 1.0};
    for (const auto& c : cases) {
        ASSERT_EQ(wqSetCustomIQ(Handle(), c.rate, first, second, 4, 4), wqStatusNoError) << c.rate;
        const auto iq = wqsim::DecodeIq(Generator());
        EXPECT_EQ(iq.playback.sampleDivider, c.factor) << c.rate;
        EXPECT_EQ(iq.playback.periodDivider, c.factor) << c.rate;
        EXPECT_EQ(iq.playback.tableLength, 4) << c.rate;
        EXPECT_NEAR(iq.sampleRate, c.rate, 2e-4 * c.rate) << c.rate;
        const auto ram = Generator().WaveformRam();
        // The first array is scaled by 16384 into the upper half of RAM and the second into the
        // lower half; the fifth word is past the 4-sample table and must read 0.
        EXPECT_EQ((std::vector<int16_t>(ram.begin() + 2048, ram.begin() + 2053)), (std::vector<int16_t>{16384, -16384, 8192, 0, 0}));
        EXPECT_EQ((std::vector<int16_t>(ram.begin(), ram.begin() + 5)), (std::vector<int16_t>{0, 4096, -16384, 16384, 0}));
    }
    EXPECT_NEAR(Query(wqQueryClockError), 0.0, 1e-4);
    EXPECT_EQ(Commands().commands.back(), 11);
    ASSERT_EQ(wqSetMultitone(Handle(), 3, 1e5, 0, wqPhaseModeNewman), wqStatusNoError);
    EXPECT_DOUBLE_EQ(Query(wqQuerySymbolClockRate), 1000.0) << "table setups leave the symbol rate alone";
}

TEST_F(TableTest, CustomIqSaturatesAndChecksItsArguments)
{
    const double first[] = {2.5, -3.0};
    const double second[] = {0.0, 0.0};
    // Out-of-range samples do not fail the setup; they saturate and report a clamped status.
    EXPECT_EQ(wqSetCustomIQ(Handle(), 1e6, first, second, 2, 2), wqStatusSettingClamped);
    const auto ram = Generator().WaveformRam();
    EXPECT_EQ(ram[2048], 32767);
    // -3.0 is expected to saturate to -32767, not -32768, mirroring the positive limit.
    EXPECT_EQ(ram[2049], -32767);

    Generator().ClearLog();
    // Lengths outside 1 to 2048, the one table half, are rejected.
    EXPECT_EQ(wqSetCustomIQ(Handle(), 1e6, first, second, 0, 2), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetCustomIQ(Handle(), 1e6, first, second, -1, 2), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetCustomIQ(Handle(), 1e6, first, second, 2049, 2), wqStatusInvalidParameter);
    // 53333 is rejected while 53334 was accepted above, so the lowest accepted rate lies between
    // them.
    EXPECT_EQ(wqSetCustomIQ(Handle(), 53333, first, second, 2, 2), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetCustomIQ(Handle(), NAN, first, second, 2, 2), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetCustomIQ(Handle(), 1e6, nullptr, second, 2, 2), wqStatusNullPointer);
    EXPECT_EQ(wqSetMultitone(Handle(), 3, NAN, 0, 0), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetMultitone(Handle(), 3, 1e5, INFINITY, 0), wqStatusInvalidParameter);
    // The log was cleared first, so this proves no rejected call sends any request to the
    // generator.
    EXPECT_TRUE(Generator().Commands().empty());
}

// The same call twice sends the same requests: no setup carries its carrier or level offsets
// into the device's settings.
TEST_F(TableTest, RepeatedSetupsSendTheSameRequests)
{
    TemporaryWorkingDirectory directory;
    const int symbols[] = {0, 1, 1, 0, 1, 1, 1, 0};
    const int vsb[] = {0, 7, 3, 5, 2, 6, 1, 4};
    const std::function<int()> setups[] = {
        [&] { return wqSetFM(Handle(), 1000, 1e5, wqShapeSine); },
        [&] { return wqSetSweep(Handle(), 1e-3, 1e7); },
        [&] { return wqSetPulse(Handle(), 1e-3, 1e-6); },
        [&] { return wqSetFSK(Handle(), 1e6, wqFilterGaussian, 0.5, 1.0, symbols, 8); },
        [&] { return wqSetMultitone(Handle(), 4, 1e5, 0, wqPhaseModeZero); },
        [&] { return wqSetMultitone(Handle(), 5, 1e5, 0, wqPhaseModeZero); },
        [&] { return wqSetPSK(Handle(), 1e6, wqPskModulationBPSK, wqFilterRectangular, 0, symbols, 8); },
        [&] { return wqSetVSB(Handle(), 1e6, vsb, 8); },
        [&] { return wqSetAM(Handle(), 1000, 50, wqShapeSine); },
        [&] { return wqSetASK(Handle(), 1e6, wqFilterRootRaisedCosine, 0.3, 0.5, symbols, 8); },
    };
    for (size_t k = 0; k < std::size(setups); ++k) {
        // One entry per round, each a list of the raw 64-byte requests that round's setup sent.
        std::vector<std::vector<std::array<uint8_t, 64>>> logs;
        for (int round = 0; round < 2; ++round) {
            Generator().ClearLog();
            (void)setups[k]();
            std::vector<std::array<uint8_t, 64>> requests;
            for (const auto& entry : Generator().Log()) requests.push_back(entry.bytes);
            logs.push_back(requests);
            // A setup between the two must not change the second one either.
            (void)wqSetPulse(Handle(), 1e-3, 1e-6);
        }
        EXPECT_EQ(logs[0].size(), logs[1].size()) << "setup " << k;
        // Byte-for-byte equality of the two rounds, checked after comparing sizes so a length
        // mismatch is reported clearly.
        EXPECT_TRUE(logs[0] == logs[1]) << "setup " << k;
    }
    // After every setup has run twice, CW must still find the set 1 GHz carrier and -30 dBm level.
    EXPECT_EQ(wqSetCW(Handle()), wqStatusNoError);
    EXPECT_NEAR(Generator().OutputLevelDbm(), -30, 1e-9);
    EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), 1e9, 1.0);
}

TEST_F(TableTest, AGeneratorLeftElsewhereIsTunedBackFirst)
{
    // A refused retune does not fail the setup, and the next setup tunes the carrier again.
    Generator().InjectFault(3, wqsim::Fault::Refuse, 1);
    // The carrier command is refused once during FM, yet FM still reports no error.
    EXPECT_EQ(wqSetFM(Handle(), 1000, 1e5, wqShapeSine), wqStatusNoError);
    Generator().ClearLog();
    ASSERT_EQ(wqSetAM(Handle(), 1000, 50, wqShapeSine), wqStatusNoError);
    // The AM setup after that refused retune is expected to send the full tuning sequence before
    // its own clock, level, table and playback commands.
    EXPECT_EQ(Commands().commands, (std::vector<int>{12, 16, 3, 10, 12, 15, 11}));
    EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), 1e9, 1.0);

    // After an FM setup the carrier sits below the set one; CW and IQ setups play at the set one.
    ASSERT_EQ(wqSetFM(Handle(), 1000, 1e5, wqShapeSine), wqStatusNoError);
    // FM is expected to leave the carrier at 999882812.5 Hz, below the set 1 GHz.
    EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), 999882812.5, 1.0);
    EXPECT_EQ(wqSetCW(Handle()), wqStatusNoError);
    EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), 1e9, 1.0);
    Generator().ClearLog();
    EXPECT_EQ(wqSetCW(Handle()), wqStatusNoError);
    // With the carrier already at the set frequency, a second CW sends only the level command.
    EXPECT_EQ(Commands().commands, (std::vector<int>{12})) << "nothing to tune back";
}

}  // namespace
