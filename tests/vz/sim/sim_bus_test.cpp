// The simulated bus and analyzer themselves: the other tests rely on these behaviours.
#include <gmock/gmock.h>

#include <vector>

#include "sim_bus_fixture.h"
#include "sim_frame_decoder.h"

namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// The decoder keeps state between Feed calls: 0xC0 ends a frame, 0xDB 0xDC stands for a data 0xC0
// and 0xDB 0xDD for a data 0xDB, as the expected frames below show.
TEST(SimFrameDecoder, FramesSplitAcrossAndPackedIntoWrites)
{
    SimFrameDecoder decoder;
    const Bytes first = {'A', 0xDB};
    const Bytes second = {0xDC, 0xC0, '3', 0xC0, 'L', 0xDB, 0xDD};
    const Bytes third = {0x01, 0xC0};
    // This write stops right after the escape byte, so nothing is complete yet and the pending
    // 0xDB must carry over into the next call.
    EXPECT_TRUE(decoder.Feed(first.data(), first.size()).empty());
    // 0xDC finishes the carried escape as 0xC0, the next 0xC0 closes "A C0", '3' 0xC0 closes a
    // second frame, and 'L' with an open 0xDB 0xDD waits for its terminator.
    const auto frames = decoder.Feed(second.data(), second.size());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_THAT(frames[0], ElementsAre('A', 0xC0));
    EXPECT_THAT(frames[1], ElementsAre('3'));
    const auto last = decoder.Feed(third.data(), third.size());
    ASSERT_EQ(last.size(), 1u);
    EXPECT_THAT(last[0], ElementsAre('L', 0xDB, 0x01));
    EXPECT_EQ(decoder.Errors(), 0);
}

// Twelve bytes hand back two frames yet count three errors: errors are tallied apart from what is
// returned.
TEST(SimFrameDecoder, CountsProtocolViolations)
{
    SimFrameDecoder decoder;
    const Bytes bad = {0xC0, 'A', 0xDB, 0x00, 0xC0, 'F', 1, 2, 3, 4, 5, 0xC0};
    EXPECT_EQ(decoder.Feed(bad.data(), bad.size()).size(), 2u);
    EXPECT_EQ(decoder.Errors(), 3);
}

class SimBus : public SimBusTest {
protected:
    static D2xxHandle OpenEntry(uint32_t index)
    {
        uint32_t count = 0;
        // Open by index refers to the list built here, so the list must be built first; EXPECT
        // rather than ASSERT because gtest's ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(D2xxBuildDeviceList(&count), kD2xxOk);
        D2xxHandle handle = nullptr;
        EXPECT_EQ(D2xxOpenByIndex(index, &handle), kD2xxOk);
        return handle;
    }
};

// Streams run for minutes in long tests and benchmarks: the record of calls must not keep every
// byte delivered, nor every call.
TEST_F(SimBus, RecordStaysBoundedWhileStreaming)
{
    auto analyzer = AddAnalyzer("12345678");
    D2xxHandle data = OpenEntry(0);
    ASSERT_EQ(D2xxSetIoTimeouts(data, 300, 300), kD2xxOk);
    std::vector<uint8_t> buffer(16384);
    for (int i = 0; i < 64; ++i) {
        // Each round fills its 16384 bytes with the round number, so the recorded prefix of read i
        // starts with byte i.
        analyzer->QueueData(Bytes(buffer.size(), static_cast<uint8_t>(i)));
        uint32_t got = 0;
        ASSERT_EQ(D2xxRead(data, buffer.data(), static_cast<uint32_t>(buffer.size()), &got), kD2xxOk);
        ASSERT_EQ(got, buffer.size());
    }
    const auto reads = Bus().CallsOf(SimOp::Read);
    ASSERT_EQ(reads.size(), 64u);
    for (const SimCall& read : reads) {
        // arg1 keeps the full requested length even though only kRecordedReadBytes of the data are
        // kept.
        EXPECT_EQ(read.arg1, 16384u);
        EXPECT_EQ(read.data.size(), kRecordedReadBytes);
    }
    EXPECT_EQ(reads[5].data.front(), 5);

    uint32_t queued = 0;
    // Ten calls past the cap still leave exactly kMaxRecordedCalls entries, so the record stops
    // growing at its limit.
    for (std::size_t i = 0; i < kMaxRecordedCalls + 10; ++i) ASSERT_EQ(D2xxQueuedBytes(data, &queued), kD2xxOk);
    EXPECT_EQ(Bus().Calls().size(), kMaxRecordedCalls);
}

TEST_F(SimBus, ShortReadDeliversWhatArrivedAfterTheTimeout)
{
    auto analyzer = AddAnalyzer("12345678");
    D2xxHandle data = OpenEntry(0);
    ASSERT_EQ(D2xxSetIoTimeouts(data, 300, 300), kD2xxOk);
    analyzer->QueueData(Bytes(9, 0x11));
    uint8_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    uint32_t got = 0;
    // Only 9 of the 16 requested bytes are there, so the read waits out the whole 300 ms read
    // timeout on the virtual clock and then returns what it has.
    ASSERT_EQ(D2xxRead(data, buffer, 16, &got), kD2xxOk);
    EXPECT_EQ(got, 9u);
    EXPECT_EQ(VirtualClock::NowMs(), 300u);
    EXPECT_EQ(buffer[8], 0x11);
    // The 0xEE fill shows that nothing past the delivered bytes is written.
    EXPECT_EQ(buffer[9], 0xEE);

    ASSERT_EQ(D2xxRead(data, buffer, 16, &got), kD2xxOk);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(buffer[0], 0x11);  // untouched after a silent timeout

    analyzer->QueueData(Bytes(16, 0x22));
    ASSERT_EQ(D2xxRead(data, buffer, 16, &got), kD2xxOk);
    EXPECT_EQ(got, 16u);
    // 600 = 300 for the short read + 300 for the silent one; 16 queued bytes fill the 16-byte
    // request without any wait.
    EXPECT_EQ(VirtualClock::NowMs(), 600u);
    EXPECT_EQ(D2xxClose(data), kD2xxOk);
}

