// PSK/QAM, 8-VSB, ASK and FSK setups through the exports, measured on the simulated generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "waveform_fixture.h"

namespace {

using wqtest::TemporaryWorkingDirectory;
using wqtest::WaveformTest;

using DigitalTest = WaveformTest;

// The pulse filter leads by 511 samples and the compensation filter by 1024: symbol i of the
// sequence plays at entry (i n - 1535) mod N.
constexpr size_t kSymbolLead = 1535;

// Reads the envelope at symbol × n − lead, wrapped into the table. Adding 4N first keeps the
// unsigned subtraction from wrapping while symbol × n is below the lead. For symbol 0, n 16 and N
// 2048: (8192 − 1535) mod 2048 = 513.
std::complex<double> SymbolAt(const wqsim::PlayedIq& iq, size_t symbol, size_t n, size_t lead = kSymbolLead)
{
    const size_t N = iq.envelope.size();
    return iq.envelope[(symbol * n + N * 4 - lead) % N];
}

// A linear congruential sequence fixed by the seed, so a failing case repeats the same symbols.
// Each symbol is bits 16 and up of the state, taken modulo levels.
std::vector<int> RandomSymbols(size_t count, int levels, unsigned seed)
{
    std::vector<int> symbols(count);
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        symbols[i] = static_cast<int>((seed >> 16) % static_cast<unsigned>(levels));
    }
    return symbols;
}

TEST_F(DigitalTest, BpskFrameOfTheWorkedExample)
{
    const int symbols[] = {0, 1};
    // Two symbols at 1e6 with 16 samples a symbol fill 32 entries, repeated 64 times to 2048, at a
    // clock of 1.6e7 with no divider. The rate is met exactly, so the clock error is 0.
    ASSERT_EQ(wqSetPSK(Handle(), 1e6, wqPskModulationBPSK, wqFilterRaisedCosine, 0.35, symbols, 2), wqStatusNoError);
    const auto iq = wqsim::DecodeIq(Generator());
    EXPECT_EQ(iq.playback.sampleDivider, 1);
    EXPECT_EQ(iq.playback.tableLength, 2048);
    EXPECT_EQ(iq.playback.periodCount, 2048);
    EXPECT_EQ(iq.playback.periodDivider, 1);
    EXPECT_DOUBLE_EQ(iq.clock, 1.6e7);
    EXPECT_DOUBLE_EQ(Query(wqQuerySymbolClockRate), 1e6);
    EXPECT_DOUBLE_EQ(Query(wqQueryClockError), 0.0);
    // Symbol 0 plays on the positive real axis and symbol 1 on the negative, both well clear of 0.
    EXPECT_GT(SymbolAt(iq, 0, 16).real(), 10000);
    EXPECT_LT(SymbolAt(iq, 1, 16).real(), -10000);
    for (const auto& sample : iq.envelope) ASSERT_EQ(sample.imag(), 0.0) << "BPSK has no quadrature part";
    const auto sequence = Commands();
    EXPECT_EQ(sequence.commands, (std::vector<int>{10, 12, 15, 11}));
}

