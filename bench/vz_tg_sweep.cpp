// The processing of one wide tracking-generator sweep, per point, fed from recorded blocks instead
// of the instrument (read in place: the processor leaves unconjugated samples as they are): the
// 20 kHz window's FFT processor on one 512-sample block (nine 128-point FFTs after the 256-sample
// skip), the peak search over bins 14 to 127 and the corrected, thru-relative level. Reported as
// CPU time per sweep and per point, and as a ratio to the bare FFT work the sweep contains.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "dsp/aligned_array.h"
#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "engines/engine_tg_sweep.h"
#include "vz_bench_support.h"

namespace {

using vzbench::Complex;

constexpr double kFs = 486111.1111111111;
constexpr int kBlock = 512;
constexpr int kRecorded = 16;

// Arg: points of the sweep.
void BM_TgWideSweepProcessing(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    RbwWindow window(kTgWideRbwHz, 1, kFs, 2, false);
    const int n = window.FftSize();
    FftProcessor processor(&window, 1, 2.0, kBlock, true);

    AlignedArray<Complex> recorded(static_cast<uint64_t>(kRecorded) * kBlock);
    vzbench::FillNoise(recorded.data(), recorded.size());
    for (int b = 0; b < kRecorded; ++b) {
        for (int i = 0; i < kBlock; ++i) {
            recorded[static_cast<uint64_t>(b) * kBlock + i] += std::polar(0.1, 2.0 * M_PI * (20 + b) * i / n);
        }
    }
    AlignedArray<double> spectrumMin(kBlock), spectrumMax(kBlock);
    const auto length = static_cast<uint64_t>(points);
    AlignedArray<double> correction(length), thru(length), trace(length);
    std::fill(correction.begin(), correction.end(), -3.0);
    std::fill(thru.begin(), thru.end(), -30.0);

    double cpu = 0.0;
    for (auto _ : state) {
        const double begin = vzbench::CpuSeconds();
        for (int i = 0; i < points; ++i) {
            Complex* block = recorded.data() + static_cast<size_t>(i % kRecorded) * kBlock;
            processor.Process(block, spectrumMin.data(), spectrumMax.data(), false);
            const int bin = TgPeakBin(spectrumMax.data(), 14, n - 1);
            trace[static_cast<uint64_t>(i)] = spectrumMax[static_cast<uint64_t>(bin)] +
                                              correction[static_cast<uint64_t>(i)] - thru[static_cast<uint64_t>(i)];
        }
        benchmark::DoNotOptimize(trace.data());
        cpu += vzbench::CpuSeconds() - begin;
    }
    const double perPointNs = 1e9 * cpu / static_cast<double>(state.iterations()) / points;
    state.counters["fft_size"] = n;
    state.counters["points"] = points;
    state.counters["cpu_ms_per_sweep"] = perPointNs * points * 1e-6;
    state.counters["ns_per_point"] = perPointNs;
    state.counters["ratio_to_bare_fft"] =
        perPointNs / (processor.SegmentsPerBlock() * vzbench::BareFftNanoseconds(n));
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_TgWideSweepProcessing)->Arg(201)->Arg(1001)->Unit(benchmark::kMillisecond);

}  // namespace
