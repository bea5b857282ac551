// The processing of one wide tracking-generator sweep, per point, fed from recorded blocks instead
// of the instrument: the 20 kHz window's FFT processor on one 512-sample block (nine 128-point
// FFTs after the 256-sample skip), the peak search over bins 14 to 127 and the corrected,
// thru-relative level. Reported as CPU time per point and as a ratio to the bare FFT work the
// point contains.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <ctime>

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

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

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
    AlignedArray<Complex> block(kBlock);
    AlignedArray<double> spectrumMin(kBlock), spectrumMax(kBlock);
    const auto length = static_cast<uint64_t>(points);
    AlignedArray<double> correction(length), thru(length), trace(length);
    std::fill(correction.begin(), correction.end(), -3.0);
    std::fill(thru.begin(), thru.end(), -30.0);

    double cpu = 0.0;
    for (auto _ : state) {
        const double begin = CpuSeconds();
        for (int i = 0; i < points; ++i) {
            std::copy_n(recorded.data() + static_cast<size_t>(i % kRecorded) * kBlock, kBlock, block.data());
            processor.Process(block.data(), spectrumMin.data(), spectrumMax.data(), false);
            const int bin = TgPeakBin(spectrumMax.data(), 14, n - 1);
            trace[static_cast<uint64_t>(i)] = spectrumMax[static_cast<uint64_t>(bin)] +
                                              correction[static_cast<uint64_t>(i)] - thru[static_cast<uint64_t>(i)];
        }
        benchmark::DoNotOptimize(trace.data());
        cpu += CpuSeconds() - begin;
    }
    const double perPointNs = 1e9 * cpu / static_cast<double>(state.iterations()) / points;
    state.counters["ns_per_point"] = perPointNs;
    state.counters["fft_ratio"] =
        perPointNs / (processor.SegmentsPerBlock() * vzbench::BareFftNanoseconds(n));
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_TgWideSweepProcessing)->Arg(201)->Arg(1001)->Unit(benchmark::kMillisecond);

}  // namespace
