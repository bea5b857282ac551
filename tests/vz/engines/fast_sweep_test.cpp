// End-to-end tests of swept measurements on the fast sweep engine, on every device type: the
// simulated analyzer renders a scene of tones through its LO model, the library measures it
// through the exports.
//
// Levels: the simulated chain turns a tone of P dBm into an FFT reading of P + chain gain; the
// library adds the correction of the neutral calibration files written here, which the test asks
// of the opened device's own correction model for the tone's frequency, IF offset and band. Tones
// sit on LO step centres (s x 200 kHz - 10.7 MHz), which land on an FFT bin centre after the
// engine's mixing shift, so the window costs nothing. Tolerance 0.05 dB (noise at -100 dBFS).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cal_test_support.h"
#include "calibration/device_corr.h"
#include "sim_sample_streams.h"
#include "sim_scene.h"
#include "sweep_test_support.h"

namespace {

constexpr double kLevelToleranceDb = 0.05;
constexpr double kStepHz = 200e3;
constexpr double kFirstIfHz = 10.7e6;
constexpr double kMixShiftHz = 5555.56;
constexpr double kSampleRate = 486111.1111111111;
// Sweep 100.0123 to 200.0123 MHz (fast on every type), RBW 10 kHz: N = 256, 105 bins per step.
constexpr double kCenterHz = 150.0123e6;
constexpr double kSpanHz = 100e6;
constexpr double kRbwHz = 10e3;
constexpr int kToneStep = 700;  // 129.3 MHz; its image lies 21.4 MHz lower, at 107.9 MHz
constexpr double kToneDbm = -30.0;

double StepCentreHz(int step) { return step * kStepHz - kFirstIfHz; }

struct SweepInfoValues {
    int length = 0;
    double startHz = 0.0;
    double binHz = 0.0;
    [[nodiscard]] int IndexOf(double hz) const { return static_cast<int>(std::lround((hz - startHz) / binHz)); }
};

struct Trace {
    std::vector<double> min;
    std::vector<double> max;
};

class FastSweepTest : public CalibrationTest, public ::testing::WithParamInterface<int> {
protected:
    // An analyzer of the parameter's type with neutral correction files, opened.
    std::shared_ptr<SimAnalyzer> OpenAnalyzer(int serial, int* handle, bool ownTime = false)
    {
        return OpenNeutralAnalyzer(GetParam(), serial, handle, ownTime);
    }

    void SetUp() override
    {
        CalibrationTest::SetUp();
        m_analyzer = OpenAnalyzer(12345678, &m_handle);
        ASSERT_TRUE(g_deviceTable[m_handle].IsOpen());
        Configure(m_handle, kCenterHz, kSpanHz, false);
        SetTones(*m_analyzer, {StepCentreHz(kToneStep)});
    }

    static void Configure(int handle, double center, double span, bool imageReject, int scale = vzScaleLog)
    {
        ASSERT_EQ(vzConfigCenterSpan(handle, center, span), vzStatusNoError);
        ASSERT_EQ(vzConfigSweepCoupling(handle, kRbwHz, kRbwHz, imageReject), vzStatusNoError);
        ASSERT_EQ(vzConfigGainAtten(handle, 0, 1, false), vzStatusNoError);
        ASSERT_EQ(vzConfigAcquisition(handle, vzDetectorMinMax, scale), vzStatusNoError);
    }

    static void SetTones(SimAnalyzer& analyzer, const std::vector<double>& rfHz)
    {
        SimScene scene;
        for (double rf : rfHz) scene.AddTone(SimTone{rf, kToneDbm});
        analyzer.Stream().SetScene(scene);
    }

    static SweepInfoValues Info(int handle)
    {
        SweepInfoValues info;
        EXPECT_EQ(vzQuerySweepInfo(handle, &info.length, &info.startHz, &info.binHz), vzStatusNoError);
        return info;
    }

    static Trace FullSweep(int handle, int* status = nullptr)
    {
        const SweepInfoValues info = Info(handle);
        Trace trace{std::vector<double>(info.length), std::vector<double>(info.length)};
        const int rc = vzGetSweep_64f(handle, trace.min.data(), trace.max.data());
        if (status != nullptr) {
            *status = rc;
        } else {
            EXPECT_EQ(rc, vzStatusNoError);
        }
        return trace;
    }

