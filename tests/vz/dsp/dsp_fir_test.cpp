/*
 * Checks FirState<T> for four tap types against dsp_reference::DirectFir. Each is tested on the
 * direct path, the FFT path and the Automatic choice between them, which uses FFT from
 * kFirFftMinTaps taps. Other tests check that filtering in chunks or in place continues one
 * stream, that Reset and a second Init clear the delay line, how many transforms FFT filtering
 * costs, and that use before Init dies on an ipp_state assertion. The rest covers the lowpass
 * designers: the Blackman mask, float variants rounded from the double design, and pass-through
 * taps for cutoffs that cannot be designed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp_reference.h"
#include "dsp/fir_design.h"
#include "dsp/ipp_state.h"

namespace {

template <typename T>
double Tolerance()
{
    // The base error is 2e-5 for float types and 1e-11 for double types. Callers scale it by
    // sqrt(tapsLen) and sometimes by 4.
    return std::is_same_v<T, float> || std::is_same_v<T, std::complex<float>> ? 2e-5 : 1e-11;
}

template <typename T>
double Distance(T a, std::complex<long double> b)
{
    // Widening to complex long double keeps the subtraction from adding error of its own. For real
    // types std::imag gives 0.
    return std::abs(std::complex<long double>(std::real(a), std::imag(a)) - b);
}

template <typename T>
class FirStateTyped : public testing::Test {};

using TapTypes = testing::Types<float, double, std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(FirStateTyped, TapTypes);

// Both filtering paths against the direct-form reference, across tap counts on both sides of the
// automatic choice, including the audio Hilbert (2047) and IQ decimator (2048) lengths.
TYPED_TEST(FirStateTyped, EveryPathMatchesTheDirectFormReference)
{
    using T = TypeParam;
    const std::vector<T> x = dsp_reference::RandomSignal<T>(6500, 7);
    // Tap counts run from a single tap up to 2048, which covers short direct filters and long FFT
    // ones.
    for (int tapsLen : {1, 5, 15, 16, 300, 2047, 2048}) {
        const std::vector<T> taps = dsp_reference::RandomSignal<T>(static_cast<size_t>(tapsLen), 11 + tapsLen);
        const auto expected = dsp_reference::DirectFir(taps, x);
        for (FirMethod method : {FirMethod::Automatic, FirMethod::Direct, FirMethod::Fft}) {
            FirState<T> fir;
            fir.Init(taps.data(), tapsLen, method);
            // Direct never reports the FFT path. Fft always does, and Automatic does only from
            // kFirFftMinTaps taps on.
            EXPECT_EQ(fir.FiltersThroughFft(),
                      method == FirMethod::Fft || (method == FirMethod::Automatic && tapsLen >= kFirFftMinTaps));
            std::vector<T> y(x.size());
            fir.Filter(x.data(), y.data(), static_cast<int>(x.size()));
            double worst = 0;
            for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, Distance(y[i], expected[i]));
            // Error relative to the size of the sums (about sqrt(T) for random data).
            EXPECT_LT(worst, Tolerance<T>() * std::sqrt(static_cast<double>(tapsLen)) * 4)
                << "taps " << tapsLen << " method " << static_cast<int>(method);
        }
    }
}

// One block and the same data in chunks of awkward sizes (1 sample, more than a transform, ...)
// give the same output, also filtering in place.
TYPED_TEST(FirStateTyped, ChunkedAndInPlaceFilteringContinueTheStream)
{
    using T = TypeParam;
    const std::vector<T> x = dsp_reference::RandomSignal<T>(20000, 3);
    for (int tapsLen : {9, 2048}) {
        const std::vector<T> taps = dsp_reference::RandomSignal<T>(static_cast<size_t>(tapsLen), 5);
        FirState<T> whole;
        whole.Init(taps.data(), tapsLen);
        std::vector<T> once(x.size());
        whole.Filter(x.data(), once.data(), static_cast<int>(x.size()));

        FirState<T> chunked;
        chunked.Init(taps.data(), tapsLen);
        std::vector<T> inPlace = x;
        // The sizes include 0, to check that an empty call is harmless, and 8193 and 6145, which
        // cross frame boundaries. They repeat cyclically through i % 8.
        const int sizes[] = {1, 7, 0, 1000, 8193, 3, 6145, 512};
        size_t done = 0;
        for (int i = 0; done < x.size(); ++i) {
            // The last count is clipped to the samples left, so the final call never runs past the
            // end.
            const int count = std::min(sizes[i % 8], static_cast<int>(x.size() - done));
            chunked.Filter(inPlace.data() + done, inPlace.data() + done, count);
            done += static_cast<size_t>(count);
        }
        for (size_t i = 0; i < x.size(); ++i) {
            // In-place chunked output must match the one-block output within the base tolerance
            // times sqrt(tapsLen), without the factor of 4.
            ASSERT_LT(Distance(inPlace[i], std::complex<long double>(std::real(once[i]), std::imag(once[i]))),
                      Tolerance<T>() * std::sqrt(static_cast<double>(tapsLen)))
                << "taps " << tapsLen << " sample " << i;
        }
    }
}

TYPED_TEST(FirStateTyped, ResetAndReinitStartFromAZeroDelayLine)
{
    using T = TypeParam;
    const std::vector<T> taps = dsp_reference::RandomSignal<T>(64, 1);
    const std::vector<T> x = dsp_reference::RandomSignal<T>(500, 2);
    FirState<T> fir;
    fir.Init(taps.data(), 64);
    std::vector<T> first(x.size()), again(x.size());
    fir.Filter(x.data(), first.data(), 500);
    fir.Reset();
    fir.Filter(x.data(), again.data(), 500);
    // Exact equality: after Reset the delay line is zero, so the same input gives bit-identical
    // output.
    EXPECT_EQ(first, again);
    fir.Init(taps.data(), 64);
    fir.Filter(x.data(), again.data(), 500);
    EXPECT_EQ(first, again);

    // CopyTaps must return exactly the 64 taps passed to Init, in the same order.
    const AlignedArray<T> copy = fir.CopyTaps();
    ASSERT_EQ(copy.size(), 64u);
    EXPECT_TRUE(std::equal(taps.begin(), taps.end(), copy.begin()));
}

// The transform count the benchmarks charge: a forward and an inverse per frame of new inputs,
// none on the direct path.
TEST(FirState, CountsTwoTransformsPerFrame)
{
    const std::vector<double> taps = dsp_reference::RandomSignal<double>(2047, 4);
    FirState<double> fft;
    fft.Init(taps.data(), 2047, FirMethod::Fft);
    // For 2047 taps the FFT path picks 8192-point frames.
    ASSERT_EQ(fft.FftSize(), 8192);
    // Each frame reuses 2046 = tapsLen - 1 old inputs, so it takes in 8192 - 2046 = 6146 new ones.
    const int newPerFrame = 8192 - 2046;
    const struct {
        int n;
        int transforms;
    } cases[] = {{0, 0}, {1, 2}, {newPerFrame, 2}, {newPerFrame + 1, 4}, {65536, 2 * 11}};
    for (const auto& c : cases) EXPECT_EQ(fft.TransformsFor(c.n), c.transforms) << c.n;

    FirState<double> direct;
    direct.Init(taps.data(), 8, FirMethod::Direct);
    // The direct path reports a zero FFT size and charges no transforms.
    EXPECT_EQ(direct.FftSize(), 0);
    EXPECT_EQ(direct.TransformsFor(65536), 0);
}

using FirStateDeathTest = testing::Test;

TEST_F(FirStateDeathTest, FilteringBeforeInitIsAFatalAssertionOfIppState)
{
    FirState<std::complex<double>> fir;
    std::complex<double> x[4] = {};
    // The second argument is a regex matched against the assertion's output. The second case shows
    // Init rejecting null taps.
    EXPECT_DEATH(fir.Filter(x, x, 4), "ipp_state, line 116");
    EXPECT_DEATH(fir.Init(nullptr, 4), "taps != nullptr.*ipp_state, line 93");
}

// Frequency response of real taps at f cycles per sample, in dB.
double ResponseDb(const std::vector<double>& taps, double f)
{
    std::complex<double> sum = 0;
    // H(f) = Σ h[k]·e^{-j2πfk}; 20·log10|H| gives the gain in dB.
    for (size_t k = 0; k < taps.size(); ++k) sum += taps[k] * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(k));
    return 20.0 * std::log10(std::abs(sum));
}

TEST(FirDesign, BlackmanLowpassHasUnitDcGainAndMeetsItsMask)
{
    const int n = 255;
    const double fc = 0.1;
    std::vector<std::complex<double>> taps(n);
    DesignFirLowpass64fc(fc, taps.data(), n);
    std::vector<double> real(n);
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(taps[k].imag(), 0.0);
        real[k] = taps[k].real();
        sum += real[k];
        // Symmetric taps give linear phase, and this checks them pairwise from both ends.
        EXPECT_NEAR(taps[k].real(), taps[n - 1 - k].real(), 1e-15) << "linear phase needs symmetric taps";
    }
    // The sum of the taps is H at DC, so 1 means 0 dB there.
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // Windowed sinc: half amplitude at the cutoff; Blackman: flat pass band, stop band below
    // -74 dB beyond the transition width of about 5.5 / n.
    EXPECT_NEAR(ResponseDb(real, fc), -6.02, 0.05);
    // With n = 255, 3/n ≈ 0.0118, so the flatness check runs up to about f = 0.088.
    for (double f = 0.0; f < fc - 3.0 / n; f += 0.001) EXPECT_NEAR(ResponseDb(real, f), 0.0, 0.01) << f;
    for (double f = fc + 3.0 / n; f <= 0.5; f += 0.001) EXPECT_LT(ResponseDb(real, f), -74.0) << f;
}

TEST(FirDesign, SinglePrecisionVariantsAreTheDoubleDesignRounded)
{
    const int n = 101;
    std::vector<std::complex<double>> reference(n);
    // The cutoff 0.15f is widened so that the double design sees exactly the value the float
    // designers get.
    DesignFirLowpass64fc(static_cast<double>(0.15f), reference.data(), n);
    std::vector<std::complex<float>> complexFloat(n);
    DesignFirLowpass32fc(0.15f, complexFloat.data(), n);
    std::vector<float> realFloat(n);
    DesignFirLowpass32f(static_cast<double>(0.15f), realFloat.data(), n);
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(complexFloat[k].real(), static_cast<float>(reference[k].real()));
        EXPECT_EQ(complexFloat[k].imag(), 0.0f);
        EXPECT_EQ(realFloat[k], static_cast<float>(reference[k].real()));
    }
}

TEST(FirDesign, CutoffsThatCannotBeDesignedGiveAPassThrough)
{
    // Zero, negative, 0.5 and above, NaN and a subnormal cutoff must all give a unit impulse at
    // the centre tap (index 3 of 7).
    for (double cutoff : {0.0, -0.1, 0.5, 0.7, std::nan(""), 1e-320}) {
        // Prefilling with 99 shows that every tap is overwritten, not just the centre one.
        std::vector<float> taps(7, 99.0f);
        DesignFirLowpass32f(cutoff, taps.data(), 7);
        EXPECT_EQ(taps, (std::vector<float>{0, 0, 0, 1, 0, 0, 0})) << cutoff;
    }
    float single = 0;
    // With one tap the design is a single 1.
    DesignFirLowpass32f(0.2, &single, 1);
    EXPECT_EQ(single, 1.0f);
}

}  // namespace