// Every modulation decodes back to the symbols sent: the phase steps of the differential codes,
// the points of the others, read at the symbol instants of the played table.
TEST_F(DigitalTest, PlayedSymbolsDecodeToTheSentOnes)
{
    const struct {
        int modulation;
        int levels;
        int filter;
    } cases[] = {
        {wqPskModulationBPSK, 2, wqFilterRaisedCosine},    {wqPskModulationQPSK, 4, wqFilterRaisedCosine},
        {wqPskModulation8PSK, 8, wqFilterRaisedCosine},    {wqPskModulation16PSK, 16, wqFilterRaisedCosine},
        {wqPskModulation16QAM, 16, wqFilterRaisedCosine},  {wqPskModulation64QAM, 64, wqFilterRaisedCosine},
        {wqPskModulationDBPSK, 2, wqFilterRaisedCosine},   {wqPskModulationDQPSK, 4, wqFilterRaisedCosine},
        {wqPskModulationD8PSK, 8, wqFilterRaisedCosine},   {wqPskModulationPi4DQPSK, 4, wqFilterRaisedCosine},
        {wqPskModulationQPSK, 4, wqFilterRectangular},
    };
    for (const auto& c : cases) {
        // The seed depends on the modulation, so each case gets its own sequence.
        const auto symbols = RandomSymbols(64, c.levels, static_cast<unsigned>(c.modulation * 31 + 7));
        ASSERT_EQ(wqSetPSK(Handle(), 1e6, c.modulation, c.filter, 0.35, symbols.data(), 64), wqStatusNoError);
        const auto iq = wqsim::DecodeIq(Generator());
        // 1e6 symbols/s: 16 samples a symbol; unshaped symbols lead by the compensation filter only.
        const size_t lead = c.filter == wqFilterRectangular ? 1024 : kSymbolLead;
        std::vector<std::complex<double>> points;
        // Two more points than symbols are read, so the differential cases can take points[i + 1]
        // / points[i] up to the last symbol.
        for (size_t i = 0; i < 66; ++i) points.push_back(SymbolAt(iq, i, 16, lead));
        double rms = 0;
        // The played scale is not known, so the points are compared after scaling the measured rms
        // to the constellation's own rms.
        for (size_t i = 0; i < 64; ++i) rms += std::norm(points[i]);
        rms = std::sqrt(rms / 64);
        for (size_t i = 0; i < 64; ++i) {
            const int s = symbols[i];
            std::complex<double> expected;
            std::complex<double> got = points[i];
            switch (c.modulation) {
            case wqPskModulationBPSK: expected = s & 1 ? -1 : 1; break;
            case wqPskModulationQPSK: {
                // QPSK points are ±1 ± j: bit 0 of the symbol picks the real sign and bit 1 the
                // imaginary sign.
                const double b[] = {1, -1, 1, -1};
                const double a[] = {1, 1, -1, -1};
                expected = {b[s], a[s]};
                break;
            }
            case wqPskModulation8PSK: expected = std::polar(1.0, s * std::numbers::pi / 4); break;
            case wqPskModulation16PSK: expected = std::polar(1.0, s * std::numbers::pi / 8); break;
            // 16QAM takes 1.5 − (0..3) per axis from the low and high two bits, scaled to levels
            // ±1 and ±1/3. 64QAM likewise takes 3.5 − (0..7) from three bits per axis.
            case wqPskModulation16QAM: expected = {(1.5 - (s & 3)) / 1.5, (1.5 - (s >> 2)) / 1.5}; break;
            case wqPskModulation64QAM: expected = {(3.5 - (s & 7)) / 3.5, (3.5 - (s >> 3)) / 3.5}; break;
            default: {
                // Differential: the step from the previous played symbol (the reference before the first).
                const double stepUnit = c.modulation == wqPskModulationDBPSK ? std::numbers::pi
                                        : c.modulation == wqPskModulationDQPSK ? std::numbers::pi / 2
                                                                                : std::numbers::pi / 4;
                // These tables map each symbol to a multiple of the step unit. DQPSK symbol 2
                // turns by 3 × π/2, D8PSK symbol 4 turns by 7 × π/4, and π/4-DQPSK uses only the
                // odd multiples of π/4.
                const int dqpsk[] = {0, 1, 3, 2};
                const int d8psk[] = {0, 1, 3, 2, 7, 6, 4, 5};
                const int pi4[] = {1, 3, 7, 5};
                const int step = c.modulation == wqPskModulationDBPSK ? (s & 1)
                                 : c.modulation == wqPskModulationDQPSK ? dqpsk[s]
                                 : c.modulation == wqPskModulationD8PSK ? d8psk[s]
                                                                        : pi4[s];
                expected = std::polar(1.0, step * stepUnit);
                // This keeps the phase step alone, with both magnitudes divided out, so amplitude
                // ripple between symbol instants does not count.
                got = points[i + 1] / points[i] * std::abs(points[i]) / std::abs(points[i + 1]);
                break;
            }
            }
            const bool differential = c.modulation == wqPskModulationDBPSK || c.modulation == wqPskModulationDQPSK ||
                                      c.modulation == wqPskModulationD8PSK || c.modulation == wqPskModulationPi4DQPSK;
            // Steps already have unit size, so the differential cases skip the rms scaling.
            if (differential) {
                EXPECT_LT(std::abs(got - expected), 0.2) << "modulation " << c.modulation << " symbol " << i;
                continue;
            }
            double expectedRms = 0;
            switch (c.modulation) {
            // The rms of each constellation as written above. QPSK points all have magnitude √2.
            // 16QAM axis levels ±1 and ±1/3 give 2 × (1 + 1/9)/2. 64QAM levels ±1, ±5/7, ±3/7 and
            // ±1/7 give 2 × (1 + 25/49 + 9/49 + 1/49)/4.
            case wqPskModulationQPSK: expectedRms = std::sqrt(2.0); break;
            case wqPskModulation16QAM: expectedRms = std::sqrt(2 * (1 + 1.0 / 9) / 2); break;
            case wqPskModulation64QAM: expectedRms = std::sqrt(2 * (1 + 25.0 / 49 + 9.0 / 49 + 1.0 / 49) / 4); break;
            default: expectedRms = 1; break;
            }
            EXPECT_LT(std::abs(got / rms * expectedRms - expected), 0.12) << "modulation " << c.modulation << " symbol " << i;
        }
    }
}

