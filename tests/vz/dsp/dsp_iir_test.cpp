#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/iir_filter.h"
#include "param_names.h"

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<float> Design(double cutoff, double ripple, int order, int type, bool highPass)
{
    // The -99 prefill makes any tap the designer does not write show up as a mismatch.
    std::vector<float> taps(static_cast<size_t>(2 * order + 2), -99.0f);
    DesignIirTaps(cutoff, ripple, order, taps.data(), type, highPass);
    return taps;
}

// |H(e^{j 2 pi f})| in dB from taps b0..bN, a0..aN.
double ResponseDb(const std::vector<float>& taps, double f)
{
    const size_t n = taps.size() / 2;
    std::complex<double> num = 0, den = 0;
    for (size_t k = 0; k < n; ++k) {
        // z is e^{-j2πfk}, the k-th power of z^-1 on the unit circle, shared by numerator and
        // denominator.
        const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f * static_cast<double>(k));
        num += static_cast<double>(taps[k]) * z;
        den += static_cast<double>(taps[n + k]) * z;
    }
    return 20.0 * std::log10(std::abs(num / den));
}

// Textbook bilinear designs with K = tan(pi fc).
TEST(IirDesign, SecondOrderButterworthMatchesTheTextbookCoefficients)
{
    const double fc = 0.1;
    // For fc = 0.1, K = tan(0.1π) ≈ 0.3249.
    const double k = std::tan(kPi * fc);
    // Dividing by 1 + √2·K + K² normalises a0 to 1.
    const double norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    const double a1 = 2.0 * (k * k - 1.0) * norm;
    const double a2 = (1.0 - std::sqrt(2.0) * k + k * k) * norm;

    const std::vector<float> low = Design(fc, 0.0, 2, kIirButterworth, false);
    const double lowB0 = k * k * norm;
    // The lowpass numerator is K²·norm·(1, 2, 1), with the same denominator 1, a1, a2.
    const std::vector<double> lowExpected = {lowB0, 2 * lowB0, lowB0, 1.0, a1, a2};
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(low[i], lowExpected[i], 1e-6) << i;

    const std::vector<float> high = Design(fc, 0.0, 2, kIirButterworth, true);
    // The highpass numerator is norm·(1, -2, 1), and its poles are the lowpass ones.
    const std::vector<double> highExpected = {norm, -2 * norm, norm, 1.0, a1, a2};
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(high[i], highExpected[i], 1e-6) << i;
}

TEST(IirDesign, FirstOrderButterworthMatchesTheTextbookCoefficients)
{
    // The FM de-emphasis filter: 0.3275 / 50 us.
    const double fc = 0.3275 / 50.0;
    const double k = std::tan(kPi * fc);
    // A ripple of 0.2 is passed, but the expected coefficients contain no ripple term.
    const std::vector<float> low = Design(fc, 0.2, 1, kIirButterworth, false);
    // Order 1 gives four taps: b0 = b1 = K/(1+K), a0 = 1 and a1 = (K-1)/(K+1).
    EXPECT_NEAR(low[0], k / (1 + k), 1e-7);
    EXPECT_NEAR(low[1], k / (1 + k), 1e-7);
    EXPECT_FLOAT_EQ(low[2], 1.0f);
    EXPECT_NEAR(low[3], (k - 1) / (k + 1), 1e-7);
}

struct MaskCase {
    int type;
    bool highPass;
    double cutoff;
    double ripple;
    int maxOrder;
};

class IirMask : public testing::TestWithParam<MaskCase> {};

