// Helpers of the analyzer benchmarks: noise-filled sample blocks and the bare FFTW transform that
// the benchmarks report their costs against.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstddef>
#include <ctime>
#include <map>
#include <utility>
#include <mutex>
#include <random>

#include "dsp/aligned_array.h"

namespace vzbench {

using Complex = std::complex<double>;
using Clock = std::chrono::steady_clock;

inline void FillNoise(Complex* data, size_t n)
{
    std::mt19937 rng(1);
    std::normal_distribution<double> d(0.0, 0.01);
    for (size_t i = 0; i < n; ++i) data[i] = {d(rng), d(rng)};
}

// CPU time of the calling thread, seconds: what the benchmarks charge to the processing, whatever
// else the machine runs.
inline double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// How the yardstick transform is called: through the new-array interface, as the engines call it,
// or back to back on the very buffers it was planned on (the tightest loop; at a few points it
// shows how much of the new-array call is overhead).
enum class FftCall { kNewArray, kPlanned };

// Nanoseconds of one forward transform of n points with FFTW's best plan (FFTW_MEASURE, out of
// place): the yardstick every processing cost is reported against. Measured once per size, call
// and process; the plan is made before the arrays are filled, since measuring overwrites them.
inline double BareFftNanoseconds(int n, FftCall call = FftCall::kNewArray)
{
    static std::map<std::pair<int, FftCall>, double> measured;
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto known = measured.find({n, call});
    if (known != measured.end()) return known->second;

    AlignedArray<Complex> in(static_cast<uint64_t>(n));
    AlignedArray<Complex> out(static_cast<uint64_t>(n));
    auto* input = reinterpret_cast<fftw_complex*>(in.data());
    auto* output = reinterpret_cast<fftw_complex*>(out.data());
    fftw_plan plan = fftw_plan_dft_1d(n, input, output, FFTW_FORWARD, FFTW_MEASURE);
    FillNoise(in.data(), in.size());
    const bool planned = call == FftCall::kPlanned;
    const int repeats = planned ? std::max(100, (1 << 24) / n) : std::max(20, (1 << 22) / n);
    double best = 0.0;
    // Thread CPU time, the fastest of a few runs, like the costs set against it: the yardstick should
    // not carry another process's noise.
    for (int run = 0; run < (planned ? 5 : 3); ++run) {
        const double start = CpuSeconds();
        if (planned) {
            for (int r = 0; r < repeats; ++r) fftw_execute(plan);
        } else {
            for (int r = 0; r < repeats; ++r) fftw_execute_dft(plan, input, output);
        }
        const double ns = (CpuSeconds() - start) * 1e9 / repeats;
        best = run == 0 ? ns : std::min(best, ns);
    }
    fftw_destroy_plan(plan);
    measured[{n, call}] = best;
    return best;
}

}  // namespace vzbench
