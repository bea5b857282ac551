#include "dsp/decimating_fir_32f.h"

#include <algorithm>
#include <stdexcept>

#include "dsp/float_fft_plans.h"

namespace {

constexpr int kMaxTaps = 1 << 16;
constexpr int kMaxDecimation = 1024;

// At least eight times the history, so that seven eighths of each frame are new inputs, and at
// least twice the decimation (the folded transform needs two points).
int FftSizeFor(int history, int decimation)
{
    int size = 2;
    while (size < 8 * history || size < 2 * decimation) size *= 2;
    return size;
}

}  // namespace

DecimatingFir32f::DecimatingFir32f(const float* taps, int tapsLen, int decimation)
{
    if (tapsLen < 1 || tapsLen > kMaxTaps) throw std::invalid_argument("tap count out of range");
    if (decimation < 1 || decimation > kMaxDecimation || (decimation & (decimation - 1)) != 0) {
        throw std::invalid_argument("decimation out of range");
    }
    m_decimation = decimation;
    // A frame's outputs are kept from index m_history on, which then falls on a kept output.
    m_history = (tapsLen - 1 + decimation - 1) / decimation * decimation;
    m_size = FftSizeFor(m_history, decimation);
    m_folded = m_size / decimation;
    m_hop = m_size - m_history;
    m_forward = FloatFftPlan(FloatTransform::kRealForward, m_size);
    m_inverse = FloatFftPlan(FloatTransform::kRealInverse, m_folded);
    const auto bins = static_cast<uint64_t>(m_size / 2 + 1);
    m_response.Allocate(bins);
    m_spectrum.Allocate(bins);
    m_foldedSpectrum.Allocate(static_cast<uint64_t>(m_folded / 2 + 1));
    m_output.Allocate(static_cast<uint64_t>(m_folded));
    m_frame.Allocate(static_cast<uint64_t>(m_size));
    std::fill(m_frame.begin(), m_frame.end(), 0.0f);
    std::copy_n(taps, tapsLen, m_frame.data());
    ExecuteRealForward(m_forward, m_frame.data(), m_response.data());
    // The unscaled round trip multiplies by the full size, folded or not.
    const float scale = 1.0f / static_cast<float>(m_size);
    for (std::complex<float>& r : m_response) r *= scale;
    std::fill(m_frame.begin(), m_frame.end(), 0.0f);
}

void DecimatingFir32f::Filter(const float* src, float* dst, int n) noexcept
{
    float* frame = m_frame.data();
    const int historyOutputs = m_history / m_decimation;
    for (int done = 0; done < n;) {
        const int count = std::min(n - done, m_hop);
        // Every input is in the frame before any output is written, so dst may equal src.
        std::copy_n(src + done, count, frame + m_history);
        std::fill(frame + m_history + count, frame + m_size, 0.0f);
        ExecuteRealForward(m_forward, frame, m_spectrum.data());
        std::copy(frame + count, frame + count + m_history, frame);
        MultiplySpectrum(m_spectrum.data(), m_response.data(), m_size / 2 + 1);
        Fold();
        ExecuteRealInverse(m_inverse, m_decimation == 1 ? m_spectrum.data() : m_foldedSpectrum.data(),
                           m_output.data());
        // Outputs from index m_history on see only this frame's inputs (no circular wrap-around).
        std::copy_n(m_output.data() + historyOutputs, count / m_decimation, dst + done / m_decimation);
        done += count;
    }
}

// Z[k] = sum_{j < D} Y[k + j M] for the M = N / D folded bins k <= M / 2, with Y[i] = conj(Y[N - i])
// above N / 2: the spectrum of the frame's output at every D-th sample.
void DecimatingFir32f::Fold() noexcept
{
    if (m_decimation == 1) return;
    const std::complex<float>* y = m_spectrum.data();
    std::complex<float>* z = m_foldedSpectrum.data();
    const int half = m_size / 2;
    for (int k = 0; k <= m_folded / 2; ++k) {
        std::complex<float> sum = y[k];
        for (int j = 1; j < m_decimation; ++j) {
            const int i = k + j * m_folded;
            sum += i <= half ? y[i] : std::conj(y[m_size - i]);
        }
        z[k] = sum;
    }
}
