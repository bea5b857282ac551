#include "dsp/complex_fir_32f.h"

#include <algorithm>
#include <stdexcept>

#include "dsp/float_fft_plans.h"

namespace {

constexpr int kMaxTaps = 1 << 16;

// Eight times the taps rounded up to a power of two: each transform then yields at least seven
// eighths of its length in new outputs. (In the audio chain four times measured the same within
// the noise of a shared machine.)
int FftSizeFor(int tapsLen)
{
    int size = 2;
    while (size < 8 * tapsLen) size *= 2;
    return size;
}

}  // namespace

ComplexFir32f::ComplexFir32f(const std::complex<float>* taps, int tapsLen)
{
    if (tapsLen < 1 || tapsLen > kMaxTaps) throw std::invalid_argument("tap count out of range");
    m_delay = tapsLen - 1;
    m_size = FftSizeFor(tapsLen);
    m_hop = m_size - m_delay;
    m_forward = FloatFftPlan(FloatTransform::kComplexForward, m_size);
    m_inverse = FloatFftPlan(FloatTransform::kComplexInverse, m_size);
    const auto size = static_cast<uint64_t>(m_size);
    m_response.Allocate(size);
    m_frame.Allocate(size);
    m_spectrum.Allocate(size);
    m_output.Allocate(size);
    std::fill(m_frame.begin(), m_frame.end(), std::complex<float>());
    std::copy_n(taps, tapsLen, m_frame.data());
    ExecuteComplex(m_forward, m_frame.data(), m_response.data());
    // The unscaled round trip multiplies by the size.
    const float scale = 1.0f / static_cast<float>(m_size);
    for (std::complex<float>& r : m_response) r *= scale;
    std::fill(m_frame.begin(), m_frame.end(), std::complex<float>());
}

void ComplexFir32f::Filter(const std::complex<float>* src, std::complex<float>* dst, int n) noexcept
{
    std::complex<float>* frame = m_frame.data();
    for (int done = 0; done < n;) {
        const int count = std::min(n - done, m_hop);
        // The frame holds the previous m_delay inputs, then the chunk, then zeros; every input is
        // in it before any output is written, so src may equal dst.
        std::copy_n(src + done, count, frame + m_delay);
        std::fill(frame + m_delay + count, frame + m_size, std::complex<float>());
        ExecuteComplex(m_forward, frame, m_spectrum.data());
        std::copy(frame + count, frame + count + m_delay, frame);
        MultiplySpectrum(m_spectrum.data(), m_response.data(), m_size);
        ExecuteComplex(m_inverse, m_spectrum.data(), m_output.data());
        // Outputs from index m_delay on see only this frame's inputs (no circular wrap-around).
        std::copy_n(m_output.data() + m_delay, count, dst + done);
        done += count;
    }
}
