// Complex single-precision FIR filter of a continuous stream, y[n] = sum_{k<T} h[k] x[n-k], through
// single-precision FFTs (overlap-save); the previous T-1 inputs carry over from call to call (zero
// at construction), so the output does not depend on how the stream is split into calls. Agrees
// with the direct sum within single-precision rounding of the transforms. Construction allocates
// and plans everything; Filter allocates nothing.
#pragma once

#include <fftw3.h>

#include <complex>

#include "dsp/aligned_array.h"

class ComplexFir32f {
public:
    // tapsLen taps from 1 to 2^16 (others throw std::invalid_argument).
    ComplexFir32f(const std::complex<float>* taps, int tapsLen);

    ComplexFir32f(const ComplexFir32f&) = delete;
    ComplexFir32f& operator=(const ComplexFir32f&) = delete;

    // n samples from src into dst; src may equal dst.
    void Filter(const std::complex<float>* src, std::complex<float>* dst, int n) noexcept;

    int FftSize() const noexcept { return m_size; }

private:
    int m_delay;  // taps - 1
    int m_size;
    int m_hop;  // new inputs per transform
    fftwf_plan m_forward;
    fftwf_plan m_inverse;
    AlignedArray<std::complex<float>> m_response;  // transform of the taps over the size
    AlignedArray<std::complex<float>> m_frame;
    AlignedArray<std::complex<float>> m_spectrum;
    AlignedArray<std::complex<float>> m_output;
};