TEST_F(DigitalTest, OqpskDelaysTheQuadratureTableByHalfASymbol)
{
    const auto symbols = RandomSymbols(64, 4, 99);  // 2e7 symbols/s: n = 8
    // Both plays use the same symbols, filter and rate, so the offset is the only difference
    // between the tables.
    ASSERT_EQ(wqSetPSK(Handle(), 2e7, wqPskModulationQPSK, wqFilterRootRaisedCosine, 0.5, symbols.data(), 64), wqStatusNoError);
    const auto qpsk = Generator().WaveformRam();
    ASSERT_EQ(wqSetPSK(Handle(), 2e7, wqPskModulationOQPSK, wqFilterRootRaisedCosine, 0.5, symbols.data(), 64), wqStatusNoError);
    const auto oqpsk = Generator().WaveformRam();
    const size_t N = Generator().IqPlayback()->tableLength;
    ASSERT_EQ(N, 2048u);
    for (size_t j = 0; j < N; ++j) {
        // With n = 8, half a symbol is 4 entries. OQPSK table A equals QPSK table A moved 4
        // entries later, wrapping at 2048, and table B is unchanged.
        ASSERT_EQ(oqpsk[(j + 4) % N], qpsk[j]) << j;
        ASSERT_EQ(oqpsk[2048 + j], qpsk[2048 + j]) << j;
    }
}

TEST_F(DigitalTest, CountsAndRatesAreLimited)
{
    // Table lengths are count × n, repeated to fit. 200 symbols at 5000 are raised to 8000 with n
    // = 8 and divider 15, giving 200 × 8 = 1600 entries. The grown differential sequences give 129
    // × 8 = 1032 and 257 × 4 = 1028. The clock must stay at or above 8e5 after any raise.
    const struct {
        size_t count;
        double rate;
        int modulation;
        int result;
        uint16_t divider, length;
        double symbolRate;
    } cases[] = {
        {600, 1e6, wqPskModulationBPSK, wqStatusNoError, 1, 2048, 1e6},       // cut to 512, n = 4
        {200, 5000, wqPskModulationBPSK, wqStatusSettingClamped, 15, 1600, 8000},  // n = 8, r = 1
        {4, 1e8, wqPskModulationBPSK, wqStatusNoError, 1, 2048, 4.5e7},       // n = 4, clock 1.8e8
        {2, 1000, wqPskModulationBPSK, wqStatusNoError, 15, 2048, 4000},      // n = 16, 15 x 64 kHz
        // A differential sequence of 128 symbols whose final phase differs from the reference grows
        // to 129; the rate is then raised as for any longer sequence, keeping the clock in range.
        {128, 4000, wqPskModulationDBPSK, wqStatusSettingClamped, 15, 1032, 8000},
        {256, 9000, wqPskModulationDQPSK, wqStatusSettingClamped, 15, 1028, 16000},
    };
    for (const auto& c : cases) {
        std::vector<int> symbols(c.count, 0);
        // Symbol 1 first turns the phase away from the reference, and the zeros after it leave it
        // there to the end. That is what makes the differential sequences grow by one.
        symbols[0] = 1;  // a final phase away from the reference
        EXPECT_EQ(wqSetPSK(Handle(), c.rate, c.modulation, wqFilterRaisedCosine, 0.35, symbols.data(),
                           static_cast<int>(c.count)),
                  c.result)
            << c.count << " at " << c.rate;
        const auto iq = wqsim::DecodeIq(Generator());
        EXPECT_EQ(iq.playback.sampleDivider, c.divider) << c.count << " at " << c.rate;
        EXPECT_EQ(iq.playback.tableLength, c.length) << c.count << " at " << c.rate;
        EXPECT_NEAR(Query(wqQuerySymbolClockRate), c.symbolRate, 1e-3 * c.symbolRate) << c.count << " at " << c.rate;
        EXPECT_LT(Query(wqQueryClockError), 1e-3) << c.count << " at " << c.rate;
        EXPECT_GE(iq.clock, 8e5) << c.count << " at " << c.rate;
    }
}

