// End-to-end tests of the midrange sweep engine on the device types that run it (2, 3, 4; type 1
// always sweeps with the fast engine): the simulated instrument streams its programmed segment
// table, the library measures the scene through the exports.
//
// Tones sit on LO step centres (s x 200 kHz - 10.7 MHz), which the engine's mixing shift puts on
// an FFT bin centre. Levels: the chain's reading plus the model's correction for that bin;
// tolerance 0.05 dB (noise at -100 dBFS).
#include <algorithm>
#include <complex>
#include <random>
#include <vector>

#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "dsp/tone_buffer.h"
#include "dsp/vector_ops.h"
#include "engines/engine_midrange_sweep.h"
#include "engines/step_corrections.h"
#include "engines/sweep_engine_choice.h"
#include "sweep_test_support.h"

namespace {

using sweeptest::SweepInfoValues;
using sweeptest::Trace;

constexpr double kLevelToleranceDb = 0.05;
constexpr double kStepHz = 200e3;
constexpr double kFirstIfHz = 10.7e6;
constexpr double kMixShiftHz = 5555.56;
constexpr double kToneDbm = -30.0;
constexpr double kRbwHz = 10e3;  // N = 256, B = 105, one block per step

double StepCentreHz(int step) { return step * kStepHz - kFirstIfHz; }

class MidrangeSweepTest : public sweeptest::SweepEngineTest {
protected:
    double ExpectedDbm(double rfHz) const
    {
        DeviceCorr& model = Model();
        const double lo = std::floor((rfHz + kFirstIfHz) / kStepHz + 0.5) * kStepHz;
        return ChainReadingDb(kToneDbm) + model.AmplitudeCorrection(rfHz, 0, 1, 1, -kMixShiftHz, model.BandIndex(lo));
    }

    void ExpectToneAt(const Trace& trace, const SweepInfoValues& info, double toneHz) const
    {
        const int index = info.IndexOf(toneHz);
        EXPECT_EQ(PeakIndex(trace.max, index - 300, index + 300), index);
        EXPECT_NEAR(trace.max[index], ExpectedDbm(toneHz), kLevelToleranceDb);
        EXPECT_NEAR(trace.min[index], trace.max[index], 0.1);
    }
};

struct GeometryCase {
    const char* name;
    double center;
    double span;
    bool imageReject;
    int tone;  // LO step whose centre holds the tone
    bool type4Only;
};

TEST_P(MidrangeSweepTest, ToneAppearsAtTheBinOfItsFrequencyWithItsLevel)
{
    const GeometryCase cases[] = {
        {"narrow", 50.0123e6, 2e6, false, 303, false},
        {"narrow pair mode", 50.0123e6, 2e6, true, 303, false},
        {"wide image reject", 40.0123e6, 30e6, true, 300, false},
        {"upper band", 900.0123e6, 5e6, false, 4554, false},
        // Behind the fixed first LO: the instrument steps in input terms (type 3 sweeps it fast).
        {"above 4 GHz", 5000.0123e6, 4e6, false, 25057, true},
    };
    for (const GeometryCase& c : cases) {
        if (c.type4Only && GetParam() != 4) continue;
        SCOPED_TRACE(c.name);
        Configure(c.center, c.span, kRbwHz, c.imageReject);
        const double tone = StepCentreHz(c.tone);
        SetTones({tone}, kToneDbm);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        const SweepInfoValues info = Info();
        EXPECT_DOUBLE_EQ(info.binHz, 200000.0 / 105);
        EXPECT_EQ(info.length, static_cast<int>(std::floor(c.span / info.binHz + 0.5)) + 2);
        // Two bins more than the span, starting one bin early.
        EXPECT_NEAR(info.startHz, c.center - c.span / 2 - info.binHz, info.binHz / 2);
        ExpectToneAt(FullSweep(), info, tone);
    }
}

TEST_P(MidrangeSweepTest, ImageRejectRemovesTheImageAndKeepsTheTone)
{
    const double tone = StepCentreHz(300);  // 49.3 MHz; its image shows 21.4 MHz lower
    SetTones({tone}, kToneDbm);
    for (bool imageReject : {false, true}) {
        SCOPED_TRACE(imageReject);
        Configure(40.0123e6, 30e6, kRbwHz, imageReject);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        const SweepInfoValues info = Info();
        const Trace trace = FullSweep();
        const int toneIndex = info.IndexOf(tone);
        const int imageIndex = info.IndexOf(tone - 2 * kFirstIfHz);
        EXPECT_EQ(PeakIndex(trace.max, toneIndex - 300, toneIndex + 300), toneIndex);
        if (imageReject) {
            EXPECT_EQ(PeakIndex(trace.max, 0, info.length), toneIndex);
            EXPECT_LT(trace.max[imageIndex], trace.max[toneIndex] - 50.0);
        } else {
            EXPECT_NEAR(trace.max[imageIndex], trace.max[toneIndex], 0.5);
        }
    }
}

TEST_P(MidrangeSweepTest, EachCallMeasuresANewSweepAndThePartialCallTheWholeTrace)
{
    Configure(50.0123e6, 2e6, kRbwHz, false);
    const double tone = StepCentreHz(303);
    SetTones({tone}, kToneDbm);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info();
    const int toneIndex = info.IndexOf(tone);

    std::vector<double> min(info.length);
    std::vector<double> max(info.length);
    int start = -1;
    int stop = -1;
    ASSERT_EQ(vzGetPartialSweep_64f(m_handle, min.data(), max.data(), &start, &stop), vzStatusNoError);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, info.length);
    EXPECT_NEAR(max[toneIndex], ExpectedDbm(tone), kLevelToleranceDb);

