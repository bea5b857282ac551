// One audio cycle of the audio engine's processing, fed from recorded stream blocks instead of the
// instrument: mixing, IF filter, demodulation, low-pass, decimation and high-pass of 65536 input
// samples into the 4096 audio samples one vzGetAudio call delivers. Reported as CPU time per cycle
// and per input sample, and as the stream's time over the CPU time (how many times faster than
// the 486111.1 samples per second arrive; pin to one core with taskset).
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/aligned_array.h"
#include "dsp/audio_demodulator.h"
#include "vz_bench_support.h"

namespace {

using vzbench::Complex;

constexpr double kFs = 486111.1111111111;

// Args: demodulation (0 AM, 1 FM, 2 USB, 3 LSB, 4 CW), IF bandwidth in Hz (120000: 1024 taps, 500: 4096).
void BM_AudioCycle(benchmark::State& state)
{
    AudioDemodulatorSettings settings;
    settings.type = static_cast<int>(state.range(0));
    settings.ifBandwidth = static_cast<double>(state.range(1));
    settings.lowPassHz = 5000.0;
    settings.highPassHz = 100.0;
    AudioDemodulator chain(settings, kFs);
    chain.SetMixing(1234.5, false);

    constexpr int kBlock = AudioDemodulator::kBlockSamples;
    constexpr int kBlocks = AudioDemodulator::kBlocksPerCycle;
    AlignedArray<Complex> recorded(static_cast<uint64_t>(kBlocks) * kBlock);
    vzbench::FillNoise(recorded.data(), recorded.size());
    for (uint64_t i = 0; i < recorded.size(); ++i) {
        recorded[i] += std::polar(0.3, 2.0 * M_PI * 1234.5 * static_cast<double>(i) / kFs);
    }
    AlignedArray<Complex> block(kBlock);
    std::vector<float> audio(AudioDemodulator::kAudioSamples);

    double cpu = 0.0;
    for (auto _ : state) {
        const double begin = vzbench::CpuSeconds();
        for (int b = 0; b < kBlocks; ++b) {
            std::copy_n(recorded.data() + static_cast<size_t>(b) * kBlock, kBlock, block.data());
            chain.TakeBlock(b, block.data());
        }
        chain.FinishCycle(audio.data());
        benchmark::DoNotOptimize(audio.data());
        cpu += vzbench::CpuSeconds() - begin;
    }
    const double audioSeconds = AudioDemodulator::kAudioSamples / chain.AudioRate();
    state.counters["taps"] = chain.Taps();
    const double cpuPerCycle = cpu / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_cycle"] = 1e3 * cpuPerCycle;
    state.counters["cpu_ns_per_input_sample"] = 1e9 * cpuPerCycle / AudioDemodulator::kCycleSamples;
    state.counters["times_faster_than_stream"] = audioSeconds / cpuPerCycle;
}

BENCHMARK(BM_AudioCycle)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {120000, 500}})
    ->ArgNames({"type", "ifbw"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
