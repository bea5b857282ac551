// Sample-processing routines and symbol mappers against worked values and independent references.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "waveform_fixture.h"
#include "wq_api.h"
#include "wq_sample_processing.h"
#include "wq_symbol_mappers.h"

namespace {

double Sum(const std::vector<double>& values)
{
    double sum = 0;
    for (const double v : values) sum += v;
    return sum;
}

// Index of the first largest value.
size_t ArgMax(const std::vector<double>& values)
{
    return static_cast<size_t>(std::max_element(values.begin(), values.end()) - values.begin());
}

TEST(ZeroStuffing, SpreadsSamplesByTheFactor)
{
    std::vector<double> table = {3, -5, 0, 0, 0, 0, 0, 0};
    // Two samples are spread by 4 in place: sample k lands at 4k, and the rest of the buffer,
    // which must hold count × factor, becomes zero. A factor of 1 changes nothing.
    UpsampleZeroStuff(table.data(), 2, 4);
    EXPECT_EQ(table, (std::vector<double>{3, 0, 0, 0, -5, 0, 0, 0}));
    std::vector<double> same = {1, 2, 3};
    UpsampleZeroStuff(same.data(), 3, 1);
    EXPECT_EQ(same, (std::vector<double>{1, 2, 3}));
}

TEST(ZeroStuffingDeathTest, RefusesAFactorBelowOne)
{
    double sample = 1;
    // A zero factor and a null buffer each end the process with a message naming the failed check.
    EXPECT_DEATH(UpsampleZeroStuff(&sample, 1, 0), "toUpsample > 0");
    EXPECT_DEATH(UpsampleZeroStuff(static_cast<double*>(nullptr), 1, 2), "srcDst");
}

TEST(PulseTaps, SumToSamplesPerSymbolAndStayFiniteAtSingularPoints)
{
    const struct {
        size_t n;
        int root;
        double alpha;
    } cases[] = {
        {16, 0, 0.5}, {16, 1, 0.5},     // t x alpha / n = +-0.25 and +-0.5 exactly at 8 and 16
        {4, 1, 1.0 / 49}, {4, 0, 1.0 / 49},  // one ulp off 0.25 at t = 49
        {8, 1, 0.35}, {4, 0, 1.0}, {16, 1, 0.0},
    };
    // Each case must be finite everywhere, sum to the samples per symbol n, peak at kPulseLead,
    // and mirror about tap 511 within 2e-5 of the centre tap.
    for (const auto& c : cases) {
        const auto taps = RaisedCosineTaps(c.n, c.root, c.alpha);
        ASSERT_EQ(taps.size(), kPulseTaps);
        for (const double h : taps) ASSERT_TRUE(std::isfinite(h)) << c.n << " " << c.root << " " << c.alpha;
        EXPECT_NEAR(Sum(taps), static_cast<double>(c.n), 1e-9);
        EXPECT_EQ(ArgMax(taps), kPulseLead) << "the centre tap dominates: " << c.n << " " << c.root << " " << c.alpha;
        for (size_t m = 0; m < 511; ++m) EXPECT_NEAR(taps[m], taps[1022 - m], 2e-5 * taps[kPulseLead]);
    }
}

TEST(PulseTaps, ZeroRollOffIsTheSincInBothForms)
{
    // With zero roll-off, both forms reduce to sin(x)/x with x = iπ/8 for tap i past the centre,
    // so i = 8 falls on a zero. The root form is held only to 1e-6.
    const auto rc = RaisedCosineTaps(8, 0, 0.0);
    const auto rrc = RaisedCosineTaps(8, 1, 0.0);
    const double scale = rc[kPulseLead];
    for (const int i : {1, 3, 8, 13, 100, 511}) {
        const double theta = i * std::numbers::pi / 8;
        EXPECT_NEAR(rc[kPulseLead + i] / scale, std::sin(theta) / theta, 1e-9) << i;
        EXPECT_NEAR(rrc[kPulseLead + i] / rrc[kPulseLead], std::sin(theta) / theta, 1e-6) << i;
    }
}

TEST(PulseTaps, GaussianSumsToOneWithTheWrittenWidth)
{
    const auto taps = GaussianTaps(16, 0.5);
    EXPECT_NEAR(Sum(taps), 1.0, 1e-12);
    // Unlike the raised-cosine taps, these sum to 1. Tap t follows exp(−a²t²) with a = √(2/ln
    // 2)·π·0.5/16 ≈ 0.1668, so tap 10 is about 0.062 of the centre.
    const double a = std::sqrt(2 / std::log(2.0)) * std::numbers::pi * 0.5 / 16;
    EXPECT_NEAR(taps[kPulseLead + 10] / taps[kPulseLead], std::exp(-a * a * 100), 1e-9);
}

// Filters lead their input by a fixed number of samples, circularly.
TEST(CircularFilters, ImpulseComesOutLeadingByTheFilterDelay)
{
    // A unit impulse at sample 600 of 2048 shows the lead as the distance to the output peak.
    const auto impulse = [] {
        std::vector<double> table(2048, 0.0);
        table[600] = 1;
        return table;
    };
    std::vector<double> rc = impulse();
    RaisedCosineFilter(rc, 8, 0, 0.35);
    // 600 − 89 = 511 samples of lead for the raised cosine and, below, for the Gaussian. The
    // compensation filter leads by 1024, which wraps 600 round to 1624.
    EXPECT_EQ(ArgMax(rc), 89u);
    std::vector<double> gaussian = impulse();
    GaussianFilter(std::span<double>(gaussian).subspan(0, 2048), 1, 0.3);
    EXPECT_EQ(ArgMax(gaussian), 89u);
    std::vector<double> a = impulse();
    std::vector<double> b(2048, 0.0);
    CompensationFilter(a, b);
    EXPECT_EQ(ArgMax(a), 1624u);
}

TEST(CircularFilters, ConstantTablesStayConstant)
{
    // Constant tables must stay constant, a unit gain at zero frequency, even at 96 samples, where
    // a circular filter longer than the table wraps round it.
    for (const size_t count : {2048u, 1200u, 96u}) {
        std::vector<double> gaussian(count, 7.0);
        GaussianFilter(gaussian, 4, 0.5);
        std::vector<double> a(count, 1000.0);
        std::vector<double> b(count, -250.0);
        CompensationFilter(a, b);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_NEAR(gaussian[i], 7.0, 1e-9) << count;
            ASSERT_NEAR(a[i], 1000.0, 1e-6) << count;
            ASSERT_NEAR(b[i], -250.0, 1e-6) << count;
        }
    }
}

