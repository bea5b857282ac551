#include "dsp/decimating_fir.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/fatal_assert.h"
#include "dsp/fft_state.h"

namespace {

constexpr const char* kSource = "decimating_fir";

// Each branch transform is four times the branch's tap count, rounded up to a power of two: a
// frame then yields at least three quarters of its length in kept outputs.
int BranchFftSize(int branchTaps)
{
    int size = 4;
    while (size < 4 * branchTaps) size *= 2;
    return size;
}

fftw_complex* AsFftw(std::complex<double>* data) { return reinterpret_cast<fftw_complex*>(data); }

}  // namespace

DecimatingFir::DecimatingFir(const std::complex<double>* taps, int tapsLen, int factor)
    : m_tapsLength(tapsLen), m_factor(factor)
{
    if (taps == nullptr || tapsLen <= 0 || factor <= 0 || tapsLen % factor != 0) {
        throw std::invalid_argument("decimating filter needs a whole number of taps per branch");
    }
    m_branchTaps = tapsLen / factor;
    m_fftSize = BranchFftSize(m_branchTaps);
    m_maxOutputs = m_fftSize - m_branchTaps + 1;
    const auto frame = static_cast<uint64_t>(factor) * static_cast<uint64_t>(m_fftSize);
    m_taps.Allocate(static_cast<uint64_t>(tapsLen));
    // The previous T-1 inputs and one frame's D x m_maxOutputs new ones: D - 1 more than the
    // branches read, the inputs the next frame's first outputs need.
    m_input.Allocate(frame + static_cast<uint64_t>(factor));
    m_spectra.Allocate(frame);
    m_responses.Allocate(frame);
    m_sum.Allocate(static_cast<uint64_t>(m_fftSize));
    m_output.Allocate(static_cast<uint64_t>(m_fftSize));

    // Planned on the arrays they will run on (the measuring planner overwrites them) before anything
    // is stored there.
    {
        const std::lock_guard<std::mutex> lock(FftPlannerMutex());
        const int n[] = {m_fftSize};
        m_forward = fftw_plan_many_dft(1, n, factor, AsFftw(m_input.data()), nullptr, factor, 1,
                                       AsFftw(m_spectra.data()), nullptr, 1, m_fftSize, FFTW_FORWARD, FFTW_MEASURE);
        m_inverse = fftw_plan_dft_1d(m_fftSize, AsFftw(m_sum.data()), AsFftw(m_output.data()), FFTW_BACKWARD,
                                     FFTW_MEASURE);
        if (m_forward == nullptr || m_inverse == nullptr) {
            if (m_forward != nullptr) fftw_destroy_plan(m_forward);
            if (m_inverse != nullptr) fftw_destroy_plan(m_inverse);
            throw BadAllocation();
        }
    }
    SetTaps(taps);
}

DecimatingFir::~DecimatingFir()
{
    const std::lock_guard<std::mutex> lock(FftPlannerMutex());
    fftw_destroy_plan(m_forward);
    fftw_destroy_plan(m_inverse);
}

void DecimatingFir::SetTaps(const std::complex<double>* taps) noexcept
{
    std::memcpy(m_taps.data(), taps, sizeof(std::complex<double>) * static_cast<size_t>(m_tapsLength));
    // Branch b reads the inputs x[D i + b] of the frame, the inputs D - 1 - b samples before each
    // kept output's own; its taps are h[D j + D - 1 - b]. Laid out as the frame is, the taps pass
    // through the frame's own transform.
    std::fill(m_input.begin(), m_input.end(), std::complex<double>{});
    for (int j = 0; j < m_branchTaps; ++j) {
        for (int b = 0; b < m_factor; ++b) m_input[m_factor * j + b] = taps[m_factor * j + m_factor - 1 - b];
    }
    fftw_execute_dft(m_forward, AsFftw(m_input.data()), AsFftw(m_responses.data()));
    const double scale = 1.0 / m_fftSize;
    for (std::complex<double>& bin : m_responses) bin *= scale;
    Reset();
}

void DecimatingFir::Reset() noexcept { std::fill(m_input.begin(), m_input.end(), std::complex<double>{}); }

AlignedArray<std::complex<double>> DecimatingFir::CopyTaps() const
{
    AlignedArray<std::complex<double>> copy(m_taps.size());
    std::memcpy(copy.data(), m_taps.data(), sizeof(std::complex<double>) * m_taps.size());
    return copy;
}

int DecimatingFir::TransformsFor(int n) const noexcept
{
    const int outputs = n / m_factor;
    if (outputs <= 0) return 0;
    return (m_factor + 1) * ((outputs + m_maxOutputs - 1) / m_maxOutputs);
}

void DecimatingFir::Filter(const std::complex<double>* src, std::complex<double>* dst, int n) noexcept
{
    QV_FATAL_ASSERT(n >= 0 && n % m_factor == 0, kSource, __LINE__);
    const int delay = m_tapsLength - 1;
    const int outputs = n / m_factor;
    // Every frame reads its inputs before it writes its outputs, and output k lies at or before
    // input D k, so src may equal dst.
    for (int done = 0; done < outputs;) {
        const int count = std::min(outputs - done, m_maxOutputs);
        const int fresh = count * m_factor;
        std::complex<double>* input = m_input.data();
        std::memcpy(input + delay, src + static_cast<ptrdiff_t>(done) * m_factor,
                    sizeof(std::complex<double>) * static_cast<size_t>(fresh));
        // A short frame's unused tail only reaches outputs past count; it is zeroed so that no
        // stale sample is ever transformed.
        std::fill(input + delay + fresh, m_input.end(), std::complex<double>{});
        FilterFrame(dst + done, count);
        std::memmove(input, input + fresh, sizeof(std::complex<double>) * static_cast<size_t>(delay));
        done += count;
    }
}

void DecimatingFir::FilterFrame(std::complex<double>* dst, int outputs) noexcept
{
    fftw_execute_dft(m_forward, AsFftw(m_input.data()), AsFftw(m_spectra.data()));
    // Written on the parts: std::complex's product checks every result for infinities.
    const int size = m_fftSize;
    double* sum = reinterpret_cast<double*>(m_sum.data());
    for (int b = 0; b < m_factor; ++b) {
        const double* s = reinterpret_cast<const double*>(m_spectra.data() + static_cast<ptrdiff_t>(b) * size);
        const double* r = reinterpret_cast<const double*>(m_responses.data() + static_cast<ptrdiff_t>(b) * size);
        if (b == 0) {
            for (int k = 0; k < 2 * size; k += 2) {
                sum[k] = s[k] * r[k] - s[k + 1] * r[k + 1];
                sum[k + 1] = s[k] * r[k + 1] + s[k + 1] * r[k];
            }
        } else {
            for (int k = 0; k < 2 * size; k += 2) {
                sum[k] += s[k] * r[k] - s[k + 1] * r[k + 1];
                sum[k + 1] += s[k] * r[k + 1] + s[k + 1] * r[k];
            }
        }
    }
    fftw_execute_dft(m_inverse, AsFftw(m_sum.data()), AsFftw(m_output.data()));
    // Outputs from index T/D - 1 on see only this frame's inputs (no circular wrap-around).
    std::memcpy(dst, m_output.data() + m_branchTaps - 1, sizeof(std::complex<double>) * static_cast<size_t>(outputs));
}