TEST_F(DigitalTest, NullOffsetsClipInsteadOfWrapping)
{
    // Offsets of 32000 on both tables push the words past 16 bits. They must stop at 32767 rather
    // than wrap, which the positive minimum of each table shows.
    ASSERT_EQ(wqSetIQNullValue(Handle(), 32000, 32000), wqStatusNoError);
    const auto symbols = RandomSymbols(64, 4, 5);
    ASSERT_EQ(wqSetPSK(Handle(), 1e6, wqPskModulationQPSK, wqFilterRaisedCosine, 0.35, symbols.data(), 64), wqStatusNoError);
    const auto ram = Generator().WaveformRam();
    for (const size_t table : {0u, 2048u}) {
        const auto begin = ram.begin() + static_cast<std::ptrdiff_t>(table);
        EXPECT_EQ(*std::max_element(begin, begin + 2048), 32767);
        EXPECT_GT(*std::min_element(begin, begin + 2048), 0);
    }
}

TEST_F(DigitalTest, PeakNormalisationRaisesTheLevelFromTheSetOne)
{
    // Unshaped symbols are single impulses: a crest factor near 4 that the peak normalisation
    // takes back with a level raise.
    const auto symbols = RandomSymbols(128, 2, 3);
    ASSERT_EQ(wqSetPSK(Handle(), 1e6, wqPskModulationBPSK, wqFilterRectangular, 0, symbols.data(), 128), wqStatusNoError);
    const auto sequence = Commands();
    // The raise adds commands 16 and 3 and a second level request between the first level and the
    // upload.
    ASSERT_EQ(sequence.commands, (std::vector<int>{10, 12, 16, 3, 12, 15, 11}));
    // A crest factor near 4 is about 12 dB, and the test requires a raise of more than 6 dB over
    // the set -30 dBm.
    EXPECT_GT(Generator().OutputLevelDbm(), -30.0 + 6);
    const auto ram = Generator().WaveformRam();
    double peak = 0;
    // The peak is the largest magnitude of the A and B words taken together as one complex sample.
    for (size_t i = 0; i < 2048; ++i) peak = std::max(peak, std::hypot(ram[i], ram[2048 + i]));
    EXPECT_LE(peak, 32650);
    EXPECT_GT(peak, 20000);

    // The raise belongs to the PSK setup only, so CW goes back to -30 dBm.
    EXPECT_EQ(wqSetCW(Handle()), wqStatusNoError);
    EXPECT_NEAR(Generator().OutputLevelDbm(), -30.0, 1e-9) << "CW plays the level that was set";
}

