// The single-precision overlap-save filters of the audio chain against the direct-form reference:
// every output (complex filter) or every D-th one from the stream's first (decimating filter),
// with the stream split into calls of awkward sizes and filtered in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "dsp/complex_fir_32f.h"
#include "dsp/decimating_fir_32f.h"
#include "dsp_reference.h"

namespace {

constexpr int kStreamLength = 16384;  // a multiple of every decimation below

// Error relative to the size of the sums (about sqrt(T) for random data), as for the other
// single-precision filters.
double Tolerance(int tapsLen) { return 2e-5 * std::sqrt(static_cast<double>(tapsLen)) * 4; }

// Call lengths, each a multiple of `unit`, that cover the stream: one unit, more than a transform,
// a few odd multiples, then the rest.
std::vector<int> CallLengths(int unit)
{
    std::vector<int> lengths;
    int left = kStreamLength;
    for (int units : {1, 37, 3000 / unit + 1, 9000 / unit + 3}) {
        const int length = std::min(left, units * unit);
        if (length > 0) lengths.push_back(length);
        left -= length;
    }
    if (left > 0) lengths.push_back(left);
    return lengths;
}

TEST(ComplexFir32f, MatchesTheDirectFormReferenceHoweverTheStreamIsSplit)
{
    using T = std::complex<float>;
    const std::vector<T> x = dsp_reference::RandomSignal<T>(kStreamLength, 3);
    for (int tapsLen : {1, 7, 1024, 4096}) {
        const std::vector<T> taps = dsp_reference::RandomSignal<T>(static_cast<size_t>(tapsLen), 5 + tapsLen);
        const auto expected = dsp_reference::DirectFir(taps, x);
        ComplexFir32f fir(taps.data(), tapsLen);
        std::vector<T> y = x;
        int done = 0;
        for (int length : CallLengths(1)) {
            fir.Filter(y.data() + done, y.data() + done, length);
            done += length;
        }
        double worst = 0.0;
        for (size_t i = 0; i < y.size(); ++i) {
            worst = std::max(worst, static_cast<double>(std::abs(std::complex<long double>(y[i]) - expected[i])));
        }
        EXPECT_LT(worst, Tolerance(tapsLen)) << "taps " << tapsLen;
    }
}

TEST(DecimatingFir32f, KeepsEveryDthOutputOfTheDirectFormReference)
{
    const std::vector<float> x = dsp_reference::RandomSignal<float>(kStreamLength, 4);
    const struct {
        int tapsLen;
        int decimation;
    } cases[] = {{1, 1}, {2047, 1}, {5, 4}, {1024, 16}, {4096, 16}, {17, 16}, {300, 1024}};
    for (const auto& c : cases) {
        const std::vector<float> taps = dsp_reference::RandomSignal<float>(static_cast<size_t>(c.tapsLen), 9);
        const auto expected = dsp_reference::DirectFir(taps, x);
        DecimatingFir32f fir(taps.data(), c.tapsLen, c.decimation);
        std::vector<float> y = x;
        int done = 0;
        for (int length : CallLengths(c.decimation)) {
            fir.Filter(y.data() + done, y.data() + done / c.decimation, length);
            done += length;
        }
        double worst = 0.0;
        for (int m = 0; m < kStreamLength / c.decimation; ++m) {
            const std::complex<long double> reference = expected[static_cast<size_t>(m) * c.decimation];
            worst = std::max(worst, static_cast<double>(std::abs(std::complex<long double>(y[static_cast<size_t>(m)]) - reference)));
        }
        EXPECT_LT(worst, Tolerance(c.tapsLen)) << "taps " << c.tapsLen << ", decimation " << c.decimation;
    }
}

TEST(DecimatingFir32f, RefusesWhatItCannotFilter)
{
    const float tap = 1.0f;
    EXPECT_THROW(DecimatingFir32f(&tap, 0, 1), std::invalid_argument);
    EXPECT_THROW(DecimatingFir32f(&tap, 1, 3), std::invalid_argument);
    EXPECT_THROW(DecimatingFir32f(&tap, 1, 2048), std::invalid_argument);
    const std::complex<float> complexTap = 1.0f;
    EXPECT_THROW(ComplexFir32f(&complexTap, 0), std::invalid_argument);
}

}  // namespace
