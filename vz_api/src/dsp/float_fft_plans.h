// Single-precision FFTW plans, made once per process and shared by every user of the same size
// and kind. All are out of place, unscaled (an inverse of a forward multiplies by N) and executed
// through the new-array interface on 64-byte aligned buffers; execution may run on any thread.
#pragma once

#include <fftw3.h>

#include <complex>

enum class FloatTransform {
    kComplexForward,  // n complex in, n complex out
    kComplexInverse,
    kRealForward,  // n reals in, n / 2 + 1 complex out
    kRealInverse,  // n / 2 + 1 complex in (overwritten), n reals out
};

// The plan of n points (a power of two from 2 to 2^20; anything else throws
// std::invalid_argument). The first call of a size and kind estimates a plan (a few ms) under the
// process-wide planner lock; later calls return it. Plans live until the process ends.
fftwf_plan FloatFftPlan(FloatTransform kind, int n);

// Checks the 64-byte alignment the plans were made for (fatal contract) and runs them.
void ExecuteComplex(fftwf_plan plan, const std::complex<float>* in, std::complex<float>* out) noexcept;
void ExecuteRealForward(fftwf_plan plan, const float* in, std::complex<float>* out) noexcept;
void ExecuteRealInverse(fftwf_plan plan, std::complex<float>* in, float* out) noexcept;

// spectrum[k] *= response[k] for k < n, as plain products (no special cases for infinities).
inline void MultiplySpectrum(std::complex<float>* spectrum, const std::complex<float>* response, int n) noexcept
{
    for (int k = 0; k < n; ++k) {
        const float re = spectrum[k].real() * response[k].real() - spectrum[k].imag() * response[k].imag();
        const float im = spectrum[k].real() * response[k].imag() + spectrum[k].imag() * response[k].real();
        spectrum[k] = {re, im};
    }
}
