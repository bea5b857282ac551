// End-to-end tests of the slow sweep engine on every device type: block captures at one
// synthesizer setting, through the simulated analyzer's LO model on both sample clocks, both
// orientations of the digitised band (upright on bands 0 and 1, inverted through the larger
// model's fixed first LO on bands 2 and 3, and once more by the alternate clock on the first IF)
// and both IF paths.
//
// Tones are put exactly on the frequency that vzQuerySweepInfo gives a bin: the tone must peak
// there, on an FFT bin centre, at its level (the chain's reading plus the model's correction;
// tolerance 0.1 dB for the IF response across the span).
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "stream_mode_status.h"
#include "sweep_test_support.h"

namespace {

using sweeptest::SweepInfoValues;
using sweeptest::Trace;

constexpr double kToneDbm = -30.0;
constexpr double kLevelToleranceDb = 0.1;

struct SlowCase {
    const char* name;
    double center;
    double span;
    double rbw;
    int toneBinFromCentre;  // the tone's bin, counted from the trace's middle bin
    bool largeModelOnly;
};

class SlowSweepTest : public sweeptest::SweepEngineTest {
protected:
    bool LargeModel() const { return GetParam() >= 3; }

    // Level of a tone at rfHz as an acquisition with the instrument in `state` reads it: the
    // chain's reading plus the model's correction at the tone's signed offset from the IF centre
    // in the captured samples.
    double ExpectedDbmOf(const SimSynthState& state, double rfHz) const
    {
        DeviceCorr& model = Model();
        const int band = model.BandIndex(rfHz);
        return SimExpectedToneDb(m_analyzer->Stream().Scene(), state, kToneDbm) +
               model.AmplitudeCorrection(rfHz, 0, 1, state.Path() == 1 ? 0 : 1, state.BasebandHz(rfHz), band);
    }

    // The level the engine should report after a sweep: the first plan's acquisition (the instrument
    // is left set up for it); with image reject it is kept only where it reads at least 1 dB below
    // the image side's, the last capture.
    double ExpectedDbm(double rfHz, bool imageReject = false) const
    {
        const double first = ExpectedDbmOf(m_analyzer->Synth().State(), rfHz);
        if (!imageReject) return first;
        const double imageSide = ExpectedDbmOf(m_analyzer->Stream().LastCaptureState(), rfHz);
        return first > imageSide - 1.0 ? imageSide : first;
    }

    struct ToneSweep {
        SweepInfoValues info;
        int toneIndex = 0;
        Trace trace;
    };

