#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "dsp_reference.h"
#include "dsp/block_mixer.h"
#include "dsp/iq_decimator.h"
#include "settings/settings.h"
#include "param_names.h"

namespace {

using Complex = std::complex<double>;
constexpr int kBlock = IQDecimator::kBlockLength;
constexpr double kFs = 486111.1111111111;

// Blackman-windowed sinc low-pass with unit DC gain, written out from the textbook formula.
std::vector<Complex> TextbookLowpass(double cutoff, int n)
{
    std::vector<Complex> taps(static_cast<size_t>(n));
    const double centre = (n - 1) / 2.0;
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
        const double t = k - centre;
        const double sinc = std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        const double x = 2.0 * std::numbers::pi * k / (n - 1);
        const double w = 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
        taps[static_cast<size_t>(k)] = sinc * w;
        sum += sinc * w;
    }
    for (Complex& tap : taps) tap /= sum;
    return taps;
}

// y[n] = sum h[k] x[n-k] at one index, x zero before the start.
Complex DirectAt(const std::vector<Complex>& taps, const std::vector<Complex>& x, size_t n)
{
    Complex acc = 0.0;
    for (size_t k = 0; k < taps.size() && k <= n; ++k) acc += taps[k] * x[n - k];
    return acc;
}

// The decimated stream that one continuous filter and down-sampler run gives over x: every
// `factor`-th output of the filter, from index 0 on.
std::vector<Complex> ReferenceOneStage(const std::vector<Complex>& taps, const std::vector<Complex>& x, int factor)
{
    std::vector<Complex> out;
    for (size_t n = 0; n < x.size(); n += static_cast<size_t>(factor)) out.push_back(DirectAt(taps, x, n));
    return out;
}

// Bin k of the forward DFT divided by N, summed directly.
Complex DftBin(const AlignedArray<Complex>& x, int k)
{
    const size_t n = x.size();
    Complex acc = 0.0;
    for (size_t i = 0; i < n; ++i) {
        acc += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>((static_cast<size_t>(k) * i) % n) / n);
    }
    return acc / static_cast<double>(n);
}

double BandwidthOverFs(int d) { return MaxIQBandwidth(d) / kFs; }

class IQDecimatorByDecimation : public testing::TestWithParam<int> {};

// Two blocks through the decimator equal one continuous reference run over the joined input:
// the delay lines and phases carry over, the first stage has the textbook taps, and the two-stage
// arrangement filters and keeps exactly as described.
TEST_P(IQDecimatorByDecimation, ConsecutiveBlocksMatchOneContinuousReferenceRun)
{
    const int d = GetParam();
    const double bandwidth = BandwidthOverFs(d);
    IQDecimator decimator(d, bandwidth);
    ASSERT_EQ(decimator.OutputLength(), kBlock >> d);

    const int blocks = 2;
    const std::vector<Complex> x = dsp_reference::RandomSignal<Complex>(static_cast<size_t>(blocks) * kBlock, 40 + d);
    std::vector<Complex> got;
    AlignedArray<Complex> block(kBlock);
    for (int b = 0; b < blocks; ++b) {
        std::copy(x.begin() + b * kBlock, x.begin() + (b + 1) * kBlock, block.begin());
        decimator.Decimate(block.data(), block.data());  // in place, as the engine does
        got.insert(got.end(), block.begin(), block.begin() + decimator.OutputLength());
    }

    std::vector<Complex> expected;
    if (d <= 3) {
        const auto taps = TextbookLowpass(0.5 * bandwidth, IQDecimator::kStage1Taps);
        const auto designed = decimator.Stage1Taps();
        for (size_t k = 0; k < taps.size(); ++k) ASSERT_NEAR(std::abs(designed[k] - taps[k]), 0.0, 1e-15) << k;
        expected = ReferenceOneStage(taps, x, 1 << d);
    } else {
        const auto taps1 = TextbookLowpass(IQDecimator::kTwoStageFirstCutoff, IQDecimator::kStage1Taps);
        const auto taps2 = TextbookLowpass(8 * 0.5 * bandwidth, IQDecimator::kStage2Taps);
        const std::vector<Complex> stage1 = ReferenceOneStage(taps1, x, 8);
        expected = ReferenceOneStage(taps2, stage1, 1 << (d - 3));
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(std::abs(got[i] - expected[i]), 0.0, 1e-11) << "output " << i;
    }
}