// At +13 dBm the raise goes past the top of the range until the nominal model's scale limit of
// 1.8 (+15.1 dBm at step 0); the table peak is then 24000 x 1.8 / 10^0.15 instead of 24000.
TEST_F(DigitalTest, PeakNormalisationAtTheTopLevelRaisesToTheScaleLimit)
{
    ASSERT_EQ(wqSetFrequencyAmplitude(Handle(), 1e9, 13), wqStatusNoError);
    const auto symbols = RandomSymbols(128, 2, 3);
    ASSERT_EQ(wqSetPSK(Handle(), 1e6, wqPskModulationBPSK, wqFilterRectangular, 0, symbols.data(), 128), wqStatusNoError);
    // The level stops at 10 + 20 log10(1.8), about 15.1 dBm, instead of rising the full crest
    // factor.
    EXPECT_NEAR(Generator().OutputLevelDbm(), 10 + 20 * std::log10(1.8), 0.01);
    const auto ram = Generator().WaveformRam();
    double peak = 0;
    for (size_t i = 0; i < 2048; ++i) peak = std::max(peak, std::hypot(ram[i], ram[2048 + i]));
    EXPECT_LE(peak, 32650);
    // 24000 × 1.8 / 10^0.15 is about 30583, within the 32650 bound.
    EXPECT_NEAR(peak, 24000 * 1.8 / std::pow(10.0, 0.15), 3);
}

class VsbTest : public DigitalTest {
protected:
    // Each VSB test runs in its own temporary working directory, since wqSetVSB writes sig.csv
    // into the current one.
    TemporaryWorkingDirectory m_directory;
};

// The shaped 8-VSB signal keeps its energy in the upper sideband, also for symbol counts whose
// shift would not close over the table.
TEST_F(VsbTest, EnergyStaysInTheUpperSideband)
{
    // Table lengths follow from count × n × passes. 64 × 16 × 2 = 2048, and 65 × 16 = 1040 in one
    // pass. 5 × 16 = 80 would fit 25 times into 2048, but 24 passes, 1920 entries, are played. At
    // 4e6, 512 × 4 = 2048.
    const struct {
        size_t count;
        double rate;
        uint16_t length;
        double wrongSideband;  // share of the power outside 0 Hz (the pilot)
    } cases[] = {
        {64, 1e6, 2048, 1e-3},  // n = 16, 2 passes
        {65, 1e6, 1040, 1e-3},  // n = 16, one pass of an odd number of symbols
        {5, 1e6, 1920, 1e-3},   // 25 passes would leave the shift open: 24 are played
        {512, 4e6, 2048, 5e-3},  // n = 4
    };
    for (const auto& c : cases) {
        const auto symbols = RandomSymbols(c.count, 8, static_cast<unsigned>(c.count));
        ASSERT_EQ(wqSetVSB(Handle(), c.rate, symbols.data(), static_cast<int>(c.count)), wqStatusNoError) << c.count;
        const auto iq = wqsim::DecodeIq(Generator());
        EXPECT_EQ(iq.playback.tableLength, c.length) << c.count;
        // The share of the envelope's power at negative frequencies must stay under each case's
        // bound.
        EXPECT_LT(wqsim::NegativeFrequencyShare(iq.envelope), c.wrongSideband) << c.count;
    }
}

TEST_F(VsbTest, SignalDumpIsWrittenEvenWhenTheLevelIsRefused)
{
    // Every level request is refused, yet the export still returns no error and writes the dump.
    Generator().InjectFault(12, wqsim::Fault::Refuse);
    const auto symbols = RandomSymbols(64, 8, 1);
    ASSERT_EQ(wqSetVSB(Handle(), 1e6, symbols.data(), 64), wqStatusNoError);
    std::ifstream file("sig.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // The dump for 64 symbols has 8 lines of 513 comma-separated values each.
    ASSERT_EQ(lines.size(), 8u);
    for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), ','), 512);
}

