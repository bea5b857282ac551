/*
 * Picks the engine a swept measurement runs on from its RBW, frequencies, image-reject setting and
 * device type, then bounds the RBW and the video ratio to what that engine accepts. The kind
 * chosen here is the input of the RBW clamp and of the video-ratio cap. The capped ratio together
 * with the FFT size N gives the processor's buffer length. The functions share no state.
 */
#include "engines/sweep_engine_choice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/rbw_window.h"
#include "engines/sweep_engine.h"

namespace {

constexpr double kBroadbandRbwAbove = 300000.0;
constexpr double kBroadbandStartFrom = 200e6;
constexpr double kBroadbandSpanFrom = 200e6;
constexpr double kSlowSpanBelow = 201000.0;
constexpr double kFastSpanFrom = 99e6;
constexpr double kImageRejectFastBelow = 16e6;
constexpr double kType3FastAbove = 4e9;

struct RbwRange {
    double lowest;
    double highest;
};

// Samples of one midrange step at most: the video ratio is capped at this over N, so a step is at
// most (65536 + 767) / 512 = 129 blocks, and so is the largest N; a larger one would need more
// than the 255 blocks one byte carries.
constexpr int kMidrangeMaxStepSamples = 65536;

// Broadband breaks out of the switch to the range 0 to infinity, so any finite RBW passes
// unchanged. For the confined-Gaussian shape, the midrange floor is the larger of 30 Hz and the
// narrowest RBW a 65536-sample window allows at the stream rate.
RbwRange RangeOf(SweepEngineKind kind, int shape) noexcept
{
    switch (kind) {
    case SweepEngineKind::kSlow: return {0.1, 120000.0};
    case SweepEngineKind::kFast: return {6500.0, 250000.0};
    case SweepEngineKind::kMidrange:
        if (shape == kRbwShapeConfinedGaussian) {
            return {std::max(30.0, NarrowestConfinedGaussianRbw(kMidrangeMaxStepSamples, kStreamSampleRate)), 250000.0};
        }
        return {30.0, 250000.0};
    case SweepEngineKind::kBroadband: break;
    }
    return {0.0, std::numeric_limits<double>::infinity()};
}

}  // namespace

SweepEngineKind ChooseSweepEngine(double rbw, double startFreq, double stopFreq, double span, bool imageReject,
                                  int deviceType) noexcept
{
    // The tests run in order, so this one wins over the rest. For example, RBW 1 MHz from 300 to
    // 600 MHz is broadband. This test uses stopFreq - startFreq, while the later ones use the span
    // argument.
    if (rbw > kBroadbandRbwAbove && startFreq >= kBroadbandStartFrom && stopFreq - startFreq >= kBroadbandSpanFrom) {
        return SweepEngineKind::kBroadband;
    }
    if (span < kSlowSpanBelow) {
        return SweepEngineKind::kSlow;
    }
    // Examples: a 50 MHz span on device type 1 is fast, and so is the same span with image reject
    // starting at 10 MHz. On device type 2 at 1 GHz it would be midrange.
    if (span >= kFastSpanFrom || deviceType == 1 || (startFreq < kImageRejectFastBelow && imageReject) ||
        (deviceType == 3 && startFreq > kType3FastAbove)) {
        return SweepEngineKind::kFast;
    }
    return SweepEngineKind::kMidrange;
}

bool ClampRbwToEngine(SweepEngineKind kind, int shape, double& rbw) noexcept
{
    const RbwRange range = RangeOf(kind, shape);
    // Example: midrange with rbw 10 Hz becomes 30 Hz, or the higher confined-Gaussian floor, and
    // the function returns true.
    const double clamped = rbw < range.lowest ? range.lowest : (rbw > range.highest ? range.highest : rbw);
    const bool changed = clamped != rbw;
    rbw = clamped;
    return changed;
}

VideoRatio ChooseVideoRatio(SweepEngineKind kind, double rbw, double vbw, int fftSize) noexcept
{
    const double nearest = std::floor(rbw / vbw + 0.5);
    // Beyond the int range (only the slow engine, without a cap, could ask): the largest int.
    int ratio = nearest >= static_cast<double>(std::numeric_limits<int>::max())
                    ? std::numeric_limits<int>::max()
                    : static_cast<int>(nearest);
    if (ratio < 1) ratio = 1;
    int cap = 0;
    switch (kind) {
    // Example: N 64 gives a fast cap of 4, so a ratio of 10 returns {4, true}. Midrange with N
    // 1024 caps at 64.
    case SweepEngineKind::kFast: cap = 256 / fftSize; break;
    case SweepEngineKind::kMidrange: cap = kMidrangeMaxStepSamples / fftSize; break;
    case SweepEngineKind::kSlow:
    case SweepEngineKind::kBroadband: return {ratio, false};
    }
    // An N above the cap's numerator (e.g. fast with N 512) yields cap 0, raised to 1.
    if (cap < 1) cap = 1;
    if (ratio > cap) return {cap, true};
    return {ratio, false};
}

int ProcessorBufferLength(int fftSize, int ratio) noexcept
{
    // Rounds N r + 256 up to a multiple of 512. Example: N 1024, r 3 gives (3072 + 767) / 512 = 7,
    // so 3584. The 64-bit product cannot overflow, and a length beyond int saturates at int's
    // largest multiple of 512.
    const int64_t length = (static_cast<int64_t>(fftSize) * ratio + 767) / 512 * 512;
    return length > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() / 512 * 512
                                                    : static_cast<int>(length);
}
