#include "dsp/fft_state.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "dsp/aligned_memory.h"
#include "base/fatal_assert.h"

namespace {

// FFTW's planner keeps global state; only fftw_execute* is thread-safe.
std::mutex& PlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Plans are made with FFTW_ESTIMATE. Measured on the build machine (in-place complex double):
// FFTW_MEASURE planning costs 1 ms at 8 points, 100 ms at 256, 235 ms at 2048, 0.8 s at 16384
// and 1.2-2.3 s at 32768-262144 points for every new size, and it overwrites the arrays while it
// measures; FFTW_ESTIMATE plans any size up to 2^25 in under 5 ms. MEASURE executes at most 2x
// faster (orders 12 to 14), a few microseconds per transform, far less than a stall of a second
// in the host's start call, so the estimate planner serves every size.
constexpr unsigned kPlanFlags = FFTW_ESTIMATE;

fftw_complex* AsFftw(std::complex<double>* data) { return reinterpret_cast<fftw_complex*>(data); }

}  // namespace

FftState::FftState(int order)
{
    if (order < 0 || order > kMaxOrder) throw std::invalid_argument("FFT order out of range");
    m_order = order;
    m_size = 1 << order;
    m_scale = 1.0 / m_size;

    // The planner needs arrays of the size and alignment it will execute on; with the estimate
    // planner it never touches them, so the block is only mapped, not filled.
    const size_t bytes = AlignedBytes(static_cast<size_t>(m_size), sizeof(std::complex<double>));
    void* scratch = AlignedMalloc(bytes);
    if (scratch == nullptr) throw BadAllocation();
    auto* buffer = static_cast<fftw_complex*>(scratch);
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        m_forward = fftw_plan_dft_1d(m_size, buffer, buffer, FFTW_FORWARD, kPlanFlags);
        m_inverse = fftw_plan_dft_1d(m_size, buffer, buffer, FFTW_BACKWARD, kPlanFlags);
        if (m_forward == nullptr || m_inverse == nullptr) {
            if (m_forward != nullptr) fftw_destroy_plan(m_forward);
            if (m_inverse != nullptr) fftw_destroy_plan(m_inverse);
            AlignedFree(scratch);
            throw BadAllocation();
        }
    }
    AlignedFree(scratch);
}

FftState::~FftState()
{
    std::lock_guard<std::mutex> lock(PlannerMutex());
    fftw_destroy_plan(m_forward);
    fftw_destroy_plan(m_inverse);
}

void FftState::Forward(std::complex<double>* data) const noexcept
{
    QV_FATAL_ASSERT(reinterpret_cast<uintptr_t>(data) % kSignalAlignment == 0, "fft_state", __LINE__);
    fftw_execute_dft(m_forward, AsFftw(data), AsFftw(data));
    for (int i = 0; i < m_size; ++i) data[i] *= m_scale;
}

void FftState::Inverse(std::complex<double>* data) const noexcept
{
    QV_FATAL_ASSERT(reinterpret_cast<uintptr_t>(data) % kSignalAlignment == 0, "fft_state", __LINE__);
    fftw_execute_dft(m_inverse, AsFftw(data), AsFftw(data));
}
