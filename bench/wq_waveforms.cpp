// The heaviest waveform setups (8-VSB, PSK/QAM with shaping, multitone), each beside the serial
// transfer it ends with, on a simulated generator over a pseudo-terminal. A setup's own work is
// its time less its transfer; the transfer to real hardware is bounded by the USB link instead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration_image.h"
#include "simulated_generator.h"
#include "wq_device.h"
#include "wq_multitone_comb.h"

namespace {

// One generator for all benchmarks, opened in a temporary working directory (8-VSB writes
// "sig.csv" to the working directory).
struct Bench {
    Bench() : generator(wqsim::UncalibratedFlash(77))
    {
        // Nothing here looks at the requests; a record of them would grow with every iteration.
        generator.SetLogLimit(0);
        std::string pattern = (std::filesystem::temp_directory_path() / "wq_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        directory = pattern;
        std::filesystem::current_path(directory);
        link = std::make_shared<UsbInterface>(SerialPort::Open(generator.SlavePath()));
        device = std::make_unique<GeneratorDevice>(link);
        if (device->SetFrequencyAmplitude(1e9, -30) != 0) throw std::runtime_error("generator did not tune");
    }
    ~Bench()
    {
        device.reset();
        link.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    wqsim::SimulatedGenerator generator;
    std::filesystem::path directory;
    std::shared_ptr<UsbInterface> link;
    std::unique_ptr<GeneratorDevice> device;
};

Bench& Shared()
{
    static Bench bench;
    return bench;
}

std::vector<int> Symbols(size_t count, int levels)
{
    std::vector<int> symbols(count);
    for (size_t i = 0; i < count; ++i) symbols[i] = static_cast<int>((i * 7919 + 13) % static_cast<size_t>(levels));
    return symbols;
}

void BM_Setup_VSB(benchmark::State& state)
{
    const auto symbols = Symbols(static_cast<size_t>(state.range(0)), 8);
    for (auto _ : state) benchmark::DoNotOptimize(Shared().device->SetVSB(1e6, symbols));
}
BENCHMARK(BM_Setup_VSB)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_Setup_PSK(benchmark::State& state)
{
    const auto symbols = Symbols(static_cast<size_t>(state.range(0)), 16);
    const int filter = static_cast<int>(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(Shared().device->SetPSK(1e6, 9, filter, 0.35, symbols));
}
BENCHMARK(BM_Setup_PSK)->Args({128, 1})->Args({512, 1})->Args({128, 2})->Unit(benchmark::kMillisecond);

void BM_Setup_Multitone(benchmark::State& state)
{
    const int tones = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(Shared().device->SetMultitone(tones, 90000, 0, 0));
}
BENCHMARK(BM_Setup_Multitone)->Arg(31)->Arg(1023)->Unit(benchmark::kMillisecond);

// The comb's tables alone, over the 1920 samples of the setup above.
void BM_Multitone_Comb(benchmark::State& state)
{
    const int tones = static_cast<int>(state.range(0));
    std::vector<CombTone> comb;
    for (int i = -tones / 2; i < tones - tones / 2; ++i) comb.push_back({i, 0.001 * i * i});
    std::vector<double> a(1920), b(1920);
    for (auto _ : state) {
        SynthesizeComb(comb, 512.0, a, b);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_Multitone_Comb)->Arg(31)->Arg(1023)->Unit(benchmark::kMicrosecond);

void BM_Setup_FSK(benchmark::State& state)
{
    const auto bits = Symbols(512, 2);
    for (auto _ : state) benchmark::DoNotOptimize(Shared().device->SetFSK(1e6, 1, 0.35, 1.0, bits));
}
BENCHMARK(BM_Setup_FSK)->Unit(benchmark::kMillisecond);

// The uploads alone: 256 requests of IQ tables, 171 of an FM table.
void BM_Transfer_IqTables(benchmark::State& state)
{
    const std::vector<int16_t> table(kIqTableLength, 1234);
    const std::span<const int16_t, kIqTableLength> view(table.data(), kIqTableLength);
    for (auto _ : state) benchmark::DoNotOptimize(Shared().link->WriteIQTables(view, view));
}
BENCHMARK(BM_Transfer_IqTables)->Unit(benchmark::kMillisecond);

void BM_Transfer_FmTable(benchmark::State& state)
{
    const std::vector<int16_t> table(kFmTableLength, 1234);
    for (auto _ : state)
        benchmark::DoNotOptimize(Shared().link->WriteFmTable(std::span<const int16_t, kFmTableLength>(table.data(), kFmTableLength)));
}
BENCHMARK(BM_Transfer_FmTable)->Unit(benchmark::kMillisecond);

}  // namespace
