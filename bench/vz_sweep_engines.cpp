// One sweep's processing of the midrange, slow and broadband sweep engines, fed from recorded
// data instead of the instrument. The FFT engines report CPU time per sweep, as a ratio to the
// bare FFT work the sweep contains (one bare transform of N points per processor segment), and as
// a ratio to the time the instrument needs to acquire the samples of that sweep. The broadband
// engine runs no FFT, so no FFT ratio applies: its CPU time per sweep is set against the command
// pauses of the sweep's two scans alone, a lower bound of the instrument's scan time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "dsp/aligned_array.h"
#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "dsp/tone_buffer.h"
#include "dsp/vector_ops.h"
#include "engines/engine_broadband_sweep.h"
#include "engines/engine_midrange_sweep.h"
#include "engines/sweep_engine_choice.h"
#include "link/usb_link.h"
#include "vz_bench_support.h"

namespace {

using vzbench::Complex;

constexpr double kFs = 486111.1111111111;
constexpr int kBlock = 512;

void Report(benchmark::State& state, double cpuSeconds, int n, int segmentsPerCall, int processorCalls,
            double acquiredSamples, int points)
{
    const double sweepNs = cpuSeconds * 1e9 / static_cast<double>(state.iterations());
    const double bareFftNs = vzbench::BareFftNanoseconds(n) * segmentsPerCall * processorCalls;
    state.counters["fft_size"] = n;
    state.counters["points"] = points;
    state.counters["cpu_ms_per_sweep"] = sweepNs * 1e-6;
    state.counters["ratio_to_bare_fft"] = sweepNs / bareFftNs;
    state.counters["ratio_to_acquisition"] = sweepNs * 1e-9 / (acquiredSamples / kFs);
}

// Args: RBW (Hz), image reject (0/1). A 10 MHz span from 1000.0123 MHz (62 steps; pair mode with
// image reject), or 30 MHz (163 steps; one run 107 steps lower with image reject).
void BM_MidrangePassProcessing(benchmark::State& state)
{
    const double rbw = static_cast<double>(state.range(0));
    const bool imageReject = state.range(1) != 0;
    const double span = static_cast<double>(state.range(2)) * 1e6;
    RbwWindow window(rbw, 1, kFs, 0, false);
    const int n = window.FftSize();
    const VideoRatio video = ChooseVideoRatio(SweepEngineKind::kMidrange, rbw, rbw, n);
    FftProcessor processor(&window, 0, video.ratio, ProcessorBufferLength(n, video.ratio), true);
    const int blocksPerStep = (processor.BufferLength() + 256) / kBlock;
    const MidrangeSweepPlan plan = PlanMidrangeSweep(1000.0123e6, 1000.0123e6 + span, span, 1.0, n, imageReject);
    MidrangePassProcessor pass(plan, processor, blocksPerStep);

    const uint64_t ringLength = static_cast<uint64_t>(blocksPerStep) * kBlock * plan.stepCount;
    AlignedArray<Complex> recorded(ringLength);
    vzbench::FillNoise(recorded.data(), recorded.size());
    for (uint64_t i = 0; i < ringLength; ++i) recorded[i] += std::polar(0.3, 2.0 * M_PI * 0.01 * static_cast<double>(i));
    const auto length = static_cast<uint64_t>(plan.sweepLength);
    AlignedArray<double> correction(length), minTrace(length), maxTrace(length);
    std::fill(correction.begin(), correction.end(), -3.0);

    double cpu = 0.0;
    for (auto _ : state) {
        const double begin = vzbench::CpuSeconds();
        pass.Process(recorded.data());
        pass.Combine(correction.data(), correction.data(), minTrace.data(), maxTrace.data());
        benchmark::DoNotOptimize(maxTrace.data());
        cpu += vzbench::CpuSeconds() - begin;
    }
    // Every high-side step, and with image reject every low-side step the plan measures.
    const int calls = plan.measuredSteps + (imageReject ? plan.measuredSteps - plan.lowSkipped : 0);
    Report(state, cpu, n, processor.SegmentsPerBlock(), calls, static_cast<double>(ringLength), plan.sweepLength);
    state.counters["steps"] = plan.stepCount;
    state.counters["blocks_per_step"] = blocksPerStep;
}
BENCHMARK(BM_MidrangePassProcessing)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}, {10, 30}})
    ->ArgNames({"rbw", "image_reject", "span_mhz"})
    ->Unit(benchmark::kMillisecond);

