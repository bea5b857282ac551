// The slow sweep and the tracking-generator engines plan the synthesizer once per LO step, over
// sweeps of thousands of steps; a plan must stay far below the 20 ms a tuning costs on the wire.
#include <benchmark/benchmark.h>

#include "link/frequency_planner.h"

namespace {

constexpr double kFirstIf = 10694444.444;

// A sweep of 4096 steps across the band given by the arguments (MHz), first IF, high-side LO.
void PlanSweep(benchmark::State& state, bool largeModel, int band, int frontEndMode)
{
    FrequencyPlanner planner;
    planner.m_largeModel = largeModel;
    const double start = static_cast<double>(state.range(0)) * 1e6;
    const double stop = static_cast<double>(state.range(1)) * 1e6;
    constexpr int kSteps = 4096;
    const double step = (stop - start) / kSteps;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            planner.m_plan.m_frontEndMode = frontEndMode;
            benchmark::DoNotOptimize(planner.Plan(start + i * step, kFirstIf, true, -1, planner.m_plan, band));
        }
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_PlanK7LowBand(benchmark::State& state) { PlanSweep(state, false, 0, 0); }
void BM_PlanK7HighBand(benchmark::State& state) { PlanSweep(state, false, 1, 0); }
void BM_PlanK9UpperBand(benchmark::State& state) { PlanSweep(state, true, 5, 3); }

// The self test's second plan excludes the first plan's modulus.
void BM_PlanWithExcludedModulus(benchmark::State& state)
{
    FrequencyPlanner planner;
    for (auto _ : state) {
        benchmark::DoNotOptimize(planner.Plan(140e6, 10694444.4, true, -1, planner.m_plan, 1));
        benchmark::DoNotOptimize(planner.Plan(140e6, 2916666.7, true, planner.m_plan.m_modulus, planner.m_plan2, 1));
    }
}

}  // namespace

BENCHMARK(BM_PlanK7LowBand)->Args({1, 150});
BENCHMARK(BM_PlanK7HighBand)->Args({150, 4400});
BENCHMARK(BM_PlanK9UpperBand)->Args({9754, 13000});
BENCHMARK(BM_PlanWithExcludedModulus);
