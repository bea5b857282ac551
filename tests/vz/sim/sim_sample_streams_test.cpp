/*
 * Checks how the simulated analyzer produces sample bytes against the virtual clock: continuous
 * streams, gated streams, queue overflow, stalls, block captures, stepped ranges, segment headers
 * and scene rendering. The fixture opens the data interface (entry 0) and the command interface
 * (entry 1). Command frames go to the command handle, and the samples the stream queues are read
 * back from the data handle. Production advances only when VirtualClock advances, so byte counts
 * follow from elapsed virtual milliseconds times kFs. One test drives VirtualClock's limit on its
 * own.
 */
#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "sim_bus_fixture.h"
#include "sim_sample_streams.h"
#include "sim_scene.h"
#include "sim_synth_model.h"
#include "virtual_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Expected counts derive from this rate, for example floor(100 * kFs / 1000) samples for 100 ms.
constexpr double kFs = SimSynthState::kNormalSampleRate;

// Drives the simulated analyzer directly through the driver seam.
class SimSampleStreamsTest : public SimBusTest {
protected:
    void SetUp() override
    {
        SimBusTest::SetUp();
        m_analyzer = AddAnalyzer("12345678", '1');
        uint32_t count = 0;
        ASSERT_EQ(D2xxBuildDeviceList(&count), kD2xxOk);
        // Entry 0 is the data interface and entry 1 the command interface; they become m_data and
        // m_command.
        ASSERT_EQ(D2xxOpenByIndex(0, &m_data), kD2xxOk);
        ASSERT_EQ(D2xxOpenByIndex(1, &m_command), kD2xxOk);
        Command({'F', 0x00});
    }
    void TearDown() override
    {
        (void)D2xxClose(m_data);
        (void)D2xxClose(m_command);
        SimBusTest::TearDown();
    }
    // One frame on B (no escapes needed for these bytes).
    void Command(Bytes bytes)
    {
        // 0xC0 ends the frame; the bytes are not escaped, so callers must not pass 0xC0 or 0xDB.
        bytes.push_back(0xC0);
        ASSERT_EQ(D2xxWrite(m_command, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr), kD2xxOk);
    }
    uint32_t Queued()
    {
        uint32_t count = 0;
        EXPECT_EQ(D2xxQueuedBytes(m_data, &count), kD2xxOk);
        return count;
    }
    Bytes Take(uint32_t length)
    {
        Bytes bytes(length);
        uint32_t got = 0;
        EXPECT_EQ(D2xxRead(m_data, bytes.data(), length, &got), kD2xxOk);
        // A short read shrinks the result, so a caller can compare sizes.
        bytes.resize(got);
        return bytes;
    }
    SimSampleStreams& Streams() { return m_analyzer->Stream(); }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    D2xxHandle m_data = nullptr;
    D2xxHandle m_command = nullptr;
};

TEST_F(SimSampleStreamsTest, ContinuousStreamIsPacedByTheVirtualClock)
{
    Command({'T'});
    // 'T' queues a 4-byte header at once; each sample adds 4 bytes as virtual time passes.
    EXPECT_EQ(Queued(), 4u);
    VirtualClock::AdvanceMs(100);
    const auto expected = static_cast<uint32_t>(4 + 4 * std::floor(100 * kFs / 1000.0));
    EXPECT_EQ(Queued(), expected);
    // A discard empties the queue; the stream goes on from now.
    ASSERT_EQ(D2xxDiscard(m_data, kD2xxDiscardRx), kD2xxOk);
    EXPECT_EQ(Queued(), 0u);
    VirtualClock::AdvanceMs(10);
    // After the discard, samples keep arriving at the stream's pace from the current time.
    EXPECT_GT(Queued(), 0u);
    Command({'3'});
    const uint32_t atStop = Queued();
    VirtualClock::AdvanceMs(50);
    // After '3' the queue no longer grows, even while the clock runs.
    EXPECT_EQ(Queued(), atStop);
    EXPECT_FALSE(Streams().Running());
    EXPECT_EQ(Streams().StopCommands(), 1);
}

