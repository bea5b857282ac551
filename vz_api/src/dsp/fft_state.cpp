#include "dsp/fft_state.h"

#include <cstdint>
#include <stdexcept>

#include "dsp/aligned_array.h"
#include "dsp/fft_planner.h"
#include "base/fatal_assert.h"

namespace {

// Measured on the build machine (complex double, first plan of a size and kind in the process,
// other builds running): FFTW_MEASURE costs 0.2-0.5 ms up to 16 points, 5-8 ms at 32, 18-22 ms at
// 64, 40-46 ms at 128, 55-97 ms at 256, 76-106 ms at 512 and 0.46 s at 16384 for one forward
// out-of-place plan; an in-place forward and inverse pair costs 2 ms up to 16 points, 55 ms at 32
// and 80 ms at 64. Every later plan of a measured size and kind comes from FFTW's wisdom, kept in
// the process, in about 10 us. FFTW_ESTIMATE plans any size up to 2^25 in under 5 ms. Measured
// out-of-place plans run 1.6 to 1.9 times faster than estimated in-place ones at 64 to 256
// points, the RBW window's sizes in the swept engines; up to 16 points both take the same
// codelet. So a state is measured where its first planning stays well inside the 0.1 s a start
// call may take: up to 256 points for the forward out-of-place plan, up to 16 for the in-place
// pair.
constexpr int kMeasuredOutOfPlaceMaxOrder = 8;
constexpr int kMeasuredInPlaceMaxOrder = 4;

unsigned PlanFlags(int order, FftPlans plans)
{
    const int limit = plans == FftPlans::kInPlace ? kMeasuredInPlaceMaxOrder : kMeasuredOutOfPlaceMaxOrder;
    return order <= limit ? FFTW_MEASURE : FFTW_ESTIMATE;
}

fftw_complex* AsFftw(std::complex<double>* data) { return reinterpret_cast<fftw_complex*>(data); }

// FFTW's execute interface takes non-const arrays; an out-of-place complex transform planned
// without FFTW_DESTROY_INPUT never writes its input.
fftw_complex* AsFftwInput(const std::complex<double>* data)
{
    return reinterpret_cast<fftw_complex*>(const_cast<std::complex<double>*>(data));
}

bool Aligned(const void* data) { return reinterpret_cast<uintptr_t>(data) % kSignalAlignment == 0; }

}  // namespace

FftState::FftState(int order, FftPlans plans, int batch) : m_batch(batch), m_plans(plans)
{
    if (order < 0 || order > kMaxOrder) throw std::invalid_argument("FFT order out of range");
    if (batch < 1 || (batch > 1 && plans != FftPlans::kForwardOutOfPlace) || batch > (1 << (kMaxOrder - order))) {
        throw std::invalid_argument("FFT batch out of range");
    }
    m_order = order;
    m_size = 1 << order;
    m_scale = 1.0 / m_size;

    // Plans are made on scratch arrays of the size and alignment they will execute on: the
    // measuring planner overwrites them. The estimating one never touches them, so for the large
    // sizes the blocks are only mapped, not filled.
    const bool outOfPlace = plans == FftPlans::kForwardOutOfPlace;
    const auto values = static_cast<uint64_t>(m_size) * static_cast<uint64_t>(batch);
    AlignedArray<std::complex<double>> scratch(values);
    AlignedArray<std::complex<double>> scratchOut(outOfPlace ? values : 0);
    fftw_complex* in = AsFftw(scratch.data());
    fftw_complex* out = outOfPlace ? AsFftw(scratchOut.data()) : in;
    const unsigned flags = PlanFlags(order, plans);
    {
        const PlannerLock lock;
        if (batch == 1) {
            m_forward = fftw_plan_dft_1d(m_size, in, out, FFTW_FORWARD, flags);
        } else {
            const int n[] = {m_size};
            m_forward = fftw_plan_many_dft(1, n, batch, in, nullptr, 1, m_size, out, nullptr, 1, m_size, FFTW_FORWARD,
                                           flags);
        }
        if (!outOfPlace) m_inverse = fftw_plan_dft_1d(m_size, in, in, FFTW_BACKWARD, flags);
        if (m_forward == nullptr || (!outOfPlace && m_inverse == nullptr)) {
            if (m_forward != nullptr) fftw_destroy_plan(m_forward);
            if (m_inverse != nullptr) fftw_destroy_plan(m_inverse);
            throw BadAllocation();
        }
    }
}

FftState::~FftState()
{
    DestroyPlanSoon(m_forward);
    DestroyPlanSoon(m_inverse);
}

void FftState::Forward(std::complex<double>* data) const noexcept
{
    QV_FATAL_ASSERT(m_plans == FftPlans::kInPlace, "fft_state", __LINE__);
    QV_FATAL_ASSERT(Aligned(data), "fft_state", __LINE__);
    fftw_execute_dft(m_forward, AsFftw(data), AsFftw(data));
    for (int i = 0; i < m_size; ++i) data[i] *= m_scale;
}

void FftState::Inverse(std::complex<double>* data) const noexcept
{
    QV_FATAL_ASSERT(m_plans == FftPlans::kInPlace, "fft_state", __LINE__);
    QV_FATAL_ASSERT(Aligned(data), "fft_state", __LINE__);
    fftw_execute_dft(m_inverse, AsFftw(data), AsFftw(data));
}

void FftState::ForwardUnscaled(const std::complex<double>* in, std::complex<double>* out) const noexcept
{
    QV_FATAL_ASSERT(m_plans == FftPlans::kForwardOutOfPlace, "fft_state", __LINE__);
    QV_FATAL_ASSERT(Aligned(in) && Aligned(out) && in != out, "fft_state", __LINE__);
    fftw_execute_dft(m_forward, AsFftwInput(in), AsFftw(out));
}