TEST_F(DigitalTest, AskCountCutsAndFrames)
{
    // The bit count is cut to the 2048 / n bits that fill the table. 300 bits at 10000 become 256
    // with n = 8, and 200 at 5000 become 128 with n = 16. Three bits at 1e6 give 3 × 16 = 48
    // entries, repeated 42 times to 2016.
    const struct {
        size_t count;
        double rate;
        int result;
        uint16_t divider, length;
    } cases[] = {
        {300, 10000, wqStatusSettingClamped, 12, 2048},  // 256 bits, n = 8
        {200, 5000, wqStatusSettingClamped, 12, 2048},   // 128 bits, n = 16
        {600, 1e6, wqStatusNoError, 1, 2048},            // 512 bits, n = 4
        {3, 1e6, wqStatusNoError, 1, 2016},              // n = 16, 42 passes
    };
    for (const auto& c : cases) {
        const std::vector<int> bits(c.count, 1);
        EXPECT_EQ(wqSetASK(Handle(), c.rate, wqFilterRaisedCosine, 0.5, 0.5, bits.data(), static_cast<int>(c.count)), c.result)
            << c.count;
        const auto playback = Generator().IqPlayback();
        ASSERT_TRUE(playback);
        EXPECT_EQ(playback->sampleDivider, c.divider) << c.count;
        EXPECT_EQ(playback->tableLength, c.length) << c.count;
        const auto sequence = Commands();
        // Whatever the count, the playback setup (11) is the last command.
        EXPECT_EQ(sequence.commands.back(), 11);
    }
}

TEST_F(DigitalTest, AskHeldWordsAndDepth)
{
    const int bits[] = {1, 0};
    // With a rectangular filter each bit holds one word for 16 entries, and both tables carry the
    // same words. The words stand 3 to 1, and (17377 − 5792) / (17377 + 5792) = 0.5, the requested
    // depth.
    ASSERT_EQ(wqSetASK(Handle(), 1e6, wqFilterRectangular, 0, 0.5, bits, 2), wqStatusNoError);
    const auto ram = Generator().WaveformRam();
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(ram[i], 17377) << i;
        EXPECT_EQ(ram[16 + i], 5792) << i;
    }
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(ram[i], ram[2048 + i]);
    EXPECT_NEAR(wqsim::AmDepth(wqsim::DecodeIq(Generator())), 0.5, 1e-3);
    EXPECT_EQ(Commands().commands, (std::vector<int>{10, 12, 15, 11}));
}

TEST_F(DigitalTest, AskSamplesBeyondSixteenBitsSaturate)
{
    ASSERT_EQ(wqSetFrequencyAmplitude(Handle(), 1e9, 13), wqStatusNoError);
    const int bits[] = {1, 0, 1, 1};
    // At +13 dBm and full depth, some shaped words would exceed 16 bits. They are held at 32767,
    // and the call reports the clamp.
    EXPECT_EQ(wqSetASK(Handle(), 1e6, wqFilterRaisedCosine, 0.2, 1.0, bits, 4), wqStatusSettingClamped);
    const auto ram = Generator().WaveformRam();
    EXPECT_EQ(*std::max_element(ram.begin(), ram.end()), 32767);
    EXPECT_GE(*std::min_element(ram.begin(), ram.begin() + 2048), -32767);
}

TEST_F(DigitalTest, FskMarkAndSpaceFrequencies)
{
    // Deviation is index × rate / 2: index 0.5 at 1e7 gives 2.5e6 Hz, and index 2.0 at 2e5 gives
    // 2e5 Hz. The table's extremes are measured against it.
    const struct {
        double rate, index;
        int16_t divider, shift;
        double clock;
    } cases[] = {
        {1e7, 0.5, 1, 3, 1.6e8},
        {1e6, 1.0, 3, 5, 9.6e7},
        {2e5, 2.0, 12, 6, 7.68e7},
        {20000, 0.5, 15, 8, 9.6e6},
    };
    for (const auto& c : cases) {
        const int bits[] = {1, 0, 0, 1};
        Generator().ClearLog();
        ASSERT_EQ(wqSetFSK(Handle(), c.rate, wqFilterRectangular, 0, c.index, bits, 4), wqStatusNoError) << c.rate;
        const auto playback = Generator().FmPlaybackConfig();
        ASSERT_TRUE(playback);
        EXPECT_EQ(playback->rateDivider, c.divider) << c.rate;
        EXPECT_EQ(playback->deviationShift, c.shift) << c.rate;
        const auto fm = wqsim::DecodeFm(Generator());
        EXPECT_NEAR(fm.clock, c.clock, 1e-4 * c.clock) << c.rate;
        const auto [space, mark] = std::minmax_element(fm.frequency.begin(), fm.frequency.end());
        const double deviation = c.index * c.rate / 2;
        // The tolerance is 0.1% of the deviation plus two frequency steps of clock / 65536.
        const double tolerance = 1e-3 * deviation + 2 * fm.clock / 65536;
        EXPECT_NEAR(*mark - 1e9, deviation, tolerance) << c.rate;
        EXPECT_NEAR(1e9 - *space, deviation, tolerance) << c.rate;
        EXPECT_NEAR(Query(wqQuerySymbolClockRate), c.rate, 1e-3 * c.rate);
        // FSK sends the same command sequence and the same 171-request upload as the FM export.
        EXPECT_EQ(Commands().commands, (std::vector<int>{10, 12, 16, 3, 15, 254, 14}));
        EXPECT_EQ(Commands().uploadSizes, (std::vector<size_t>{171}));
    }
}

