#include "dsp/decimating_fir.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/fatal_assert.h"
#include "dsp/complex_pairs.h"
#include "dsp/fft_state.h"
#include "dsp/vector_ops.h"

namespace {

constexpr const char* kSource = "decimating_fir";
// Samples mixed at a time before they are split into the branches: well inside the first-level cache.
constexpr int kMixChunk = 512;

// Each branch transform is four times the branch's tap count, rounded up to a power of two: a
// frame then yields at least three quarters of its length in kept outputs.
int BranchFftSize(int branchTaps)
{
    int size = 4;
    while (size < 4 * branchTaps) size *= 2;
    return size;
}

fftw_complex* AsFftw(std::complex<double>* data) { return reinterpret_cast<fftw_complex*>(data); }

// Two doubles of a plane.
typedef double PlanePair __attribute__((vector_size(16)));

// sum[k] += s[k] (re[k] + j im[k]), k < n (even), on pairs of bins.
QV_AVX2_CLONES void MultiplyAdd(const std::complex<double>* spectrum, const double* re, const double* im,
                                std::complex<double>* sum, int n) noexcept
{
    const ComplexPair sign = {-1.0, 1.0, -1.0, 1.0};
    for (int k = 0; k < n; k += 2) {
        ComplexPair s, total;
        PlanePair r, i;
        std::memcpy(&s, spectrum + k, sizeof s);
        std::memcpy(&total, sum + k, sizeof total);
        std::memcpy(&r, re + k, sizeof r);
        std::memcpy(&i, im + k, sizeof i);
        const ComplexPair real = __builtin_shufflevector(r, r, 0, 0, 1, 1);
        const ComplexPair imag = __builtin_shufflevector(i, i, 0, 0, 1, 1) * sign;
        total += s * real + __builtin_shufflevector(s, s, 1, 0, 3, 2) * imag;
        std::memcpy(static_cast<void*>(sum + k), &total, sizeof total);
    }
}

// Mixes whole groups of an even number of samples into the branches: sample g factor + b of in to
// element g of branch b, element 0 of branch 0 at branches.
QV_AVX2_CLONES void MixIntoBranches(const std::complex<double>* in, const BlockTone& tone,
                                    std::complex<double>* branches, ptrdiff_t pitch, int factor, int groups) noexcept
{
    const std::complex<double>* table = tone.table;
    const ComplexPair turns = {tone.turn.real(), tone.turn.imag(), tone.turn.real(), tone.turn.imag()};
    for (int g = 0; g < groups; ++g) {
        const ptrdiff_t j = static_cast<ptrdiff_t>(g) * factor;
        for (int b = 0; b < factor; b += 2) {
            ComplexPair mixed;
            MixPair(in + j + b, table + j + b, turns, mixed);
            std::complex<double>* to = branches + pitch * b + g;
            std::memcpy(static_cast<void*>(to), &mixed, sizeof(std::complex<double>));
            std::memcpy(static_cast<void*>(to + pitch), reinterpret_cast<const char*>(&mixed) + sizeof(std::complex<double>),
                        sizeof(std::complex<double>));
        }
    }
}

}  // namespace

