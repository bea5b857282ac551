#include "dsp/frame_transforms.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>

#include "dsp/fft_state.h"
#include "dsp/frame_transform_measurer.h"

namespace {

fftw_complex* AsFftw(std::complex<double>* data) { return reinterpret_cast<fftw_complex*>(data); }

// How long a wait for the measurement goes without asking whether it is still wanted.
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

// Asks the wisdom only when the planner is free: a planner busy with a measurement must not keep
// the caller waiting.
bool WisdomHoldsBothIfPlannerFree(int n)
{
    FrameScratch scratch(n);
    const std::unique_lock<std::mutex> lock(FftPlannerMutex(), std::try_to_lock);
    return lock.owns_lock() && WisdomHoldsFrameTransforms(scratch);
}

}  // namespace

FrameScratch::FrameScratch(int n) : in(static_cast<uint64_t>(n)), out(static_cast<uint64_t>(n)) {}

fftw_plan PlanFrameTransform(int n, std::complex<double>* in, std::complex<double>* out, int sign, unsigned flags)
{
    return fftw_plan_dft_1d(n, AsFftw(in), AsFftw(out), sign, flags);
}

bool PlanFrameTransformOnScratch(FrameScratch& scratch, int sign, unsigned flags)
{
    const fftw_plan plan = PlanFrameTransform(scratch.Size(), scratch.in.data(), scratch.out.data(), sign, flags);
    if (plan == nullptr) return false;
    fftw_destroy_plan(plan);
    return true;
}

bool WisdomHoldsFrameTransforms(FrameScratch& scratch)
{
    return PlanFrameTransformOnScratch(scratch, FFTW_FORWARD, FFTW_MEASURE | FFTW_WISDOM_ONLY) &&
           PlanFrameTransformOnScratch(scratch, FFTW_BACKWARD, FFTW_MEASURE | FFTW_WISDOM_ONLY);
}

bool PrepareFrameTransforms(int n, const std::function<bool()>& keepWaiting)
{
    FrameTransformMeasurer* measurer = nullptr;
    try {
        if (WisdomHoldsBothIfPlannerFree(n)) return true;
        measurer = &FrameTransformMeasurer::Instance();
        // Without room, memory or a thread for the measurement the filter measures its transforms
        // itself.
        if (!measurer->Request(n)) return true;
    } catch (const std::exception&) {
        return true;
    }
    while (!measurer->WaitForEnd(n, kWaitSlice)) {
        if (!keepWaiting()) return false;
    }
    return true;
}
