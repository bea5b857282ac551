// Planning arithmetic that runs on every carrier change and every waveform setup.
#include <benchmark/benchmark.h>

#include "calibration_image.h"
#include "wq_planning.h"

namespace {

// Worst case of the sample-clock search: a low rate leaves many output dividers in range.
void SampleClockSearch(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ComputeSampleClock(rate));
}
BENCHMARK(SampleClockSearch)->Arg(800000)->Arg(1000000)->Arg(100000000);

void CarrierAndCalibratedLevel(benchmark::State& state)
{
    const CalibrationTable table = wqsim::LoadedTable(wqsim::BuildFlash(wqsim::NeutralCalibration(1)));
    double frequency = 80e6;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComputeLoSettings(frequency));
        benchmark::DoNotOptimize(ComputeLevel(table, -23.4, frequency));
        frequency = frequency > 2.5e9 ? 80e6 : frequency + 1.1e6;
    }
}
BENCHMARK(CarrierAndCalibratedLevel);

}  // namespace
