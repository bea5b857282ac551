// The frame transforms are measured in a child process: the whole of FFTW's measuring runs there,
// on its own copy of the planner, and this process's planner is locked only while it is copied.
#include "dsp/child_process_text.h"
#include "dsp/fft_state.h"
#include "dsp/frame_transform_measuring.h"
#include "dsp/frame_transforms.h"

std::optional<std::string> MeasureFrameTransformsAway(int n, const std::function<bool()>& keepWaiting)
{
    return TextFromChildProcess(FftPlannerMutex(), [n] { return MeasureFrameTransformsWisdom(n); }, keepWaiting);
}
