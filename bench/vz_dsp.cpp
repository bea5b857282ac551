// Costs of the swept engines' FFT path and of long FIR filtering, each beside the bare FFTW
// transform of the size involved, measured in the same run: the "ratio" counters stay
// comparable across machines, so later changes can be judged by them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <random>

#include "dsp/aligned_array.h"
#include "dsp/decibels.h"
#include "dsp/fft_processor.h"
#include "dsp/ipp_state.h"
#include "dsp/rbw_window.h"
#include "vz_bench_support.h"

namespace {

using vzbench::BareFftNanoseconds;
using vzbench::Clock;
using vzbench::Complex;
using vzbench::FillNoise;

constexpr double kFs = 486111.1111111111;

// One FftProcessor::Process call per iteration: the block of one LO step at video ratio 1 and
// processing units 0 (the costliest, a logarithm per bin per segment).
void BM_FftProcessorBlock(benchmark::State& state)
{
    const double rbw = state.range(0);
    RbwWindow window(rbw, 1, kFs, kProcUnitsAverageDb, false);
    const int n = window.FftSize();
    const int length = (n + 767) / 512 * 512;
    FftProcessor processor(&window, 0, 1.0, length, true);
    AlignedArray<Complex> samples(static_cast<uint64_t>(length + 256));
    FillNoise(samples.data(), samples.size());
    AlignedArray<double> minOut(static_cast<uint64_t>(n)), maxOut(static_cast<uint64_t>(n));

    const double begin = vzbench::CpuSeconds();
    for (auto _ : state) {
        processor.Process(samples.data(), minOut.data(), maxOut.data(), false);
        benchmark::DoNotOptimize(minOut.data());
    }
    const double perBlock = (vzbench::CpuSeconds() - begin) * 1e9 / static_cast<double>(state.iterations());
    const double fft = BareFftNanoseconds(n);
    state.counters["fft_size"] = n;
    state.counters["segments"] = processor.SegmentsPerBlock();
    state.counters["bare_fft_ns"] = fft;
    // CPU per block in bare transforms (one per segment): window, FFT, power, log and detector
    // over all N bins.
    state.counters["ratio_to_bare_fft"] = perBlock / processor.SegmentsPerBlock() / fft;
}
BENCHMARK(BM_FftProcessorBlock)->Arg(20000)->Arg(6500)->Arg(3000)->Arg(100);

// PowersToDecibels in place over n powers spread over 14 decades, as a spectrum's kept bins hold
// them (105 is the fast sweep's count at N = 256): nanoseconds per value.
void BM_PowersToDecibels(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> exponent(-14.0, 0.0);
    AlignedArray<double> powers(static_cast<uint64_t>(n)), values(static_cast<uint64_t>(n));
    for (double& p : powers) p = std::pow(10.0, exponent(rng));
    const double begin = vzbench::CpuSeconds();
    for (auto _ : state) {
        std::copy(powers.begin(), powers.end(), values.begin());
        PowersToDecibels(values.data(), values.data(), n);
        benchmark::DoNotOptimize(values.data());
    }
    const double perCall = (vzbench::CpuSeconds() - begin) * 1e9 / static_cast<double>(state.iterations());
    state.counters["ns_per_value"] = perCall / n;
}
BENCHMARK(BM_PowersToDecibels)->Arg(105)->Arg(4096);

// FirState::Filter over 65536 samples per iteration (the IQ decimator's first stage has 2048
// complex double taps, the audio Hilbert transformer 2047 doubles, the audio filters up to 4096
// floats). ratio_to_bare_fft is the CPU time of a call over the best-plan bare transforms the FFT
// path runs for it; the direct path is held against the same transforms, those it saves.
template <typename T>
void BM_FirFilter(benchmark::State& state)
{
    const int tapsLen = static_cast<int>(state.range(0));
    const FirMethod method = state.range(1) == 0 ? FirMethod::Direct : FirMethod::Fft;
    std::mt19937 rng(2);
    std::normal_distribution<float> d(0.0f, 0.01f);
    AlignedArray<T> taps(static_cast<uint64_t>(tapsLen));
    constexpr int kSamples = 65536;
    AlignedArray<T> samples(kSamples);
    for (T& t : taps) t = T(d(rng));
    for (T& x : samples) x = T(d(rng));
    FirState<T> fir;
    fir.Init(taps.data(), tapsLen, method);
    FirState<T> fftPath;
    fftPath.Init(taps.data(), tapsLen, FirMethod::Fft);

    const double start = vzbench::CpuSeconds();
    for (auto _ : state) {
        fir.Filter(samples.data(), samples.data(), kSamples);
        benchmark::DoNotOptimize(samples.data());
    }
    const double perCall = 1e9 * (vzbench::CpuSeconds() - start) / static_cast<double>(state.iterations());
    const double fft = BareFftNanoseconds(fftPath.FftSize());
    state.counters["ns_per_sample"] = perCall / kSamples;
    state.counters["bare_fft_ns"] = fft;
    state.counters["ratio_to_bare_fft"] = perCall / (fftPath.TransformsFor(kSamples) * fft);
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_FirFilter<Complex>)
    ->ArgsProduct({{4, 8, 16, 32, 128, 512, 2048}, {0, 1}})
    ->ArgNames({"taps", "fft"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirFilter<float>)
    ->ArgsProduct({{8, 16, 32, 64, 4096}, {0, 1}})
    ->ArgNames({"taps", "fft"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