// Args: RBW (Hz), video ratio. One capture of the slow engine: mixing and the FFT processor
// (without the 256-sample skip); the trace is the centre of the spectrum, as wide as the engine's
// widest span (0.43 fs).
void BM_SlowCaptureProcessing(benchmark::State& state)
{
    const double rbw = static_cast<double>(state.range(0));
    const int ratio = static_cast<int>(state.range(1));
    RbwWindow window(rbw, 1, kFs, 0, false);
    const int n = window.FftSize();
    FftProcessor processor(&window, 0, ratio, ProcessorBufferLength(n, ratio), false);
    const int kept = std::min(static_cast<int>(std::floor(0.43 * n + 0.5)) + 2, n);
    processor.KeepBins((n - kept) / 2, kept);
    const int length = processor.BufferLength();
    const ToneBuffer tone(length, 0.0123, 0.0);
    AlignedArray<Complex> recorded(static_cast<uint64_t>(length));
    vzbench::FillNoise(recorded.data(), recorded.size());
    AlignedArray<Complex> capture(static_cast<uint64_t>(length));
    AlignedArray<double> minSpectrum(static_cast<uint64_t>(n)), maxSpectrum(static_cast<uint64_t>(n));

    double cpu = 0.0;
    for (auto _ : state) {
        const double begin = vzbench::CpuSeconds();
        MultiplyElementwise(recorded.data(), tone.Data(), capture.data(), length);
        processor.Process(capture.data(), minSpectrum.data(), maxSpectrum.data(), false);
        benchmark::DoNotOptimize(maxSpectrum.data());
        cpu += vzbench::CpuSeconds() - begin;
    }
    Report(state, cpu, n, processor.SegmentsPerBlock(), 1, static_cast<double>(length), n);
}
BENCHMARK(BM_SlowCaptureProcessing)
    ->ArgsProduct({{100, 1000, 10000}, {1, 10}})
    ->Args({10, 1})
    ->ArgNames({"rbw", "video_ratio"})
    ->Unit(benchmark::kMillisecond);

// Arg: span (MHz) from 200 MHz. The smaller model's combination of its two recorded scans into
// the 1 MHz trace (neighbour combination and smoothing).
void BM_BroadbandSmallModelCombination(benchmark::State& state)
{
    const int span = static_cast<int>(state.range(0));
    const int first = 188;
    const int readings = (span + 27) / 3;
    std::vector<double> levelA(static_cast<size_t>(readings));
    std::vector<double> levelB(static_cast<size_t>(readings));
    for (int k = 0; k < readings; ++k) {
        levelA[static_cast<size_t>(k)] = -90.0 + (k % 17);
        levelB[static_cast<size_t>(k)] = -90.0 + (k % 13);
    }
    std::vector<double> trace(static_cast<size_t>(span + 1));
    double cpu = 0.0;
    for (auto _ : state) {
        const double begin = vzbench::CpuSeconds();
        CombineSmallModelScans(levelA, levelB, first, 200.0, trace.data(), span + 1);
        benchmark::DoNotOptimize(trace.data());
        cpu += vzbench::CpuSeconds() - begin;
    }
    const double sweepMs = cpu * 1e3 / static_cast<double>(state.iterations());
    constexpr int kScansPerSweep = 2;
    state.counters["points"] = span + 1;
    state.counters["cpu_ms_per_sweep"] = sweepMs;
    state.counters["ratio_to_acquisition"] = sweepMs / (kScansPerSweep * UsbLink::kCommandDelayMs);
}
BENCHMARK(BM_BroadbandSmallModelCombination)->Arg(200)->Arg(4200)->ArgName("span_mhz")->Unit(benchmark::kMicrosecond);

}  // namespace
