#include "dsp/decimating_fir.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/fatal_assert.h"
#include "dsp/fft_state.h"
#include "dsp/vector_ops.h"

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
    // At least one element past the transformed ones, and a whole number of 64-byte lines so that
    // every branch starts as aligned as the first.
    m_pitch = m_fftSize + 4;
    const auto spectra = static_cast<uint64_t>(factor) * static_cast<uint64_t>(m_fftSize);
    m_taps.Allocate(static_cast<uint64_t>(tapsLen));
    m_input.Allocate(static_cast<uint64_t>(factor) * static_cast<uint64_t>(m_pitch));
    m_spectra.Allocate(spectra);
    m_responseRe.Allocate(spectra);
    m_responseIm.Allocate(spectra);
    m_sum.Allocate(static_cast<uint64_t>(m_fftSize));
    m_output.Allocate(static_cast<uint64_t>(m_fftSize));

    // Planned on the arrays they will run on (the measuring planner overwrites them) before anything
    // is stored there.
    {
        const std::lock_guard<std::mutex> lock(FftPlannerMutex());
        const int n[] = {m_fftSize};
        m_forward = fftw_plan_many_dft(1, n, factor, AsFftw(m_input.data()), nullptr, 1, m_pitch,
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
        for (int b = 0; b < m_factor; ++b) m_input[m_pitch * b + j] = taps[m_factor * j + m_factor - 1 - b];
    }
    fftw_execute_dft(m_forward, AsFftw(m_input.data()), AsFftw(m_spectra.data()));
    const double scale = 1.0 / m_fftSize;
    for (uint64_t k = 0; k < m_spectra.size(); ++k) {
        m_responseRe[k] = m_spectra[k].real() * scale;
        m_responseIm[k] = m_spectra[k].imag() * scale;
    }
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
    Run<false>(src, nullptr, dst, n);
}

void DecimatingFir::FilterMixed(const std::complex<double>* src, const BlockTone& tone, std::complex<double>* dst,
                                int n) noexcept
{
    Run<true>(src, &tone, dst, n);
}

template <bool kMix>
void DecimatingFir::Run(const std::complex<double>* src, const BlockTone* tone, std::complex<double>* dst,
                        int n) noexcept
{
    QV_FATAL_ASSERT(n >= 0 && n % m_factor == 0, kSource, __LINE__);
    const int factor = m_factor;
    const int branchTaps = m_branchTaps;
    const int pitch = m_pitch;
    const int outputs = n / factor;
    std::complex<double>* work = m_input.data();
    // A copy, which the stores into the frame cannot alias; its table starts at the frame.
    BlockTone mix{};
    // Every frame reads its inputs before it writes its outputs, and output k lies at or before
    // input D k, so src may equal dst.
    for (int done = 0; done < outputs;) {
        const int count = std::min(outputs - done, m_maxOutputs);
        const int first = done * factor;
        if constexpr (kMix) mix = {tone->table + first, tone->turn};
        const std::complex<double>* in = src + first;
        const auto load = [in, mix](int j) noexcept {
            if constexpr (kMix) {
                return ComplexMultiply(in[j], mix.At(j));
            } else {
                return in[j];
            }
        };
        // The frame's first new sample completes the last branch's history; then each group of D
        // fills one element of every branch, the last group all but the last branch's.
        work[pitch * (factor - 1) + branchTaps - 1] = load(0);
        for (int q = 0; q < count - 1; ++q) {
            std::complex<double>* element = work + branchTaps + q;
            const int j = 1 + q * factor;
            for (int b = 0; b < factor; ++b) element[pitch * b] = load(j + b);
        }
        std::complex<double>* last = work + branchTaps + count - 1;
        const int j = 1 + (count - 1) * factor;
        for (int b = 0; b < factor - 1; ++b) last[pitch * b] = load(j + b);
        // A short frame's unused tail only reaches outputs past count; it is zeroed so that no
        // stale sample is ever transformed.
        if (count < m_maxOutputs) {
            for (int b = 0; b < factor; ++b) {
                const int from = branchTaps + count - (b == factor - 1 ? 1 : 0);
                std::complex<double>* branch = work + static_cast<ptrdiff_t>(pitch) * b;
                std::fill(branch + from, branch + m_fftSize, std::complex<double>{});
            }
        }
        FilterFrame(dst + done, count);
        for (int b = 0; b < factor; ++b) {
            std::complex<double>* branch = work + static_cast<ptrdiff_t>(pitch) * b;
            std::memmove(branch, branch + count, sizeof(std::complex<double>) * static_cast<size_t>(branchTaps));
        }
        done += count;
    }
}

void DecimatingFir::FilterFrame(std::complex<double>* dst, int outputs) noexcept
{
    fftw_execute_dft(m_forward, AsFftw(m_input.data()), AsFftw(m_spectra.data()));
    // The first branch's products set the sum, the others add to it.
    const int size = m_fftSize;
    MultiplyBySplit(m_spectra.data(), {m_responseRe.data(), m_responseIm.data()}, m_sum.data(), size);
    double* sum = reinterpret_cast<double*>(m_sum.data());
    for (int b = 1; b < m_factor; ++b) {
        const ptrdiff_t offset = static_cast<ptrdiff_t>(b) * size;
        const double* s = reinterpret_cast<const double*>(m_spectra.data() + offset);
        const double* re = m_responseRe.data() + offset;
        const double* im = m_responseIm.data() + offset;
        for (int k = 0; k < size; ++k) {
            sum[2 * k] += s[2 * k] * re[k] - s[2 * k + 1] * im[k];
            sum[2 * k + 1] += s[2 * k] * im[k] + s[2 * k + 1] * re[k];
        }
    }
    fftw_execute_dft(m_inverse, AsFftw(m_sum.data()), AsFftw(m_output.data()));
    // Outputs from index T/D - 1 on see only this frame's inputs (no circular wrap-around).
    std::memcpy(dst, m_output.data() + m_branchTaps - 1, sizeof(std::complex<double>) * static_cast<size_t>(outputs));
}