    // The level a tone at a step centre must read: the chain's reading plus the correction of the
    // device's model for that bin.
    double ExpectedDbm(int handle, SimAnalyzer& analyzer, double rfHz) const
    {
        DeviceCorr* model = g_deviceTable[handle].Calibration().m_corrections.get();
        const double lo = std::floor((rfHz + kFirstIfHz) / kStepHz + 0.5) * kStepHz;
        const double correction = model->AmplitudeCorrection(rfHz, 0, 1, 1, -kMixShiftHz, model->BandIndex(lo));
        return SimExpectedToneDb(analyzer.Stream().Scene(), analyzer.Synth().State(), kToneDbm) + correction;
    }

    static int PeakIndex(const std::vector<double>& trace, int from, int to)
    {
        return static_cast<int>(std::max_element(trace.begin() + from, trace.begin() + to) - trace.begin());
    }

    // Power-weighted mean index of the bins within 6 dB of the peak of [from, to).
    static double PowerCentroid(const std::vector<double>& trace, int from, int to)
    {
        const double peak = trace[PeakIndex(trace, from, to)];
        double sum = 0.0;
        double weighted = 0.0;
        for (int i = from; i < to; ++i) {
            if (trace[i] < peak - 6.0) continue;
            const double power = std::pow(10.0, trace[i] / 10.0);
            sum += power;
            weighted += power * i;
        }
        return weighted / sum;
    }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
};

// Cases of one model: the larger (types 3 and 4) covers 6 GHz, the smaller does not; only type 1
// runs spans this short on the fast engine.
class FastSweepLargerModelTest : public FastSweepTest {};
class FastSweepTypeOneTest : public FastSweepTest {};

TEST_P(FastSweepTest, ToneAppearsAtTheBinOfItsFrequencyWithItsLevelAndItsImage)
{
    const double offBinHz = StepCentreHz(900) + 20 * kSampleRate / 256;  // 20 FFT bins above a step centre
    SetTones(*m_analyzer, {StepCentreHz(kToneStep), offBinHz});
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info(m_handle);
    EXPECT_EQ(info.length, 52500);
    EXPECT_DOUBLE_EQ(info.binHz, 200000.0 / 105);
    EXPECT_NEAR(info.startHz, kCenterHz - kSpanHz / 2, info.binHz / 2);

    const Trace trace = FullSweep(m_handle);
    const double tone = StepCentreHz(kToneStep);
    const int toneIndex = info.IndexOf(tone);
    EXPECT_EQ(PeakIndex(trace.max, toneIndex - 500, toneIndex + 500), toneIndex);
    EXPECT_NEAR(trace.max[toneIndex], ExpectedDbm(m_handle, *m_analyzer, tone), kLevelToleranceDb);
    EXPECT_NEAR(trace.min[toneIndex], trace.max[toneIndex], 1e-9);  // one segment per block: min = max

    // Off a step centre the tone keeps its FFT bin: 20 kept bins above the step's centre bin.
    const int stepCentreIndex = info.IndexOf(StepCentreHz(900));
    // The RBW of 10 kHz spans about five bins of 1.9 kHz with a flat top: the response's centre
    // of power is what lies on the tone.
    EXPECT_NEAR(PowerCentroid(trace.max, stepCentreIndex - 50, stepCentreIndex + 50), stepCentreIndex + 20, 0.25);

    // Without image reject the tone also shows 21.4 MHz lower at about its level; elsewhere the floor.
    const int imageIndex = info.IndexOf(tone - 2 * kFirstIfHz);
    EXPECT_EQ(PeakIndex(trace.max, imageIndex - 500, imageIndex + 500), imageIndex);
    EXPECT_NEAR(trace.max[imageIndex], trace.max[toneIndex], 0.5);
    EXPECT_LT(trace.max[info.IndexOf(185e6)], trace.max[toneIndex] - 50.0);
}

// The instrument steps its LO in input-frequency terms on every band: a tone at several GHz on the
// larger model reads at its bin and level like one in the lowest band.
TEST_P(FastSweepLargerModelTest, ToneAtSeveralGigahertzOnTheLargerModel)
{
    const int step = 30300;  // 6.0493 GHz
    const double tone = StepCentreHz(step);
    Configure(m_handle, tone + 20.0123e6, kSpanHz, false);
    SetTones(*m_analyzer, {tone});
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info(m_handle);
    const Trace trace = FullSweep(m_handle);
    const int toneIndex = info.IndexOf(tone);
    EXPECT_EQ(PeakIndex(trace.max, toneIndex - 500, toneIndex + 500), toneIndex);
    EXPECT_NEAR(trace.max[toneIndex], ExpectedDbm(m_handle, *m_analyzer, tone), kLevelToleranceDb);
    EXPECT_LT(trace.max[toneIndex + 1000], trace.max[toneIndex] - 50.0);
}

TEST_P(FastSweepTest, ImageRejectRemovesTheImageAndKeepsTheTone)
{
    Configure(m_handle, kCenterHz, kSpanHz, true);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info(m_handle);
    const Trace trace = FullSweep(m_handle);
    const double tone = StepCentreHz(kToneStep);
    const int toneIndex = info.IndexOf(tone);
    EXPECT_EQ(PeakIndex(trace.max, 0, info.length), toneIndex);
    EXPECT_NEAR(trace.max[toneIndex], ExpectedDbm(m_handle, *m_analyzer, tone), kLevelToleranceDb);
    EXPECT_LT(trace.max[info.IndexOf(tone - 2 * kFirstIfHz)], trace.max[toneIndex] - 50.0);
}

// Below 16 MHz the image partner's LO step (107 steps lower) cannot be programmed; the tones must
// still read at their own bins and levels, with nothing 100 kHz (half a step) beside them.
TEST_P(FastSweepTest, ImageRejectKeepsTonesBelowTheProgrammableImageSteps)
{
    Configure(m_handle, 16e6, 30e6, true);  // 1 MHz to 31 MHz
    const std::vector<int> toneSteps = {60, 100, 133, 134, 140};  // 1.3, 9.3, 15.9, 16.1, 17.3 MHz
    std::vector<double> tones;
    for (int step : toneSteps) tones.push_back(StepCentreHz(step));
    SetTones(*m_analyzer, tones);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info(m_handle);
    const Trace trace = FullSweep(m_handle);
    const int halfStepBins = static_cast<int>(std::lround(kStepHz / 2 / info.binHz));
    for (double tone : tones) {
        SCOPED_TRACE(tone);
        const int toneIndex = info.IndexOf(tone);
        EXPECT_EQ(PeakIndex(trace.max, toneIndex - 30, toneIndex + 31), toneIndex);
        EXPECT_NEAR(trace.max[toneIndex], ExpectedDbm(m_handle, *m_analyzer, tone), kLevelToleranceDb);
        EXPECT_NEAR(trace.min[toneIndex], trace.max[toneIndex], 1e-9);
        for (int side : {-1, 1}) {
            const int beside = toneIndex + side * halfStepBins;
            EXPECT_LT(*std::max_element(trace.max.begin() + beside - 5, trace.max.begin() + beside + 6),
                      trace.max[toneIndex] - 50.0)
                << side;
        }
    }
}

TEST_P(FastSweepTest, PartialSweepsAddUpToTheFullSweep)
{
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info(m_handle);
    std::vector<double> assembledMin(info.length, 1.0);
    std::vector<double> assembledMax(info.length, 1.0);
    std::vector<double> scratchMin(info.length);
    std::vector<double> scratchMax(info.length);
    int start = -1;
    int stop = 0;
    int expectedStart = 0;
    while (stop < info.length) {
        ASSERT_EQ(vzGetPartialSweep_64f(m_handle, scratchMin.data(), scratchMax.data(), &start, &stop),
                  vzStatusNoError);
        ASSERT_EQ(start, expectedStart);
        ASSERT_GE(stop, start);
        ASSERT_LE(stop, info.length);
        std::copy(scratchMin.begin() + start, scratchMin.begin() + stop, assembledMin.begin() + start);
        std::copy(scratchMax.begin() + start, scratchMax.begin() + stop, assembledMax.begin() + start);
        expectedStart = stop;
    }

    // The scene and the instrument's streams repeat exactly, so the next sweep is the same.
    const Trace full = FullSweep(m_handle);
    EXPECT_EQ(assembledMin, full.min);
    EXPECT_EQ(assembledMax, full.max);
}

TEST_P(FastSweepTest, NextSweepIsNewAndNotThePreviousOneAgain)
{
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info(m_handle);
    const int toneIndex = info.IndexOf(StepCentreHz(kToneStep));
    const Trace first = FullSweep(m_handle);
    EXPECT_GT(first.max[toneIndex], -60.0);

    // The tone goes away: the very next complete sweep must show it gone.
    SetTones(*m_analyzer, {});
    const Trace second = FullSweep(m_handle);
    EXPECT_LT(second.max[toneIndex], first.max[toneIndex] - 50.0);
}

// At RBW 250 kHz the last bin of a sweep is published while steps of its last segment remain; a
// caller polling without pause then asks for the next sweep before the old one has ended. Every
// sweep returned must show the scene as it was when it was asked for.
TEST_P(FastSweepTest, EverySweepReturnedWasMeasuredAfterItsRequest)
{
    ASSERT_EQ(vzConfigSweepCoupling(m_handle, 250e3, 250e3, false), vzStatusNoError);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info(m_handle);
    const int toneIndex = info.IndexOf(StepCentreHz(kToneStep));
    std::vector<double> min(info.length);
    std::vector<double> max(info.length);
    int stale = 0;
    for (int i = 0; i < 100; ++i) {
        const bool toneOn = i % 2 == 0;
        SetTones(*m_analyzer, toneOn ? std::vector<double>{StepCentreHz(kToneStep)} : std::vector<double>{});
        int start = 0;
        int stop = 0;
        while (stop < info.length) {
            ASSERT_EQ(vzGetPartialSweep_64f(m_handle, min.data(), max.data(), &start, &stop), vzStatusNoError);
        }
        if ((max[toneIndex] > -60.0) != toneOn) ++stale;
    }
    EXPECT_EQ(stale, 0);
}

TEST_P(FastSweepTest, MillivoltScaleMatchesTheDbmTrace)
{
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const Trace dbm = FullSweep(m_handle);

    Configure(m_handle, kCenterHz, kSpanHz, false, vzScaleLinear);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const Trace mv = FullSweep(m_handle);
    ASSERT_EQ(mv.max.size(), dbm.max.size());
    for (size_t i = 0; i < dbm.max.size(); i += 97) {
        EXPECT_DOUBLE_EQ(mv.max[i], std::exp((dbm.max[i] + 46.9897) * 0.115129254758358)) << i;
        EXPECT_DOUBLE_EQ(mv.min[i], std::exp((dbm.min[i] + 46.9897) * 0.115129254758358)) << i;
    }

    // 32-bit traces: the same values in single precision.
    const SweepInfoValues info = Info(m_handle);
    std::vector<float> min32(info.length);
    std::vector<float> max32(info.length);
    ASSERT_EQ(vzGetSweep_32f(m_handle, min32.data(), max32.data()), vzStatusNoError);
    const int toneIndex = info.IndexOf(StepCentreHz(kToneStep));
    EXPECT_NEAR(max32[toneIndex], mv.max[toneIndex], 1e-4 * mv.max[toneIndex]);
}

TEST_P(FastSweepTest, AbortWhileAGetterWaitsReturnsIt)
{
    Configure(m_handle, 600e6, 1e9, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info(m_handle);
    EXPECT_EQ(sweeptest::GetterResultWhenAbortedWithTheBusHeld(m_handle, info.length), vzStatusNotConfigured);
    std::vector<double> min(info.length);
    std::vector<double> max(info.length);
    EXPECT_EQ(vzGetSweep_64f(m_handle, min.data(), max.data()), vzStatusNotConfigured);
}

// Unplugged, every read fails and the engine sweeps on with what the blocks hold: the error is
// sticky, and a getter called then must not hand back the trace it already has, nor return
// empty-handed, but wait for the next sweep (with the clock held it cannot come) and deliver it
// with the USB error. Full getters of both widths and the partial ones.
TEST_P(FastSweepTest, AfterAFailedReadEachGetterWaitsForTheNextSweepAndReportsTheUsbError)
{
    enum class Getter { Full64, Full32, Partial64 };
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info(m_handle);
    (void)FullSweep(m_handle);
    m_analyzer->Unplug();
    int status = 0;
    (void)FullSweep(m_handle, &status);
    ASSERT_EQ(status, vzStatusUsbError);

    for (const Getter getter : {Getter::Full64, Getter::Full32, Getter::Partial64}) {
        SCOPED_TRACE(static_cast<int>(getter));
        VirtualClock::Freeze();
        const uint64_t calledAtMs = VirtualClock::NowMs();
        std::vector<double> min(info.length, std::nan(""));
        std::vector<double> max(min);
        std::vector<float> min32(info.length, std::nanf(""));
        std::vector<float> max32(min32);
        std::atomic<int> result{1};
        std::thread caller([&] {
            int start = 0;
            int stop = 0;
            switch (getter) {
            case Getter::Full64: result = vzGetSweep_64f(m_handle, min.data(), max.data()); break;
            case Getter::Full32: result = vzGetSweep_32f(m_handle, min32.data(), max32.data()); break;
            case Getter::Partial64:
                result = vzGetPartialSweep_64f(m_handle, min.data(), max.data(), &start, &stop);
                break;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(result.load(), 1) << "the getter must wait for the next sweep";
        // The clock moves a millisecond at a time while the engine sleeps on it; the getter may
        // return after the sweep's last sleep, when there is none left to wait for.
        EXPECT_TRUE(StepFrozenClockUntil([&] { return result.load() != 1; })) << "the engine does not sweep on";
        VirtualClock::Thaw();
        caller.join();
        EXPECT_EQ(result.load(), vzStatusUsbError);
        EXPECT_GT(VirtualClock::NowMs(), calledAtMs);
        // Every getter copies the whole trace.
        if (getter == Getter::Full32) {
            EXPECT_EQ(std::count_if(max32.begin(), max32.end(), [](float v) { return std::isnan(v); }), 0);
        } else {
            EXPECT_EQ(std::count_if(max.begin(), max.end(), [](double v) { return std::isnan(v); }), 0);
        }
    }
    // The 32-bit partial getter's wait is bounded in real time; with the clock running it too
    // delivers the sweep's progress.
    std::vector<float> min32(info.length, std::nanf(""));
    std::vector<float> max32(min32);
    int start = -1;
    int stop = -1;
    EXPECT_EQ(vzGetPartialSweep_32f(m_handle, min32.data(), max32.data(), &start, &stop), vzStatusUsbError);
    EXPECT_EQ(std::count_if(max32.begin(), max32.end(), [](float v) { return std::isnan(v); }), 0);
    EXPECT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
}

// A short sweep can be over while the getter still waits for it: a read that failed meanwhile
// must still turn the call into the USB error, never a trace with status 0.
TEST_P(FastSweepTypeOneTest, ShortSweepWithAFailedReadIsNeverReturnedAsMeasured)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        Configure(m_handle, 100.0123e6, 2e6, false);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        (void)FullSweep(m_handle);
        m_analyzer->Unplug();
        int status = 0;
        (void)FullSweep(m_handle, &status);
        EXPECT_EQ(status, vzStatusUsbError);
        ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
        m_analyzer->Replug();
        ASSERT_EQ(vzOpenDeviceBySerialNumber(&m_handle, 12345678), vzStatusNoError);
    }
}

TEST_P(FastSweepTest, TwoAnalyzersOnTwoThreadsMeasureIndependently)
{
    int other = -1;
    // In a time of its own: neither analyzer's sleeps move the other's time-outs.
    auto second = OpenAnalyzer(23456789, &other, true);
    ASSERT_NE(other, m_handle);
    Configure(other, kCenterHz, kSpanHz, false);
    const int otherStep = 800;
    SetTones(*second, {StepCentreHz(otherStep)});
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    ASSERT_EQ(vzInitiate(other, vzModeSweep), vzStatusNoError);

    Trace traces[2];
    std::thread first([&] { traces[0] = FullSweep(m_handle); });
    std::thread next([&] { traces[1] = FullSweep(other); });
    first.join();
    next.join();
    const SweepInfoValues info = Info(m_handle);
    const int own = info.IndexOf(StepCentreHz(kToneStep));
    const int others = info.IndexOf(StepCentreHz(otherStep));
    EXPECT_EQ(PeakIndex(traces[0].max, own - 500, own + 500), own);
    EXPECT_EQ(PeakIndex(traces[1].max, others - 500, others + 500), others);
    // Neither sees the other's tone.
    EXPECT_LT(traces[0].max[others], traces[0].max[own] - 50.0);
    EXPECT_LT(traces[1].max[own], traces[1].max[others] - 50.0);
}

TEST_P(FastSweepTest, ManualFrontEndIsProgrammedAndStopCommandsFollowTheAbort)
{
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    (void)FullSweep(m_handle);
    const SimSynthState state = m_analyzer->Synth().State();
    EXPECT_EQ(state.GainIndex(), 1);
    EXPECT_EQ(state.attenCode, 0);
    // One 'N' range per segment of the five, steps 553 to 1054.
    const std::vector<SimFrame> ranges = m_analyzer->FramesOf('N');
    ASSERT_EQ(ranges.size(), 5u);
    const int last = 553 + 106;
    EXPECT_EQ(ranges.front().bytes, (std::vector<uint8_t>{'N', 553 & 0xFF, 553 >> 8, last & 0xFF, last >> 8}));
    EXPECT_EQ(ranges.back().bytes[3] | ranges.back().bytes[4] << 8, 1054);

    m_analyzer->ClearFrames();
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    const std::vector<SimFrame> frames = m_analyzer->Frames();
    if (GetParam() == 4) {
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{'Z', '3', 0}));
    } else {
        EXPECT_TRUE(frames.empty());
    }
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);  // idle: nothing more
}