TEST_F(SimBus, OpenFlagsDiscardAndUnplug)
{
    auto analyzer = AddAnalyzer("12345678");
    D2xxHandle data = OpenEntry(0);
    uint32_t flags = 0;
    char serial[16] = {};
    char description[64] = {};
    ASSERT_EQ(D2xxListEntry(0, &flags, nullptr, nullptr, nullptr, serial, description, nullptr), kD2xxOk);
    // Entry 0 is the interface opened by OpenEntry, so the list marks it opened and gives it the
    // serial digits plus 'A'.
    EXPECT_EQ(flags & kD2xxFlagOpened, kD2xxFlagOpened);
    EXPECT_STREQ(serial, "12345678A");
    EXPECT_STREQ(description, "Quorvane A");
    D2xxHandle second = nullptr;
    // An entry that is already open cannot be opened a second time.
    EXPECT_NE(D2xxOpenByIndex(0, &second), kD2xxOk);

    analyzer->QueueData(Bytes(100, 1));
    uint32_t queued = 0;
    ASSERT_EQ(D2xxQueuedBytes(data, &queued), kD2xxOk);
    EXPECT_EQ(queued, 100u);
    ASSERT_EQ(D2xxDiscard(data, kD2xxDiscardRx), kD2xxOk);
    ASSERT_EQ(D2xxQueuedBytes(data, &queued), kD2xxOk);
    EXPECT_EQ(queued, 0u);

    analyzer->Unplug();
    const uint8_t byte = '3';
    uint32_t written = 7;
    // After Unplug the write fails and also resets the count, which was preset to 7, to 0.
    EXPECT_NE(D2xxWrite(data, &byte, 1, &written), kD2xxOk);
    EXPECT_EQ(written, 0u);
    analyzer->QueueData(Bytes(10, 1));
    // Data queued after the unplug never reaches the dead handle, and the list below is empty, yet
    // Close still succeeds.
    EXPECT_NE(D2xxQueuedBytes(data, &queued), kD2xxOk);
    EXPECT_EQ(queued, 0u);
    uint32_t count = 0;
    ASSERT_EQ(D2xxBuildDeviceList(&count), kD2xxOk);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(D2xxClose(data), kD2xxOk);
}

TEST_F(SimBus, PortCycleTakesTheDeviceOffTheListForItsDelay)
{
    auto analyzer = AddAnalyzer("12345678");
    analyzer->SetReenumerateDelayMs(1500);
    D2xxHandle data = OpenEntry(0);
    analyzer->QueueData(Bytes(10, 1));
    // The reenumerate call itself succeeds, but it kills the handle at once and takes the device
    // off the list until its 1500 ms delay has passed.
    ASSERT_EQ(D2xxReenumerate(data), kD2xxOk);
    uint32_t queued = 0;
    EXPECT_NE(D2xxQueuedBytes(data, &queued), kD2xxOk);
    uint32_t count = 0;
    ASSERT_EQ(D2xxBuildDeviceList(&count), kD2xxOk);
    EXPECT_EQ(count, 0u);
    VirtualClock::AdvanceMs(1500);
    ASSERT_EQ(D2xxBuildDeviceList(&count), kD2xxOk);
    // Both interfaces come back, and the 10 bytes queued before the cycle are gone.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(analyzer->QueuedToHost(SimAnalyzer::kDataInterface), 0u);
    // The old handle is dead but still closes; the interface opens afresh.
    EXPECT_EQ(D2xxClose(data), kD2xxOk);
    D2xxHandle again = nullptr;
    EXPECT_EQ(D2xxOpenByIndex(0, &again), kD2xxOk);
    EXPECT_EQ(D2xxClose(again), kD2xxOk);
}

TEST_F(SimBus, UserAreaReadsCanBeCutShort)
{
    auto analyzer = AddAnalyzer("12345678");
    uint32_t count = 0;
    ASSERT_EQ(D2xxBuildDeviceList(&count), kD2xxOk);
    D2xxHandle command = nullptr;
    ASSERT_EQ(D2xxOpenByIndex(1, &command), kD2xxOk);
    const Bytes written = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(D2xxWriteUserArea(command, written.data(), 16), kD2xxOk);
    EXPECT_EQ(analyzer->UserArea(), written);
    uint8_t area[16] = {};
    uint32_t got = 0;
    // Reads of the user area are capped at 5 bytes, so area[5] keeps its zero fill.
    analyzer->LimitUserAreaReads(5);
    ASSERT_EQ(D2xxReadUserArea(command, area, 16, &got), kD2xxOk);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(area[4], 5);
    EXPECT_EQ(area[5], 0);
    EXPECT_EQ(D2xxClose(command), kD2xxOk);
}

}  // namespace