// The gate releases samples to the host; once they are all out, the virtual clock stands still
// until the test releases more.
TEST_F(SimSampleStreamsTest, GatedContinuousStreamDeliversTheReleasedSamplesAndHoldsTheClock)
{
    Streams().SetContinuousGate(1000);
    Command({'T'});
    VirtualClock::AdvanceMs(100);
    // With the gate at 1000, only 1000 samples are released, however far the clock is moved.
    EXPECT_EQ(Queued(), 4u + 4 * 1000);
    // This advance must block because every released sample is already out; the real-time sleep
    // gives it a chance to proceed wrongly.
    std::thread sleeper([] { VirtualClock::AdvanceMs(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(VirtualClock::NowMs(), 100u);
    Streams().SetContinuousGate(3000);
    sleeper.join();
    // Raising the gate to 3000 lets the blocked advance finish at 101 ms.
    EXPECT_EQ(VirtualClock::NowMs(), 101u);
    VirtualClock::AdvanceMs(100);
    EXPECT_EQ(Queued(), 4u + 4 * 3000);
    Streams().OpenContinuousGate();
    VirtualClock::AdvanceMs(100);
    // Once the gate is open, production goes past the 3000 released samples.
    EXPECT_GT(Queued(), 4u + 4 * 3000);
    Command({'3'});
}

TEST_F(SimSampleStreamsTest, HostThatFallsBehindLosesSamples)
{
    Command({'T'});
    VirtualClock::AdvanceMs(10000);
    const uint32_t queued = Queued();
    // After 10 s the queue stays near kQueueLimitBytes: it may overrun by less than 4096 samples
    // plus the header, and no further.
    EXPECT_GE(queued, SimSampleStreams::kQueueLimitBytes);
    EXPECT_LT(queued, SimSampleStreams::kQueueLimitBytes + 4 * 4096 + 4);
    // The producer still counts every sample of the 10 s, so the excess is dropped rather than
    // delayed.
    EXPECT_EQ(Streams().ProducedSamples(), static_cast<uint64_t>(std::floor(10000 * kFs / 1000.0)));
}

// A stall leaves out whole samples of its window and the stream goes on at its pace; what is sent
// is the scene at each sample's own number.
TEST_F(SimSampleStreamsTest, StallLeavesOutItsWindowOfSamples)
{
    SimScene scene;
    scene.AddTone(SimTone{10.7e6 + 1000.0, -20.0});
    Streams().SetScene(scene);
    SimStreamFaults faults;
    faults.stallFromMs = 10.0;
    faults.stallForMs = 300.0;
    Streams().SetFaults(faults);
    Command({'T'});
    // Removing the 4-byte header leaves only sample bytes in the queue, which the size check below
    // relies on.
    ASSERT_EQ(Take(4).size(), 4u);
    VirtualClock::AdvanceMs(400);
    const uint32_t queued = Queued();
    const uint64_t produced = Streams().ProducedSamples();
    // ceil gives the first sample at or after each time; the stall drops samples stallBegin up to,
    // but not including, stallEnd.
    const uint64_t stallBegin = static_cast<uint64_t>(std::ceil(10.0 * kFs / 1000.0));
    const uint64_t stallEnd = static_cast<uint64_t>(std::ceil(310.0 * kFs / 1000.0));
    ASSERT_EQ(queued, 4 * (produced - (stallEnd - stallBegin)));
    const Bytes before = Take(static_cast<uint32_t>(4 * stallBegin));
    const Bytes after = Take(static_cast<uint32_t>(4 * (produced - stallEnd)));
    const SimSynthState state = m_analyzer->Synth().State();
    Bytes expected;
    // Samples before the stall must match the scene rendered from sample 0.
    scene.Render(state, state.LoHz(), 0, static_cast<int>(stallBegin), expected);
    EXPECT_EQ(before, expected);
    expected.clear();
    // Samples after the gap keep their own numbers: they are rendered from stallEnd, not shifted
    // back by the gap.
    scene.Render(state, state.LoHz(), stallEnd, static_cast<int>(produced - stallEnd), expected);
    EXPECT_EQ(after, expected);
}

// While a limit is set, an advance that would pass it waits until the limit moves.
TEST(VirtualClockLimit, HoldsSleepersAtTheLimitUntilItMoves)
{
    VirtualClock::Reset();
    VirtualClock::SetLimitMs(10);
    // Reaching the limit exactly is allowed and does not block.
    VirtualClock::AdvanceMs(10);
    std::thread sleeper([] { VirtualClock::AdvanceMs(5); });
    while (VirtualClock::WaitersAtLimit() == 0) std::this_thread::yield();
    EXPECT_EQ(VirtualClock::NowMs(), 10u);
    VirtualClock::SetLimitMs(14);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A limit of 14 is still short of 15: the advance does not move part of the way, and the
    // waiter stays parked.
    EXPECT_EQ(VirtualClock::NowMs(), 10u);
    EXPECT_EQ(VirtualClock::WaitersAtLimit(), 1);
    VirtualClock::SetLimitMs(15);
    sleeper.join();
    EXPECT_EQ(VirtualClock::NowMs(), 15u);
    // Reset drops the limit, so the 1000 ms advance below runs unhindered; the last Reset leaves
    // no limit for later tests.
    VirtualClock::Reset();
    VirtualClock::AdvanceMs(1000);
    EXPECT_EQ(VirtualClock::NowMs(), 1000u);
    VirtualClock::Reset();
}

TEST_F(SimSampleStreamsTest, BlockCaptureEndsAfterItsSamples)
{
    Command({'S', 0x02});
    VirtualClock::AdvanceMs(1000);
    // The 0x02 capture gives its header plus 2 × 2048 bytes and then stops by itself, even with
    // the clock run well past it.
    EXPECT_EQ(Queued(), 4u + 2 * 2048);
    EXPECT_FALSE(Streams().Running());
    EXPECT_EQ(Take(4), (Bytes{0xA5, 0x5A, 0xF0, 0x0F}));
}

TEST_F(SimSampleStreamsTest, StepRangeOrder)
{
    struct Case {
        int first;
        int last;
        bool descending;
        std::vector<double> stepsOfBlocks;
    };
    const Case cases[] = {
        {10, 12, false, {10, 11, 12}},
        {12, 10, false, {10, 11, 12}},
        {12, 10, true, {12, 11, 10}},
    };
    for (const Case& c : cases) {
        Streams().SetDescendingRanges(c.descending);
        for (int block = 0; block < 3; ++block) {
            // Each block's LO is its step × 200 kHz: {12, 10} ascending gives 2.0, 2.2 and 2.4
            // MHz, and descending gives 2.4, 2.2 and 2.0 MHz.
            EXPECT_DOUBLE_EQ(Streams().StepRangeLoHz(c.first, c.last, block), c.stepsOfBlocks[block] * 200e3);
        }
    }
    Command({'N', 12, 0, 10, 0});
    VirtualClock::AdvanceMs(100);
    // The 'N' range from 10 to 12 queues three blocks of 2048 bytes, one per step, with no 4-byte
    // header in front.
    EXPECT_EQ(Queued(), 3u * 2048);
}

TEST_F(SimSampleStreamsTest, SegmentHeaderIsDueWithTheLastSampleBeforeIt)
{
    Command({'Y', 0, 0, 100, 0});
    Command({'X', 1, 1});
    // The first segment header is queued as soon as 'X' arrives.
    EXPECT_EQ(Take(4), (Bytes{0xE1, 0x1E, 0x00, 0x00}));
    // 512 samples take 1.05 ms: after 2 ms the first segment and the next header are queued.
    VirtualClock::AdvanceMs(2);
    const Bytes segment = Take(2048 + 4);
    ASSERT_EQ(segment.size(), 2052u);
    // The next header follows the segment's 512th sample at once, not when the next segment's
    // first sample is produced.
    EXPECT_EQ(Bytes(segment.end() - 4, segment.end()), (Bytes{0xE1, 0x1E, 0x00, 0x00}));
}

TEST_F(SimSampleStreamsTest, SceneRenderingLevelsAndModulation)
{
    SimSynthState state = m_analyzer->Synth().State();
    const double lo = 100e6;
    // b is exactly 20 bins of a 1024-point transform, so the level measurement has no leakage
    // between bins.
    const double b = 20 * kFs / 1024.0;
    SimScene scene;
    // The floor at -300 dBFS keeps the tone levels from being disturbed by noise.
    scene.SetNoiseDbfs(-300.0);
    scene.AddTone(SimTone{lo - state.IfHz() + b, -15.0});
    // The image: above the LO, landing on -b.
    scene.AddTone(SimTone{lo + state.IfHz() + b, -25.0});
    // Each sample is an I,Q pair of doubles, so 1024 samples give 2048 values.
    const std::vector<double> samples = SimSceneSamples(scene, state, lo, 1000, 1024);
    EXPECT_NEAR(SimToneLevelDb(samples.data(), 1024, b, kFs), SimExpectedToneDb(scene, state, -15.0), 0.01);
    EXPECT_NEAR(SimToneLevelDb(samples.data(), 1024, -b, kFs), SimExpectedToneDb(scene, state, -25.0), 0.01);
    // The same samples whatever block they are rendered in.
    const std::vector<double> tail = SimSceneSamples(scene, state, lo, 1512, 512);
    // Value 1024 is sample 512 of a block that starts at 1000, which is sample 1512: rendering
    // depends only on the absolute sample number.
    EXPECT_EQ(std::vector<double>(samples.begin() + 1024, samples.end()), tail);

    // 50 % AM: each sideband has a quarter of the carrier's amplitude.
    SimScene am;
    am.SetNoiseDbfs(-300.0);
    am.AddTone(SimTone{lo - state.IfHz() + b, -15.0, 0.5, 4 * kFs / 1024.0});
    const std::vector<double> modulated = SimSceneSamples(am, state, lo, 0, 1024);
    const double carrier = SimToneLevelDb(modulated.data(), 1024, b, kFs);
    // A quarter of the carrier's amplitude is about -12.04 dB relative to it, measured 4 bins
    // above b.
    EXPECT_NEAR(SimToneLevelDb(modulated.data(), 1024, b + 4 * kFs / 1024.0, kFs), carrier + 20 * std::log10(0.25),
                0.01);

    // A burst sounds only within its samples.
    SimScene burst;
    burst.SetNoiseDbfs(-300.0);
    SimTone gated{lo - state.IfHz() + b, -15.0};
    gated.fromSample = 1100;
    gated.untilSample = 1200;
    burst.AddTone(gated);
    SimScene steady;
    steady.SetNoiseDbfs(-300.0);
    steady.AddTone(SimTone{gated.rfHz, gated.dBm});
    const std::vector<double> bursty = SimSceneSamples(burst, state, lo, 1000, 1024);
    const std::vector<double> always = SimSceneSamples(steady, state, lo, 1000, 1024);
    for (int i = 0; i < 1024; ++i) {
        const bool sounds = i >= 100 && i < 200;
        // The block starts at sample 1000, so the burst's samples 1100 to 1199 are indices 100 to
        // 199; everywhere else both parts are exactly zero.
        EXPECT_EQ(bursty[2 * i], sounds ? always[2 * i] : 0.0) << i;
        EXPECT_EQ(bursty[2 * i + 1], sounds ? always[2 * i + 1] : 0.0) << i;
    }

    // The noise floor has the power it is set to.
    SimScene noise;
    noise.SetNoiseDbfs(-60.0);
    const std::vector<double> floor = SimSceneSamples(noise, state, lo, 0, 65536);
    double power = 0.0;
    for (const double value : floor) {
        power += value * value;
    }
    EXPECT_NEAR(10 * std::log10(power / 65536), -60.0, 0.2);
}

}  // namespace
