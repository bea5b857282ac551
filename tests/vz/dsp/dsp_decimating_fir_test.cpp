#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

#include "dsp_reference.h"
#include "dsp/decimating_fir.h"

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
// factor-th, at the decimator's shapes and at small odd ones, with frames sized for no call in
// particular or for calls of a given length, whether the input arrives at once or in pieces of
// awkward sizes (less than a frame, more than one, filtered in place).
TEST(DecimatingFir, KeptOutputsMatchTheDirectFormKeepingEveryFactorth)
{
    const std::vector<Complex> x = dsp_reference::RandomSignal<Complex>(3 * 16384, 21);
    const struct {
        int taps;
        int factor;
        int expectedInputs;
    } cases[] = {{2048, 1, 0},     {2048, 1, 16384}, {2048, 2, 0},   {2048, 2, 16384}, {2048, 4, 0},
                 {2048, 8, 0},     {2048, 8, 16384}, {512, 2, 0},    {512, 4, 0},      {512, 8, 0},
                 {512, 16, 0},     {512, 16, 2048},  {512, 64, 512}, {6, 3, 0},        {6, 3, 99},
                 {1, 1, 0}};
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

        DecimatingFir once(taps.data(), c.taps, c.factor, c.expectedInputs);
        std::vector<Complex> y(x.size() / static_cast<size_t>(c.factor));
        once.Filter(x.data(), y.data(), static_cast<int>(x.size()));
        ASSERT_EQ(y.size(), expected.size());
        for (size_t i = 0; i < y.size(); ++i) {
            ASSERT_LT(Distance(y[i], expected[i]), tolerance)
                << c.taps << " taps /" << c.factor << " for " << c.expectedInputs << ", output " << i;
        }

        DecimatingFir pieces(taps.data(), c.taps, c.factor, c.expectedInputs);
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
            ASSERT_LT(Distance(inPlace[i], expected[i]), tolerance)
                << c.taps << " taps /" << c.factor << " for " << c.expectedInputs << ", piece output " << i;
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
    EXPECT_THROW(DecimatingFir(taps.data(), 12, 4, -1), std::invalid_argument);
    // Branches too long for any frame: refused before anything is allocated for them.
    EXPECT_THROW(DecimatingFir(taps.data(), (1 << 20) + 1, 1), std::invalid_argument);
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
