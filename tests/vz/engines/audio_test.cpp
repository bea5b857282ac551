// End-to-end tests of audio mode: the simulated analyzer renders plain and modulated tones through
// its LO model on the continuous stream; the library tunes, demodulates and hands out audio blocks
// through vzGetAudio.
//
// Pacing: the virtual clock is held once the measurement has started, and the tests let the
// stream run exactly until the engine has read the blocks of the cycles they want. The engine
// then never runs ahead of the reader unless a test lets it, and no read can time out meanwhile.
//
// Levels: demodulated audio is relative (AM: the modulation depth; FM: the phase step times
// 160000 / IFBW, de-emphasised; sidebands and CW: about 1), so tones are rendered at a level well
// above the noise floor and below clipping, with the chain at gain index 0 and no attenuation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "cal_test_support.h"
#include "calibration/device_corr.h"
#include "sim_sample_streams.h"
#include "sim_scene.h"
#include "tone_fit.h"
#include "virtual_clock.h"

namespace {

constexpr double kSampleRate = 486111.1111111111;
constexpr double kAudioRate = kSampleRate / 16;
constexpr int kAudioBlock = 4096;
constexpr int kBlocksPerCycle = 16;
constexpr int64_t kStreamBlockBytes = 16384;
constexpr double kToneDbm = -13.0;  // about -16 dBFS at gain index 0
constexpr uint32_t kRealWaitMs = 20000;
constexpr double kLevelToleranceDb = 0.3;
constexpr double kRejectedBelowDb = -30.0;
// Cycles read before the one analysed: the AM carrier mean settles with a time constant of about
// one cycle from its start value.
constexpr int kSettlingCycles = 5;
constexpr double kPi = std::numbers::pi;
// Clock steps of the held clock: less than one stream block (8.4 ms) while the stream runs;
// command pauses before it.
constexpr uint64_t kStreamStepMs = 8;
constexpr uint64_t kSetUpStepMs = 5;

struct AudioSettings {
    int type = vzAudioTypeAM;
    double centerHz = 100e6;
    double ifBandwidth = 20000.0;
    double lowPassHz = 8000.0;
    double highPassHz = 100.0;
    double deemphasisUs = 75.0;
};

ToneFit FitTone(const float* x, int n, double hz) { return ::FitTone(x, n, hz, kAudioRate); }

double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Audio amplitude of an FM tone of deviation dev at rate fm: the phase step's amplitude times
// 160000 / IFBW, through the first-order de-emphasis (bilinear, cut-off pre-warped) at
// 0.3275 / tau of the input rate.
double ExpectedFmAmplitude(double deviationHz, double rateHz, double ifBandwidth, double deemphasisUs)
{
    const double step = 2.0 * kPi * deviationHz / kSampleRate;
    const double gain = static_cast<float>(160000.0 / ifBandwidth);
    const double cutoff = 0.3275 / deemphasisUs;
    const double ratio = std::tan(kPi * rateHz / kSampleRate) / std::tan(kPi * cutoff);
    return step * gain / std::sqrt(1.0 + ratio * ratio);
}

class AudioTest : public CalibrationTest {
protected:
    void TearDown() override
    {
        VirtualClock::Thaw();
        CalibrationTest::TearDown();
    }

    void OpenAnalyzer(int deviceType) { m_analyzer = OpenNeutralAnalyzer(deviceType, 12345678, &m_handle); }

    void SetTones(const std::vector<SimTone>& tones)
    {
        SimScene scene;
        for (const SimTone& tone : tones) scene.AddTone(tone);
        m_analyzer->Stream().SetScene(scene);
    }