// Every order: the level at the cutoff, the pass band and the stop band one octave on.
TEST_P(IirMask, EveryOrderMeetsItsFrequencyResponseMask)
{
    const MaskCase c = GetParam();
    for (int order = 1; order <= c.maxOrder; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const std::vector<float> taps = Design(c.cutoff, c.ripple, order, c.type, c.highPass);
        // Index order + 1 is a0, the first denominator tap, which must be normalised to 1.
        ASSERT_FLOAT_EQ(taps[static_cast<size_t>(order + 1)], 1.0f);
        const double edgeDb = c.type == kIirButterworth ? -3.0103 : -c.ripple;
        EXPECT_NEAR(ResponseDb(taps, c.cutoff), edgeDb, 0.02);

        // Pass band: Butterworth within [-3.01, 0] dB, Chebyshev within [-ripple, 0] dB.
        const double passEnd = c.highPass ? 0.5 : c.cutoff;
        const double passStart = c.highPass ? c.cutoff : 0.0;
        // The pass band is sampled in about 200 even steps from its start to its end.
        for (double f = passStart; f <= passEnd; f += (passEnd - passStart) / 200) {
            const double db = ResponseDb(taps, f);
            EXPECT_LT(db, 0.01) << f;
            EXPECT_GT(db, edgeDb - 0.02) << f;
        }
        // Even-order Chebyshev peaks at 0 dB and sits at -ripple at the far end of its pass band.
        if (c.type == kIirChebyshev1) {
            const double farEnd = ResponseDb(taps, c.highPass ? 0.5 : 0.0);
            // Odd orders end at 0 dB at DC (lowpass) or at Nyquist (highpass), and even orders end
            // at -ripple.
            EXPECT_NEAR(farEnd, order % 2 == 0 ? -c.ripple : 0.0, 0.02);
        }

        // One octave beyond the cutoff in pre-warped frequency the bilinear transform reproduces
        // the analog prototype exactly: Butterworth 10 log10(1 + 4^N), Chebyshev
        // 10 log10(1 + eps^2 cosh^2(N acosh 2)); float taps limit what can be seen to about 60 dB.
        const double warped = std::tan(kPi * c.cutoff);
        // Lowpass doubles the warped cutoff and highpass halves it before mapping back. For cutoff
        // 0.2: tan(0.2π) ≈ 0.727, times 2 is 1.453, and atan(1.453)/π ≈ 0.308.
        const double stop = c.highPass ? std::atan(warped / 2) / kPi : std::atan(warped * 2) / kPi;
        // ε² = 10^(ripple/10) - 1. A ripple of 0.2 dB gives ε² ≈ 0.0471.
        const double epsilon2 = std::pow(10.0, c.ripple / 10.0) - 1.0;
        // For order 1 Butterworth this is 10·log10(5) ≈ 6.99 dB. Each further order adds about 6
        // dB.
        const double analog = c.type == kIirButterworth
                                  ? 10.0 * std::log10(1.0 + std::pow(4.0, order))
                                  : 10.0 * std::log10(1.0 + epsilon2 * std::pow(std::cosh(order * std::acosh(2.0)), 2));
        // Below 60 dB the exact value is checked. Beyond that, float taps allow only a bound.
        if (analog < 60.0) {
            EXPECT_NEAR(ResponseDb(taps, stop), -analog, 0.05);
        } else {
            EXPECT_LT(ResponseDb(taps, stop), -60.0);
        }
    }
}

// The last two cases are capped at orders 6 and 4, because their low cutoffs fail at higher
// orders.
INSTANTIATE_TEST_SUITE_P(Designs, IirMask,
                         testing::Values(MaskCase{kIirButterworth, false, 0.2, 0.0, kIirMaxOrder},
                                         MaskCase{kIirButterworth, true, 0.15, 0.0, kIirMaxOrder},
                                         MaskCase{kIirChebyshev1, false, 0.2, 0.2, kIirMaxOrder},
                                         MaskCase{kIirChebyshev1, true, 0.15, 1.0, kIirMaxOrder},
                                         // Direct-form float taps of high orders lose the pass band
                                         // when the poles crowd near z = 1 (low cutoffs).
                                         MaskCase{kIirChebyshev1, true, 0.05, 0.2, 6},
                                         MaskCase{kIirButterworth, false, 0.02, 0.0, 4}),
                         [](const testing::TestParamInfo<MaskCase>& info) {
                             const MaskCase& c = info.param;
                             return std::string(c.type == kIirButterworth ? "Butterworth" : "Chebyshev") +
                                    (c.highPass ? "HighPass" : "LowPass") + paramnames::Number(c.cutoff) + "_Order" +
                                    std::to_string(c.maxOrder);
                         });

