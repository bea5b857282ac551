/*
 * Realises a resolution bandwidth on blocks of complex samples. The constructor picks N, allocates
 * every buffer at N, designs the real window in m_output, scales it to sum N, and keeps it both as
 * (w, w) and as w / N. Process passes the samples through Transform, which multiplies them by w /
 * N and runs the unscaled FFT. It then writes the result in the object's units with the halves
 * swapped.
 */
#include "dsp/rbw_window.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dsp/decibels.h"
#include "dsp/vector_ops.h"
#include "dsp/window_design.h"

namespace {

constexpr int kMaxOrder = 25;
constexpr int kCapOrder = 8;
constexpr double kConfinedGaussianSigma = 0.1;
// Confined-Gaussian window length x RBW / sample rate.
constexpr double kConfinedGaussianLengthRbw = 2.65;

void CheckRbwArguments(double rbw, double sampleRate)
{
    // Written as negated comparisons so that NaN fails them too.
    if (!(rbw > 0.0) || !std::isfinite(rbw) || !(sampleRate > 0.0) || !std::isfinite(sampleRate)) {
        throw std::invalid_argument("RBW window needs a positive RBW and sample rate");
    }
}

}  // namespace

double NarrowestConfinedGaussianRbw(int maxFftSize, double sampleRate) noexcept
{
    // Integer halving: the window fills half of the largest FFT, since the constructor pads a
    // window to twice the next power of two.
    return sampleRate * kConfinedGaussianLengthRbw / (maxFftSize / 2);
}

int RbwFftOrder(double rbw, double sampleRate)
{
    CheckRbwArguments(rbw, sampleRate);
    // Example: fs = 1e6, rbw = 1000 gives ln 3200 / ln 2 = 11.64, so order 12 and N = 4096.
    const double order = std::ceil(std::log(sampleRate / (rbw / 3.2)) / std::log(2.0));
    if (!(order <= kMaxOrder)) throw std::invalid_argument("RBW too narrow for the FFT sizes");
    // An RBW above 3.2 fs gives a negative order, which is clamped to 0, so N = 1.
    return std::max(0, static_cast<int>(order));
}

RbwWindow::RbwWindow(double rbw, int shape, double sampleRate, int units, bool capAt256) : m_units(units)
{
    CheckRbwArguments(rbw, sampleRate);
    // Above this the object stays at N = 1 with nothing allocated and no FFT; Process then returns
    // at once.
    if (rbw > kRbwNoFftAbove) return;

    if (shape == kRbwShapeConfinedGaussian) {
        const double length = sampleRate * kConfinedGaussianLengthRbw / rbw;
        // Keeps the window length at most 2^24, so N stays at most 2^25.
        if (!(length < static_cast<double>(1 << (kMaxOrder - 1)) + 1.0)) {
            throw std::invalid_argument("RBW too narrow for the FFT sizes");
        }
        const int windowLength = static_cast<int>(length);
        // Example: fs = 1e6, rbw = 1000 gives L = 2650, half = 4096, N = 8192 and a zero pad of
        // 5542.
        int half = 1;
        while (half < windowLength) half *= 2;
        m_fftSize = 2 * half;
        m_zeroPad = m_fftSize - windowLength;
        m_order = static_cast<int>(std::log2(m_fftSize));
    } else {
        m_order = RbwFftOrder(rbw, sampleRate);
        m_fftSize = 1 << m_order;
        m_scaledCutoff = rbw * 0.625 * m_fftSize / sampleRate;
    }
    if (capAt256 && m_fftSize > 256) {
        m_fftSize = 256;
        m_zeroPad = 0;
        m_order = kCapOrder;
    }

    const int n = m_fftSize;
    m_complexWindow.Allocate(n);
    m_scaledReal.Allocate(n);
    m_work.Allocate(n);
    m_spectrum.Allocate(n);
    m_output.Allocate(n);
    m_fft = std::make_unique<FftState>(m_order, FftPlans::kForwardOutOfPlace);
    // The window is designed in place here, so the zeros beyond WindowLength() become the confined
    // Gaussian's padding.
    std::fill(m_output.begin(), m_output.end(), 0.0);

    double* w = m_output.data();
    if (shape == kRbwShapeConfinedGaussian) {
        ConfinedGaussianWindow(w, kConfinedGaussianSigma, WindowLength());
    } else {
        DesignLowpassWindow(m_scaledCutoff / n, w, n);
    }
    NormalizeWindowSum(w, n);
    const double scale = 1.0 / n;
    for (int i = 0; i < n; ++i) {
        m_complexWindow[i] = {w[i], w[i]};
        m_scaledReal[i] = w[i] * scale;
    }
}

const std::complex<double>* RbwWindow::Transform(const std::complex<double>* samples, SplitComplex window,
                                                 bool conjugate) noexcept
{
    const int n = m_fftSize;
    std::complex<double>* work = m_work.data();
    if (conjugate) {
        MultiplyConjugateBySplit(samples, window, work, n);
    } else {
        MultiplyBySplit(samples, window, work, n);
    }
    m_fft->ForwardUnscaled(work, m_spectrum.data());
    return m_spectrum.data();
}

void RbwWindow::Process(const std::complex<double>* samples, double* out) noexcept
{
    const int n = m_fftSize;
    if (n == 1) return;
    const std::complex<double>* spectrum = Transform(samples, ScaledWindowSplit(), false);
    const int half = n / 2;
    double* output = m_output.data();
    if (m_units == kProcUnitsAverageVoltage) {
        // Bin k goes to index half + k: for N = 8, DC (bin 0) lands at index 4 and bin 4 at index
        // 0.
        for (int k = 0; k < half; ++k) {
            output[half + k] = std::sqrt(Power(spectrum[k]));
            output[k] = std::sqrt(Power(spectrum[half + k]));
        }
    } else {
        for (int k = 0; k < half; ++k) {
            output[half + k] = Power(spectrum[k]);
            output[k] = Power(spectrum[half + k]);
        }
    }
    if (m_units == kProcUnitsAverageDb) {
        PowersToDecibels(output, output, n);
    }
    std::copy(output, output + n, out);
}
