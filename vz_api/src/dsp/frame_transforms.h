// The decimating filter's frame transforms: complex double, n points, out of place, on 64-byte
// aligned arrays, forward and backward. Their measured plans cost FFTW's planner 0.2 to 2 s the
// first time a size is planned in the process, under the process's planner lock. A time limit
// does not shorten that: a measurement cut short leaves a plan 1.15 to 7.4 times slower, and FFTW
// remembers the failure, so repeated limited attempts never get further. So the measuring is done
// whole, on a thread of its own (frame_transform_measurer.h), and whoever needs the plans waits
// for its result, FFTW's wisdom, only as long as it wants to.
#pragma once

#include <fftw3.h>

#include <complex>
#include <functional>

#include "dsp/aligned_array.h"

// Arrays of a frame's size and alignment to plan on where the filter's own arrays are not at hand
// (the measuring planner overwrites them); allocated before the planner lock is taken.
struct FrameScratch {
    explicit FrameScratch(int n);
    int Size() const noexcept { return static_cast<int>(in.size()); }

    AlignedArray<std::complex<double>> in;
    AlignedArray<std::complex<double>> out;
};

// Plans one of them on these arrays (FFTW_FORWARD or FFTW_BACKWARD); nullptr when FFTW could not.
// The caller holds the planner lock.
fftw_plan PlanFrameTransform(int n, std::complex<double>* in, std::complex<double>* out, int sign, unsigned flags);

// Plans one of them on scratch arrays and lets the plan go: what stays is FFTW's wisdom. True
// when FFTW could plan it (with FFTW_WISDOM_ONLY: when the wisdom holds it). The caller holds the
// planner lock.
[[nodiscard]] bool PlanFrameTransformOnScratch(FrameScratch& scratch, int sign, unsigned flags);

// Whether FFTW's wisdom holds measured plans of both transforms of the scratch arrays' size, so
// that planning them with FFTW_MEASURE measures nothing. The caller holds the planner lock.
[[nodiscard]] bool WisdomHoldsFrameTransforms(FrameScratch& scratch);

// Makes sure that the transforms of n points are measured before a filter plans them. True at
// once when FFTW's wisdom holds them; otherwise their measurement is requested and waited for,
// keepWaiting being asked about every 10 ms, and true once it has ended. Where it could not
// measure (no memory, no thread) the filter measures them itself as it is built. False as soon
// as keepWaiting returns false: the measurement goes on and serves the next start. Never waits
// for the planner lock.
[[nodiscard]] bool PrepareFrameTransforms(int n, const std::function<bool()>& keepWaiting);