// Mixing folded into the filter gives what mixing the block first and then filtering gives, block
// after block as the tone's phase moves on, in place as the engine runs it, with an IF correction
// shaping the filter in both.
TEST_P(IQDecimatorByDecimation, MixingFoldedIntoTheFilterMatchesMixingTheInputFirst)
{
    const int d = GetParam();
    const double mixCycles = -1234.5 / kFs;
    IQDecimator mixFirst(d, BandwidthOverFs(d));
    IQDecimator folded(d, BandwidthOverFs(d), mixCycles);
    std::vector<double> slope(IQDecimator::kCorrectionBins);
    for (int i = 0; i < IQDecimator::kCorrectionBins; ++i) slope[static_cast<size_t>(i)] = -3.0 + 0.001 * i;
    mixFirst.ApplyIfCorrection(slope.data());
    folded.ApplyIfCorrection(slope.data());
    BlockMixer mixer(kBlock, mixCycles, 0.0);
    AlignedArray<Complex> first(kBlock);
    AlignedArray<Complex> during(kBlock);
    for (int b = 0; b < 3; ++b) {
        const std::vector<Complex> x = dsp_reference::RandomSignal<Complex>(kBlock, 60 + 8 * d + b);
        std::copy(x.begin(), x.end(), first.begin());
        std::copy(x.begin(), x.end(), during.begin());
        mixer.Mix(first.data(), first.data());
        mixFirst.Decimate(first.data(), first.data());
        folded.Decimate(during.data(), during.data());
        for (int i = 0; i < mixFirst.OutputLength(); ++i) {
            ASSERT_NEAR(std::abs(during[i] - first[i]), 0.0, 1e-10) << "block " << b << " output " << i;
        }
    }
}

// A tone inside the band leaves at unit gain and at its frequency; one far outside is suppressed.
TEST_P(IQDecimatorByDecimation, PassesTheBandAndRejectsWhatLiesFarOutside)
{
    const int d = GetParam();
    const double bandwidthHz = MaxIQBandwidth(d);
    const double outRate = kFs / (1 << d);
    const double inBandHz = 0.3 * bandwidthHz;
    const double farHz = std::min(3.0 * bandwidthHz, 0.45 * kFs);
    IQDecimator decimator(d, bandwidthHz / kFs);
    const int blocks = 3;
    const auto pass = dsp_reference::Tone(static_cast<size_t>(blocks) * kBlock, inBandHz / kFs);
    const auto stop = dsp_reference::Tone(static_cast<size_t>(blocks) * kBlock, farHz / kFs);
    AlignedArray<Complex> block(kBlock);
    std::vector<Complex> out;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < kBlock; ++i) block[i] = pass[static_cast<size_t>(b * kBlock + i)] + stop[static_cast<size_t>(b * kBlock + i)];
        decimator.Decimate(block.data(), block.data());
        out.insert(out.end(), block.begin(), block.begin() + decimator.OutputLength());
    }
    // The last block is past every transient; correlate it with both tones.
    const size_t n = static_cast<size_t>(decimator.OutputLength());
    const size_t first = out.size() - n;
    Complex inBand = 0.0, far = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(first + i);
        inBand += out[first + i] * std::polar(1.0, -2.0 * std::numbers::pi * inBandHz / outRate * t);
        far += out[first + i] * std::polar(1.0, -2.0 * std::numbers::pi * farHz / outRate * t);
    }
    EXPECT_NEAR(20.0 * std::log10(std::abs(inBand) / n), 0.0, 0.05);
    EXPECT_LT(20.0 * std::log10(std::abs(far) / n + 1e-30), -60.0);
}

INSTANTIATE_TEST_SUITE_P(EveryDecimation, IQDecimatorByDecimation, testing::Range(0, 8),
                         [](const testing::TestParamInfo<int>& info) { return "By" + std::to_string(1 << info.param); });

TEST(IQDecimator, RefusesDecimationsOutsideTheRange)
{
    EXPECT_THROW(IQDecimator(-1, 0.1), std::invalid_argument);
    EXPECT_THROW(IQDecimator(8, 0.1), std::invalid_argument);
}

// A table of -3 dB everywhere leaves the taps as they were; a table with a slope scales each FFT
// bin of the 2048-tap frame by its own gain (checked against a naive DFT of the taps).
TEST(IQDecimator, IfCorrectionScalesEachBinOfTheFirstStage)
{
    for (int d : {2, 5}) {
        IQDecimator decimator(d, BandwidthOverFs(d));
        const auto before = decimator.Stage1Taps();
        std::vector<double> flat(IQDecimator::kCorrectionBins, -3.0);
        decimator.ApplyIfCorrection(flat.data());
        const auto unchanged = decimator.Stage1Taps();
        for (size_t k = 0; k < before.size(); ++k) ASSERT_NEAR(std::abs(unchanged[k] - before[k]), 0.0, 1e-15);

        std::vector<double> slope(IQDecimator::kCorrectionBins);
        for (int i = 0; i < IQDecimator::kCorrectionBins; ++i) slope[static_cast<size_t>(i)] = -3.0 + 0.002 * i;
        slope[7] = std::nan("");  // a bin the model could not correct keeps its gain
        decimator.ApplyIfCorrection(slope.data());
        const auto corrected = decimator.Stage1Taps();
        for (int i : {0, 1, 7, 100, 1024, 1025, 2047}) {
            const double c = i == 7 ? -3.0 : slope[static_cast<size_t>(i)];
            const Complex expected = DftBin(before, i) * std::pow(10.0, (c + 3.0) / 20.0);
            EXPECT_NEAR(std::abs(DftBin(corrected, i) - expected), 0.0, 1e-12) << "bin " << i;
        }
    }
}

}  // namespace
