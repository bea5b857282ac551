#include "dsp/frame_transforms.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "dsp/aligned_array.h"
#include "dsp/fft_state.h"
#include "dsp/frame_transform_measuring.h"

namespace {

fftw_complex* AsFftw(std::complex<double>* data) { return reinterpret_cast<fftw_complex*>(data); }

// Plans both transforms on scratch arrays of the filter's size and alignment (the measuring
// planner overwrites them); true when both could be planned. The caller holds the planner lock,
// or is a process of its own.
bool PlanBoth(int n, unsigned flags)
{
    AlignedArray<std::complex<double>> in(static_cast<uint64_t>(n));
    AlignedArray<std::complex<double>> out(static_cast<uint64_t>(n));
    const fftw_plan forward = PlanFrameTransform(n, in.data(), out.data(), FFTW_FORWARD, flags);
    const fftw_plan backward = PlanFrameTransform(n, in.data(), out.data(), FFTW_BACKWARD, flags);
    const bool planned = forward != nullptr && backward != nullptr;
    if (forward != nullptr) fftw_destroy_plan(forward);
    if (backward != nullptr) fftw_destroy_plan(backward);
    return planned;
}

}  // namespace

fftw_plan PlanFrameTransform(int n, std::complex<double>* in, std::complex<double>* out, int sign, unsigned flags)
{
    return fftw_plan_dft_1d(n, AsFftw(in), AsFftw(out), sign, flags);
}

bool FrameTransformsMeasured(int n)
{
    const std::lock_guard<std::mutex> lock(FftPlannerMutex());
    return PlanBoth(n, FFTW_MEASURE | FFTW_WISDOM_ONLY);
}

std::string MeasureFrameTransformsWisdom(int n)
{
    if (!PlanBoth(n, FFTW_MEASURE)) return {};
    char* text = fftw_export_wisdom_to_string();
    if (text == nullptr) return {};
    std::string wisdom(text);
    fftw_free(text);
    return wisdom;
}

bool PrepareFrameTransforms(int n, const std::function<bool()>& keepWaiting)
{
    if (FrameTransformsMeasured(n)) return true;
    const std::optional<std::string> wisdom = MeasureFrameTransformsAway(n, keepWaiting);
    if (!wisdom) return false;
    if (!wisdom->empty()) {
        const std::lock_guard<std::mutex> lock(FftPlannerMutex());
        // Wisdom FFTW cannot read leaves the measuring to the filter.
        static_cast<void>(fftw_import_wisdom_from_string(wisdom->c_str()));
    }
    return true;
}