DecimatingFir::DecimatingFir(const std::complex<double>* taps, int tapsLen, int factor)
    : m_factor(factor)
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
    m_spectrum.Allocate(static_cast<uint64_t>(m_fftSize));
    m_mixChunk = std::max(1, kMixChunk / factor) * factor;
    if (factor > 1) m_mixed.Allocate(static_cast<uint64_t>(m_mixChunk));
    m_responseRe.Allocate(spectra);
    m_responseIm.Allocate(spectra);
    m_sum.Allocate(static_cast<uint64_t>(m_fftSize));
    m_output.Allocate(static_cast<uint64_t>(m_fftSize));

    // Planned on the arrays they will run on (the measuring planner overwrites them) before anything
    // is stored there.
    {
        const std::lock_guard<std::mutex> lock(FftPlannerMutex());
        m_forward = fftw_plan_dft_1d(m_fftSize, AsFftw(m_input.data()), AsFftw(m_spectrum.data()), FFTW_FORWARD,
                                     FFTW_MEASURE);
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
    std::memcpy(m_taps.data(), taps, sizeof(std::complex<double>) * m_taps.size());
    // Branch b reads the inputs x[D i + b] of the frame, the inputs D - 1 - b samples before each
    // kept output's own; its taps are h[D j + D - 1 - b]. Laid out as the frame is, the taps pass
    // through the frame's own transform.
    std::fill(m_input.begin(), m_input.end(), std::complex<double>{});
    for (int j = 0; j < m_branchTaps; ++j) {
        for (int b = 0; b < m_factor; ++b) m_input[m_pitch * b + j] = taps[m_factor * j + m_factor - 1 - b];
    }
    const double scale = 1.0 / m_fftSize;
    for (int b = 0; b < m_factor; ++b) {
        fftw_execute_dft(m_forward, AsFftw(m_input.data() + static_cast<ptrdiff_t>(m_pitch) * b),
                         AsFftw(m_spectrum.data()));
        const ptrdiff_t offset = static_cast<ptrdiff_t>(b) * m_fftSize;
        for (int k = 0; k < m_fftSize; ++k) {
            m_responseRe[offset + k] = m_spectrum[k].real() * scale;
            m_responseIm[offset + k] = m_spectrum[k].imag() * scale;
        }
    }
    std::fill(m_input.begin(), m_input.end(), std::complex<double>{});
}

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
    // Every frame reads its inputs before it writes its outputs, and output k lies at or before
    // input D k, so src may equal dst.
    for (int done = 0; done < outputs;) {
        const int count = std::min(outputs - done, m_maxOutputs);
        const int first = done * factor;
        const int fresh = count * factor;
        const std::complex<double>* in = src + first;
        if (factor == 1) {
            std::complex<double>* to = work + branchTaps - 1;
            if constexpr (kMix) {
                MixWithTone(in, {tone->table + first, tone->turn}, to, fresh);
            } else {
                std::memcpy(to, in, sizeof(std::complex<double>) * static_cast<size_t>(fresh));
            }
        } else {
            // The frame's first new sample completes the last branch's history; then each group of D
            // fills one element of every branch. Mixed a chunk of groups at a time, in the cache, then
            // dealt out to the branches.
            std::complex<double>& head = work[static_cast<ptrdiff_t>(pitch) * (factor - 1) + branchTaps - 1];
            if constexpr (kMix) {
                head = ComplexMultiply(in[0], tone->At(first));
            } else {
                head = in[0];
            }
            int start = 1;
            if constexpr (kMix) {
                // Even factors: whole groups mixed straight into the branches, the last group's
                // samples through the chunk.
                if (factor % 2 == 0) {
                    MixIntoBranches(in + 1, {tone->table + first + 1, tone->turn}, work + branchTaps, pitch, factor,
                                    count - 1);
                    start = 1 + (count - 1) * factor;
                }
            }
            for (; start < fresh; start += m_mixChunk) {
                const int length = std::min(m_mixChunk, fresh - start);
                const std::complex<double>* from = in + start;
                if constexpr (kMix) {
                    MixWithTone(from, {tone->table + first + start, tone->turn}, m_mixed.data(), length);
                    from = m_mixed.data();
                }
                std::complex<double>* element = work + branchTaps + (start - 1) / factor;
                for (int b = 0; b < factor; ++b) {
                    std::complex<double>* to = element + static_cast<ptrdiff_t>(pitch) * b;
                    for (int j = b; j < length; j += factor) *to++ = from[j];
                }
            }
        }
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
    const int size = m_fftSize;
    std::fill(m_sum.begin(), m_sum.end(), std::complex<double>{});
    for (int b = 0; b < m_factor; ++b) {
        fftw_execute_dft(m_forward, AsFftw(m_input.data() + static_cast<ptrdiff_t>(m_pitch) * b),
                         AsFftw(m_spectrum.data()));
        const ptrdiff_t offset = static_cast<ptrdiff_t>(b) * size;
        MultiplyAdd(m_spectrum.data(), m_responseRe.data() + offset, m_responseIm.data() + offset,
                    m_sum.data(), size);
    }
    fftw_execute_dft(m_inverse, AsFftw(m_sum.data()), AsFftw(m_output.data()));
    // Outputs from index T/D - 1 on see only this frame's inputs (no circular wrap-around).
    std::memcpy(dst, m_output.data() + m_branchTaps - 1, sizeof(std::complex<double>) * static_cast<size_t>(outputs));
}
