// Status texts are looked up on the caller's thread after every failed call; this keeps the
// lookup honest as the table grows.
#include <benchmark/benchmark.h>

#include "vz_api.h"

static void BM_ErrorStringLookup(benchmark::State& state)
{
    static const int codes[] = {0, 3, -1, -8, -12, -21, -91, -666, 12345};
    for (auto _ : state) {
        for (int code : codes) benchmark::DoNotOptimize(vzGetErrorString(code));
    }
}
BENCHMARK(BM_ErrorStringLookup);
