// The fast sweep's step processing (mixing folded into the window, the FFT processor, image pairing,
// corrections and placement) against a direct computation: each step's samples mixed by the tone
// at their own place in the block, a windowed DFT of every segment, min and max of the segments'
// powers, 10 log10 floored at 1e-30, and the smaller of the two sides with their corrections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <ostream>
#include <random>
#include <vector>

#include "dsp/aligned_array.h"
#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "engines/engine_fast_sweep.h"
#include "engines/step_corrections.h"
#include "engines/sweep_engine_choice.h"
#include "param_names.h"

namespace {

using Complex = std::complex<double>;
constexpr int kBlock = FastSweepSteps::kBlockSamples;
constexpr int kSkip = 256;
constexpr int kFirstImageStep = FastSweepPlan::kSegmentSteps + FastSweepPlan::kLowestProgrammedStep;

// The block the instrument returns for LO step s: noise, a strong tone that moves with the step and
// a few exact zeros (powers below the floor).
std::vector<Complex> StepBlock(int step)
{
    std::mt19937 rng(static_cast<unsigned>(step));
    std::normal_distribution<double> noise(0.0, 1e-3);
    std::vector<Complex> block(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        block[i] = Complex(noise(rng), noise(rng)) + std::polar(0.5, 2.0 * std::numbers::pi * (step % 23) * i / 97.0);
    }
    if (step % 11 == 0) std::fill(block.begin(), block.end(), Complex());
    return block;
}

struct StepSpectra {
    std::vector<double> min;  // dB, output order (halves swapped)
    std::vector<double> max;
};

// Segments of N samples every hop after the skip, each mixed by the step tone, conjugated for the
// low side, windowed and transformed directly.
StepSpectra DirectSpectra(const std::vector<Complex>& block, const RbwWindow& window, int hop, int segments,
                          bool conjugate)
{
    const int n = window.FftSize();
    std::vector<Complex> twiddle(n);
    for (int m = 0; m < n; ++m) twiddle[m] = std::polar(1.0, -2.0 * std::numbers::pi * m / n);
    std::vector<double> low(n, INFINITY), high(n, -INFINITY);
    std::vector<Complex> windowed(n);
    for (int segment = 0; segment < segments; ++segment) {
        const int first = kSkip + segment * hop;
        for (int i = 0; i < n; ++i) {
            const int at = first + i;
            Complex x = block[at] * std::polar(1.0, 2.0 * std::numbers::pi * kStepMixTone * at);
            if (conjugate) x = std::conj(x);
            windowed[i] = x * window.ComplexWindow()[i] / static_cast<double>(n);
        }
        for (int k = 0; k < n; ++k) {
            Complex sum;
            for (int i = 0; i < n; ++i) sum += windowed[i] * twiddle[(i * k) % n];
            const double power = std::norm(sum);
            const int out = (k + n / 2) % n;
            low[out] = std::min(low[out], power);
            high[out] = std::max(high[out], power);
        }
    }
    StepSpectra spectra{std::vector<double>(n), std::vector<double>(n)};
    for (int k = 0; k < n; ++k) {
        spectra.min[k] = 10.0 * std::log10(std::max(low[k], 1e-30));
        spectra.max[k] = 10.0 * std::log10(std::max(high[k], 1e-30));
    }
    return spectra;
}

struct StepsCase {
    double rbw;
    bool imageReject;
    double startHz;
    double spanHz;
};

void PrintTo(const StepsCase& c, std::ostream* os)
{
    *os << "rbw " << c.rbw << (c.imageReject ? " image reject" : "") << " from " << c.startHz << " over " << c.spanHz;
}

class FastSweepStepsDirect : public ::testing::TestWithParam<StepsCase> {};

TEST_P(FastSweepStepsDirect, TracesMatchTheDirectComputation)
{
    const StepsCase c = GetParam();
    RbwWindow window(c.rbw, 1, kStreamSampleRate, kProcUnitsAverageDb, true);
    const int n = window.FftSize();
    const VideoRatio video = ChooseVideoRatio(SweepEngineKind::kFast, c.rbw, c.rbw, n);
    FftProcessor processor(&window, 0, video.ratio, ProcessorBufferLength(n, video.ratio), true);
    const FastSweepPlan plan = PlanFastSweep(c.startHz, c.startHz + c.spanHz, c.spanHz, 1.0, n, c.imageReject);
    FastSweepSteps steps(plan, processor);

    const int length = plan.sweepLength;
    AlignedArray<double> correctionHigh(length), correctionLow(length), minTrace(length), maxTrace(length);
    for (int i = 0; i < length; ++i) {
        correctionHigh[i] = -3.0 + 0.125 * (i % 7);
        correctionLow[i] = -1.0 - 0.25 * (i % 5);
    }
    std::fill(minTrace.begin(), minTrace.end(), -999.0);
    std::fill(maxTrace.begin(), maxTrace.end(), -999.0);
    std::vector<double> expectedMin(minTrace.begin(), minTrace.end());
    std::vector<double> expectedMax = expectedMin;

    const int bins = plan.binsPerStep;
    const int hop = processor.Hop();
    const int segments = processor.SegmentsPerBlock();
    steps.StartSweep(plan.lowBandCount);
    int placed = 0;
    int lowSides = 0;
    for (size_t segment = 0; segment < plan.segmentSteps.size(); ++segment) {
        for (int i = 0; i < plan.segmentSteps[segment]; ++i) {
            const int step = plan.segmentFirstStep[segment] + i;
            const std::vector<Complex> block = StepBlock(step);
            std::copy(block.begin(), block.end(), steps.NextBlock());
            if (!steps.MeasureStep(step)) continue;
            const int g = placed++;
            (void)steps.Place(g, correctionHigh.data(), correctionLow.data(), minTrace.data(), maxTrace.data());

            const StepSpectra high = DirectSpectra(block, window, hop, segments, false);
            const bool withLow = c.imageReject && step >= kFirstImageStep;
            StepSpectra low;
            if (withLow) {
                low = DirectSpectra(StepBlock(step - FastSweepPlan::kSegmentSteps), window, hop, segments, true);
                ++lowSides;
            }
            for (int k = 0; k < bins; ++k) {
                const int out = bins * g - plan.startBin + k;
                if (out < 0 || out >= length) continue;
                const int bin = n / 2 - bins / 2 + k;
                expectedMin[out] = high.min[bin] + correctionHigh[out];
                expectedMax[out] = high.max[bin] + correctionHigh[out];
                if (withLow) {
                    expectedMin[out] = std::min(expectedMin[out], low.min[bin] + correctionLow[out]);
                    expectedMax[out] = std::min(expectedMax[out], low.max[bin] + correctionLow[out]);
                }
            }
        }
    }
    if (c.imageReject) {
        EXPECT_GT(lowSides, 0);
    }
    for (int i = 0; i < length; ++i) {
        ASSERT_NEAR(minTrace[i], expectedMin[i], 1e-6) << i;
        ASSERT_NEAR(maxTrace[i], expectedMax[i], 1e-6) << i;
    }
    EXPECT_EQ(std::count(minTrace.begin(), minTrace.end(), -999.0), 0);
}

// N = 256 (one segment per step), 64, 32 and 16 (many segments: min and max differ); with image reject
// also from 1 MHz, where the steps below the first image step keep their high side alone.
INSTANTIATE_TEST_SUITE_P(Cases, FastSweepStepsDirect,
                         ::testing::Values(StepsCase{10000.0, false, 1000.0123e6, 4e6},
                                           StepsCase{10000.0, true, 1000.0123e6, 4e6},
                                           StepsCase{40000.0, true, 1000.0123e6, 2e6},
                                           StepsCase{60000.0, true, 1000.0123e6, 2e6},
                                           StepsCase{100000.0, false, 1000.0123e6, 2e6},
                                           StepsCase{100000.0, true, 1.0123e6, 30e6}),
                         [](const ::testing::TestParamInfo<StepsCase>& info) {
                             return "Rbw" + paramnames::Number(info.param.rbw) + "_From" +
                                    paramnames::Number(info.param.startHz) + "_Span" +
                                    paramnames::Number(info.param.spanHz) + (info.param.imageReject ? "_ImageReject" : "");
                         });

}  // namespace