    // Starts the case's sweep with a tone on its bin and expects the tone to peak there at its
    // level; the sweep keeps running.
    ToneSweep ExpectToneAtItsBin(const SlowCase& c, bool imageReject = false)
    {
        ToneSweep sweep;
        Configure(c.center, c.span, c.rbw, imageReject);
        EXPECT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        sweep.info = Info();
        sweep.toneIndex = sweep.info.length / 2 + c.toneBinFromCentre;
        const double tone = sweep.info.FrequencyOf(sweep.toneIndex);
        SetTones({tone}, kToneDbm);
        sweep.trace = FullSweep();
        EXPECT_EQ(PeakIndex(sweep.trace.max, 0, sweep.info.length), sweep.toneIndex);
        EXPECT_NEAR(sweep.trace.max[sweep.toneIndex], ExpectedDbm(tone, imageReject), kLevelToleranceDb);
        return sweep;
    }
};

const SlowCase kCases[] = {
    {"upright first IF", 100.0123e6, 100e3, 1e3, 17, false},
    {"alternate clock", 70.05e6, 100e3, 1e3, -23, false},
    {"low centre", 3.0123e6, 50e3, 300.0, 40, false},
    {"long capture", 300.0123e6, 5e3, 10.0, 30, false},
    {"inverted band", 5.0123e9, 150e3, 2e3, -31, true},
    {"upper band", 9.5123e9, 100e3, 1e3, 12, true},
};

TEST_P(SlowSweepTest, ToneAppearsAtItsLabelledBinWithItsLevel)
{
    for (const SlowCase& c : kCases) {
        if (c.largeModelOnly && !LargeModel()) continue;
        SCOPED_TRACE(c.name);
        const auto [info, toneIndex, trace] = ExpectToneAtItsBin(c);
        EXPECT_EQ(info.length, static_cast<int>(std::floor(c.span / info.binHz + 0.5)) + 2);
        EXPECT_NEAR(info.startHz, c.center - (info.length / 2) * info.binHz, 1e-6);
        // Ten RBWs away (or the trace's end) the floor.
        const int away = std::min(info.length - 1, toneIndex + static_cast<int>(std::ceil(10 * c.rbw / info.binHz)));
        EXPECT_LT(trace.max[away], trace.max[toneIndex] - 40.0);
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

TEST_P(SlowSweepTest, ImageRejectRemovesTheFirstPlansImage)
{
    const char* names[] = {"normal clock", "alternate clock"};
    const double centres[] = {100.0123e6, 70.05e6};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(names[k]);
        Configure(centres[k], 100e3, 1e3, false);
        SetTones({}, kToneDbm);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        const SweepInfoValues info = Info();
        (void)FullSweep();
        // A tone on the other side of the first plan's LO that lands where a trace bin's input does.
        const int index = info.length / 2 + 9;
        const SimSynthState state = m_analyzer->Synth().State();
        const double image = state.Landing(state.BasebandHz(info.FrequencyOf(index))).firstIfAboveLoRfHz;
        EXPECT_NEAR(image, state.LoHz() + state.IfHz(), 100e3);
        SetTones({image}, kToneDbm);
        const Trace plain = FullSweep();
        EXPECT_EQ(PeakIndex(plain.max, 0, info.length), index);

        Configure(centres[k], 100e3, 1e3, true);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        const Trace rejected = FullSweep();
        EXPECT_LT(rejected.max[index], plain.max[index] - 40.0);

        // The wanted tone survives the combination at its level.
        const double tone = info.FrequencyOf(index);
        SetTones({tone}, kToneDbm);
        const Trace kept = FullSweep();
        EXPECT_EQ(PeakIndex(kept.max, 0, info.length), index);
        EXPECT_NEAR(kept.max[index], plain.max[index], 1.0);
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

TEST_P(SlowSweepTest, AlternateClockIsSwitchedOnAndBackAndEachCallCapturesAnew)
{
    Configure(70.05e6, 100e3, 1e3, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info();
    EXPECT_DOUBLE_EQ(info.binHz, 468750.0 / 2048);  // RBW 1 kHz: N = 2048
    EXPECT_TRUE(m_analyzer->Synth().State().alternateClock);
    const int index = info.length / 2;
    SetTones({info.FrequencyOf(index)}, kToneDbm);

    std::vector<double> min(info.length);
    std::vector<double> max(info.length);
    int start = -1;
    int stop = -1;
    ASSERT_EQ(vzGetPartialSweep_64f(m_handle, min.data(), max.data(), &start, &stop), vzStatusNoError);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, info.length);
    EXPECT_GT(max[index], -40.0);
    SetTones({}, kToneDbm);
    const Trace next = FullSweep();
    EXPECT_LT(next.max[index], max[index] - 50.0);
    EXPECT_EQ(m_analyzer->FramesOf('S').size(), 2u);

    const int initsBefore = m_analyzer->Synth().State().initSequences;
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    EXPECT_FALSE(m_analyzer->Synth().State().alternateClock);
    EXPECT_EQ(m_analyzer->Synth().State().initSequences, initsBefore + 1);
}

struct FaultCase {
    const char* name;
    SimStreamFaults faults;
    double rbw;
};

TEST_P(SlowSweepTest, AFailedCaptureGivesTheUsbErrorAndNoTrace)
{
    SimStreamFaults badHeader;
    badHeader.badCaptureHeader = true;
    SimStreamFaults stalled;
    stalled.silenceAfterBytes = 3000;
    const FaultCase cases[] = {
        {"bad capture header", badHeader, 1e3},
        {"stalled capture", stalled, 1e3},
        {"stalled stream", stalled, 10.0},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(100.0123e6, 5e3, c.rbw, false);
        m_analyzer->Stream().SetFaults(c.faults);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        ExpectStickyUsbErrorWithoutTrace();
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
        m_analyzer->Stream().SetFaults(SimStreamFaults{});
    }
}

TEST_P(SlowSweepTest, AbortWhileAGetterWaitsReturnsIt)
{
    Configure(100.0123e6, 100e3, 1e3, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const int result = GetterResultWhenAborted();
    EXPECT_TRUE(result == vzStatusNotConfigured || result == vzStatusNoError) << result;
}

// IF responses that rise across the IF on both paths, about 2 dB from 40 kHz on one side of the
// centre to 40 kHz on the other: a bin corrected at the mirrored offset reads visibly wrong.
class SlowSweepAsymmetricIfTest : public SlowSweepTest {
protected:
    calfix::SmallImage SmallModelImage() const override
    {
        calfix::SmallImage image;
        for (int j = 0; j < 52; ++j) {
            image.IfFirst(j, static_cast<uint8_t>(40 + 4 * j));
            image.IfSecond(j, static_cast<uint8_t>(40 + 4 * j));
        }
        return image;
    }
    calfix::K9Table LargeModelTable() const override
    {
        calfix::K9Table table;
        for (int row = 0; row < 12; ++row) {
            for (int j = 0; j < 52; ++j) {
                const float ratio = 0.4f + 0.04f * static_cast<float>(j);
                table.IfResponse(row, j, ratio, ratio);
            }
        }
        return table;
    }
};

// Tones about 40 kHz (57 kHz on the inverted band) either side of the centre.
const SlowCase kAsymmetricCases[] = {
    {"upright", 100.0123e6, 100e3, 1e3, 170, false},
    {"upright, other side", 100.0123e6, 100e3, 1e3, -170, false},
    {"alternate clock", 70.05e6, 100e3, 1e3, 175, false},
    {"alternate clock, other side", 70.05e6, 100e3, 1e3, -175, false},
    {"inverted band", 5.0123e9, 150e3, 2e3, 120, true},
    {"inverted band, other side", 5.0123e9, 150e3, 2e3, -120, true},
};

// The tone reads its level with the correction at its own signed baseband offset, on the upright
// path and on both conjugating ones (the alternate clock's first IF, the inverted bands); with
// image reject also through the image side's acquisition, which sees the tone through another LO
// at an offset of its own.
TEST_P(SlowSweepAsymmetricIfTest, EachBinIsCorrectedAtItsSignedBasebandOffset)
{
    for (const bool imageReject : {false, true}) {
        for (const SlowCase& c : kAsymmetricCases) {
            if (c.largeModelOnly && !LargeModel()) continue;
            SCOPED_TRACE(std::string(c.name) + (imageReject ? ", image side" : ""));
            (void)ExpectToneAtItsBin(c, imageReject);
            if (imageReject) {
                const SimSynthState imageSide = m_analyzer->Stream().LastCaptureState();
                const SimSynthState first = m_analyzer->Synth().State();
                EXPECT_NE(imageSide.LoHz(), first.LoHz());
            }
            EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceTypes, SlowSweepAsymmetricIfTest, ::testing::Values(1, 2, 3, 4), sweeptest::TypeName);

struct StopCase {
    const char* name;
    double rbw;
    bool imageReject;
    uint64_t stopAtMs;  // virtual time into the first capture at which the measurement is stopped
};

// A stop while the engine captures: a long capture ends within the block in progress (4096
// samples, 8.4 ms) and its stream stops, and no image-side acquisition follows; the waiting
// getter returns at once. The virtual clock is held at the stop time until the getter is back.
TEST_P(SlowSweepTest, AStopDuringACaptureEndsItWithinABlock)
{
    const StopCase cases[] = {
        {"long capture", 10.0, false, 200},               // 266240 samples, 548 ms
        {"long capture, image reject", 10.0, true, 200},
        {"block capture, image reject", 100.0, true, 20},  // 16896 samples, 35 ms
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(100.0123e6, 5e3, c.rbw, c.imageReject);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        (void)FullSweep();  // set up; the engine now waits for the next request
        m_analyzer->ClearFrames();
        const uint64_t stopMs = VirtualClock::NowMs() + c.stopAtMs;
        EXPECT_EQ(sweeptest::GetterResultWhenAbortedAtLimit(m_handle, Info().length, stopMs), vzStatusNotConfigured);

        EXPECT_EQ(m_analyzer->FramesOf('S').size() + m_analyzer->FramesOf('T').size(), 1u);
        if (!m_analyzer->FramesOf('T').empty()) {
            const std::vector<SimFrame> stops = m_analyzer->FramesOf('3');
            ASSERT_FALSE(stops.empty());
            EXPECT_LE(stops.front().timeMs, stopMs + 10);
        }
        EXPECT_FALSE(m_analyzer->Stream().Running());
    }
}

// A stop during the engine's set-up (tone tables, corrections and the gain choice: seconds at the
// narrowest RBW) ends it where it is: the engine programs no path or gains and makes no capture.
// The bus is held from the start, so that the engine's thread cannot pass its first exchange with
// the instrument (the preamplifier switch on type 2, before the tone tables; the temperature
// reading on the larger model, before the corrections) until the stop is made; the getter's
// return shows that it is.
TEST_P(SlowSweepTest, AStopDuringTheSetUpEndsItThere)
{
    if (GetParam() == 1) GTEST_SKIP() << "type 1 exchanges nothing with the instrument before its set-up is done";
    for (const bool automatic : {false, true}) {
        for (const bool imageReject : {false, true}) {
            SCOPED_TRACE(std::string(automatic ? "automatic" : "manual") + (imageReject ? ", image reject" : ""));
            Configure(100.0123e6, 100e3, 1e3, imageReject);
            if (automatic) {
                ASSERT_EQ(vzConfigGainAtten(m_handle, -1, -1, false), vzStatusNoError);
            }
            m_analyzer->ClearFrames();
            // Held on a thread of its own: this thread takes the handle's lock in the calls below,
            // and the stopping thread takes the bus after it.
            std::promise<void> release;
            std::promise<void> held;
            std::thread busHolder([&] {
                const std::lock_guard<std::recursive_mutex> holdBus(Bus().Mutex());
                held.set_value();
                release.get_future().wait();
            });
            held.get_future().wait();
            const int started = vzInitiate(m_handle, vzModeSweep);
            const int result = sweeptest::AbortedGetterResult(
                m_handle, Info().length, [](const std::atomic<int>&) {}, [&] { release.set_value(); });
            busHolder.join();
            ASSERT_EQ(started, vzStatusNoError);
            EXPECT_EQ(result, vzStatusNotConfigured);
            for (const char letter : {'F', 'I', 'S', 'T'}) {
                EXPECT_TRUE(m_analyzer->FramesOf(letter).empty()) << letter;
            }
            if (GetParam() == 2) {
                EXPECT_TRUE(m_analyzer->FramesOf('K').empty());
            }
        }
    }
}

// How the stream's stop goes missing: its writes fail with the bytes lost, or the instrument is
// unplugged during the stop and plugged in again afterwards (it streams on, as it never saw '3').
enum class StopLoss { kWritesLost, kUnplugged };

struct LostStopCase {
    const char* name;
    int (*stream)(int handle);
    StopLoss loss;
    double rbw;  // 1 kHz: block captures; 10 Hz: long captures of the continuous stream
};

// A measurement whose stream stop never reached the instrument leaves it streaming: the slow
// sweeps that follow must not read that stream where their captures belong. At most the first
// start may fail; every sweep after it measures the scene at its level.
TEST_P(SlowSweepTest, SweepsAfterALostStreamStopMeasureAgain)
{
    const LostStopCase cases[] = {
        {"IQ, stop lost", streammodes::IQReadStatus, StopLoss::kWritesLost, 1e3},
        {"audio, stop lost", streammodes::AudioStatus, StopLoss::kWritesLost, 1e3},
        {"real time, stop lost", streammodes::RealTimeStatus, StopLoss::kWritesLost, 1e3},
        {"IQ, unplugged during the stop", streammodes::IQReadStatus, StopLoss::kUnplugged, 1e3},
        {"real time, unplugged during the stop", streammodes::RealTimeStatus, StopLoss::kUnplugged, 1e3},
        {"IQ, stop lost, long captures", streammodes::IQReadStatus, StopLoss::kWritesLost, 10.0},
    };
    for (const LostStopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.stream(m_handle), vzStatusNoError);
        if (c.loss == StopLoss::kWritesLost) {
            m_analyzer->FailWrites(SimAnalyzer::kCommandInterface, '3', -1, false);
            EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
            m_analyzer->FailWrites(SimAnalyzer::kCommandInterface, '3', 0, false);
        } else {
            m_analyzer->Unplug();
            EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
            m_analyzer->Replug();
        }
        ASSERT_TRUE(m_analyzer->Stream().Running());
        VirtualClock::AdvanceMs(2000);  // the host takes its time before the next measurement

        const double span = c.rbw < 100.0 ? 5e3 : 100e3;
        int failedStarts = 0;
        for (int start = 0; start < 2; ++start) {
            Configure(100e6, span, c.rbw, false);
            ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
            const SweepInfoValues info = Info();
            const int toneIndex = info.length / 2 + 7;
            const double tone = info.FrequencyOf(toneIndex);
            SetTones({tone}, kToneDbm);
            int status = vzStatusNoError;
            const Trace trace = FullSweep(&status);
            if (status != vzStatusNoError) {
                EXPECT_EQ(start, 0) << "failed again on start " << start;
                ++failedStarts;
            } else {
                EXPECT_EQ(PeakIndex(trace.max, 0, info.length), toneIndex);
                EXPECT_NEAR(trace.max[toneIndex], ExpectedDbm(tone), kLevelToleranceDb);
                (void)FullSweep();  // and so does the next capture
            }
            EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
        }
        EXPECT_LE(failedStarts, 1);
        EXPECT_FALSE(m_analyzer->Stream().Running());
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceTypes, SlowSweepTest, ::testing::Values(1, 2, 3, 4), sweeptest::TypeName);

}  // namespace