    // Configures, starts audio mode with the front end at attenuator 0 and gain index 0 (what the
    // engine programs is what the previous engine of the slot left), and holds the clock.
    void Start(const AudioSettings& settings, int attenIndex = 0, int gainIndex = 0)
    {
        ASSERT_EQ(vzConfigAudio(m_handle, settings.type, settings.centerHz, settings.ifBandwidth, settings.lowPassHz,
                                settings.highPassHz, settings.deemphasisUs),
                  vzStatusNoError);
        // The working settings belong to the running engine until it is stopped.
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
        DeviceSettings& working = g_deviceTable[m_handle].Settings();
        working.m_attenIndex = attenIndex;
        working.m_gainIndex = gainIndex;
        m_cyclesReleased = 0;
        // The clock is held before the engine's thread starts, so it cannot stream ahead; the
        // start's own command pauses are let through while it runs.
        VirtualClock::Freeze();
        std::atomic<bool> started{false};
        int status = vzStatusUnexpectedError;
        std::thread starter([&] {
            status = vzInitiate(m_handle, vzModeAudio);
            started = true;
        });
        while (!started.load()) {
            // The engine's thread may already run: once it has started the stream, only this
            // test's steps may move the clock.
            if (!Streaming() && VirtualClock::WaitForSleeper(1)) VirtualClock::AdvanceMs(1);
        }
        starter.join();
        ASSERT_EQ(status, vzStatusNoError);
    }

    bool Streaming() const { return m_analyzer->Stream().Current() == SimSampleStreams::Kind::Continuous; }

    // Stream blocks (4096 samples) the engine has taken from the data interface since the
    // stream started; 0 before.
    int64_t StreamBlocksRead() const
    {
        const std::lock_guard<std::recursive_mutex> lock(Bus().Mutex());
        if (!Streaming()) return 0;
        const auto produced = static_cast<int64_t>(m_analyzer->Stream().ProducedSamples());
        const auto queued = static_cast<int64_t>(m_analyzer->QueuedToHost(SimAnalyzer::kDataInterface));
        // Taken: the header and 16384 bytes per block, of 4 bytes per sample produced.
        return std::max<int64_t>(0, 4 * produced - queued) / kStreamBlockBytes;
    }

    // Moves the held clock until the engine has read `blocks` stream blocks and waits for more.
    // While the stream runs each step produces less than one block (8 ms), so the engine, which
    // reads whatever whole blocks are queued whenever it wakes, never reads beyond.
    void RunStreamUntil(int64_t blocks)
    {
        for (;;) {
            ASSERT_TRUE(VirtualClock::WaitForSleeper(kRealWaitMs)) << "the engine does not wait for data";
            const int64_t read = StreamBlocksRead();
            ASSERT_LE(read, blocks);
            if (read == blocks) return;
            VirtualClock::AdvanceMs(Streaming() ? kStreamStepMs : kSetUpStepMs);
        }
    }

    // Releases the next `cycles` cycles one at a time and reads each block as it is appended.
    std::vector<float> ReadCycles(int cycles)
    {
        std::vector<float> audio(static_cast<size_t>(cycles) * kAudioBlock);
        for (int c = 0; c < cycles; ++c) {
            ++m_cyclesReleased;
            RunStreamUntil(static_cast<int64_t>(m_cyclesReleased) * kBlocksPerCycle);
            EXPECT_EQ(vzGetAudio(m_handle, audio.data() + static_cast<size_t>(c) * kAudioBlock), vzStatusNoError);
        }
        return audio;
    }

    // Fit of the last of `cycles` cycles read.
    ToneFit MeasureLastCycle(double hz, int cycles = kSettlingCycles + 1)
    {
        const std::vector<float> audio = ReadCycles(cycles);
        for (float v : audio) EXPECT_TRUE(std::isfinite(v));
        return FitTone(audio.data() + audio.size() - kAudioBlock, kAudioBlock, hz);
    }

    DeviceCorr& Model() { return *g_deviceTable[m_handle].Calibration().m_corrections; }

    // A vzGetAudio call on a thread of its own; `result` stays 1 until it returns.
    struct PendingRead {
        std::vector<float> audio = std::vector<float>(kAudioBlock);
        std::atomic<int> result{1};
        std::thread thread;
    };

    // Starts the read (its samples NaN until written).
    void LaunchRead(PendingRead& read)
    {
        std::fill(read.audio.begin(), read.audio.end(), std::nanf(""));
        read.thread = std::thread([this, &read] { read.result = vzGetAudio(m_handle, read.audio.data()); });
    }

