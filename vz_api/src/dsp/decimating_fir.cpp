#include "dsp/decimating_fir.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/fatal_assert.h"
#include "dsp/complex_pairs.h"
#include "dsp/fft_planner.h"
#include "dsp/vector_ops.h"

namespace {

constexpr const char* kSource = "decimating_fir";

// The largest frame considered: far beyond any call the library makes.
constexpr int kMaxFrameSize = 1 << 22;
// A bin's product and sum for one branch, in the units of the transforms' M log2 M: it weighs
// the products against the transforms when a frame size is chosen.
constexpr double kProductCost = 2.0;

// Sizes 2^a, 3 x 2^a and 5 x 2^a (a >= 2), which FFTW transforms near its best rate per point,
// from the smallest at or above minimum. As multiples of 4, every spectrum of a group starts as
// aligned as the first.
int NextFrameSize(int minimum)
{
    int best = kMaxFrameSize;
    for (const int odd : {1, 3, 5}) {
        int size = 4 * odd;
        while (size < minimum) size *= 2;
        best = std::min(best, size);
    }
    return best;
}

// Without an expected call, four times the branch's taps: each frame keeps at least three
// quarters of its outputs. With one, the size whose frames filter such a call at the least cost
// in transforms and products.
int ChooseFrameSize(int branchTaps, int factor, int expectedInputs)
{
    const int smallest = NextFrameSize(std::max(4, 2 * branchTaps));
    const int expectedOutputs = expectedInputs / factor;
    if (expectedOutputs <= 0) return NextFrameSize(std::max(4, 4 * branchTaps));
    int chosen = smallest;
    double least = 0.0;
    for (int size = smallest; size < kMaxFrameSize; size = NextFrameSize(size + 1)) {
        const int kept = size - branchTaps + 1;
        const int frames = (expectedOutputs + kept - 1) / kept;
        const double cost = static_cast<double>(frames) * size * ((factor + 1) * std::log2(size) + kProductCost * factor);
        if (size == smallest || cost < least) {
            chosen = size;
            least = cost;
        }
        if (frames == 1) break;
    }
    return chosen;
}

fftw_complex* AsFftw(std::complex<double>* data) { return reinterpret_cast<fftw_complex*>(data); }

void CheckShape(int tapsLen, int factor, int expectedInputs)
{
    if (tapsLen <= 0 || factor <= 0 || tapsLen % factor != 0 || expectedInputs < 0) {
        throw std::invalid_argument("decimating filter needs a whole number of taps per branch");
    }
    if (tapsLen / factor > kMaxFrameSize / 4) throw std::invalid_argument("decimating filter branches too long");
}

// Branches transformed before their products are summed: their spectra stay in the first-level
// cache, and the sums are read and written once per group rather than once per branch.
constexpr int kBranchGroup = 4;

// The two halves of one branch's products for a pair of bins: s Re r and s Im r.
inline __attribute__((always_inline)) void ProductHalves(const std::complex<double>* spectrum,
                                                         const std::complex<double>* response, ComplexPair& byReal,
                                                         ComplexPair& byImag) noexcept
{
    ComplexPair s, r;
    std::memcpy(&s, spectrum, sizeof s);
    std::memcpy(&r, response, sizeof r);
    byReal = s * __builtin_shufflevector(r, r, 0, 0, 2, 2);
    byImag = s * __builtin_shufflevector(r, r, 1, 1, 3, 3);
}

// sum[k] (+)= sum over b < branches (at most kBranchGroup) of spectra[b size + k] response[b size + k],
// k < size (even); the sums start afresh when first. The products' halves are summed over the
// branches apart, and the imaginary half's parts swapped once per pair of bins rather than once
// per product.
QV_AVX2_CLONES void SumProducts(const std::complex<double>* spectra, const std::complex<double>* response,
                                ptrdiff_t size, int branches, std::complex<double>* sum, bool first) noexcept
{
    const ComplexPair sign = {-1.0, 1.0, -1.0, 1.0};
    for (ptrdiff_t k = 0; k < size; k += 2) {
        ComplexPair byReal, byImag;
        ProductHalves(spectra + k, response + k, byReal, byImag);
        if (branches == kBranchGroup) {
            ComplexPair real1, imag1, real2, imag2, real3, imag3;
            ProductHalves(spectra + size + k, response + size + k, real1, imag1);
            ProductHalves(spectra + 2 * size + k, response + 2 * size + k, real2, imag2);
            ProductHalves(spectra + 3 * size + k, response + 3 * size + k, real3, imag3);
            byReal = (byReal + real1) + (real2 + real3);
            byImag = (byImag + imag1) + (imag2 + imag3);
        } else {
            for (int b = 1; b < branches; ++b) {
                ComplexPair real, imag;
                ProductHalves(spectra + b * size + k, response + b * size + k, real, imag);
                byReal += real;
                byImag += imag;
            }
        }
        ComplexPair total = byReal + __builtin_shufflevector(byImag, byImag, 1, 0, 3, 2) * sign;
        if (!first) {
            ComplexPair before;
            std::memcpy(&before, sum + k, sizeof before);
            total += before;
        }
        std::memcpy(static_cast<void*>(sum + k), &total, sizeof total);
    }
}

// Deals samples out to the branches: sample s of in to element s / factor of branch s % factor,
// element 0 of branch 0 at branches. Even factors take two groups of factor samples at a time, so
// that each store fills two consecutive elements of one branch.
QV_AVX2_CLONES void DealIntoBranches(const std::complex<double>* in, std::complex<double>* branches, ptrdiff_t pitch,
                                     int factor, int samples) noexcept
{
    const int groups = samples / factor;
    int g = 0;
    if (factor % 2 == 0) {
        for (; g + 2 <= groups; g += 2) {
            const std::complex<double>* early = in + static_cast<ptrdiff_t>(g) * factor;
            const std::complex<double>* late = early + factor;
            for (int b = 0; b < factor; b += 2) {
                ComplexPair first, second;
                std::memcpy(&first, early + b, sizeof first);
                std::memcpy(&second, late + b, sizeof second);
                const ComplexPair even = __builtin_shufflevector(first, second, 0, 1, 4, 5);
                const ComplexPair odd = __builtin_shufflevector(first, second, 2, 3, 6, 7);
                std::complex<double>* to = branches + pitch * b + g;
                std::memcpy(static_cast<void*>(to), &even, sizeof even);
                std::memcpy(static_cast<void*>(to + pitch), &odd, sizeof odd);
            }
        }
    }
    for (int s = g * factor; s < samples; ++s) branches[pitch * (s % factor) + s / factor] = in[s];
}

}  // namespace