TEST_F(DigitalTest, FskWordsOfTheWorkedExample)
{
    const int bits[] = {1, 0};
    // Each bit holds 16 entries at 16384 ± 8192, mark above the centre word and space below it.
    // The carrier is tuned 5e6 below 1e9.
    ASSERT_EQ(wqSetFSK(Handle(), 1e7, wqFilterRectangular, 0, 0.5, bits, 2), wqStatusNoError);
    const auto ram = Generator().WaveformRam();
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(ram[i], 16384 + 8192);
        EXPECT_EQ(ram[16 + i], 16384 - 8192);
    }
    EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), 1e9 - 5e6, 1.0);
}

TEST_F(DigitalTest, FskLimits)
{
    const int bits[] = {1, 0};
    // At 4.5e7 and index 4 the mark word reaches 32768, one past the 16-bit top, and is held at
    // 32767. Space plays -32767 four entries later, at the second bit.
    EXPECT_EQ(wqSetFSK(Handle(), 4.5e7, wqFilterRectangular, 0, 4, bits, 2), wqStatusSettingClamped)
        << "a mark word of 32768 saturates";
    const auto ram = Generator().WaveformRam();
    EXPECT_EQ(ram[0], 32767);
    EXPECT_EQ(ram[4], -32767);

    ASSERT_EQ(wqSetFrequencyAmplitude(Handle(), 80.1e6, -30), wqStatusNoError);
    // Tuning 5e6 below 80.1e6 would go under 80e6, so the carrier stays at 80e6 and the call
    // reports the clamp.
    EXPECT_EQ(wqSetFSK(Handle(), 1e7, wqFilterRectangular, 0, 0.5, bits, 2), wqStatusSettingClamped);
    EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), 80e6, 1.0);

    // The log is cleared so that the final check shows none of the refused calls below sent a
    // request.
    Generator().ClearLog();
    // Refused here: index 0, a negative index or NaN, null bits, a single bit, PSK modulation
    // codes 12 and -1, alpha 1.5, PSK filter 2, a NaN ASK rate and a one-symbol VSB sequence.
    for (const double index : {0.0, -1.0, double(NAN)}) EXPECT_EQ(wqSetFSK(Handle(), 1e6, 0, 0.5, index, bits, 2), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetFSK(Handle(), 1e6, 0, 0.5, 1, nullptr, 2), wqStatusNullPointer);
    EXPECT_EQ(wqSetFSK(Handle(), 1e6, 0, 0.5, 1, bits, 1), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetPSK(Handle(), 1e6, 12, 0, 0.5, bits, 2), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetPSK(Handle(), 1e6, -1, 0, 0.5, bits, 2), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetPSK(Handle(), 1e6, 0, 0, 1.5, bits, 2), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetPSK(Handle(), 1e6, 0, 2, 0, bits, 2), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetASK(Handle(), NAN, 0, 0.5, 0.5, bits, 2), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetVSB(Handle(), 1e6, bits, 1), wqStatusInvalidParameter);
    EXPECT_EQ(wqSetVSB(Handle(), 1e6, nullptr, 2), wqStatusNullPointer);
    EXPECT_TRUE(Generator().Commands().empty());
}

}  // namespace