// A stop while the instrument steps through a segment (107 steps, 113 ms) ends the step range
// before its next block: the instrument is told to stop at once and what it had queued is dropped,
// so the next sweep on the link reads its own blocks from its first step on.
TEST_P(FastSweepTest, AStopDuringASegmentEndsItWithinABlock)
{
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    (void)FullSweep(m_handle);  // set up; the engine now waits for the next request
    m_analyzer->ClearFrames();
    const uint64_t stopMs = VirtualClock::NowMs() + 60;
    EXPECT_EQ(sweeptest::GetterResultWhenAbortedAtLimit(m_handle, Info(m_handle).length, stopMs),
              vzStatusNotConfigured);
    const std::vector<SimFrame> ranges = m_analyzer->FramesOf('N');
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_LT(ranges[0].timeMs + 10, stopMs);  // the stop came well inside the segment
    const std::vector<SimFrame> stops = m_analyzer->FramesOf('3');
    ASSERT_FALSE(stops.empty());
    EXPECT_LE(stops.front().timeMs, stopMs + 5);
    EXPECT_FALSE(m_analyzer->Stream().Running());

    SetTones(*m_analyzer, {StepCentreHz(kToneStep)});
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info(m_handle);
    const Trace trace = FullSweep(m_handle);
    const double tone = StepCentreHz(kToneStep);
    const int toneIndex = info.IndexOf(tone);
    EXPECT_EQ(PeakIndex(trace.max, toneIndex - 500, toneIndex + 500), toneIndex);
    EXPECT_NEAR(trace.max[toneIndex], ExpectedDbm(m_handle, *m_analyzer, tone), kLevelToleranceDb);
}

std::string TypeName(const ::testing::TestParamInfo<int>& info) { return "Type" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(DeviceTypes, FastSweepTest, ::testing::Values(1, 2, 3, 4), TypeName);
INSTANTIATE_TEST_SUITE_P(DeviceTypes, FastSweepLargerModelTest, ::testing::Values(3, 4), TypeName);
INSTANTIATE_TEST_SUITE_P(DeviceTypes, FastSweepTypeOneTest, ::testing::Values(1), TypeName);

}  // namespace