    // The tone goes away: the very next sweep must show it gone.
    SetTones({}, kToneDbm);
    const Trace next = FullSweep();
    EXPECT_LT(next.max[toneIndex], max[toneIndex] - 50.0);

    // 32-bit traces and millivolts.
    SetTones({tone}, kToneDbm);
    ASSERT_EQ(vzConfigAcquisition(m_handle, vzDetectorMinMax, vzScaleLinear), vzStatusNoError);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    std::vector<float> min32(info.length);
    std::vector<float> max32(info.length);
    ASSERT_EQ(vzGetSweep_32f(m_handle, min32.data(), max32.data()), vzStatusNoError);
    EXPECT_NEAR(max32[toneIndex], std::exp((ExpectedDbm(tone) + 46.9897) * 0.115129254758358),
                0.01 * max32[toneIndex]);
}

TEST_P(MidrangeSweepTest, ProgramsTheSegmentTableAndParksTheLo)
{
    Configure(50.0123e6, 2e6, kRbwHz, true);  // 12 steps from 298: pair mode
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    (void)FullSweep();
    const std::vector<SimFrame> table = m_analyzer->FramesOf('Y');
    // Two runs of 12 steps in chunks of ceil(12 / 8) = 2: the low side from 191, then 298.
    ASSERT_EQ(table.size(), 12u);
    EXPECT_EQ(table[0].bytes, (std::vector<uint8_t>{'Y', 0, 1, 191, 0}));
    EXPECT_EQ(table[6].bytes, (std::vector<uint8_t>{'Y', 6, 1, 298 & 0xFF, 298 >> 8}));
    const std::vector<SimFrame> start = m_analyzer->FramesOf('X');
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].bytes, (std::vector<uint8_t>{'X', 12, 1}));
    EXPECT_EQ(m_analyzer->Synth().State().GainIndex(), 1);

    m_analyzer->ClearFrames();
    const int stopsBefore = m_analyzer->Stream().StopCommands();
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    EXPECT_GT(m_analyzer->Stream().StopCommands(), stopsBefore);
    const std::vector<SimFrame> park = m_analyzer->FramesOf('N');
    ASSERT_EQ(park.size(), 1u);
    EXPECT_EQ(park[0].bytes, (std::vector<uint8_t>{'N', 0x20, 0x4E, 0x20, 0x4E}));
    EXPECT_EQ(m_analyzer->FramesOf('Z').size(), GetParam() == 4 ? 1u : 0u);
}

struct FaultCase {
    const char* name;
    SimStreamFaults faults;
};