DecimatingFir::DecimatingFir(const std::complex<double>* taps, int tapsLen, int factor, int expectedInputs)
    : m_factor(factor)
{
    if (taps == nullptr) throw std::invalid_argument("decimating filter needs a whole number of taps per branch");
    CheckShape(tapsLen, factor, expectedInputs);
    m_branchTaps = tapsLen / factor;
    m_fftSize = ChooseFrameSize(m_branchTaps, factor, expectedInputs);
    m_maxOutputs = m_fftSize - m_branchTaps + 1;
    // At least one element past the transformed ones, and a whole number of 64-byte lines so that
    // every branch starts as aligned as the first.
    m_pitch = m_fftSize + 4;
    const auto spectra = static_cast<uint64_t>(factor) * static_cast<uint64_t>(m_fftSize);
    m_input.Allocate(static_cast<uint64_t>(factor) * static_cast<uint64_t>(m_pitch));
    m_spectra.Allocate(static_cast<uint64_t>(std::min(factor, kBranchGroup)) * static_cast<uint64_t>(m_fftSize));
    m_response.Allocate(spectra);
    m_sum.Allocate(static_cast<uint64_t>(m_fftSize));
    m_output.Allocate(static_cast<uint64_t>(m_fftSize));

    {
        const PlannerLock lock;
        m_forward = fftw_plan_dft_1d(m_fftSize, AsFftw(m_input.data()), AsFftw(m_spectra.data()), FFTW_FORWARD,
                                     FFTW_ESTIMATE);
        m_inverse = fftw_plan_dft_1d(m_fftSize, AsFftw(m_sum.data()), AsFftw(m_output.data()), FFTW_BACKWARD,
                                     FFTW_ESTIMATE);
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
    DestroyPlanSoon(m_forward);
    DestroyPlanSoon(m_inverse);
}

void DecimatingFir::SetTaps(const std::complex<double>* taps) noexcept
{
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
                         AsFftw(m_spectra.data()));
        std::complex<double>* response = m_response.data() + static_cast<ptrdiff_t>(b) * m_fftSize;
        for (int k = 0; k < m_fftSize; ++k) response[k] = m_spectra[k] * scale;
    }
    std::fill(m_input.begin(), m_input.end(), std::complex<double>{});
}

int DecimatingFir::TransformsFor(int n) const noexcept
{
    const int outputs = n / m_factor;
    if (outputs <= 0) return 0;
    return (m_factor + 1) * ((outputs + m_maxOutputs - 1) / m_maxOutputs);
}

void DecimatingFir::Filter(const std::complex<double>* src, std::complex<double>* dst, int n,
                           const BlockTone* outputTone) noexcept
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
        const int fresh = count * factor;
        const std::complex<double>* in = src + static_cast<ptrdiff_t>(done) * factor;
        if (factor == 1) {
            std::memcpy(work + branchTaps - 1, in, sizeof(std::complex<double>) * static_cast<size_t>(fresh));
        } else {
            // The frame's first new sample completes the last branch's history; then each group of D
            // fills one element of every branch.
            work[static_cast<ptrdiff_t>(pitch) * (factor - 1) + branchTaps - 1] = in[0];
            DealIntoBranches(in + 1, work + branchTaps, pitch, factor, fresh - 1);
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
        FilterFrame(dst + done, count, outputTone, done);
        for (int b = 0; b < factor; ++b) {
            std::complex<double>* branch = work + static_cast<ptrdiff_t>(pitch) * b;
            std::memmove(branch, branch + count, sizeof(std::complex<double>) * static_cast<size_t>(branchTaps));
        }
        done += count;
    }
}

void DecimatingFir::FilterFrame(std::complex<double>* dst, int outputs, const BlockTone* outputTone,
                                int firstOutput) noexcept
{
    const ptrdiff_t size = m_fftSize;
    for (int group = 0; group < m_factor; group += kBranchGroup) {
        const int branches = std::min(kBranchGroup, m_factor - group);
        for (int b = 0; b < branches; ++b) {
            fftw_execute_dft(m_forward, AsFftw(m_input.data() + static_cast<ptrdiff_t>(m_pitch) * (group + b)),
                             AsFftw(m_spectra.data() + size * b));
        }
        SumProducts(m_spectra.data(), m_response.data() + size * group, size, branches, m_sum.data(), group == 0);
    }
    fftw_execute_dft(m_inverse, AsFftw(m_sum.data()), AsFftw(m_output.data()));
    // Outputs from index T/D - 1 on see only this frame's inputs (no circular wrap-around).
    const std::complex<double>* kept = m_output.data() + m_branchTaps - 1;
    if (outputTone != nullptr) {
        MixWithTone(kept, {outputTone->table + firstOutput, outputTone->turn}, dst, outputs);
    } else {
        std::memcpy(dst, kept, sizeof(std::complex<double>) * static_cast<size_t>(outputs));
    }
}
