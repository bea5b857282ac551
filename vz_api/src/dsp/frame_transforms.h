// The decimating filter's frame transforms: complex double, n points, out of place, on 64-byte
// aligned arrays, forward and backward. Their measured plans cost FFTW's planner 0.2 to 2 s the
// first time a size is planned in the process, and FFTW's planner serves one thread at a time;
// a time limit does not help, as the planner then keeps no measurement of the whole transform and
// starts it afresh the next time. So the measuring is done away from this process's planner and
// only its result, FFTW's wisdom, is brought in.
#pragma once

#include <fftw3.h>

#include <complex>
#include <functional>
#include <string>

// Plans one of them on these arrays (FFTW_FORWARD or FFTW_BACKWARD); nullptr when FFTW could not.
// The caller holds the planner lock.
fftw_plan PlanFrameTransform(int n, std::complex<double>* in, std::complex<double>* out, int sign, unsigned flags);

// Whether FFTW's wisdom holds measured plans of both transforms of n points, so that planning
// them with FFTW_MEASURE measures nothing. Takes the planner lock.
[[nodiscard]] bool FrameTransformsMeasured(int n);

// Measures both transforms of n points and returns FFTW's wisdom as text; empty when they could
// not be planned. Takes no lock: for a process of its own, whose copy of the planner lock is held.
std::string MeasureFrameTransformsWisdom(int n);

// Makes sure that the transforms of n points are measured before a filter plans them: the first
// time in the process they are measured away (frame_transform_measuring.h) and the wisdom brought
// in, under the planner lock for no longer than it takes to read it. Where nothing could be
// measured away, the filter measures them itself as it is built. False when keepWaiting returned
// false first.
[[nodiscard]] bool PrepareFrameTransforms(int n, const std::function<bool()>& keepWaiting);
