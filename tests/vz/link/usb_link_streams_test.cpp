/*
 * Drives UsbLink's sample paths against a simulated analyzer that turns a scene of tones into the
 * exact samples the link must return. These are block captures, the continuous stream, stepped LO
 * ranges, segmented sweeps, tracking-generator sync, broadband scans and the IF output. The
 * fixture opens the link on IF path 0 with the LO at 100 MHz. Tests compare what the link decodes
 * with SimSceneSamples for the same synth state, LO and first sample, so a lost, repeated or
 * shifted block shows up as a mismatch. SimStreamFaults cut, damage, drop or pad the data
 * interface, the virtual clock bounds how long a failing read may take, and several tests check
 * that stale data from an earlier stream is stopped and drained before a new start.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "sim_bus_fixture.h"
#include "sim_sample_streams.h"
#include "sim_scene.h"
#include "sim_synth_model.h"
#include "param_names.h"

namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

constexpr double kFs = SimSynthState::kNormalSampleRate;
constexpr double kIf0 = SimSynthState::kNormalIfHz[0];
constexpr int kToneBin = 37;  // of 512: whole cycles in every block of 512 samples
// 37 × kFs / 512 puts the tone exactly on bin 37 of a 512-point DFT, so PeakBin finds it without
// spreading into neighbouring bins.
constexpr double kToneBasebandHz = kToneBin * kFs / 512.0;
constexpr double kToneDbm = -20.0;
// Allowed difference, in dB, between the measured tone level and the level the scene predicts for
// the current synth state.
constexpr double kLevelToleranceDb = 0.05;

class UsbLinkStreams : public SimBusTest {
protected:
    // A link open on a fresh simulated analyzer of device type `type`, IF path 0, LO at 100 MHz.
    void OpenLink(int type = 1)
    {
        // Types 1 and 2 use models '1' and '2', types 3 and 4 share model '3', and only type 4
        // gets '1' as the third character.
        const char model = type <= 2 ? static_cast<char>('0' + type) : '3';
        m_analyzer = AddAnalyzer("12345678", model, type == 4 ? '1' : '0');
        ASSERT_EQ(OpenFirstAnalyzer(m_link), 1);
        m_link.ConfigureForDevice(type, false);
        EXPECT_TRUE(m_link.SelectPath(0, 0));
        // Tuning must succeed, so every test starts from a known 100 MHz LO.
        ASSERT_EQ(m_link.TuneLo(100e6), TuneResult::kTuned);
        m_analyzer->ClearFrames();
    }
    void TearDown() override
    {
        m_link.Close();
        SimBusTest::TearDown();
    }

    SimSampleStreams& Streams() { return m_analyzer->Stream(); }
    // Returns the synth state by value, so a test holding it sees the state at the moment it took
    // it.
    SimSynthState Instrument() const { return m_analyzer->Synth().State(); }

    // A scene holding one tone that lands on kToneBasebandHz with the LO at loHz.
    SimScene ToneScene(double loHz)
    {
        SimScene scene;
        scene.AddTone(SimTone{loHz - kIf0 + kToneBasebandHz, kToneDbm});
        // The scene is installed in the simulated streams here; callers keep the returned copy
        // only for computing expected samples.
        Streams().SetScene(scene);
        return scene;
    }

    std::vector<Bytes> FrameBytes() const
    {
        std::vector<Bytes> out;
        for (const SimFrame& frame : m_analyzer->Frames()) {
            out.push_back(frame.bytes);
        }
        return out;
    }

    uint32_t QueuedOnA()
    {
        // Bytes still waiting on the data interface; zero after a stop or failure shows the link
        // drained what the instrument had sent.
        return static_cast<uint32_t>(m_analyzer->QueuedToHost(SimAnalyzer::kDataInterface));
    }

    // Starts a block capture of 4096 samples, or the continuous stream and reads its first block:
    // the samples are the scene's from the new stream's start, and the start is the last frame.
    void ExpectAStreamOfItsOwn(bool continuous, const SimScene& scene)
    {
        // Filled with 7.0, so samples left unwritten cannot match the scene.
        std::vector<double> samples(2 * 4096, 7.0);
        if (continuous) {
            EXPECT_EQ(m_link.StartStream(), 0);
            EXPECT_THAT(Bytes(m_link.StreamHeader(), m_link.StreamHeader() + 4), ElementsAre(0xA5, 0x5A, 0xF0, 0x0F));
            EXPECT_EQ(m_link.ReadStreamBlock(samples.data()), 0);
        } else {
            // A 4096-sample capture goes out as 'S' with 4096 / 512 = 8 blocks.
            EXPECT_EQ(m_link.ReadIQ(samples.data(), 4096, 350), UsbLink::kReadIqDone);
        }
        // Matching from sample 0 fails if any leftover of an earlier stream was decoded in place
        // of the new stream's start.
        EXPECT_EQ(samples, SimSceneSamples(scene, Instrument(), Instrument().LoHz(), 0, 4096));
        const std::vector<Bytes> frames = FrameBytes();
        ASSERT_FALSE(frames.empty());
        // Any stop frames the start sends must therefore come before it.
        EXPECT_EQ(frames.back(), (continuous ? Bytes{'T'} : Bytes{'S', 8}));
    }

    UsbLink m_link;
    std::atomic<bool> m_running{true};  // the capturing engine's running flag
    std::shared_ptr<SimAnalyzer> m_analyzer;
};

// Bin of the largest DFT magnitude over the first 512 samples.
int PeakBin(const double* iq)
{
    int best = 0;
    // bestPower starts below any norm, so bin 0 wins when every bin is zero, and the strict >
    // keeps the lowest bin on ties.
    double bestPower = -1.0;
    for (int bin = 0; bin < 512; ++bin) {
        std::complex<double> sum;
        for (int i = 0; i < 512; ++i) {
            // A plain 512 × 512 DFT over interleaved I, Q pairs: each bin sums the samples times
            // e^(−2πi·bin·i/512).
            const double turn = -2.0 * std::numbers::pi * bin * i / 512.0;
            sum += std::complex<double>(iq[2 * i], iq[2 * i + 1]) * std::complex<double>(std::cos(turn), std::sin(turn));
        }
        if (std::norm(sum) > bestPower) {
            bestPower = std::norm(sum);
            best = bin;
        }
    }
    return best;
}

// The tone of the scene: exact samples, at its bin and level.
void ExpectToneBlock(const std::vector<double>& got, const SimScene& scene, const SimSynthState& state, double loHz,
                     uint64_t firstSample, int count)
{
    const std::vector<double> expected = SimSceneSamples(scene, state, loHz, firstSample, count);
    // The size is asserted first, since the comparison and the DFT read `count` samples.
    ASSERT_EQ(got.size(), expected.size());
    // Exact equality with the simulated samples; the bin and level checks then confirm the tone
    // sits where the scene puts it.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(PeakBin(got.data()), kToneBin);
    EXPECT_NEAR(SimToneLevelDb(got.data(), count, kToneBasebandHz, kFs), SimExpectedToneDb(scene, state, kToneDbm),
                kLevelToleranceDb);
}

class BlockCapture : public UsbLinkStreams, public ::testing::WithParamInterface<int> {};

TEST_P(BlockCapture, CarriesTheSceneThroughTheLo)
{
    OpenLink();
    const int count = GetParam();
    const SimScene scene = ToneScene(Instrument().LoHz());
    std::vector<double> samples(2 * static_cast<std::size_t>(count));
    ASSERT_EQ(m_link.ReadIQ(samples.data(), count, 350), UsbLink::kReadIqDone);
    // The capture sends exactly one frame, 'S' with count / 512 blocks: 1, 8 and 128 for the three
    // counts.
    EXPECT_THAT(FrameBytes(), ElementsAre(Bytes{'S', static_cast<uint8_t>(count / 512)}));
    ExpectToneBlock(samples, scene, Instrument(), Instrument().LoHz(), 0, count);
    // After a complete capture the stream has stopped and nothing is left queued.
    EXPECT_FALSE(Streams().Running());
    EXPECT_EQ(QueuedOnA(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Counts, BlockCapture, ::testing::Values(512, 4096, 65536), paramnames::Prefixed{"Samples"});

TEST_F(UsbLinkStreams, BlockCaptureFailures)
{
    OpenLink();
    struct Case {
        const char* what;
        int count;
        SimStreamFaults faults;
        int expected;
        bool sent;
    };
    SimStreamFaults badHeader;
    badHeader.badCaptureHeader = true;
    SimStreamFaults stalled;
    // Silence falls 100 bytes into the second chunk: the 4 header bytes and 4096 samples of 4
    // bytes each get through.
    stalled.silenceAfterBytes = 4 + 4096 * 4 + 100;
    SimStreamFaults noHeader;
    // Only 2 bytes arrive, fewer than the 4-byte header, and that counts as a bad header.
    noHeader.silenceAfterBytes = 2;
    // Counts of zero, above 65536 or not a multiple of 512 are refused before any 'S' is sent,
    // with the same code as a timeout.
    const Case cases[] = {
        {"bad header", 4096, badHeader, UsbLink::kReadIqBadHeader, true},
        {"missing header", 4096, noHeader, UsbLink::kReadIqBadHeader, true},
        {"second chunk stalls", 8192, stalled, UsbLink::kReadIqTimeout, true},
        {"count not a multiple of 512", 1000, {}, UsbLink::kReadIqTimeout, false},
        {"count zero", 0, {}, UsbLink::kReadIqTimeout, false},
        {"count above 65536", 65536 + 512, {}, UsbLink::kReadIqTimeout, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Streams().SetFaults(c.faults);
        m_analyzer->ClearFrames();
        std::vector<double> samples(2 * 70000, 7.0);
        const uint64_t before = VirtualClock::NowMs();
        EXPECT_EQ(m_link.ReadIQ(samples.data(), c.count, 350), c.expected);
        EXPECT_EQ(m_analyzer->FramesOf('S').size(), c.sent ? 1u : 0u);
        // Each failure ends within 2 s of virtual time and leaves the data queue empty.
        EXPECT_LT(VirtualClock::NowMs() - before, 2000u);
        EXPECT_EQ(QueuedOnA(), 0u);
        if (c.expected == UsbLink::kReadIqBadHeader || !c.sent) {
            // The first sample keeps its 7.0 fill when no samples could have been decoded.
            EXPECT_EQ(samples[0], 7.0);
        }
        // Stopping after each case keeps a stream left running by one case out of the next.
        m_link.StopStream();
    }
}

// What a link can be left with before a stream starts, and whether the start must stop it first.
struct LeftOver {
    const char* what;
    // Puts the link into the left-over state; its ASSERTs end only this function, not the test.
    void (*leave)(UsbLink& link, SimAnalyzer& analyzer);
    // True when the next start must send its stop frames before starting.
    bool stopFirst;
};

const LeftOver kLeftOvers[] = {
    {"quiet link", [](UsbLink&, SimAnalyzer&) {}, false},
    {"stream whose stop was lost",
     [](UsbLink& link, SimAnalyzer& analyzer) {
         ASSERT_EQ(link.StartStream(), 0);
         analyzer.FailWrites(SimAnalyzer::kCommandInterface, '3', -1, false);
         // StopStream runs while writes of '3' on the command interface fail, so the stream keeps
         // running, as the assert below checks.
         link.StopStream();
         analyzer.FailWrites(SimAnalyzer::kCommandInterface, '3', 0, false);
         ASSERT_TRUE(analyzer.Stream().Running());
     },
     true},
    {"capture whose header was wrong",
     [](UsbLink& link, SimAnalyzer& analyzer) {
         SimStreamFaults faults;
         faults.badCaptureHeader = true;
         analyzer.Stream().SetFaults(faults);
         std::vector<double> samples(2 * 4096);
         ASSERT_EQ(link.ReadIQ(samples.data(), 4096, 350), UsbLink::kReadIqBadHeader);
         // The faults are cleared, so the rest of the bad capture is the only left-over the next
         // start meets.
         analyzer.Stream().SetFaults(SimStreamFaults{});
     },
     true},
    {"capture that came after its time-out",
     [](UsbLink& link, SimAnalyzer&) {
         // 2 ms for each chunk of 4096 samples (8.4 ms): the second chunk is late.
         std::vector<double> samples(2 * 65536);
         ASSERT_EQ(link.ReadIQ(samples.data(), 65536, 2), UsbLink::kReadIqTimeout);
     },
     true},
    {"step range not read to its end",
     [](UsbLink& link, SimAnalyzer&) {
         ASSERT_EQ(link.SetSweepRange(500, 509), 1);
         std::vector<double> block(2 * 512);
         // Only one 512-sample block of the ten-step range is read, leaving the others pending.
         ASSERT_EQ(link.ReadSegmentBlock(block.data()), 1);
     },
     true},
};

// A stream start reads its own stream, whatever the link was left with: the stream of a lost stop,
// the rest of a failed capture, blocks nobody read. The instrument's time goes on between (the
// next measurement's set-up), so that whatever is still coming has arrived. Only then is the
// start preceded by a stop; on a quiet link it is 'S' or 'T' alone.
TEST_F(UsbLinkStreams, AStreamStartsFromAQuietLink)
{
    OpenLink();
    for (const bool continuous : {false, true}) {
        for (const LeftOver& c : kLeftOvers) {
            SCOPED_TRACE(std::string(c.what) + (continuous ? ", continuous stream" : ", block capture"));
            c.leave(m_link, *m_analyzer);
            VirtualClock::AdvanceMs(100);
            m_analyzer->ClearFrames();
            ExpectAStreamOfItsOwn(continuous, ToneScene(Instrument().LoHz()));
            // The stop that precedes the start shows as three '3' frames; a quiet link gets none.
            EXPECT_EQ(m_analyzer->FramesOf('3').size(), c.stopFirst ? 3u : 0u);
            m_link.StopStream();
        }
    }
}

// The next point of a measurement starts its capture right after one failed: the failed capture's
// rest is still on its way, so the link's queue looks empty when the start looks at it and fills
// just after (the instrument keeps sending in the time the host needs to go on). The start must
// stop and drain all the same, and read its own capture, not the rest of the failed one.
TEST_F(UsbLinkStreams, ACaptureRightAfterAFailedOneReadsItsOwnSamples)
{
    OpenLink();
    const SimScene scene = ToneScene(Instrument().LoHz());
    for (const bool continuous : {false, true}) {
        SCOPED_TRACE(continuous ? "continuous stream" : "block capture");
        std::vector<double> failed(2 * 65536);
        // 2 ms for a chunk of 4096 samples (8.4 ms): the capture fails early, its rest to come.
        ASSERT_EQ(m_link.ReadIQ(failed.data(), 65536, 2), UsbLink::kReadIqTimeout);
        // What arrived so far has been discarded while the instrument still runs, so the rest of
        // the failed capture is yet to come.
        ASSERT_EQ(QueuedOnA(), 0u);
        ASSERT_TRUE(Streams().Running());
        m_analyzer->ClearFrames();
        // The simulated analyzer holds off 20 ms of virtual time after the next queued-bytes query
        // on the data interface. The start's check therefore finds the queue empty, and the failed
        // capture's rest arrives just after.
        m_analyzer->PauseAfterNextQueuedQuery(SimAnalyzer::kDataInterface, 20);
        ExpectAStreamOfItsOwn(continuous, scene);
        EXPECT_EQ(m_analyzer->FramesOf('3').size(), 3u);
        m_link.StopStream();
    }
}

TEST_F(UsbLinkStreams, ContinuousStreamRunsUntilStopped)
{
    OpenLink();
    const SimScene scene = ToneScene(Instrument().LoHz());
    ASSERT_EQ(m_link.StartStream(), 0);
    EXPECT_THAT(Bytes(m_link.StreamHeader(), m_link.StreamHeader() + 4), ElementsAre(0xA5, 0x5A, 0xF0, 0x0F));
    std::vector<double> samples(3 * 2 * 4096);
    for (int block = 0; block < 3; ++block) {
        ASSERT_EQ(m_link.ReadStreamBlock(samples.data() + block * 2 * 4096), 0);
    }
    // Three blocks read into one buffer are compared as one run of 12288 samples from sample 0, so
    // any sample skipped or repeated between blocks fails.
    ExpectToneBlock(samples, scene, Instrument(), Instrument().LoHz(), 0, 3 * 4096);
    m_link.StopStream();
    EXPECT_FALSE(Streams().Running());
    // After the stop, nothing remains queued on the data interface.
    EXPECT_EQ(QueuedOnA(), 0u);
}

TEST_F(UsbLinkStreams, StalledStreamBlockFailsAfterItsTimeoutAndDiscards)
{
    OpenLink();
    SimStreamFaults faults;
    // Silence comes after the header, one 4096-sample block of 16384 bytes and 1000 more bytes:
    // the first read succeeds and the second stalls partway.
    faults.silenceAfterBytes = 4 + 16384 + 1000;
    Streams().SetFaults(faults);
    ASSERT_EQ(m_link.StartStream(), 0);
    std::vector<double> block(2 * 4096);
    ASSERT_EQ(m_link.ReadStreamBlock(block.data()), 0);
    const uint64_t before = VirtualClock::NowMs();
    EXPECT_EQ(m_link.ReadStreamBlock(block.data()), -1);
    EXPECT_GE(VirtualClock::NowMs() - before, 275u);
    // The stalled read gives up between 275 and 300 ms of virtual time, and the partial block does
    // not stay queued.
    EXPECT_LE(VirtualClock::NowMs() - before, 300u);
    EXPECT_EQ(QueuedOnA(), 0u);
    m_link.StopStream();
}

// A thread that loses the processor between asking for the queued bytes and reading the clock
// finds its time-out passed, while the block came meanwhile: the block is read, not lost.
TEST_F(UsbLinkStreams, ABlockThatCameWhileTheReaderWasAwayIsRead)
{
    OpenLink();
    const SimScene scene = ToneScene(Instrument().LoHz());
    ASSERT_EQ(m_link.StartStream(), 0);
    // 1000 ms is far beyond that 275–300 ms limit, yet the block that arrived during the pause is
    // returned with the right samples.
    m_analyzer->PauseAfterNextQueuedQuery(SimAnalyzer::kDataInterface, 1000);
    std::vector<double> block(2 * 4096);
    ASSERT_EQ(m_link.ReadStreamBlock(block.data()), 0);
    ExpectToneBlock(block, scene, Instrument(), Instrument().LoHz(), 0, 4096);
    m_link.StopStream();
}

TEST_F(UsbLinkStreams, CaptureStreamReadsWholeBlocksAndStops)
{
    OpenLink();
    const SimScene scene = ToneScene(Instrument().LoHz());
    std::vector<double> samples(2 * 16384);
    // 16384 samples are four blocks of 4096, and the only frames are the start 'T' and the stop
    // '3'.
    EXPECT_EQ(m_link.CaptureStream(samples.data(), 16384, m_running), 0);
    ExpectToneBlock(samples, scene, Instrument(), Instrument().LoHz(), 0, 16384);
    const std::vector<SimFrame> frames = m_analyzer->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, Bytes{'T'});
    EXPECT_EQ(frames[1].bytes, Bytes{'3'});
    EXPECT_FALSE(Streams().Running());
    EXPECT_EQ(QueuedOnA(), 0u);

    SimStreamFaults faults;
    // Silence after the header and one block's 16384 bytes fails the capture with -1, and the
    // stream is stopped anyway.
    faults.silenceAfterBytes = 4 + 16384;
    Streams().SetFaults(faults);
    EXPECT_EQ(m_link.CaptureStream(samples.data(), 16384, m_running), -1);
    EXPECT_FALSE(Streams().Running());

    // An engine that stops ends its capture before the next block, and the stream with it.
    Streams().SetFaults(SimStreamFaults{});
    m_analyzer->ClearFrames();
    m_running = false;
    // With the running flag already cleared, the call still sends 'T' and '3' but returns
    // kCaptureStopped.
    EXPECT_EQ(m_link.CaptureStream(samples.data(), 16384, m_running), UsbLink::kCaptureStopped);
    EXPECT_THAT(FrameBytes(), ElementsAre(Bytes{'T'}, Bytes{'3'}));
    EXPECT_FALSE(Streams().Running());
    EXPECT_EQ(QueuedOnA(), 0u);
}

TEST_F(UsbLinkStreams, StepRangeBlocksFollowTheLoSteps)
{
    OpenLink();
    const int first = 600;
    const int last = 604;
    SimScene scene;
    // Step numbers count in 200 kHz: the tone is placed for step 602, an LO of 120.4 MHz, so only
    // block 2 carries it on bin 37.
    scene.AddTone(SimTone{602 * 200e3 - kIf0 + kToneBasebandHz, kToneDbm});
    Streams().SetScene(scene);
    EXPECT_EQ(m_link.SetSweepRange(first, last), 1);
    const SimSynthState state = Instrument();
    for (int block = 0; block <= last - first; ++block) {
        SCOPED_TRACE(block);
        std::vector<double> samples(2 * 512);
        ASSERT_EQ(m_link.ReadSegmentBlock(samples.data()), 1);
        const double lo = (first + block) * 200e3;
        // The sample count runs on across blocks, block b starting at sample 512 × b, while the LO
        // moves one step per block.
        EXPECT_EQ(samples, SimSceneSamples(scene, state, lo, static_cast<uint64_t>(block) * 512, 512));
        if (first + block == 602) {
            // Step 602 is block 2, which starts at sample 1024.
            ExpectToneBlock(samples, scene, state, lo, 1024, 512);
        }
    }
    const uint64_t before = VirtualClock::NowMs();
    std::vector<double> extra(2 * 512);
    // After the fifth block the range is over: a further read returns 0.
    EXPECT_EQ(m_link.ReadSegmentBlock(extra.data()), 0);
    // It returns within 110 ms rather than waiting out a longer timeout.
    EXPECT_LE(VirtualClock::NowMs() - before, 110u);
}

TEST_F(UsbLinkStreams, MissingStepBlockEndsTheRangeShort)
{
    OpenLink();
    SimStreamFaults faults;
    // Block 1 of the four steps never arrives, so three blocks are read before the range ends.
    faults.droppedBlocks = {1};
    Streams().SetFaults(faults);
    EXPECT_EQ(m_link.SetLoStepRange(100, 103), 0);
    // Both step numbers follow 'N' as 16-bit little-endian values.
    EXPECT_THAT(m_analyzer->FramesOf('N').front().bytes, ElementsAre('N', 100, 0, 103, 0));
    std::vector<double> samples(2 * 512);
    for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(m_link.ReadSegmentBlock(samples.data()), 1);
    }
    EXPECT_EQ(m_link.ReadSegmentBlock(samples.data()), 0);
}

TEST_F(UsbLinkStreams, SweepRangeSwitchesZ3OnType4)
{
    OpenLink(4);
    struct Case {
        int first;
        int last;
        std::vector<Bytes> frames;
    };
    // Z3 goes out as 0 for first steps 1000 and 50000 and as 3 for 214 and 0. It is sent only when
    // it differs from the last value sent, so the repeated 50000 range sends 'N' alone. 'N'
    // carries both steps little-endian, e.g. 1000 = 0x03E8 and 30000 = 0x7530.
    const std::vector<Case> cases = {
        {1000, 30000, {{'Z', '3', 0x00}, {'N', 0xE8, 0x03, 0x30, 0x75}}},
        {214, 30000, {{'Z', '3', 0x03}, {'N', 0xD6, 0x00, 0x30, 0x75}}},
        {50000, 60000, {{'Z', '3', 0x00}, {'N', 0x50, 0xC3, 0x60, 0xEA}}},
        {50000, 60000, {{'N', 0x50, 0xC3, 0x60, 0xEA}}},
        {0, 30000, {{'Z', '3', 0x03}, {'N', 0x00, 0x00, 0x30, 0x75}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        m_analyzer->ClearFrames();
        EXPECT_EQ(m_link.SetSweepRange(c.first, c.last), 1);
        EXPECT_EQ(FrameBytes(), c.frames);
        m_link.StopStream();
    }
    EXPECT_EQ(m_link.LastZ3Value(), 3);
    m_link.ClearLastZ3Value();
    m_analyzer->ClearFrames();
    EXPECT_EQ(m_link.SetSweepRange(50000, 60000), 1);
    // Once the remembered Z3 is cleared, the 50000 range sends a single frame.
    EXPECT_EQ(FrameBytes().size(), 1u);
    m_link.StopStream();
}

TEST_F(UsbLinkStreams, SweepRangeTunesTheLoOnType1)
{
    OpenLink(1);
    EXPECT_EQ(m_link.SetSweepRange(500, 600), 1);
    // On type 1 the range leaves the LO at the 100 MHz OpenLink tuned and sends one 'N' and no 'Z'
    // frame.
    EXPECT_DOUBLE_EQ(Instrument().LoHz(), 100e6);
    EXPECT_EQ(m_analyzer->FramesOf('Z').size(), 0u);
    EXPECT_EQ(m_analyzer->FramesOf('N').size(), 1u);
    m_link.StopStream();
}

class SegmentSweep : public UsbLinkStreams {
protected:
    // Blocks per step, sent as the last byte of 'X'.
    static constexpr int kMultiplier = 2;
    // Two segments: 3 steps from 700, 2 steps from 710.
    void StartSweep()
    {
        OpenLink();
        m_scene = SimScene{};
        m_scene.AddTone(SimTone{701 * 200e3 - kIf0 + kToneBasebandHz, kToneDbm});
        Streams().SetScene(m_scene);
        EXPECT_TRUE(m_link.DefineSweepSegment(0, 700, 2));
        EXPECT_TRUE(m_link.DefineSweepSegment(1, 710, 1));
        ASSERT_TRUE(m_link.StartSegmentSweep(2, kMultiplier));
        // The third DefineSweepSegment argument is the step count less one, so 2 and 1 give 3 and
        // 2 steps. The start step goes little-endian (700 = 0x02BC, 710 = 0x02C6), and 'X' carries
        // the segment count and the blocks per step.
        EXPECT_THAT(FrameBytes(), ElementsAre(Bytes{'Y', 0, 2, 0xBC, 0x02}, Bytes{'Y', 1, 1, 0xC6, 0x02},
                                              Bytes{'X', 2, kMultiplier}));
    }
    // Steps × blocks per step × 512: 3072 samples for segment 0 and 2048 for segment 1.
    static int Samples(int segment) { return (segment == 0 ? 3 : 2) * kMultiplier * 512; }
    // Reads the next segment, expecting segment `expected`.
    void ExpectSegment(int expected)
    {
        std::vector<double> samples(2 * static_cast<std::size_t>(Samples(expected)));
        // ReadSegment returns the index of the segment it read, which must be the one expected
        // next.
        EXPECT_EQ(m_link.ReadSegment(samples.data(), Samples(expected), m_running), expected);
        if (expected == 0) {
            // Step 701 is blocks 2 and 3 of segment 0: continuous, tone on its bin.
            const std::vector<double> step(samples.begin() + 2 * 1024, samples.begin() + 2 * 2048);
            EXPECT_EQ(PeakBin(step.data()), kToneBin);
            EXPECT_NEAR(SimToneLevelDb(step.data(), 1024, kToneBasebandHz, kFs),
                        SimExpectedToneDb(m_scene, Instrument(), kToneDbm), kLevelToleranceDb);
        }
    }
    void TearDown() override
    {
        // The sweep is stopped before the base teardown closes the link.
        m_link.StopStream();
        UsbLinkStreams::TearDown();
    }

    SimScene m_scene;
};

// Segment count and blocks per step travel in one byte each: a value that does not fit is refused,
// never sent truncated (257 blocks would reach the instrument as 1).
TEST_F(UsbLinkStreams, SegmentSweepRefusesCountsBeyondItsBytes)
{
    OpenLink();
    // 256 and 0 blocks per step, and 256 and −1 segments, are all refused without sending a frame;
    // 16 segments of 255 blocks go out as given.
    const int refused[][2] = {{2, 257}, {2, 256}, {2, 0}, {256, 1}, {-1, 1}};
    for (const auto& r : refused) {
        EXPECT_FALSE(m_link.StartSegmentSweep(r[0], r[1])) << r[0] << " " << r[1];
    }
    EXPECT_TRUE(FrameBytes().empty());
    ASSERT_TRUE(m_link.StartSegmentSweep(16, 255));
    EXPECT_THAT(FrameBytes(), ElementsAre(Bytes{'X', 16, 255}));
    m_link.StopStream();
}

TEST_F(SegmentSweep, SegmentsRepeatInOrder)
{
    StartSweep();
    const SimSynthState state = Instrument();
    std::vector<double> first(2 * static_cast<std::size_t>(Samples(0)));
    ASSERT_EQ(m_link.ReadSegment(first.data(), Samples(0), m_running), 0);
    for (int block = 0; block < 6; ++block) {
        SCOPED_TRACE(block);
        const std::vector<double> got(first.begin() + block * 1024, first.begin() + (block + 1) * 1024);
        // Each pair of blocks is one step, so block b shows LO step 700 + b / 2 and starts at
        // sample 512 × b; its 1024 doubles hold 512 I/Q pairs.
        EXPECT_EQ(got, SimSceneSamples(m_scene, state, (700 + block / 2) * 200e3, static_cast<uint64_t>(block) * 512, 512));
    }
    // Segments then alternate 1, 0, 1, 0.
    for (const int expected : {1, 0, 1, 0}) {
        ExpectSegment(expected);
    }
}

// An engine that stops ends its segment read before the next block, without waiting for it.
TEST_F(SegmentSweep, AStoppedEngineEndsTheReadBeforeTheNextBlock)
{
    StartSweep();
    ExpectSegment(0);
    m_running = false;
    std::vector<double> samples(2 * static_cast<std::size_t>(Samples(1)), 7.0);
    const uint64_t before = VirtualClock::NowMs();
    EXPECT_EQ(m_link.ReadSegment(samples.data(), Samples(1), m_running), UsbLink::kSegmentStopped);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 7.0), static_cast<std::ptrdiff_t>(samples.size()));
    // The buffer keeps its 7.0 fill and no virtual time passes: the stopped flag ends the read
    // before it waits for data.
    EXPECT_EQ(VirtualClock::NowMs(), before);
}

TEST_F(SegmentSweep, WrongLengthIsDroppedWithItsCode)
{
    StartSweep();
    // The instrument sends segment 0 the second time with 4 steps instead of 3: 8 blocks where 6
    // are expected.
    SimStreamFaults faults;
    faults.recountedSegment = 2;
    // Faults count segments as sent from 0, so segment 2 is the second sending of segment 0.
    faults.recountedCount = 3;
    Streams().SetFaults(faults);
    std::vector<double> samples(2 * 8192);
    // Segment 0 holds 6 blocks; 4096 samples expected: -6 - 8 x 10000.
    EXPECT_EQ(m_link.ReadSegment(samples.data(), 4096, m_running), -6 - 80000);
    ExpectSegment(1);
    // Expecting segment 0's 3072 samples, i.e. 6 blocks, while the recounted segment brings 8
    // gives −8 − 60000. The wrong-length segment is dropped and reading goes on with segment 1.
    EXPECT_EQ(m_link.ReadSegment(samples.data(), Samples(0), m_running), -8 - 60000);
    ExpectSegment(1);
    ExpectSegment(0);
}

TEST_F(SegmentSweep, ResynchronisesAfterDamage)
{
    struct Case {
        const char* what;
        SimStreamFaults faults;
        std::vector<int> segments;  // what the reads return
    };
    SimStreamFaults damaged;
    damaged.damagedSegmentHeaders = {1};
    SimStreamFaults garbage;
    garbage.garbageBeforeSegment = 1;
    garbage.garbageBytes = 12;
    SimStreamFaults lost;
    lost.droppedSegments = {1};
    const std::vector<Case> cases = {
        {"damaged header: the resync drops the segment after it too", damaged, {0, 1, 0}},
        {"garbage before a header: the resync drops the segment it finds", garbage, {0, 0, 1}},
        {"lost segment", lost, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts on a fresh simulated bus and ends with the base teardown.
        SetUp();
        StartSweep();
        Streams().SetFaults(c.faults);
        for (const int expected : c.segments) {
            ExpectSegment(expected);
        }
        m_link.StopStream();
        m_link.Close();
        SimBusTest::TearDown();
    }
}

TEST_F(SegmentSweep, SilentStreamEndsEveryRead)
{
    struct Case {
        const char* what;
        int64_t silenceAfter;
        int expected;
    };
    // Segment 0 takes 4 header bytes plus 4 bytes per sample: 4 + 3072 × 4 = 12292 bytes.
    const int firstSegmentBytes = 4 + Samples(0) * 4;
    const Case cases[] = {
        {"silent before the header", firstSegmentBytes, -1},
        {"silent inside a segment", firstSegmentBytes + 4 + 3000, UsbLink::kSegmentBlocksMissing},
        {"silent inside a damaged segment", firstSegmentBytes + 4 + 3000, -1},
        {"silent inside a segment of the wrong length", firstSegmentBytes + 4 + 3000, -4 - 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        StartSweep();
        SimStreamFaults faults;
        faults.silenceAfterBytes = c.silenceAfter;
        // Only the damaged-segment case expects −1 with silence after segment 0; it alone gets
        // segment 1's header damaged.
        if (c.expected == -1 && c.silenceAfter > firstSegmentBytes) {
            faults.damagedSegmentHeaders = {1};
        }
        Streams().SetFaults(faults);
        ExpectSegment(0);
        const uint64_t before = VirtualClock::NowMs();
        // A code below −10000 marks a wrong length. That case reads segment 1 while expecting
        // segment 0's 3072 samples: its 4 blocks against 6 give −4 − 60000.
        const int expectedSamples = c.expected < -10000 ? Samples(0) : Samples(1);
        std::vector<double> samples(2 * static_cast<std::size_t>(expectedSamples));
        EXPECT_EQ(m_link.ReadSegment(samples.data(), expectedSamples, m_running), c.expected);
        // Every silent read ends within 3 s of virtual time.
        EXPECT_LE(VirtualClock::NowMs() - before, 3000u);
        m_link.StopStream();
        m_link.Close();
        SimBusTest::TearDown();
    }
}

TEST_F(SegmentSweep, OddGarbageHidesEveryHeader)
{
    StartSweep();
    SimStreamFaults faults;
    faults.garbageBeforeSegment = 1;
    // Three bytes of garbage, unlike the twelve in ResynchronisesAfterDamage, leave the read with
    // −1 instead of a later segment.
    faults.garbageBytes = 3;
    Streams().SetFaults(faults);
    ExpectSegment(0);
    std::vector<double> samples(2 * static_cast<std::size_t>(Samples(1)));
    EXPECT_EQ(m_link.ReadSegment(samples.data(), Samples(1), m_running), -1);
}

TEST_F(UsbLinkStreams, ResyncOnASilentInterfaceGivesUpAtOnce)
{
    OpenLink();
    // A sweep of zero segments is accepted, and no data is expected on the data interface.
    ASSERT_TRUE(m_link.StartSegmentSweep(0, 1));
    const uint64_t before = VirtualClock::NowMs();
    EXPECT_EQ(m_link.ResyncSegmentStream(), -1);
    EXPECT_LE(VirtualClock::NowMs() - before, 1000u);
}

TEST_F(UsbLinkStreams, TrackingGeneratorSync)
{
    OpenLink();
    EXPECT_EQ(m_link.ConfigureTgSync(3, 2), 0);
    EXPECT_EQ(m_link.SetLoStepRange(500, 501), 0);
    EXPECT_EQ(m_link.ConfigureTgSync(0, 0), 0);
    // 'O' carries the second ConfigureTgSync argument, and 'G' carries both arguments as 16-bit
    // little-endian values; the range goes as 'N' 500, 501.
    EXPECT_THAT(FrameBytes(), ElementsAre(Bytes{'O', 0x02}, Bytes{'G', 3, 0, 2, 0}, Bytes{'N', 0xF4, 1, 0xF5, 1},
                                          Bytes{'O', 0x00}, Bytes{'G', 0, 0, 0, 0}));
    const std::vector<SimFrame> frames = m_analyzer->Frames();
    // 'G' follows 'O' by exactly 30 ms.
    EXPECT_EQ(frames[1].timeMs - frames[0].timeMs, 30u);
    // (2 steps x 3 points) - 2 + 1 = 5 blocks.
    std::vector<double> samples(2 * 512);
    for (int block = 0; block < 5; ++block) {
        EXPECT_EQ(m_link.ReadSegmentBlock(samples.data()), 1);
    }
    EXPECT_EQ(m_link.ReadSegmentBlock(samples.data()), 0);

    m_analyzer->ClearFrames();
    EXPECT_EQ(m_link.StopTgSync(), 0);
    // StopTgSync sends the same zeroing pair as ConfigureTgSync(0, 0).
    EXPECT_THAT(FrameBytes(), ElementsAre(Bytes{'O', 0x00}, Bytes{'G', 0, 0, 0, 0}));
    const std::vector<SimCall> discards = Bus().CallsOf(SimOp::Discard);
    ASSERT_FALSE(discards.empty());
    // StopTgSync's last discard on the bus uses kD2xxDiscardRxTx.
    EXPECT_EQ(discards.back().arg0, kD2xxDiscardRxTx);
}

TEST_F(UsbLinkStreams, BroadbandPassesAndScan)
{
    for (const int type : {1, 4}) {
        SCOPED_TRACE(type);
        // Each type runs on a fresh simulated bus, torn down at the end of its pass.
        SetUp();
        OpenLink(type);
        EXPECT_TRUE(m_link.SetBroadbandFirstPass());
        EXPECT_TRUE(m_link.SetBroadbandSecondPass());
        // The two pass bytes differ by type: type 4 sends 0x55 and 0x41, type 1 sends 0x69 and
        // 0x4B.
        const uint8_t first = type == 4 ? 0x55 : 0x69;
        const uint8_t second = type == 4 ? 0x41 : 0x4B;
        EXPECT_THAT(FrameBytes(), ElementsAre(Bytes{'A', first}, Bytes{'A', second}));
        m_link.Close();
        SimBusTest::TearDown();
    }
    SetUp();
    OpenLink(1);
    SimScene scene;
    scene.AddTone(SimTone{300e6 - 10.7e6, -30.0});
    Streams().SetScene(scene);
    std::vector<uint8_t> codes(2000, 0xEE);
    // A 0 to 3000 scan returns 2000 bytes, two per reading, so reading r stands for 3 × r; 'B'
    // carries both ends little-endian (3000 = 0x0BB8).
    EXPECT_EQ(m_link.ReadBroadbandScan(0, 3000, codes.data()), 2000u);
    EXPECT_THAT(m_analyzer->FramesOf('B').front().bytes, ElementsAre('B', 0, 0, 0xB8, 0x0B));
    // Reading 100 is code 300 MHz: the tone at 289.3 MHz; reading 0 sees the floor.
    const auto code = [&](int reading) { return codes[2 * reading] * 256 + codes[2 * reading + 1]; };
    // Codes are big-endian; the −30 tone gives (−30 + 77) / 0.13427734375 ≈ 350.0, rounded to 350.
    EXPECT_EQ(code(100), static_cast<int>(std::nearbyint((-30.0 + 77.0) / 0.13427734375)));
    EXPECT_EQ(code(0), 0);

    SimStreamFaults faults;
    faults.broadbandReplyLimit = 11;
    Streams().SetFaults(faults);
    std::fill(codes.begin(), codes.end(), 0xEE);
    // With the reply cut at 11 bytes the scan returns 11. The rest of its 10 readings, bytes 11 to
    // 19, are zeroed, and byte 20, past the scan, is untouched.
    EXPECT_EQ(m_link.ReadBroadbandScan(300, 330, codes.data()), 11u);
    EXPECT_THAT(std::vector<uint8_t>(codes.begin() + 11, codes.begin() + 20), ::testing::Each(0));
    EXPECT_EQ(codes[20], 0xEE);
    // A reversed range returns 0 and sends no 'B' frame, so the count stays at two.
    EXPECT_EQ(m_link.ReadBroadbandScan(30, 0, codes.data()), 0u);
    EXPECT_EQ(m_analyzer->FramesOf('B').size(), 2u);
}

TEST_F(UsbLinkStreams, UnplugMakesEveryReadFailPromptly)
{
    OpenLink();
    ASSERT_EQ(m_link.StartStream(), 0);
    std::vector<double> samples(2 * 65536);
    ASSERT_EQ(m_link.ReadStreamBlock(samples.data()), 0);
    m_analyzer->Unplug();
    const uint64_t before = VirtualClock::NowMs();
    // After unplugging, every kind of read and a new start fail, all within 500 ms of virtual
    // time.
    EXPECT_EQ(m_link.ReadStreamBlock(samples.data()), -1);
    EXPECT_EQ(m_link.ReadSegmentBlock(samples.data()), 0);
    EXPECT_LT(m_link.ReadSegment(samples.data(), 1024, m_running), 0);
    EXPECT_NE(m_link.ReadIQ(samples.data(), 4096, 350), UsbLink::kReadIqDone);
    EXPECT_EQ(m_link.CaptureStream(samples.data(), 4096, m_running), -1);
    EXPECT_EQ(m_link.StartStream(), -1);
    EXPECT_LT(VirtualClock::NowMs() - before, 500u);
}

TEST_F(UsbLinkStreams, IfOutputPlansAndSwitchesTheOutput)
{
    struct Case {
        int band;
        double inputHz;
        int mode;
        uint8_t pathByte;
    };
    // The path byte is 3 × 16 + 8 plus 1, 2 and 3 for bands 1, 2 and 4; band 1 plans front-end
    // mode 3 and the others mode 0.
    const Case cases[] = {
        {1, 1.0e9, 3, 3 * 16 + 8 + 1},
        {2, 5.0e9, 0, 3 * 16 + 8 + 2},
        {4, 10.0e9, 0, 3 * 16 + 8 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band);
        SetUp();
        OpenLink(3);
        // Arguments are the input, the output IF, input attenuation 12 and gain 20, as the state
        // checks show.
        EXPECT_EQ(m_link.ConfigureIFOutput(c.inputHz, 70e6, 12, 20, c.band), 0);
        EXPECT_TRUE(m_link.IfOutputActive());
        EXPECT_EQ(m_link.Planner().m_plan.m_frontEndMode, c.mode);
        const std::vector<Bytes> frames = FrameBytes();
        ASSERT_GE(frames.size(), 4u);
        EXPECT_EQ(frames[frames.size() - 3], (Bytes{'F', c.pathByte}));
        EXPECT_EQ(frames[frames.size() - 2], (Bytes{'A', 20 + 65}));
        // The last three frames are 'F' with the path byte, 'A' with gain + 65 = 85 and 'A' with
        // the attenuation 12.
        EXPECT_EQ(frames.back(), (Bytes{'A', 12}));
        const SimSynthState state = Instrument();
        EXPECT_TRUE(state.ifOutputOn);
        EXPECT_EQ(state.ifOutputGainDb, 20);
        EXPECT_EQ(state.ifOutputInputAttenDb, 12);
        EXPECT_EQ(state.frontEndMode, c.mode);
        // The planned input lands on the output IF.
        const double firstIf = state.FirstIfHz(c.inputHz);
        // The LO lies 70 MHz from the first IF of the planned input, within the plan's own
        // frequency error plus 1 Hz.
        EXPECT_NEAR(std::fabs(firstIf - state.LoHz()), 70e6, std::fabs(m_link.Planner().m_plan.m_freqError) + 1.0);
        m_link.Close();
        SimBusTest::TearDown();
    }
}

TEST_F(UsbLinkStreams, IfOutputRejectsWhatItCannotSet)
{
    OpenLink(3);
    // Attenuation 31, gain 61 and a NaN output IF are refused. So is band 0 with 75 MHz in and 70
    // MHz out, which would need a 5 MHz LO.
    EXPECT_EQ(m_link.ConfigureIFOutput(1e9, 70e6, 31, 20, 1), -1);
    EXPECT_EQ(m_link.ConfigureIFOutput(1e9, 70e6, 0, 61, 1), -1);
    EXPECT_EQ(m_link.ConfigureIFOutput(1e9, std::nan(""), 0, 0, 1), -1);
    // A 5 MHz LO: more doublings than the direct divider undoes.
    EXPECT_EQ(m_link.ConfigureIFOutput(75e6, 70e6, 0, 0, 0), -1);
    // Refused settings send no frame and leave the IF output inactive.
    EXPECT_TRUE(FrameBytes().empty());
    EXPECT_FALSE(m_link.IfOutputActive());
}

}  // namespace