TEST(CircularFilters, CompensationIsFlatWithInverseSincThenStops)
{
    // A tone on bin k of a 2048-sample table comes out scaled by the designed response H[k].
    const struct {
        int bin;
        double gain;
    } cases[] = {
        {1, (std::numbers::pi / 2048) / std::sin(std::numbers::pi / 2048)},
        {300, (300 * std::numbers::pi / 2048) / std::sin(300 * std::numbers::pi / 2048)},
        {767, (767 * std::numbers::pi / 2048) / std::sin(767 * std::numbers::pi / 2048)},
        {784, 0.5 * (784 * std::numbers::pi / 2048) / std::sin(784 * std::numbers::pi / 2048)},
        {900, 0.0},
    };
    // The expected gain is x / sin(x) with x = kπ/2048 up to bin 767 (about 1.274 there), half of
    // that at 784, and zero by 900.
    for (const auto& c : cases) {
        std::vector<double> a(2048);
        std::vector<double> b(2048);
        // The sine and cosine of one bin make a rotating pair, so the largest magnitude over the
        // table is the tone's gain.
        for (size_t i = 0; i < 2048; ++i) {
            const double phase = 2 * std::numbers::pi * c.bin * static_cast<double>(i) / 2048;
            a[i] = std::sin(phase);
            b[i] = std::cos(phase);
        }
        CompensationFilter(a, b);
        double gain = 0;
        for (size_t i = 0; i < 2048; ++i) gain = std::max(gain, std::hypot(a[i], b[i]));
        EXPECT_NEAR(gain, c.gain, 1e-6) << c.bin;
    }
}

TEST(Transform, MatchesANaiveDft)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1, 1);
    std::array<double, 2048> re{}, im{}, outRe{}, outIm{};
    for (size_t k = 0; k < 2048; ++k) {
        re[k] = value(random);
        im[k] = value(random);
    }
    Fft2048Split(re, im, outRe, outIm);
    // Bins at both ends and around the middle are checked against the forward DFT Σ
    // x[m]·e^(−2πikm/2048), without scaling.
    for (const size_t k : {0u, 1u, 5u, 1023u, 1024u, 2047u}) {
        std::complex<double> sum = 0;
        for (size_t m = 0; m < 2048; ++m)
            sum += std::complex<double>(re[m], im[m]) * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * m % 2048) / 2048);
        EXPECT_NEAR(outRe[k], sum.real(), 1e-8) << k;
        EXPECT_NEAR(outIm[k], sum.imag(), 1e-8) << k;
    }
}

