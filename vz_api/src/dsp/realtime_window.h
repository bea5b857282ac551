// The real-time engine's window and FFT: a 4-term Nuttall window of length L = int(2.02 fs / rbw),
// zero-padded to N = 2^ceil(ln(3.2 fs / rbw) / ln 2), scaled to sum to N and applied as (w, w);
// the output is the complex spectrum, forward FFT divided by N, halves swapped.
#pragma once

#include <complex>
#include <memory>

#include "dsp/aligned_array.h"
#include "dsp/fft_state.h"

class RealTimeWindow {
public:
    // N as for the Blackman-sinc RBW window (RbwFftOrder, which also validates the arguments).
    RealTimeWindow(double rbw, double sampleRate);

    RealTimeWindow(const RealTimeWindow&) = delete;
    RealTimeWindow& operator=(const RealTimeWindow&) = delete;

    // Reads the first L samples and writes N complex spectrum values.
    void Apply(const std::complex<double>* samples, std::complex<double>* out) noexcept;

    int Order() const noexcept { return m_order; }
    int FftSize() const noexcept { return m_fftSize; }
    int WindowLength() const noexcept { return m_windowLength; }
    // The real window, L values followed by zeros up to N.
    const double* RealWindow() const noexcept { return m_realWindow.data(); }

private:
    int m_order;
    int m_fftSize;
    int m_windowLength;
    AlignedArray<std::complex<double>> m_work;
    // (w, w) is applied from the real window alone: (a + jb)(w + jw) = (aw - bw) + j(aw + bw),
    // the complex product rounded the same, at half the multiplications and window reads.
    AlignedArray<double> m_realWindow;
    // The window as applied: times 1/N, which the unscaled transform leaves out (a power of two,
    // exact), and times (-1)^i, which moves bin N/2 to bin 0 and so swaps the halves for free.
    AlignedArray<double> m_appliedWindow;
    std::unique_ptr<FftState> m_fft;
};