TEST_P(MidrangeSweepTest, AFailedSegmentReadGivesTheUsbErrorAndNoTrace)
{
    const auto withFault = [](auto set) {
        SimStreamFaults faults;
        set(faults);
        return faults;
    };
    const FaultCase cases[] = {
        {"lost segment", withFault([](SimStreamFaults& f) { f.droppedSegments = {2}; })},
        {"damaged header", withFault([](SimStreamFaults& f) { f.damagedSegmentHeaders = {3}; })},
        {"segment of another length", withFault([](SimStreamFaults& f) {
             f.recountedSegment = 1;
             f.recountedCount = 3;
         })},
        {"stalled stream", withFault([](SimStreamFaults& f) { f.silenceAfterBytes = 5000; })},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(50.0123e6, 2e6, kRbwHz, false);
        m_analyzer->Stream().SetFaults(c.faults);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        ExpectStickyUsbErrorWithoutTrace();
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
        m_analyzer->Stream().SetFaults(SimStreamFaults{});
    }
}

TEST_P(MidrangeSweepTest, UnplugMakesTheGettersReportTheUsbError)
{
    Configure(50.0123e6, 2e6, kRbwHz, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    (void)FullSweep();
    m_analyzer->Unplug();
    int status = 0;
    (void)FullSweep(&status);
    EXPECT_EQ(status, vzStatusUsbError);
    EXPECT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
}

TEST_P(MidrangeSweepTest, AbortWhileAGetterWaitsReturnsIt)
{
    Configure(50.0123e6, 2e6, kRbwHz, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    EXPECT_EQ(GetterResultWhenAborted(), vzStatusNotConfigured);
}

// The narrowest confined-Gaussian windows need more blocks per step than the 'X' command carries
// in its byte: the RBW is raised to the narrowest one whose steps fit (status 4), and the sweep
// measures.
TEST_P(MidrangeSweepTest, ConfinedGaussianRbwBelowTheStepLimitIsRaisedAndMeasures)
{
    const double limit = 2.65 * kStreamSampleRate / 32768;
    const double rbws[] = {30.0, 35.0, 39.31};
    for (double rbw : rbws) {
        SCOPED_TRACE(rbw);
        Configure(100.0123e6, 300e3, rbw, false);
        ASSERT_EQ(vzConfigRBWShape(m_handle, vzRbwShapeConfinedGaussian), vzStatusNoError);
        const double tone = StepCentreHz(554);
        SetTones({tone}, kToneDbm);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusBandwidthClamped);
        EXPECT_NEAR(g_deviceTable[m_handle].Settings().m_rbw, limit, 1e-9);
        const SweepInfoValues info = Info();
        const Trace trace = FullSweep();
        const std::vector<SimFrame> start = m_analyzer->FramesOf('X');
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(start[0].bytes[2], 129);
        const int index = info.IndexOf(tone);
        EXPECT_EQ(PeakIndex(trace.max, 0, info.length), index);
        EXPECT_NEAR(trace.max[index], ExpectedDbm(tone), kLevelToleranceDb);
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
        m_analyzer->ClearFrames();
    }
    // Just above the limit the RBW is kept.
    Configure(100.0123e6, 300e3, 39.32, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
}

// A stop while the reader is inside a long segment (two steps of 129 blocks: 272 ms) ends the read
// before the segment's next block and stops the segment sweep at once; the waiting getter returns
// while the clock stands at the stop. What the instrument had still queued is gone, so a fast sweep
// on the same link then measures its own samples.
TEST_P(MidrangeSweepTest, AStopDuringALongSegmentEndsItWithinABlock)
{
    SetTones({StepCentreHz(554)}, kToneDbm);
    Configure(100.0123e6, 5e6, 39.31, false);
    ASSERT_EQ(vzConfigRBWShape(m_handle, vzRbwShapeConfinedGaussian), vzStatusNoError);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusBandwidthClamped);
    (void)FullSweep();
    const std::vector<SimFrame> table = m_analyzer->FramesOf('Y');
    const std::vector<SimFrame> start = m_analyzer->FramesOf('X');
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(start[0].bytes[2], 129);
    int passSteps = 0;
    for (const SimFrame& frame : table) passSteps += frame.bytes[2] + 1;
    const double stepMs = 129 * 512 / kStreamSampleRate * 1000.0;
    const double segmentMs = (table[0].bytes[2] + 1) * stepMs;
    ASSERT_GT(segmentMs, 250.0);
    // The middle of the first segment of a pass, at least 40 ms after the clock froze (the getter
    // sleeps 20 ms before it asks).
    m_analyzer->ClearFrames();
    uint64_t stopMs = 0;
    const auto middleOfASegment = [&](uint64_t frozenAt) {
        double stopAt = static_cast<double>(start[0].timeMs) + segmentMs / 2;
        while (stopAt < static_cast<double>(frozenAt + 40)) stopAt += passSteps * stepMs;
        stopMs = static_cast<uint64_t>(stopAt);
        return stopMs;
    };
    EXPECT_EQ(GetterResultWhenAbortedAt(middleOfASegment, 2), vzStatusNotConfigured);
    const std::vector<SimFrame> stops = m_analyzer->FramesOf('3');
    ASSERT_FALSE(stops.empty());
    EXPECT_GE(stops.front().timeMs, stopMs);
    EXPECT_LE(stops.front().timeMs, stopMs + 5);
    EXPECT_FALSE(m_analyzer->Stream().Running());

    const double fastTone = StepCentreHz(700);
    SetTones({fastTone}, kToneDbm);
    ASSERT_EQ(vzConfigRBWShape(m_handle, vzRbwShapeLowpassDesign), vzStatusNoError);
    Configure(150.0123e6, 100e6, kRbwHz, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info();
    const Trace trace = FullSweep();
    ExpectToneAt(trace, info, fastTone);
    // The first step's bins hold no tone: no sample of the stopped stream was taken for them.
    EXPECT_LT(*std::max_element(trace.max.begin(), trace.max.begin() + 105), kToneDbm - 50.0);
}

INSTANTIATE_TEST_SUITE_P(DeviceTypes, MidrangeSweepTest, ::testing::Values(2, 3, 4), sweeptest::TypeName);

// The plan's table for image reject with a start whose low-side run would begin below the lowest
// programmable step (16.00 to 16.04 MHz): that step keeps its high side alone.
TEST(MidrangeSweepPlanTest, LowSideNeverBelowTheLowestProgrammableStep)
{
    const MidrangeSweepPlan plan = PlanMidrangeSweep(16.01e6, 18.01e6, 2e6, 1.0, 256, true);
    EXPECT_EQ(plan.firstStep, 133);
    EXPECT_TRUE(plan.pairMode);
    EXPECT_EQ(plan.lowSkipped, 1);
    EXPECT_EQ(plan.segmentFirstStep.front(), MidrangeSweepPlan::kLowestProgrammedStep);
    EXPECT_EQ(plan.stepCount, 2 * plan.measuredSteps - 1);
    EXPECT_EQ(plan.highOffset, plan.measuredSteps - 1);
    for (int first : plan.segmentFirstStep) EXPECT_GE(first, MidrangeSweepPlan::kLowestProgrammedStep);

    const MidrangeSweepPlan wide = PlanMidrangeSweep(16.01e6, 46.01e6, 30e6, 1.0, 256, true);
    EXPECT_FALSE(wide.pairMode);
    EXPECT_EQ(wide.segmentFirstStep.front(), MidrangeSweepPlan::kLowestProgrammedStep);
    EXPECT_EQ(wide.stepCount, wide.measuredSteps + 106);
    EXPECT_LE(wide.segmentSteps.size(), 16u);
}

// The pass processor against a direct computation of each trace bin: bin i lies in step
// s = (i + startBin) div B at FFT bin N/2 - B/2 + (i + startBin) mod B; that step's block, taken
// from an untouched copy of the ring, mixed as a whole and (low side) conjugated, goes through the
// processor on its own. Steps measured on both sides share ring blocks, which the pass must leave
// as they were for their second use.
TEST(MidrangePassProcessorTest, MatchesEachStepProcessedOnItsOwn)
{
    struct PassCase {
        const char* name;
        double start;
        double span;
        double rbw;
        bool imageReject;
    };
    const PassCase cases[] = {
        {"no image reject", 50.0123e6, 2e6, 10e3, false},
        {"pair mode", 50.0123e6, 2e6, 10e3, true},
        {"one run, steps shared by both sides", 40.0123e6, 25e6, 10e3, true},
        {"low side below the lowest step", 16.01e6, 25e6, 10e3, true},
        {"many short segments per step", 900.0123e6, 3e6, 100e3, true},
        {"one step of several blocks", 900.0123e6, 1e6, 3e3, true},
    };
    constexpr double kFs = 486111.1111111111;
    constexpr double kLowSideMarginDb = 2.0;
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        RbwWindow window(c.rbw, 1, kFs, kProcUnitsAverageDb, false);
        const int n = window.FftSize();
        const VideoRatio video = ChooseVideoRatio(SweepEngineKind::kMidrange, c.rbw, c.rbw, n);
        FftProcessor processor(&window, vzDetectorMinMax, video.ratio, ProcessorBufferLength(n, video.ratio), true);
        const int blocksPerStep = processor.AcquisitionLength() / 512;
        const int stepSamples = blocksPerStep * 512;
        const MidrangeSweepPlan plan = PlanMidrangeSweep(c.start, c.start + c.span, c.span, 1.0, n, c.imageReject);
        MidrangePassProcessor pass(plan, processor, blocksPerStep);

        std::vector<std::complex<double>> recorded(static_cast<size_t>(stepSamples) * plan.stepCount);
        for (size_t i = 0; i < recorded.size(); ++i) {
            recorded[i] = std::polar(0.3, 0.0173 * static_cast<double>(i)) + std::complex<double>(noise(rng), noise(rng));
        }
        const int length = plan.sweepLength;
        std::vector<double> correctionHigh(length), correctionLow(length), min(length), max(length);
        for (int i = 0; i < length; ++i) {
            correctionHigh[i] = -3.0 + 1e-3 * i;
            correctionLow[i] = -1.0 - 2e-3 * i;
        }
        AlignedArray<std::complex<double>> ring(recorded.size());
        std::copy(recorded.begin(), recorded.end(), ring.begin());
        pass.Process(ring.data());
        pass.Combine(correctionHigh.data(), correctionLow.data(), min.data(), max.data());

        const ToneBuffer tone(stepSamples, kStepMixTone, 0.0);
        AlignedArray<std::complex<double>> block(static_cast<uint64_t>(stepSamples));
        std::vector<double> highMin(n), highMax(n), lowMin(n), lowMax(n);
        const auto processStep = [&](int ringStep, bool conjugate, std::vector<double>& outMin,
                                     std::vector<double>& outMax) {
            const std::complex<double>* samples = recorded.data() + static_cast<size_t>(ringStep) * stepSamples;
            MultiplyElementwise(samples, tone.Data(), block.data(), stepSamples);
            processor.Process(block.data(), outMin.data(), outMax.data(), conjugate);
        };
        const int bins = plan.binsPerStep;
        int compared = 0;
        int processedStep = -1;
        for (int i = 0; i < length; ++i) {
            const int t = i + plan.startBin;
            const int step = t >= 0 ? t / bins : -1;
            if (step < 0 || step >= plan.measuredSteps) continue;
            const bool withLow = plan.imageReject && step >= plan.lowSkipped;
            if (step != processedStep) {
                processStep(plan.highOffset + step, false, highMin, highMax);
                if (withLow) processStep(step - plan.lowSkipped, true, lowMin, lowMax);
                processedStep = step;
            }
            const int bin = n / 2 - bins / 2 + t % bins;
            double expectedMin = highMin[bin] + correctionHigh[i];
            double expectedMax = highMax[bin] + correctionHigh[i];
            if (withLow) {
                const double low = correctionLow[i] + kLowSideMarginDb;
                expectedMin = std::min(expectedMin, lowMin[bin] + low);
                expectedMax = std::min(expectedMax, lowMax[bin] + low);
            }
            ASSERT_NEAR(min[i], expectedMin, 1e-9) << "bin " << i;
            ASSERT_NEAR(max[i], expectedMax, 1e-9) << "bin " << i;
            ++compared;
        }
        EXPECT_GE(compared, length - 2);
    }
}

}  // namespace
