// The window and FFT that realise a resolution bandwidth on blocks of complex samples.
//
// Shape 2 (confined Gaussian): window length L = int(2.65 fs / rbw), N = 2 x the next power of two.
// Any other shape (Blackman-windowed sinc low-pass): N = 2^ceil(ln(3.2 fs / rbw) / ln 2), the
// design cutoff 0.625 rbw / fs. Above 210 kHz N is 1: no FFT, the FFT processor measures mean
// power instead. With the cap, N is at most 256.
//
// The window sums to N and is applied as (w, w), which multiplies each sample by w (1 + j): a
// unit complex tone on a bin reads power 2 (+3.0103 dB). Spectra come out with their halves
// swapped: index k stands for (k - N/2) fs / N relative to the block's centre.
#pragma once

#include <complex>
#include <memory>

#include "dsp/aligned_array.h"
#include "dsp/fft_state.h"
#include "dsp/vector_ops.h"

// Processing units (vzProcUnits).
enum ProcUnits {
    kProcUnitsAverageDb = 0,       // each FFT in dB, then averaged
    kProcUnitsAverageVoltage = 1,  // magnitudes averaged, dB after
    kProcUnitsAveragePower = 2,    // powers averaged, dB after
    kProcUnitsSingleFft = 3,       // one FFT, power, dB after
};

inline constexpr int kRbwShapeConfinedGaussian = 2;
inline constexpr double kRbwNoFftAbove = 210000.0;

// log2 of the FFT size of a Blackman-sinc RBW window: ceil(ln(3.2 fs / rbw) / ln 2) (at least 0),
// computed as ln/ln, not log2: where 3.2 fs / rbw is a power of two rounding decides, and the
// sweep geometry depends on the same decision. Non-positive or non-finite arguments, and orders
// above 25, throw std::invalid_argument.
int RbwFftOrder(double rbw, double sampleRate);

// The narrowest RBW whose confined-Gaussian window fits an FFT of maxFftSize points (a power of
// two, at least 2): its window is maxFftSize / 2 samples long.
double NarrowestConfinedGaussianRbw(int maxFftSize, double sampleRate) noexcept;

class RbwWindow {
public:
    // rbw and sampleRate must be finite and positive and give N <= 2^25, else
    // std::invalid_argument.
    RbwWindow(double rbw, int shape, double sampleRate, int units, bool capAt256);

    RbwWindow(const RbwWindow&) = delete;
    RbwWindow& operator=(const RbwWindow&) = delete;

    // Transforms the first N samples (unchanged) into N spectrum values in the window's units:
    // |X| for units 1, |X|^2 for units 2 and 3, 10 log10 |X|^2 for units 0 (powers below 1e-30
    // count as 1e-30 there, so that silence reads -300 dB instead of -inf, which would turn
    // running averages into NaN). out receives them; Output() keeps a copy. N = 1: nothing.
    void Process(const std::complex<double>* samples, double* out) noexcept;

    // The window divided by N, as two planes for Transform (both are the real window / N):
    // multiplied into the samples it makes the unscaled transform the forward FFT divided by N,
    // to the last bit (N is a power of two). N = 1: null planes.
    SplitComplex ScaledWindowSplit() const noexcept { return {m_scaledReal.data(), m_scaledReal.data()}; }
    // The transform of N samples (unchanged; conjugated first when conjugate is set) multiplied
    // by `window`, N values such as ScaledWindowSplit() or its product with a tone: N complex
    // values in FFT order (not swapped), valid until the next call. N >= 2 only.
    const std::complex<double>* Transform(const std::complex<double>* samples, SplitComplex window,
                                          bool conjugate) noexcept;

    int Order() const noexcept { return m_order; }
    int FftSize() const noexcept { return m_fftSize; }
    int ZeroPad() const noexcept { return m_zeroPad; }
    int WindowLength() const noexcept { return m_fftSize - m_zeroPad; }
    double ScaledCutoff() const noexcept { return m_scaledCutoff; }
    int Units() const noexcept { return m_units; }
    const std::complex<double>* ComplexWindow() const noexcept { return m_complexWindow.data(); }
    const double* Output() const noexcept { return m_output.data(); }

private:
    int m_order = 0;
    int m_fftSize = 1;
    int m_zeroPad = 0;
    double m_scaledCutoff = 0.0;
    int m_units;
    AlignedArray<std::complex<double>> m_complexWindow;
    AlignedArray<double> m_scaledReal;
    AlignedArray<std::complex<double>> m_work;
    AlignedArray<std::complex<double>> m_spectrum;
    AlignedArray<double> m_output;
    std::unique_ptr<FftState> m_fft;
};
