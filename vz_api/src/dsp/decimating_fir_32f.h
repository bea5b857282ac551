// Real single-precision FIR filter of a continuous stream that keeps every D-th output:
// y[m] = sum_{k<T} h[k] x[Dm - k], the stream's outputs 0, D, 2D, ... (D = 1 keeps them all).
// Overlap-save through single-precision FFTs that compute only the kept outputs: the spectrum of
// each N-point frame, times the taps' spectrum, is folded D times onto N / D points, whose inverse
// transform is the frame's output at every D-th sample. The inputs before the kept outputs carry
// over from call to call (zero at construction). Agrees with the direct sum within
// single-precision rounding of the transforms. Construction allocates and plans everything;
// Filter allocates nothing.
#pragma once

#include <fftw3.h>

#include <complex>

#include "dsp/aligned_array.h"

class DecimatingFir32f {
public:
    // tapsLen from 1 to 2^16 and decimation a power of two from 1 to 1024 (others throw
    // std::invalid_argument).
    DecimatingFir32f(const float* taps, int tapsLen, int decimation);

    DecimatingFir32f(const DecimatingFir32f&) = delete;
    DecimatingFir32f& operator=(const DecimatingFir32f&) = delete;

    // n inputs (a multiple of the decimation) from src, n / decimation outputs into dst; dst may
    // equal src.
    void Filter(const float* src, float* dst, int n) noexcept;

    int FftSize() const noexcept { return m_size; }

private:
    void Fold() noexcept;

    int m_decimation;
    int m_history;  // inputs kept before each frame's new ones: taps - 1 rounded up to a multiple of D
    int m_size;
    int m_folded;  // m_size / D
    int m_hop;     // new inputs per frame, a multiple of D
    fftwf_plan m_forward;
    fftwf_plan m_inverse;
    AlignedArray<std::complex<float>> m_response;  // m_size / 2 + 1 bins of the taps, scaled
    AlignedArray<float> m_frame;
    AlignedArray<std::complex<float>> m_spectrum;  // m_size / 2 + 1 bins
    AlignedArray<std::complex<float>> m_foldedSpectrum;  // m_folded / 2 + 1 bins
    AlignedArray<float> m_output;  // m_folded points
};