TEST(SymbolMappers, ConstellationPoints)
{
    const struct {
        int modulation;
        std::vector<int> symbols;
        int countAfter;
        std::vector<double> b, a;  // unit-scale points, B (in-phase) and A (quadrature)
    } cases[] = {
        {wqPskModulationBPSK, {0, 1, 2, 3}, 4, {1, -1, 1, -1}, {0, 0, 0, 0}},
        {wqPskModulationQPSK, {0, 1, 3, 2, 7}, 5, {1, -1, -1, 1, 1}, {1, 1, -1, -1, -1}},
        {wqPskModulationDBPSK, {1, 1}, 2, {1, -1}, {0, 0}},
        {wqPskModulationDBPSK, {1, 0}, 3, {1, -1, -1}, {0, 0, 0}},
        {wqPskModulationDQPSK, {1, 1}, 3, {1, 0, -1}, {0, 1, 0}},
        {wqPskModulationDQPSK, {1, 2}, 2, {1, 0}, {0, 1}},
        {wqPskModulationPi4DQPSK, {0, 0, 0}, 4, {1, std::sqrt(0.5), 0, -std::sqrt(0.5)}, {0, std::sqrt(0.5), 1, std::sqrt(0.5)}},
        {wqPskModulationPi4DQPSK, {0, 0, 0, 0}, 4, {1, std::sqrt(0.5), 0, -std::sqrt(0.5)}, {0, std::sqrt(0.5), 1, std::sqrt(0.5)}},
        {wqPskModulationD8PSK, {1, 3}, 3, {1, std::sqrt(0.5), -std::sqrt(0.5)}, {0, std::sqrt(0.5), std::sqrt(0.5)}},
        {wqPskModulation8PSK, {2, 4}, 2, {0, -1}, {1, 0}},
        {wqPskModulation16PSK, {4, 12}, 2, {0, 0}, {1, -1}},
        {wqPskModulation16QAM, {6, 0}, 2, {-1.0 / 3, 1}, {1.0 / 3, 1}},
        {wqPskModulation64QAM, {7 + 8 * 3, 63}, 2, {-1, -1}, {0.5 / 3.5, -1}},
        {wqPskModulation256QAM, {0x0F, 0xF0}, 2, {-1, 1}, {1, -1}},
    };
    // With 0.5 as the last argument, a unit point comes out as 8192, and count is written back, as
    // the expected counts show. π/4-DQPSK with symbol 0 turns 45° each step from (1, 0). D8PSK
    // turns 45° for symbol 1, then 90° for 3. BPSK and QPSK still map symbols outside their
    // alphabet, as 2, 3 and 7 show.
    for (const auto& c : cases) {
        std::vector<double> a(2048, 0.0);
        std::vector<double> b(2048, 0.0);
        int count = static_cast<int>(c.symbols.size());
        MapSymbols(c.modulation, a, b, c.symbols, count, 0.5);
        ASSERT_EQ(count, c.countAfter) << c.modulation;
        for (size_t i = 0; i < c.b.size(); ++i) {
            EXPECT_NEAR(b[i], c.b[i] * 8192, 1e-6) << c.modulation << " symbol " << i;
            EXPECT_NEAR(a[i], c.a[i] * 8192, 1e-6) << c.modulation << " symbol " << i;
        }
    }
}

TEST(SymbolMappers, DifferentialSequencesStopAt511DataSymbols)
{
    for (const int modulation : {wqPskModulationDBPSK, wqPskModulationDQPSK, wqPskModulationD8PSK, wqPskModulationPi4DQPSK}) {
        // With 512 symbols, each differential mapper keeps the count at 512 and leaves sample 512
        // at zero, matching the cases above, where the first point comes before any data.
        const std::vector<int> symbols(512, 1);
        std::vector<double> a(2048, 0.0);
        std::vector<double> b(2048, 0.0);
        int count = 512;
        MapSymbols(modulation, a, b, symbols, count, 1.0);
        EXPECT_EQ(count, 512) << modulation;
        EXPECT_EQ(b[512], 0.0) << modulation;
        EXPECT_EQ(a[512], 0.0) << modulation;
    }
}

TEST(SignalDump, EightLinesOfQuarterTablesInSixDigits)
{
    wqtest::TemporaryWorkingDirectory directory;
    std::vector<double> a(2048);
    std::vector<double> b(2048);
    for (size_t i = 0; i < 2048; ++i) {
        // a stays above ten million, so six significant digits print it as 2.43339e+07, while b
        // steps by −0.125.
        a[i] = 24333912.5 + static_cast<double>(i);
        b[i] = -0.125 * static_cast<double>(i);
    }
    WriteSignalDump(a, b);
    std::ifstream file("sig.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u);
    for (const auto& line : lines) {
        // Each line holds 512 values, each followed by ", ".
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 512);
        EXPECT_EQ(line.substr(line.size() - 2), ", ");
    }
    EXPECT_EQ(lines[0].substr(0, 26), "2.43339e+07, 2.43339e+07, ");
    EXPECT_EQ(lines[5].substr(0, 20), "-0.125, -0.625, -1.1");
    // Only sig.csv remains in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.Path()), {}), 1) << "no temporary file is left";
}

TEST(SignalDump, AWorkingDirectoryThatCannotTakeTheFileIsSkippedQuietly)
{
    wqtest::TemporaryWorkingDirectory directory;
    // WriteSignalDump must return without throwing or ending the process, and must not create the
    // directory again.
    std::filesystem::remove(directory.Path());  // the working directory no longer exists
    const std::vector<double> a(64, 1.0);
    WriteSignalDump(a, a);
    EXPECT_FALSE(std::filesystem::exists(directory.Path()));
}

}  // namespace
