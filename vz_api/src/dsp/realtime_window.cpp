#include "dsp/realtime_window.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dsp/rbw_window.h"

RealTimeWindow::RealTimeWindow(double rbw, double sampleRate)
{
    m_order = RbwFftOrder(rbw, sampleRate);
    m_fftSize = 1 << m_order;
    const int n = m_fftSize;
    // 2.02 fs / rbw, truncated; below N since N >= 3.2 fs / rbw. At least 2 so that the window
    // has a defined shape.
    m_windowLength = std::clamp(static_cast<int>(n * (2.02 / (n * rbw / sampleRate))), std::min(2, n), n);
    const int length = m_windowLength;

    m_work.Allocate(n);
    // The zero padding beyond the window is written once: the out-of-place transform leaves its
    // input alone.
    std::fill(m_work.begin(), m_work.end(), std::complex<double>{});
    m_realWindow.Allocate(n);
    m_appliedWindow.Allocate(n);
    m_fft = std::make_unique<FftState>(m_order, FftPlans::kForwardOutOfPlace);

    double* w = m_realWindow.data();
    std::fill(w, w + n, 0.0);
    const double step = length > 1 ? 2.0 * std::numbers::pi / (length - 1) : 0.0;
    double sum = 0.0;
    for (int i = 0; i < length; ++i) {
        const double value = 0.355768 - 0.487396 * std::cos(step * i) + 0.144232 * std::cos(2.0 * step * i) -
                             0.012604 * std::cos(3.0 * step * i);
        w[i] = static_cast<float>(value);
        sum += w[i];
    }
    const double scale = (static_cast<double>(n) / length) * (length / sum);
    for (int i = 0; i < length; ++i) w[i] *= scale;
    const double inverseSize = 1.0 / n;
    for (int i = 0; i < n; ++i) m_appliedWindow[i] = (i % 2 == 0 ? inverseSize : -inverseSize) * w[i];
}

void RealTimeWindow::Apply(const std::complex<double>* samples, std::complex<double>* out) noexcept
{
    const int n = m_fftSize;
    if (n == 1) return;
    std::complex<double>* work = m_work.data();
    // Complex values as interleaved (re, im) doubles, so that the loop vectorises.
    const auto* in = reinterpret_cast<const double*>(samples);
    auto* windowed = reinterpret_cast<double*>(work);
    const double* w = m_appliedWindow.data();
    for (int i = 0; i < m_windowLength; ++i) {
        const double wRe = in[2 * i] * w[i];
        const double wIm = in[2 * i + 1] * w[i];
        windowed[2 * i] = wRe - wIm;
        windowed[2 * i + 1] = wRe + wIm;
    }
    m_fft->ForwardUnscaled(work, out);
}
