// Helpers of the analyzer benchmarks: noise-filled sample blocks and the bare FFTW transform that
// the benchmarks report their costs against.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstddef>
#include <ctime>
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

// Nanoseconds of one in-place forward transform of n points, as the library plans them.
inline double BareFftNanoseconds(int n)
{
    AlignedArray<Complex> data(static_cast<uint64_t>(n));
    FillNoise(data.data(), data.size());
    auto* buffer = reinterpret_cast<fftw_complex*>(data.data());
    fftw_plan plan = fftw_plan_dft_1d(n, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
    const int repeats = std::max(20, (1 << 22) / n);
    const auto start = Clock::now();
    for (int r = 0; r < repeats; ++r) fftw_execute_dft(plan, buffer, buffer);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / repeats;
    fftw_destroy_plan(plan);
    return ns;
}

}  // namespace vzbench
