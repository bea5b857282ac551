/*
 * Tests the spectrum windows. RbwWindow is checked for its FFT size, zero padding and window sum
 * across RBWs, shapes and the cap, for refusing impossible RBWs, for tone levels in each unit, for
 * its -3 dB width and leakage, and for silence in decibels. The window-design helpers are checked
 * for symmetry and normalisation. RealTimeWindow is checked for its float-rounded Nuttall window,
 * its 1+j amplitude and its match to a naive DFT.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "dsp/aligned_array.h"
#include "dsp_reference.h"
#include "dsp/rbw_window.h"
#include "dsp/realtime_window.h"
#include "dsp/window_design.h"
#include "param_names.h"

namespace {

using dsp_reference::Complex;
using dsp_reference::ToAligned;

constexpr double kFs = 486111.1111111111;

// One sizing case: the requested RBW, window shape and cap flag, with the expected FFT size and
// the number of zero samples at the end of the window.
struct SizeCase {
    double rbw;
    int shape;
    bool cap;
    int fftSize;
    int zeroPad;
};

class RbwWindowSize : public testing::TestWithParam<SizeCase> {};

TEST_P(RbwWindowSize, FftSizeZeroPadAndWindowSumFollowTheRbw)
{
    const SizeCase c = GetParam();
    RbwWindow window(c.rbw, c.shape, kFs, kProcUnitsAverageDb, c.cap);
    EXPECT_EQ(window.FftSize(), c.fftSize);
    EXPECT_EQ(window.ZeroPad(), c.zeroPad);
    // An RBW too wide for any window, such as 210000.5 Hz at shape 1 (210000 still gives 8),
    // yields size 1 and no window array.
    if (c.fftSize == 1) {
        EXPECT_EQ(window.ComplexWindow(), nullptr);
        return;
    }
    EXPECT_EQ(1 << window.Order(), c.fftSize);
    double sum = 0;
    for (int i = 0; i < c.fftSize; ++i) {
        const Complex w = window.ComplexWindow()[i];
        // The window is stored with equal real and imaginary parts. Its sum, zero fill included,
        // must equal the FFT size, with a tolerance that grows with N.
        EXPECT_EQ(w.real(), w.imag());
        sum += w.real();
        if (i >= c.fftSize - c.zeroPad) {
            EXPECT_EQ(w.real(), 0.0) << "zero fill at " << i;
        }
    }
    EXPECT_NEAR(sum, c.fftSize, 1e-9 * c.fftSize);
}

// With the cap set, 6500 Hz gives 256 points without zero fill for both shapes, while shape 2
// uncapped needs 512 points.
INSTANTIATE_TEST_SUITE_P(Rbws, RbwWindowSize,
                         testing::Values(SizeCase{3000, 1, false, 1024, 0}, SizeCase{6500, 1, true, 256, 0},
                                         SizeCase{20000, 1, false, 128, 0}, SizeCase{100, 1, false, 16384, 0},
                                         SizeCase{200000, 1, false, 8, 0}, SizeCase{210000, 1, false, 8, 0},
                                         SizeCase{210000.5, 1, false, 1, 0}, SizeCase{250000, 2, false, 1, 0},
                                         // L = int(2.65 fs / rbw) = 198, next power 256, N = 512.
                                         SizeCase{6500, 2, false, 512, 512 - 198},
                                         SizeCase{6500, 2, true, 256, 0}, SizeCase{1000, 7, false, 2048, 0}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             return "Rbw" + paramnames::Number(info.param.rbw) + "_Shape" +
                                    std::to_string(info.param.shape) + (info.param.cap ? "_Capped" : "");
                         });

TEST(RbwWindow, RejectsRbwsThatNoFftCanRealise)
{
    // Zero, negative and NaN RBWs are refused, as is 0.01 Hz, which would need an FFT longer than
    // any this class builds.
    EXPECT_THROW(RbwWindow(0.0, 1, kFs, 0, false), std::invalid_argument);
    EXPECT_THROW(RbwWindow(-5.0, 1, kFs, 0, false), std::invalid_argument);
    EXPECT_THROW(RbwWindow(std::nan(""), 2, kFs, 0, false), std::invalid_argument);
    EXPECT_THROW(RbwWindow(0.01, 1, kFs, 0, false), std::invalid_argument);
}

// A unit complex tone on bin m reads power 2 (+3.0103 dB) at index N/2 + m in every unit.
TEST(RbwWindow, UnitToneOnABinReadsPlusThreeDecibelsAtItsSwappedIndex)
{
    // Unit 0 reads 10 log10(2) dB, unit 1 reads sqrt(2) and units 2 and 3 read 2. Since the halves
    // are swapped, bin -17 lands at n/2 - 17. Output() must hold the same values that Process
    // wrote.
    for (int shape : {1, 2}) {
        for (int units : {0, 1, 2, 3}) {
            RbwWindow window(20000, shape, kFs, units, false);
            const int n = window.FftSize();
            const int m = -17;
            AlignedArray<Complex> samples = ToAligned(dsp_reference::Tone(static_cast<size_t>(n), static_cast<double>(m) / n));
            std::vector<double> out(static_cast<size_t>(n));
            window.Process(samples.data(), out.data());
            const double expected = units == 0 ? 3.0102999566 : units == 1 ? std::sqrt(2.0) : 2.0;
            EXPECT_NEAR(out[static_cast<size_t>(n / 2 + m)], expected, 1e-9) << "shape " << shape << " units " << units;
            const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
            EXPECT_EQ(peak, n / 2 + m);
            EXPECT_EQ(out[static_cast<size_t>(n / 2)], window.Output()[n / 2]);
        }
    }
}

// The window's spectrum: the RBW (-3 dB width) comes out close to what was asked for, and a
// tone far from the analysis bins leaks less than -100 dB (shape 1, Blackman-windowed sinc).
TEST(RbwWindow, ToneResponseHasTheRequestedWidthAndLowLeakage)
{
    const double rbw = 3000;
    RbwWindow window(rbw, 1, kFs, kProcUnitsAverageDb, false);
    const int n = window.FftSize();
    std::vector<double> out(static_cast<size_t>(n));
    // The level is always read at index n/2, which holds bin 0, so moving the tone away by
    // offsetHz traces the window's frequency response.
    auto levelAt = [&](double offsetHz) {
        AlignedArray<Complex> samples = ToAligned(dsp_reference::Tone(static_cast<size_t>(n), offsetHz / kFs));
        window.Process(samples.data(), out.data());
        return out[static_cast<size_t>(n / 2)];
    };
    const double peak = levelAt(0.0);
    double low = 0, high = rbw;
    // Sixty bisection steps on [0, rbw] narrow down the offset where the level falls 3.0103 dB
    // below the peak. The ternary picks which bound moves to mid.
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (levelAt(mid) > peak - 3.0103 ? low : high) = mid;
    }
    // The -3 dB point found lies on one side of the centre, so the full width is twice that
    // offset.
    const double width = 2 * low;
    EXPECT_GT(width, 0.95 * rbw);
    EXPECT_LT(width, 1.09 * rbw);
    // At 20 x 3000 = 60 kHz from the bin, leakage must be more than 100 dB below the peak.
    EXPECT_LT(levelAt(20 * rbw) - peak, -100.0);
}

TEST(RbwWindow, SilenceInDecibelsStaysFinite)
{
    RbwWindow window(20000, 1, kFs, kProcUnitsAverageDb, false);
    AlignedArray<Complex> zeros(128);
    std::fill(zeros.begin(), zeros.end(), Complex{});
    std::vector<double> out(128);
    window.Process(zeros.data(), out.data());
    // Zero power must come out as -300 dB, not minus infinity.
    for (double v : out) EXPECT_NEAR(v, -300.0, 1e-9);
}

TEST(WindowDesign, ConfinedGaussianIsSymmetricAndNearlyZeroAtItsEnds)
{
    const int length = 198;
    std::vector<double> w(length);
    ConfinedGaussianWindow(w.data(), 0.1, length);
    for (int i = 0; i < length; ++i) EXPECT_NEAR(w[static_cast<size_t>(i)], w[static_cast<size_t>(length - 1 - i)], 1e-12);
    const double centre = w[length / 2];
    // The end value must be below a thousandth of the centre value, and the centre must be close
    // to 1.
    EXPECT_LT(std::abs(w[0]) / centre, 1e-3);
    EXPECT_GT(centre, 0.99);
    // After normalisation the window sums to its length, here 198.
    NormalizeWindowSum(w.data(), length);
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), length, 1e-9);
}

TEST(RealTimeWindow, NuttallWindowIsFloatRoundedZeroPaddedAndSumsToN)
{
    const double rbw = 3000;
    RealTimeWindow window(rbw, kFs);
    const int n = window.FftSize();
    ASSERT_EQ(n, 1024);
    const int length = window.WindowLength();
    // For 3000 Hz the window length is int(2.02 x 486111.1 / 3000) = int(327.3) = 327 samples,
    // zero-padded to 1024.
    EXPECT_EQ(length, static_cast<int>(2.02 * kFs / rbw));

    std::vector<double> rounded(static_cast<size_t>(length));
    double sum = 0;
    // Each four-term Nuttall value is rounded to float before summing, and the window must equal
    // these rounded values scaled so they sum to n.
    for (int i = 0; i < length; ++i) {
        const double x = 2.0 * std::numbers::pi * i / (length - 1);
        rounded[static_cast<size_t>(i)] =
            static_cast<float>(0.355768 - 0.487396 * std::cos(x) + 0.144232 * std::cos(2 * x) - 0.012604 * std::cos(3 * x));
        sum += rounded[static_cast<size_t>(i)];
    }
    for (int i = 0; i < length; ++i) {
        EXPECT_NEAR(window.RealWindow()[i], rounded[static_cast<size_t>(i)] * n / sum, 1e-12) << i;
    }
    // Samples from the window length up to n must be exactly zero.
    for (int i = length; i < n; ++i) EXPECT_EQ(window.RealWindow()[i], 0.0);
}

TEST(RealTimeWindow, UnitToneOnABinGivesComplexAmplitudeOnePlusJ)
{
    RealTimeWindow window(3000, kFs);
    const int n = window.FftSize();
    // A tone of 40/n cycles per sample lies exactly on bin 40. Since the window is applied as w(1
    // + j), its bin reads 1+j, while the mirror bin at -40 must stay below 1e-5.
    const int m = 40;
    AlignedArray<Complex> samples = ToAligned(dsp_reference::Tone(static_cast<size_t>(n), static_cast<double>(m) / n));
    AlignedArray<Complex> out(static_cast<uint64_t>(n));
    window.Apply(samples.data(), out.data());
    EXPECT_NEAR(std::abs(out[static_cast<uint64_t>(n / 2 + m)] - Complex(1.0, 1.0)), 0.0, 1e-9);
    EXPECT_LT(std::abs(out[static_cast<uint64_t>(n / 2 - m)]), 1e-5) << "Nuttall side lobes stay below -93 dB";
}

// Noise with a tone, against the naive DFT of the samples times w (1 + j), halves swapped; the
// samples past the window length must not count.
TEST(RealTimeWindow, SpectrumIsTheNaiveDftOfTheWindowedSamples)
{
    RealTimeWindow window(10000, kFs);
    const int n = window.FftSize();
    const int length = window.WindowLength();
    std::vector<Complex> samples = dsp_reference::Tone(static_cast<size_t>(n), 0.11, 0.3);
    for (int i = 0; i < n; ++i) {
        samples[static_cast<size_t>(i)] += Complex(std::sin(1.7 * i * i), std::cos(0.3 * i * i + 1.0)) * 0.05;
    }
    std::vector<Complex> windowed(static_cast<size_t>(n));
    for (int i = 0; i < length; ++i) {
        const double w = window.RealWindow()[i];
        windowed[static_cast<size_t>(i)] = samples[static_cast<size_t>(i)] * Complex(w, w);
    }
    const std::vector<Complex> expected = dsp_reference::NaiveForwardDft(windowed);
    // Huge values past the window length would change the output if Apply read them, so this shows
    // that those samples are ignored.
    for (int i = length; i < n; ++i) samples[static_cast<size_t>(i)] = Complex(1e6, -1e6);
    AlignedArray<Complex> in = ToAligned(samples);
    AlignedArray<Complex> out(static_cast<uint64_t>(n));
    window.Apply(in.data(), out.data());
    for (int k = 0; k < n; ++k) {
        // Because the halves are swapped, output index k holds DFT bin (k + n/2) mod n. For
        // example, k = 0 holds bin n/2.
        const Complex want = expected[static_cast<size_t>((k + n / 2) % n)];
        EXPECT_NEAR(std::abs(out[static_cast<uint64_t>(k)] - want), 0.0, 1e-12) << k;
    }
}

}  // namespace
