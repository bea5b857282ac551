// One frame of the real-time engine's processing, fed from recorded samples instead of the
// instrument: F overlapping windowed FFTs, the detector and level values per FFT, then the
// frame's pixel levels, histogram, moving hit image and persistence. Reported as CPU time per
// frame, as a ratio to the time the instrument takes to deliver the F x hop samples the frame
// consumes (below 1: the processing keeps up with the stream on one core), and as a ratio to the
// F bare transforms of N points the frame contains.
//
// With the largest advance (10 N) a frame holds few FFTs (7 at N = 256 and 30 frames/s, 1 at
// N = 16384), and its own image work, W x 256 pixels whatever F is, outweighs them: there the
// ratio to the bare transforms measures that image work, and the CPU time per frame and the ratio
// to the stream time are the figures to read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>

#include "dsp/aligned_array.h"
#include "dsp/realtime_window.h"
#include "engines/realtime_frames.h"
#include "vz_bench_support.h"

namespace {

using vzbench::Complex;

constexpr double kFs = 486111.1111111111;

// Args: RBW (Hz), span (kHz), FFT advance in eighths of N, frame rate.
void BM_RealTimeFrame(benchmark::State& state)
{
    const double rbw = static_cast<double>(state.range(0));
    const double span = 1e3 * static_cast<double>(state.range(1));
    const double advance = static_cast<double>(state.range(2)) / 8.0;
    const int rate = static_cast<int>(state.range(3));
    RealTimeWindow window(rbw, kFs);
    const RealTimeGeometry g = PlanRealTime(window.FftSize(), span, advance, rate, 100e6);
    RealTimeFrames frames(g, false, true, 0.0, 100.0);
    AlignedArray<double> corrections(static_cast<uint64_t>(g.points));
    for (int i = 0; i < g.points; ++i) corrections[i] = -3.0 + 1e-4 * i;
    frames.SetCorrections(corrections.data());

    const uint64_t samples = static_cast<uint64_t>(g.fftsPerFrame) * static_cast<uint64_t>(g.hop) +
                             static_cast<uint64_t>(g.fftSize);
    AlignedArray<Complex> recorded(samples);
    vzbench::FillNoise(recorded.data(), recorded.size());
    for (uint64_t i = 0; i < samples; ++i) recorded[i] += std::polar(0.05, 2.0 * M_PI * 0.0123 * static_cast<double>(i));
    AlignedArray<Complex> spectrum(static_cast<uint64_t>(g.fftSize));

    // Measured before the loop: the first measurement of a size plans and times it.
    const double bareFftNs = vzbench::BareFftNanoseconds(g.fftSize) * g.fftsPerFrame;
    double cpu = 0.0;
    for (auto _ : state) {
        const double begin = vzbench::CpuSeconds();
        for (int k = 0; k < g.fftsPerFrame; ++k) {
            window.Apply(recorded.data() + static_cast<size_t>(k) * static_cast<size_t>(g.hop), spectrum.data());
            benchmark::DoNotOptimize(frames.AddSpectrum(spectrum.data()));
        }
        cpu += vzbench::CpuSeconds() - begin;
    }
    const double frameSeconds = cpu / static_cast<double>(state.iterations());
    const double streamSeconds = static_cast<double>(g.fftsPerFrame) * g.hop / kFs;
    state.counters["fft_size"] = g.fftSize;
    state.counters["points"] = g.points;
    state.counters["ffts_per_frame"] = g.fftsPerFrame;
    state.counters["cpu_ms_per_frame"] = frameSeconds * 1e3;
    state.counters["ratio_to_stream_time"] = frameSeconds / streamSeconds;
    state.counters["ratio_to_bare_fft"] = frameSeconds * 1e9 / bareFftNs;
}
BENCHMARK(BM_RealTimeFrame)
    ->Args({100, 250, 1, 30})
    ->Args({100, 250, 1, 4})
    ->Args({1000, 100, 1, 30})
    ->Args({3000, 250, 1, 30})
    ->Args({10000, 250, 1, 30})
    ->Args({10000, 250, 1, 4})
    ->Args({10000, 250, 80, 4})
    ->Args({10000, 250, 80, 30})
    ->Args({100, 250, 80, 30})
    ->ArgNames({"rbw", "span_khz", "advance_x8", "rate"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
