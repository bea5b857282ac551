#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

#include "dsp_reference.h"
#include "dsp/block_mixer.h"
#include "dsp/decimating_fir.h"
#include "dsp/vector_ops.h"

namespace {

using Complex = std::complex<double>;

// Every factor-th output of the full-rate direct-form filter, from the first on.
std::vector<std::complex<long double>> KeepEvery(const std::vector<std::complex<long double>>& all, int factor)
{
    std::vector<std::complex<long double>> kept;
    for (size_t n = 0; n < all.size(); n += static_cast<size_t>(factor)) kept.push_back(all[n]);
    return kept;
}

double Distance(Complex a, std::complex<long double> b)
{
    return static_cast<double>(std::abs(std::complex<long double>(a.real(), a.imag()) - b));
}

// The kept outputs equal those of the direct form computing every output and keeping every
// factor-th, at the decimator's shapes and at small odd ones, whether the input arrives at once or
// in pieces of awkward sizes (less than a frame, more than one, filtered in place).
TEST(DecimatingFir, KeptOutputsMatchTheDirectFormKeepingEveryFactorth)
{
    const std::vector<Complex> x = dsp_reference::RandomSignal<Complex>(3 * 16384, 21);
    const struct {
        int taps;
        int factor;
    } cases[] = {{2048, 1}, {2048, 2}, {2048, 4}, {2048, 8}, {512, 2}, {512, 4}, {512, 8}, {512, 16}, {6, 3}, {1, 1}};
    std::vector<std::complex<long double>> all;
    int allTaps = 0;
    for (const auto& c : cases) {
        const std::vector<Complex> taps = dsp_reference::RandomSignal<Complex>(static_cast<size_t>(c.taps), c.taps);
        if (allTaps != c.taps) {
            all = dsp_reference::DirectFir(taps, x);
            allTaps = c.taps;
        }
        const auto expected = KeepEvery(all, c.factor);
        const double tolerance = 4e-11 * std::sqrt(static_cast<double>(c.taps));

        DecimatingFir once(taps.data(), c.taps, c.factor);
        std::vector<Complex> y(x.size() / static_cast<size_t>(c.factor));
        once.Filter(x.data(), y.data(), static_cast<int>(x.size()));
        ASSERT_EQ(y.size(), expected.size());
        for (size_t i = 0; i < y.size(); ++i) {
            ASSERT_LT(Distance(y[i], expected[i]), tolerance) << c.taps << " taps /" << c.factor << " output " << i;
        }

        DecimatingFir pieces(taps.data(), c.taps, c.factor);
        std::vector<Complex> inPlace = x;
        const int pieceOutputs[] = {1, 0, 5000, 3, 700, 2048, 1};
        size_t in = 0;
        size_t out = 0;
        for (int i = 0; in < x.size(); ++i) {
            const size_t count =
                std::min(static_cast<size_t>(pieceOutputs[i % 7]) * static_cast<size_t>(c.factor), x.size() - in);
            pieces.Filter(inPlace.data() + in, inPlace.data() + out, static_cast<int>(count));
            in += count;
            out += count / static_cast<size_t>(c.factor);
        }
        for (size_t i = 0; i < y.size(); ++i) {
            ASSERT_LT(Distance(inPlace[i], expected[i]), tolerance) << c.taps << " taps /" << c.factor << " piece output " << i;
        }
    }
}

// New taps take effect at once and restart the stream from a zero history, like a new filter.
TEST(DecimatingFir, NewTapsRestartFromAZeroHistory)
{
    const std::vector<Complex> first = dsp_reference::RandomSignal<Complex>(512, 1);
    const std::vector<Complex> second = dsp_reference::RandomSignal<Complex>(512, 2);
    const std::vector<Complex> x = dsp_reference::RandomSignal<Complex>(4096, 3);
    DecimatingFir reused(first.data(), 512, 4);
    std::vector<Complex> y(1024), fresh(1024);
    reused.Filter(x.data(), y.data(), 4096);
    reused.SetTaps(second.data());
    reused.Filter(x.data(), y.data(), 4096);
    DecimatingFir other(second.data(), 512, 4);
    other.Filter(x.data(), fresh.data(), 4096);
    EXPECT_EQ(y, fresh);

    const auto copy = reused.CopyTaps();
    EXPECT_TRUE(std::equal(second.begin(), second.end(), copy.begin()));
}

// Mixing the inputs as they enter the frames gives the bits of mixing them first, whatever the
// factor: one branch (mixed straight into the frame), an odd one, and more branches than samples
// fit a chunk's group evenly; a length odd in samples takes the last one alone.
TEST(DecimatingFir, MixingWhileCopyingGivesTheBitsOfMixingFirst)
{
    const int n = 3 * 16384 + 9;
    const std::vector<Complex> x = dsp_reference::RandomSignal<Complex>(static_cast<size_t>(n), 31);
    const std::vector<Complex> table = dsp_reference::RandomSignal<Complex>(static_cast<size_t>(n), 32);
    const BlockTone tone{table.data(), Complex(0.6, -0.8)};
    std::vector<Complex> mixed(static_cast<size_t>(n));
    MixWithTone(x.data(), tone, mixed.data(), n);
    for (int k = 0; k < n; ++k) ASSERT_EQ(mixed[static_cast<size_t>(k)], ComplexMultiply(x[static_cast<size_t>(k)], tone.At(k))) << k;

    const struct {
        int taps;
        int factor;
    } cases[] = {{2048, 1}, {6, 3}, {512, 16}, {9, 9}};
    for (const auto& c : cases) {
        const std::vector<Complex> taps = dsp_reference::RandomSignal<Complex>(static_cast<size_t>(c.taps), 33);
        const int length = n / c.factor * c.factor;
        DecimatingFir first(taps.data(), c.taps, c.factor);
        DecimatingFir during(taps.data(), c.taps, c.factor);
        std::vector<Complex> expected(static_cast<size_t>(length / c.factor));
        std::vector<Complex> got = x;
        first.Filter(mixed.data(), expected.data(), length);
        during.FilterMixed(got.data(), tone, got.data(), length);
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "/" << c.factor << " output " << i;
    }
}

// The transforms the benchmarks charge: per frame, one forward per branch and one inverse, each
// of four times the branch's taps.
TEST(DecimatingFir, CountsItsTransformsPerFrame)
{
    const std::vector<Complex> taps = dsp_reference::RandomSignal<Complex>(2048, 4);
    DecimatingFir fir(taps.data(), 2048, 8);
    ASSERT_EQ(fir.FftSize(), 1024);
    const int perFrame = 8 * (1024 - 256 + 1);
    const struct {
        int n;
        int transforms;
    } cases[] = {{0, 0}, {8, 9}, {perFrame, 9}, {perFrame + 8, 18}, {16384, 27}};
    for (const auto& c : cases) EXPECT_EQ(fir.TransformsFor(c.n), c.transforms) << c.n;
}

TEST(DecimatingFir, RefusesTapsThatDoNotSplitIntoWholeBranches)
{
    const std::vector<Complex> taps(12);
    EXPECT_THROW(DecimatingFir(taps.data(), 12, 8), std::invalid_argument);
    EXPECT_THROW(DecimatingFir(taps.data(), 12, 0), std::invalid_argument);
    EXPECT_THROW(DecimatingFir(taps.data(), 0, 1), std::invalid_argument);
    EXPECT_THROW(DecimatingFir(nullptr, 12, 4), std::invalid_argument);
}

using DecimatingFirDeathTest = testing::Test;

TEST_F(DecimatingFirDeathTest, AnInputCountThatIsNoMultipleOfTheFactorIsFatal)
{
    const std::vector<Complex> taps(8, Complex(1.0, 0.0));
    DecimatingFir fir(taps.data(), 8, 4);
    std::vector<Complex> x(6);
    EXPECT_DEATH(fir.Filter(x.data(), x.data(), 6), "decimating_fir");
}

}  // namespace
