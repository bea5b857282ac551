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

// Nanoseconds of one forward transform of n points with FFTW's best plan (FFTW_MEASURE, out of
// place): the yardstick every processing cost is reported against. Measured once per size and
// process; the plan is made before the arrays are filled, since measuring overwrites them.
inline double BareFftNanoseconds(int n)
{
    static std::map<int, double> measured;
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto known = measured.find(n);
    if (known != measured.end()) return known->second;

    AlignedArray<Complex> in(static_cast<uint64_t>(n));
    AlignedArray<Complex> out(static_cast<uint64_t>(n));
    auto* input = reinterpret_cast<fftw_complex*>(in.data());
    auto* output = reinterpret_cast<fftw_complex*>(out.data());
    fftw_plan plan = fftw_plan_dft_1d(n, input, output, FFTW_FORWARD, FFTW_MEASURE);
    FillNoise(in.data(), in.size());
    const int repeats = std::max(20, (1 << 22) / n);
    double best = 0.0;
    // Thread CPU time, the fastest of three runs, like the costs set against it: the yardstick should
    // not carry another process's noise.
    for (int run = 0; run < 3; ++run) {
        const double start = CpuSeconds();
        for (int r = 0; r < repeats; ++r) fftw_execute_dft(plan, input, output);
        const double ns = (CpuSeconds() - start) * 1e9 / repeats;
        best = run == 0 ? ns : std::min(best, ns);
    }
    fftw_destroy_plan(plan);
    measured[n] = best;
    return best;
}

}  // namespace vzbench