    // Starts the read and checks that it waits.
    void BeginRead(PendingRead& read)
    {
        LaunchRead(read);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(read.result.load(), 1) << "the read must wait";
    }

    // Moves the held clock in stream steps until the read has returned.
    static void RunStreamUntilReturned(PendingRead& read)
    {
        while (read.result.load() == 1) {
            ASSERT_TRUE(VirtualClock::WaitForSleeper(kRealWaitMs)) << "the engine does not wait for data";
            VirtualClock::AdvanceMs(kStreamStepMs);
        }
    }

    // The read returned the USB error and wrote all its samples.
    static void ExpectUsbErrorWithSamples(PendingRead& read)
    {
        read.thread.join();
        EXPECT_EQ(read.result.load(), vzStatusUsbError);
        EXPECT_EQ(std::count_if(read.audio.begin(), read.audio.end(), [](float v) { return !std::isfinite(v); }), 0);
    }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
    int m_cyclesReleased = 0;
};

// ---- The five demodulations on both models and on every kind of band ----

struct Placement {
    const char* name;
    int deviceType;
    double centerHz;
    int band;
};

// Bands 2 and 3 of the larger model pass the fixed first LO below the input: inverted spectrum.
constexpr Placement kPlacements[] = {
    {"K7LowBand", 1, 100e6, 0},
    {"K7", 2, 1.2e9, 1},
    {"K9Band1", 3, 2.0e9, 1},
    {"K9Band2Inverted", 3, 5.0e9, 2},
    {"K9Band3Inverted", 4, 7.0e9, 3},
    {"K9Band4", 4, 9.0e9, 4},
};

struct DemodCase {
    const char* name;
    int type;
    SimTone tone;       // rfHz relative to the audio centre
    double audioHz;     // what is listened for
    double amplitude;   // expected amplitude; 0: rejected (below kRejectedBelowDb)
};

constexpr double kFmDeviationHz = 5000.0;
constexpr double kFmRateHz = 1000.0;

const DemodCase kDemodCases[] = {
    {"AmDepth", vzAudioTypeAM, {0.0, kToneDbm, 0.5, 1000.0, 0.0, 0.0}, 1000.0, 0.5},
    {"FmDeviation", vzAudioTypeFM, {0.0, kToneDbm, 0.0, 0.0, kFmDeviationHz, kFmRateHz}, kFmRateHz, -1.0},
    {"UsbHearsUpper", vzAudioTypeUSB, {3000.0, kToneDbm}, 3000.0, 1.0},
    {"UsbRejectsLower", vzAudioTypeUSB, {-3000.0, kToneDbm}, 3000.0, 0.0},
    {"LsbHearsLower", vzAudioTypeLSB, {-3000.0, kToneDbm}, 3000.0, 1.0},
    {"LsbRejectsUpper", vzAudioTypeLSB, {3000.0, kToneDbm}, 3000.0, 0.0},
    {"CwBeat", vzAudioTypeCW, {0.0, kToneDbm}, 1040.0, 1.0},
};

class AudioDemodulationTest : public AudioTest,
                              public ::testing::WithParamInterface<std::tuple<Placement, DemodCase>> {};

TEST_P(AudioDemodulationTest, ToneComesOutAtItsFrequencyAndLevel)
{
    const auto& [placement, demod] = GetParam();
    OpenAnalyzer(placement.deviceType);
    ASSERT_EQ(Model().BandIndex(placement.centerHz), placement.band);
    AudioSettings settings;
    settings.type = demod.type;
    settings.centerHz = placement.centerHz;
    SimTone tone = demod.tone;
    tone.rfHz += placement.centerHz;
    SetTones({tone});
    Start(settings);

    const ToneFit fit = MeasureLastCycle(demod.audioHz);
    const double expected = demod.type == vzAudioTypeFM
                                ? ExpectedFmAmplitude(kFmDeviationHz, kFmRateHz, settings.ifBandwidth,
                                                      settings.deemphasisUs)
                                : demod.amplitude;
    if (expected > 0.0) {
        EXPECT_NEAR(Db(fit.amplitude / expected), 0.0, kLevelToleranceDb);
        // Little besides the tone: its frequency is right and it is clean.
        EXPECT_LT(Db(fit.residualRms / (fit.amplitude / std::sqrt(2.0))), -30.0);
    } else {
        EXPECT_LT(Db(fit.amplitude), kRejectedBelowDb);
    }
}

std::string DemodName(const ::testing::TestParamInfo<std::tuple<Placement, DemodCase>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Bands, AudioDemodulationTest,
                         ::testing::Combine(::testing::ValuesIn(kPlacements), ::testing::ValuesIn(kDemodCases)),
                         DemodName);

// The FM audio of one modulation has the same phase whichever band carries it: inverted bands
// keep the polarity.
TEST_F(AudioTest, FmPolarityIsTheSameOnInvertedBands)
{
    OpenAnalyzer(3);
    std::vector<double> phases;
    for (double center : {2.0e9, 5.0e9, 7.0e9}) {
        AudioSettings settings;
        settings.type = vzAudioTypeFM;
        settings.centerHz = center;
        SetTones({SimTone{center, kToneDbm, 0.0, 0.0, kFmDeviationHz, kFmRateHz}});
        Start(settings);
        phases.push_back(MeasureLastCycle(kFmRateHz).phase);
        VirtualClock::Thaw();
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
    for (size_t i = 1; i < phases.size(); ++i) {
        EXPECT_NEAR(std::remainder(phases[i] - phases[0], 2.0 * kPi), 0.0, 0.1) << i;
    }
}

// ---- Filters ----

struct FilterCase {
    const char* name;
    double amRateHz;
    double ifBandwidth;
    double lowPassHz;
    double highPassHz;
    bool passes;
};

const FilterCase kFilterCases[] = {
    {"LowPassPassesBelowItsCutoff", 4000.0, 20000.0, 8000.0, 100.0, true},
    {"LowPassStopsAboveItsCutoff", 4000.0, 20000.0, 1000.0, 100.0, false},
    {"HighPassPassesAboveItsCutoff", 400.0, 20000.0, 8000.0, 100.0, true},
    {"HighPassStopsBelowItsCutoff", 400.0, 20000.0, 8000.0, 4000.0, false},
    {"IfFilterStopsSidebandsOutsideItsBandwidth", 3000.0, 2000.0, 8000.0, 100.0, false},
    {"NarrowIfFilterPassesSidebandsInside", 250.0, 1999.0, 8000.0, 50.0, true},
};

class AudioFilterTest : public AudioTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(AudioFilterTest, CutoffActsWhereSet)
{
    const FilterCase& filter = GetParam();
    constexpr double kDepth = 0.5;
    OpenAnalyzer(1);
    AudioSettings settings;
    settings.ifBandwidth = filter.ifBandwidth;
    settings.lowPassHz = filter.lowPassHz;
    settings.highPassHz = filter.highPassHz;
    SetTones({SimTone{settings.centerHz, kToneDbm, kDepth, filter.amRateHz}});
    Start(settings);
    const ToneFit fit = MeasureLastCycle(filter.amRateHz);
    if (filter.passes) {
        EXPECT_NEAR(Db(fit.amplitude / kDepth), 0.0, kLevelToleranceDb);
    } else {
        EXPECT_LT(Db(fit.amplitude / kDepth), kRejectedBelowDb);
    }
}

INSTANTIATE_TEST_SUITE_P(Cutoffs, AudioFilterTest, ::testing::ValuesIn(kFilterCases),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Cut-offs the filters cannot be designed for (beyond half their rates) still give finite audio.
TEST_F(AudioTest, CutoffsBeyondHalfTheRatesGiveFiniteAudio)
{
    OpenAnalyzer(1);
    AudioSettings settings;
    settings.type = vzAudioTypeFM;
    settings.ifBandwidth = 1e-3;
    settings.lowPassHz = 300e3;
    settings.highPassHz = 20e3;
    settings.deemphasisUs = 0.5;
    SetTones({SimTone{settings.centerHz, kToneDbm, 0.0, 0.0, kFmDeviationHz, kFmRateHz}});
    Start(settings);
    const std::vector<float> audio = ReadCycles(2);
    EXPECT_EQ(std::count_if(audio.begin(), audio.end(), [](float v) { return !std::isfinite(v); }), 0);
}

// IF bandwidths narrower than twice the CW offset: the carrier, 1040 Hz below the tuned centre,
// still comes through at its level.
TEST_F(AudioTest, CwCarrierComesThroughNarrowIfFilters)
{
    OpenAnalyzer(1);
    for (double ifBandwidth : {800.0, 2000.0}) {
        SCOPED_TRACE(ifBandwidth);
        AudioSettings settings;
        settings.type = vzAudioTypeCW;
        settings.ifBandwidth = ifBandwidth;
        SetTones({SimTone{settings.centerHz, kToneDbm}});
        Start(settings);
        EXPECT_NEAR(Db(MeasureLastCycle(1040.0).amplitude), 0.0, kLevelToleranceDb);
        VirtualClock::Thaw();
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

// ---- Tuning and front end ----

TEST_F(AudioTest, CwTunesAboveTheCarrierAndKeepsTheOffsetInTheWorkingSettings)
{
    OpenAnalyzer(3);
    AudioSettings settings;
    settings.type = vzAudioTypeCW;
    settings.centerHz = 5.0e9;
    Start(settings);
    RunStreamUntil(1);
    EXPECT_DOUBLE_EQ(g_deviceTable[m_handle].Settings().m_audioCenterFreq, 5.0e9 + 1040.0);
    // The LO lands the CW-offset frequency within the planner's 10 kHz of baseband 0.
    EXPECT_NEAR(m_analyzer->Synth().State().TunedRfHz(), 5.0e9 + 1040.0, 10e3);
}

// The instrument's frequencies run off by the timebase factor: the engine tunes to the centre
// divided by it. Undivided, the tone would lie 7 kHz below the tuned centre, outside the upper
// sideband.
TEST_F(AudioTest, TunesToTheCentreDividedByTheTimebaseFactor)
{
    constexpr double kFactor = 1.00001;
    constexpr double kCenterHz = 1.0e9;
    OpenAnalyzer(2);
    Model().m_timebaseCorrection = kFactor;
    AudioSettings settings;
    settings.type = vzAudioTypeUSB;
    settings.centerHz = kCenterHz;
    SetTones({SimTone{kCenterHz / kFactor + 3000.0, kToneDbm}});
    Start(settings);
    EXPECT_NEAR(Db(MeasureLastCycle(3000.0).amplitude), 0.0, kLevelToleranceDb);
}

TEST_F(AudioTest, ProgramsTheFrontEndThePreviousEngineLeftAndStreams)
{
    OpenAnalyzer(3);
    AudioSettings settings;
    settings.centerHz = 5.0e9;
    m_analyzer->ClearFrames();
    Start(settings, 1, 2);
    RunStreamUntil(1);
    const SimSynthState state = m_analyzer->Synth().State();
    EXPECT_EQ(state.GainIndex(), 2);
    EXPECT_EQ(state.attenCode, 1);
    EXPECT_EQ(state.Path(), 0);
    EXPECT_EQ(state.BandCode(), 2);
    EXPECT_EQ(state.frontEndMode, 0);
    EXPECT_EQ(state.protocolErrors, 0);
    EXPECT_EQ(m_analyzer->Stream().Current(), SimSampleStreams::Kind::Continuous);
    // No temperature reading: the audio engine applies no corrections.
    EXPECT_TRUE(m_analyzer->FramesOf('K').empty());

    VirtualClock::Thaw();
    ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    EXPECT_FALSE(m_analyzer->Stream().Running());
}

// ---- The ring, the getters and the mode rules ----

// With 48 blocks unread they are dropped; the next call waits for the block written next and
// returns it. Blocks are told apart by the tone each cycle was given.
TEST_F(AudioTest, ReaderThatFallsBehindLosesTheUnreadBlocksAndGetsTheNextOne)
{
    constexpr double kEarlyHz = 1000.0;
    constexpr double kMarkedHz = 2500.0;
    OpenAnalyzer(1);
    AudioSettings settings;
    settings.type = vzAudioTypeUSB;
    const auto toneAt = [&](double hz) { SetTones({SimTone{settings.centerHz + hz, kToneDbm}}); };
    toneAt(kEarlyHz);
    Start(settings);
    RunStreamUntil(48 * kBlocksPerCycle);

    // 48 unread blocks have just been dropped: nothing to take.
    PendingRead read;
    BeginRead(read);
    toneAt(kMarkedHz);
    RunStreamUntil(49 * kBlocksPerCycle);
    read.thread.join();
    EXPECT_EQ(read.result.load(), vzStatusNoError);
    std::vector<float>& audio = read.audio;
    // The block's second half lies wholly in the marked cycle's samples.
    const float* half = audio.data() + kAudioBlock / 2;
    EXPECT_GT(FitTone(half, kAudioBlock / 2, kMarkedHz).amplitude, 0.5);
    EXPECT_LT(FitTone(half, kAudioBlock / 2, kEarlyHz).amplitude, 0.05);

    // Then blocks follow one by one again.
    toneAt(kEarlyHz);
    RunStreamUntil(50 * kBlocksPerCycle);
    ASSERT_EQ(vzGetAudio(m_handle, audio.data()), vzStatusNoError);
    EXPECT_GT(FitTone(half, kAudioBlock / 2, kEarlyHz).amplitude, 0.5);
    EXPECT_LT(FitTone(half, kAudioBlock / 2, kMarkedHz).amplitude, 0.05);
}

TEST_F(AudioTest, AbortReleasesAWaitingReadAtOnce)
{
    OpenAnalyzer(1);
    Start(AudioSettings{});
    (void)ReadCycles(1);
    PendingRead read;
    BeginRead(read);
    // The engine's thread sleeps on the held clock: the abort cannot finish before the release,
    // but the getter must be back already.
    std::thread aborter([&] { EXPECT_EQ(vzAbort(m_handle), vzStatusNoError); });
    read.thread.join();
    EXPECT_EQ(read.result.load(), vzStatusNotConfigured);
    VirtualClock::Thaw();
    aborter.join();
    EXPECT_EQ(vzGetAudio(m_handle, read.audio.data()), vzStatusNotConfigured);
}

// Unplugged, every read fails at once: the cycles go on at the stream's pace with stale samples,
// and each call gets its block, reported with the USB error.
TEST_F(AudioTest, UnplugGivesEachReadItsBlockWithTheUsbError)
{
    OpenAnalyzer(1);
    Start(AudioSettings{});
    (void)ReadCycles(1);
    PendingRead read;
    BeginRead(read);
    m_analyzer->Unplug();
    RunStreamUntilReturned(read);
    ExpectUsbErrorWithSamples(read);

    VirtualClock::Thaw();
    for (int i = 0; i < 3; ++i) {
        PendingRead next;
        LaunchRead(next);
        ExpectUsbErrorWithSamples(next);
    }
    EXPECT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
}

// One stream read times out in a transient stall: from then on a call that finds no block still
// waits for the next cycle and delivers it, with the USB error; none returns empty-handed.
TEST_F(AudioTest, AfterAFailedReadEachCallWaitsForItsBlockAndReportsTheUsbError)
{
    constexpr double kStallFromMs = 200.0;  // within the second cycle
    constexpr double kStallForMs = 400.0;   // longer than a stream block's time-out (275 ms)
    OpenAnalyzer(1);
    SimStreamFaults faults;
    faults.stallFromMs = kStallFromMs;
    faults.stallForMs = kStallForMs;
    m_analyzer->Stream().SetFaults(faults);
    Start(AudioSettings{});
    (void)ReadCycles(1);
    // Past the read that timed out in the stall, while the second cycle waits for the stream.
    const uint64_t failedByMs = m_analyzer->FramesOf('T').back().timeMs + 550;
    while (VirtualClock::NowMs() < failedByMs) {
        ASSERT_TRUE(VirtualClock::WaitForSleeper(kRealWaitMs));
        VirtualClock::AdvanceMs(kStreamStepMs);
    }

    PendingRead first;
    BeginRead(first);
    RunStreamUntilReturned(first);
    ExpectUsbErrorWithSamples(first);
    for (int i = 0; i < 2; ++i) {
        PendingRead next;
        LaunchRead(next);
        RunStreamUntilReturned(next);
        ExpectUsbErrorWithSamples(next);
    }
}

// The stream's header does not come within the read's time-out (nor do the samples of that first
// second); then the samples do, whole. The start has failed all the same: every call gets its
// block with the USB error.
TEST_F(AudioTest, FailedStreamStartIsReportedByEveryCall)
{
    OpenAnalyzer(1);
    m_analyzer->Stream().SetFaults(SimStreamFaults::HeaderlessLateStream());
    SetTones({{100e6 + 1000.0, kToneDbm}});
    Start(AudioSettings{});
    for (int i = 0; i < 3; ++i) {
        PendingRead read;
        LaunchRead(read);
        RunStreamUntilReturned(read);
        ExpectUsbErrorWithSamples(read);
    }
}

TEST_F(AudioTest, ModeRulesOfTheGettersInAudioMode)
{
    OpenAnalyzer(1);
    std::vector<float> audio(kAudioBlock, 7.0f);
    EXPECT_EQ(vzGetAudio(m_handle, nullptr), vzStatusNullParameter);
    EXPECT_EQ(vzGetAudio(9, audio.data()), vzStatusInvalidDevice);
    EXPECT_EQ(vzGetAudio(m_handle, audio.data()), vzStatusNotConfigured);  // idle

    ASSERT_EQ(vzConfigCenterSpan(m_handle, 150e6, 100e6), vzStatusNoError);
    ASSERT_EQ(vzConfigSweepCoupling(m_handle, 10e3, 10e3, false), vzStatusNoError);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    EXPECT_EQ(vzGetAudio(m_handle, audio.data()), vzStatusNotConfigured);

    // Millivolts: the empty partial sweeps of audio mode must leave the arrays as they are.
    ASSERT_EQ(vzConfigAcquisition(m_handle, vzDetectorMinMax, vzScaleLinear), vzStatusNoError);
    Start(AudioSettings{});
    int length = 0;
    double start = 0.0;
    double bin = 0.0;
    ASSERT_EQ(vzQuerySweepInfo(m_handle, &length, &start, &bin), vzStatusNoError);
    EXPECT_EQ(length, 512);
    EXPECT_EQ(bin, 390.625);
    std::vector<float> min(512, 7.0f);
    std::vector<float> max(512, 7.0f);
    int first = -5;
    int last = -5;
    EXPECT_EQ(vzGetPartialSweep_32f(m_handle, min.data(), max.data(), &first, &last), vzStatusNoError);
    std::vector<double> min64(512, 7.0);
    std::vector<double> max64(512, 7.0);
    EXPECT_EQ(vzGetPartialSweep_64f(m_handle, min64.data(), max64.data(), &first, &last), vzStatusNoError);
    EXPECT_EQ(first, -5);
    EXPECT_EQ(last, -5);
    EXPECT_EQ(std::count(min.begin(), min.end(), 7.0f) + std::count(max.begin(), max.end(), 7.0f), 1024);
    EXPECT_EQ(std::count(min64.begin(), min64.end(), 7.0) + std::count(max64.begin(), max64.end(), 7.0), 1024);
    EXPECT_EQ(vzGetSweep_32f(m_handle, min.data(), max.data()), vzStatusWrongMode);
    EXPECT_EQ(vzGetSweep_64f(m_handle, min64.data(), max64.data()), vzStatusWrongMode);
}

}  // namespace