TEST(IirDesign, ParametersThatCannotBeDesignedGiveAPassThrough)
{
    // For order 2, pass-through is b = (1, 0, 0) and a = (1, 0, 0).
    const std::vector<float> passThrough = {1, 0, 0, 1, 0, 0};
    EXPECT_EQ(Design(0.0, 0.2, 2, kIirChebyshev1, true), passThrough);
    EXPECT_EQ(Design(0.5, 0.2, 2, kIirChebyshev1, true), passThrough);
    EXPECT_EQ(Design(std::nan(""), 0.2, 2, kIirButterworth, false), passThrough);
    // A Chebyshev ripple of 0 and one of 30 are both refused, and so is type 7 two lines on.
    EXPECT_EQ(Design(0.1, 0.0, 2, kIirChebyshev1, false), passThrough);
    EXPECT_EQ(Design(0.1, 30.0, 2, kIirChebyshev1, false), passThrough);
    EXPECT_EQ(Design(0.1, 0.2, 2, 7, false), passThrough);
    // For order 13, 28 = 2·13 + 2 floats are written. Pass-through puts a 1 at index 0 (b0) and at
    // index 14 (a0).
    std::vector<float> thirteen(28, -1.0f);
    DesignIirTaps(0.1, 0.0, 13, thirteen.data(), kIirButterworth, false);
    EXPECT_EQ(thirteen[0], 1.0f);
    EXPECT_EQ(thirteen[14], 1.0f);
    EXPECT_EQ(thirteen[1], 0.0f);
}

std::vector<float> Sine(int n, double f)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(std::sin(2 * kPi * f * i));
    return v;
}

double Rms(const std::vector<float>& v, size_t from)
{
    double s = 0;
    for (size_t i = from; i < v.size(); ++i) s += static_cast<double>(v[i]) * v[i];
    // RMS over samples from index from on, which skips the filter's start-up transient.
    return std::sqrt(s / static_cast<double>(v.size() - from));
}

TEST(IirFilter, FiltersInFloatWithItsStateCarriedAcrossCalls)
{
    // The audio high-pass: Chebyshev type I, order 2, 0.2 dB.
    IirFilter whole(300.0 / 30381.944444444445, 0.2, 2, kIirChebyshev1, true);
    IirFilter chunked(300.0 / 30381.944444444445, 0.2, 2, kIirChebyshev1, true);
    std::vector<float> pass = Sine(30000, 0.1);
    std::vector<float> inChunks = pass;
    whole.Filter(pass.data(), static_cast<int>(pass.size()));
    // Chunks of 777 samples, with a shorter last one. The results must be bit-identical to one
    // call, so no state may be lost between calls.
    for (size_t done = 0; done < inChunks.size(); done += 777) {
        chunked.Filter(inChunks.data() + done, static_cast<int>(std::min<size_t>(777, inChunks.size() - done)));
    }
    EXPECT_EQ(pass, inChunks);
    // Far above the cutoff an even-order Chebyshev high-pass sits at -ripple.
    EXPECT_NEAR(Rms(pass, 1000), std::sqrt(0.5) * std::pow(10.0, -0.2 / 20), 0.002);

    IirFilter stop(300.0 / 30381.944444444445, 0.2, 2, kIirChebyshev1, true);
    // At 20 over the same rate, the tone is fifteen times below the cutoff and deep in the stop
    // band.
    std::vector<float> hum = Sine(30000, 20.0 / 30381.944444444445);
    stop.Filter(hum.data(), static_cast<int>(hum.size()));
    EXPECT_LT(Rms(hum, 10000), 0.012);

    stop.Reset();
    std::vector<float> impulse(4, 0.0f);
    impulse[0] = 1.0f;
    stop.Filter(impulse.data(), 4);
    // The first output of an impulse equals b0 only if the delay line is zero.
    EXPECT_FLOAT_EQ(impulse[0], stop.Taps()[0]) << "after Reset the state starts from zero";
}

TEST(IirFilter, OrdersOutsideTheRangePassTheSignalThrough)
{
    // Zero, negative and 13 all leave the three samples exactly as they were.
    for (int order : {0, -3, 13}) {
        IirFilter filter(0.1, 0.2, order, kIirButterworth, false);
        std::vector<float> v = {1.0f, -2.0f, 3.5f};
        filter.Filter(v.data(), 3);
        EXPECT_EQ(v, (std::vector<float>{1.0f, -2.0f, 3.5f})) << order;
    }
}

}  // namespace
