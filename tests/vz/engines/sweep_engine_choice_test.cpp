/*
 * Table-driven checks of the sweep engine helpers: ChooseSweepEngine picks an engine from RBW,
 * start, stop, span, image rejection and device type; ClampRbwToEngine pulls the RBW into that
 * engine's range; ChooseVideoRatio and ProcessorBufferLength size the video averaging and the
 * processor buffer; PlanFastSweep lays out the fast engine's steps, segments and low band. The
 * midrange test chains clamp, RbwWindow, video ratio and buffer length to check that a step's
 * blocks stay within UsbLink::kMaxBlocksPerStep. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/rbw_window.h"
#include "engines/engine_fast_sweep.h"
#include "engines/sweep_engine_choice.h"
#include "link/usb_link.h"
#include "vz_api.h"

namespace {

using Kind = SweepEngineKind;

// One row of the engine table; the span is not stored but passed as stop minus start.
struct ChoiceCase {
    std::string name;
    double rbw;
    double start;
    double stop;
    bool imageReject;
    int deviceType;
    Kind expected;
};

// Rows sit on each side of a boundary: 400 kHz over 200 to 399.9 MHz is a 199.9 MHz span and falls
// back to fast, as does an RBW of exactly 300 kHz or a start of 199.9 MHz.
TEST(SweepEngineChoice, EngineBySettingsAndDeviceType)
{
    const std::vector<ChoiceCase> cases = {
        {"broadband: RBW 400 kHz over 200 MHz from 200 MHz", 400e3, 200e6, 400e6, false, 2, Kind::kBroadband},
        {"broadband on every type", 400e3, 200e6, 400e6, false, 4, Kind::kBroadband},
        {"199.9 MHz span is not broadband but fast", 400e3, 200e6, 399.9e6, false, 2, Kind::kFast},
        {"broadband needs RBW above 300 kHz", 300e3, 200e6, 400e6, false, 2, Kind::kFast},
        {"broadband needs a start of 200 MHz", 400e3, 199.9e6, 500e6, false, 2, Kind::kFast},
        {"slow below 201 kHz span", 200e3, 100e6, 100.15e6, false, 1, Kind::kSlow},
        {"201 kHz span is not slow", 10e3, 100e6, 100.201e6, false, 2, Kind::kMidrange},
        {"midrange on type 2", 10, 1e9, 1.05e9, false, 2, Kind::kMidrange},
        {"type 1 always fast", 10, 1e9, 1.05e9, false, 1, Kind::kFast},
        {"99 MHz span is fast", 10e3, 1e9, 1.099e9, false, 4, Kind::kFast},
        {"98.9 MHz span is midrange", 10e3, 1e9, 1.0989e9, false, 4, Kind::kMidrange},
        {"type 3 above 4 GHz fast", 10e3, 5e9, 5.01e9, false, 3, Kind::kFast},
        {"type 4 above 4 GHz midrange", 10e3, 5e9, 5.01e9, false, 4, Kind::kMidrange},
        {"image reject below 16 MHz fast", 10e3, 10e6, 11e6, true, 2, Kind::kFast},
        {"no image reject below 16 MHz midrange", 10e3, 10e6, 11e6, false, 2, Kind::kMidrange},
        {"image reject from 16 MHz midrange", 10e3, 16e6, 17e6, true, 2, Kind::kMidrange},
    };
    for (const ChoiceCase& c : cases) {
        EXPECT_EQ(ChooseSweepEngine(c.rbw, c.start, c.stop, c.stop - c.start, c.imageReject, c.deviceType), c.expected)
            << c.name;
    }
}

// Asked RBW and the RBW expected after the clamp for one engine.
struct ClampCase {
    Kind kind;
    double rbw;
    double expected;
};

TEST(SweepEngineChoice, RbwLimitedToTheEngineRange)
{
    const std::vector<ClampCase> cases = {
        {Kind::kSlow, 0.1, 0.1},           {Kind::kSlow, 200e3, 120e3},  {Kind::kSlow, 120e3, 120e3},
        {Kind::kFast, 10, 6500},           {Kind::kFast, 6500, 6500},    {Kind::kFast, 400e3, 250e3},
        {Kind::kMidrange, 10, 30},         {Kind::kMidrange, 30, 30},    {Kind::kMidrange, 6e6, 250e3},
        {Kind::kBroadband, 6e6, 6e6},      {Kind::kBroadband, 0.1, 0.1},
    };
    for (const ClampCase& c : cases) {
        double rbw = c.rbw;
        // The returned flag must be true exactly when the RBW moved: slow 200 kHz becomes 120 kHz
        // and returns true, while 0.1 Hz on slow or broadband stays and returns false.
        EXPECT_EQ(ClampRbwToEngine(c.kind, vzRbwShapeLowpassDesign, rbw), c.rbw != c.expected) << c.rbw;
        EXPECT_EQ(rbw, c.expected);
    }
}

// Whatever RBW and video bandwidth the midrange engine is given, a step's blocks fit the byte the
// segment sweep carries them in; the confined-Gaussian shape needs the RBW raised below 39.31 Hz.
TEST(SweepEngineChoice, MidrangeStepsFitTheSegmentSweepOnBothShapes)
{
    // The lowest midrange RBW the confined-Gaussian shape accepts; the list brackets it with 39.31
    // and 39.32.
    const double narrowest = 2.65 * kStreamSampleRate / 32768;
    const double rbws[] = {10.0, 30.0, 35.0, 39.31, 39.32, 100.0, 1000.0};
    for (int shape : {vzRbwShapeLowpassDesign, vzRbwShapeConfinedGaussian}) {
        for (double asked : rbws) {
            SCOPED_TRACE(::testing::Message() << "shape " << shape << " RBW " << asked);
            double rbw = asked;
            const bool clamped = ClampRbwToEngine(Kind::kMidrange, shape, rbw);
            // The lowpass-design shape keeps the 30 Hz floor of the clamp table.
            const double lowest = shape == vzRbwShapeConfinedGaussian ? narrowest : 30.0;
            EXPECT_EQ(clamped, asked < lowest);
            EXPECT_DOUBLE_EQ(rbw, std::max(asked, lowest));
            const RbwWindow window(rbw, shape, kStreamSampleRate, 0, false);
            // A VBW equal to the RBW and one 1000 times narrower, the latter driving the ratio to
            // its cap.
            for (double vbw : {rbw, rbw / 1000}) {
                const VideoRatio video = ChooseVideoRatio(Kind::kMidrange, rbw, vbw, window.FftSize());
                // The buffer length over 512 is the number of 512-sample blocks a step sends.
                EXPECT_LE(ProcessorBufferLength(window.FftSize(), video.ratio) / 512, UsbLink::kMaxBlocksPerStep);
            }
        }
    }
}

// Inputs to ChooseVideoRatio with the ratio and cap flag it must return.
struct RatioCase {
    Kind kind;
    double rbw;
    double vbw;
    int fftSize;
    int ratio;
    bool capped;
};

TEST(SweepEngineChoice, VideoRatioRoundsAndIsCappedPerEngine)
{
    const std::vector<RatioCase> cases = {
        {Kind::kFast, 3000, 3000, 256, 1, false},
        {Kind::kFast, 3000, 1000, 64, 3, false},
        {Kind::kFast, 20000, 1000, 128, 2, true},       // 256 / 128
        {Kind::kFast, 250000, 2e6, 1, 1, false},        // a VBW above the clamped RBW counts as 1
        {Kind::kMidrange, 3000, 1000, 1024, 3, false},
        {Kind::kMidrange, 30, 0.1, 1024, 64, true},     // 65536 / 1024
        {Kind::kMidrange, 35, 35, 131072, 1, false},    // the cap of 0 would empty the buffer
        {Kind::kMidrange, 35, 1, 131072, 1, true},
        {Kind::kSlow, 120000, 0.1, 16, 1200000, false},  // no cap
        {Kind::kSlow, 3000, 2500, 1024, 1, false},      // 1.2 rounds to 1
        {Kind::kSlow, 3000, 2000, 1024, 2, false},      // 1.5 rounds up
    };
    for (const RatioCase& c : cases) {
        const VideoRatio video = ChooseVideoRatio(c.kind, c.rbw, c.vbw, c.fftSize);
        EXPECT_EQ(video.ratio, c.ratio) << c.rbw << "/" << c.vbw << " N " << c.fftSize;
        EXPECT_EQ(video.capped, c.capped) << c.rbw << "/" << c.vbw << " N " << c.fftSize;
    }
}

TEST(SweepEngineChoice, ProcessorBufferHoldsTheRatioAfterTheSkip)
{
    // Each expected length is a whole multiple of 512: 512, 3584 = 7 × 512, 131584 = 257 × 512.
    EXPECT_EQ(ProcessorBufferLength(256, 1), 512);
    EXPECT_EQ(ProcessorBufferLength(128, 2), 512);
    EXPECT_EQ(ProcessorBufferLength(1024, 3), 3584);  // (3072 + 767) / 512 = 7 blocks
    EXPECT_EQ(ProcessorBufferLength(131072, 1), 131584);
}

// Bins kept per step for each FFT size: 105 at 256, about halving with the size and never below 1.
TEST(FastSweepPlan, BinsPerStepAndSweepGeometry)
{
    const std::vector<std::pair<int, int>> binsPerStep = {{256, 105}, {128, 53}, {64, 26}, {32, 13},
                                                          {16, 7},    {8, 3},    {4, 2},   {2, 1}, {1, 1}};
    for (const auto& [n, b] : binsPerStep) {
        // Start and stop sit off the 200 kHz step grid, so the step rounding shows in firstStep
        // and stepCount.
        EXPECT_EQ(PlanFastSweep(100.0123e6, 200.0123e6, 100e6, 1.0, n, false).binsPerStep, b) << n;
    }

    const FastSweepPlan plan = PlanFastSweep(100.0123e6, 200.0123e6, 100e6, 1.0, 256, false);
    // With 105 bins over a 200 kHz step a bin is about 1905 Hz, and 100 MHz / (200000 / 105) =
    // 52500 points.
    EXPECT_DOUBLE_EQ(plan.binSize, 200000.0 / 105);
    EXPECT_EQ(plan.sweepLength, 52500);
    EXPECT_EQ(plan.firstStep, 553);                // floor((100.0123 + 10.76) / 0.2)
    EXPECT_EQ(plan.stepCount, 1054 - 553 + 1);     // ceil((200.0123 + 10.64) / 0.2) = 1054
    // Point 0 lies within half a bin of the start.
    EXPECT_NEAR(plan.startFreq, 100.0123e6, plan.binSize / 2);
    // Five segments of 107 steps cover the 502 steps.
    ASSERT_EQ(plan.segmentSteps.size(), 5u);
    // Segments must be contiguous: each starts where the previous ended, and together they hold
    // all 502 steps.
    int steps = 0;
    for (size_t k = 0; k < plan.segmentSteps.size(); ++k) {
        EXPECT_EQ(plan.segmentFirstStep[k], plan.firstStep + steps);
        steps += plan.segmentSteps[k];
    }
    EXPECT_EQ(steps, plan.stepCount);
    EXPECT_EQ(plan.lowBandCount, 0);
}

// Image rejection starts the single segment 107 steps earlier and makes it 107 steps longer; the
// test relies on these steps lying below the first one.
TEST(FastSweepPlan, ImageRejectAddsTheImageStepsAndTheLowBand)
{
    const FastSweepPlan high = PlanFastSweep(100.0123e6, 110.0123e6, 10e6, 1.0, 256, true);
    ASSERT_EQ(high.segmentSteps.size(), 1u);
    EXPECT_EQ(high.segmentFirstStep[0], high.firstStep - 107);
    EXPECT_EQ(high.segmentSteps[0], high.stepCount + 107);
    EXPECT_EQ(high.lowBandCount, 0);

    // Start 1.0123 MHz: first step 58, image steps from -49, programmed from 27.
    const FastSweepPlan low = PlanFastSweep(1.0123e6, 15.0123e6, 14e6, 1.0, 256, true);
    // 58 - 107 = -49, so 76 of the image steps lie below step 27 and form the low band, which the
    // segment leaves out.
    EXPECT_EQ(low.firstStep, 58);
    EXPECT_EQ(low.lowBandCount, 27 - (58 - 107));
    EXPECT_EQ(low.segmentFirstStep[0], 27);
    EXPECT_EQ(low.segmentSteps[0], low.stepCount + 107 - low.lowBandCount);

    // Below 40 kHz the low band reaches 81 steps (one more than the stored spectra of the
    // original plan); the engine keeps room for it.
    EXPECT_EQ(PlanFastSweep(1.0, 20e6, 20e6 - 1.0, 1.0, 256, true).lowBandCount, 81);
    // 40 kHz is the boundary: from there the low band is 80 steps, below it 81.
    EXPECT_EQ(PlanFastSweep(40.0e3, 20e6, 20e6 - 40e3, 1.0, 256, true).lowBandCount, 80);
}

TEST(FastSweepPlan, TimebaseScalesBinsAndSteps)
{
    // A timebase 100 ppm fast.
    const double tb = 1.0 + 1e-4;
    const FastSweepPlan plan = PlanFastSweep(1000.0123e6, 1100.0123e6, 100e6, tb, 256, false);
    EXPECT_DOUBLE_EQ(plan.binSize, 200000.0 / 105 * tb);
    // Steps are counted on start divided by the timebase; the cast truncates, which equals floor
    // for these positive values.
    EXPECT_EQ(plan.firstStep, static_cast<int>((1000.0123e6 / tb + 10.76e6) / 200000.0));
    // The steps are planned on the instrument's scaled grid and point 0 is labelled with its true
    // frequency: the start point may move by up to the timebase error of the frequency.
    EXPECT_NEAR(plan.startFreq, 1000.0123e6, (tb - 1.0) * 1000.0123e6 + plan.binSize);
}

}  // namespace
