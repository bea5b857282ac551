// One full sweep of the fast sweep engine's processing, fed from recorded step blocks instead of
// the instrument: mixing, the FFT processor, image pairing, corrections and placement into the
// traces. Reported as CPU time per sweep and as a ratio to the bare FFT work the sweep contains
// (one bare transform of N points per processor segment): against the common yardstick
// (ratio_to_bare_fft) and against the same transform run back to back on its one pair of planned
// buffers (ratio_to_tight_fft), the fairer measure at small N, where the yardstick's own call
// overhead is a large part of its figure.
//
// In the engine the link's read writes each step's block into the ring right before the step is
// processed, so the processing finds it in the nearest caches; a ring filled once before the
// timing would make every step read its block from far memory (the ring is 2 MB), a cost the
// engine does not have. So each step here first copies its block into the ring from a small
// recorded set, as the read would, and the same copies into a ring of the same size, timed alone
// before the sweeps, are taken out of the figure (reported as copy_ms_per_sweep).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "dsp/aligned_array.h"
#include "engines/engine_fast_sweep.h"
#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "engines/sweep_engine_choice.h"
#include "vz_bench_support.h"

namespace {

using vzbench::Complex;

constexpr double kFs = 486111.1111111111;
constexpr int kBlock = FastSweepSteps::kBlockSamples;

// Args: RBW (Hz), image reject (0/1). A 100 MHz span from 1000.0123 MHz: 502 LO steps (609 with
// image reject), 52500 points at N = 256.
void BM_FastSweepProcessing(benchmark::State& state)
{
    const double rbw = static_cast<double>(state.range(0));
    const bool imageReject = state.range(1) != 0;
    RbwWindow window(rbw, 1, kFs, 0, true);
    const int n = window.FftSize();
    const VideoRatio video = ChooseVideoRatio(SweepEngineKind::kFast, rbw, rbw, n);
    FftProcessor processor(&window, 0, video.ratio, ProcessorBufferLength(n, video.ratio), true);
    const FastSweepPlan plan = PlanFastSweep(1000.0123e6, 1100.0123e6, 100e6, 1.0, n, imageReject);
    FastSweepSteps steps(plan, processor);

    int stepsPerSweep = 0;
    for (int count : plan.segmentSteps) stepsPerSweep += count;
    // Recorded blocks: noise with a tone, a different block for each of 16 steps in turn.
    constexpr int kRecorded = 16;
    AlignedArray<Complex> recorded(static_cast<uint64_t>(kRecorded) * kBlock);
    vzbench::FillNoise(recorded.data(), recorded.size());
    for (int b = 0; b < kRecorded; ++b) {
        for (int i = 0; i < kBlock; ++i) {
            recorded[static_cast<uint64_t>(b) * kBlock + i] += std::polar(0.3, 2.0 * M_PI * (b + 3) * i / 256.0);
        }
    }
    const auto length = static_cast<uint64_t>(plan.sweepLength);
    AlignedArray<double> correctionHigh(length), correctionLow(length), minTrace(length), maxTrace(length);
    std::fill(correctionHigh.begin(), correctionHigh.end(), -3.0);
    std::fill(correctionLow.begin(), correctionLow.end(), -3.0);
    AlignedArray<Complex> copyRing(static_cast<uint64_t>(FastSweepSteps::kRingBlocks) * kBlock);
    const auto recordedBlock = [&](int step) {
        return recorded.data() + static_cast<size_t>(step % kRecorded) * kBlock;
    };

    // The copies alone, into a ring of the same size in the same order, timed before the sweeps.
    const auto copySweep = [&] {
        int write = plan.lowBandCount;
        for (size_t segment = 0; segment < plan.segmentSteps.size(); ++segment) {
            for (int i = 0; i < plan.segmentSteps[segment]; ++i) {
                const size_t entry = static_cast<size_t>(write++ & (FastSweepSteps::kRingBlocks - 1)) * kBlock;
                std::copy_n(recordedBlock(plan.segmentFirstStep[segment] + i), kBlock, copyRing.data() + entry);
            }
        }
        benchmark::DoNotOptimize(copyRing.data());
    };
    constexpr int kCopySweeps = 50;
    copySweep();
    const double copyBegin = vzbench::CpuSeconds();
    for (int c = 0; c < kCopySweeps; ++c) copySweep();
    const double copySeconds = (vzbench::CpuSeconds() - copyBegin) / kCopySweeps;

    int processorCalls = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        const double begin = vzbench::CpuSeconds();
        steps.StartSweep(plan.lowBandCount);
        int placed = 0;
        processorCalls = 0;
        for (size_t segment = 0; segment < plan.segmentSteps.size(); ++segment) {
            for (int i = 0; i < plan.segmentSteps[segment]; ++i) {
                const int step = plan.segmentFirstStep[segment] + i;
                std::copy_n(recordedBlock(step), kBlock, steps.NextBlock());
                if (!steps.MeasureStep(step)) continue;
                processorCalls += imageReject ? 2 : 1;
                (void)steps.Place(placed++, correctionHigh.data(), correctionLow.data(), minTrace.data(),
                                  maxTrace.data());
            }
        }
        benchmark::DoNotOptimize(maxTrace.data());
        cpu += vzbench::CpuSeconds() - begin;
    }
    cpu -= copySeconds * static_cast<double>(state.iterations());
    const double sweepNs = cpu * 1e9 / static_cast<double>(state.iterations());
    const double transforms = static_cast<double>(processor.SegmentsPerBlock()) * processorCalls;
    const double bareFftNs = vzbench::BareFftNanoseconds(n) * transforms;
    state.counters["fft_size"] = n;
    state.counters["steps"] = stepsPerSweep;
    state.counters["points"] = plan.sweepLength;
    state.counters["cpu_ms_per_sweep"] = sweepNs * 1e-6;
    state.counters["copy_ms_per_sweep"] = copySeconds * 1e3;
    state.counters["ratio_to_bare_fft"] = sweepNs / bareFftNs;
    state.counters["ratio_to_tight_fft"] = sweepNs / (vzbench::BareFftNanoseconds(n, vzbench::FftCall::kPlanned) * transforms);
}
BENCHMARK(BM_FastSweepProcessing)
    ->ArgsProduct({{10000, 40000, 60000, 100000}, {0, 1}})
    ->ArgNames({"rbw", "image_reject"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
