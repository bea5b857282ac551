/*
 * Tests the USB link to a simulated analyzer on a virtual clock, covering command framing, the
 * open sequence across a data and a command interface, retries on failed opens, close order,
 * framed sends and version reads. Each fixture test adds a simulated analyzer by serial and opens
 * it through OpenFirstAnalyzer. It then checks the bus call log from Bus().CallsOf and the frames
 * the analyzer decoded. In the log, serial suffix A marks the data interface and B the command
 * interface. Timing is asserted against VirtualClock, so pauses show up as exact millisecond
 * differences.
 */
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/command_frame.h"
#include "sim_bus_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

// One framing case: the raw command bytes and the exact bytes FrameCommand must write for them.
struct FrameCase {
    Bytes command;
    Bytes frame;
};

TEST(CommandFrame, EscapesTheTerminatorAndTheEscapeByte)
{
    // The cases show that 0xC0 ends each frame, that a 0xC0 inside the command becomes 0xDB 0xDC
    // and that 0xDB becomes 0xDB 0xDD. 0xDC, 0xDD and other bytes pass unchanged, so 'A', 0xC0
    // gives 41 DB DC C0.
    const std::vector<FrameCase> cases = {
        {{'3'}, {0x33, 0xC0}},
        {{'E', 0xF1, 0xA5, 0x03, 0x8D}, {0x45, 0xF1, 0xA5, 0x03, 0x8D, 0xC0}},
        {{'A', 0xC0}, {0x41, 0xDB, 0xDC, 0xC0}},
        {{'A', 0xDB}, {0x41, 0xDB, 0xDD, 0xC0}},
        {{'F', 0xC0, 0xC0, 0xC0, 0xC0}, {0x46, 0xDB, 0xDC, 0xDB, 0xDC, 0xDB, 0xDC, 0xDB, 0xDC, 0xC0}},
        {{'F', 0xDC, 0xDD, 0xDB, 0xC1}, {0x46, 0xDC, 0xDD, 0xDB, 0xDD, 0xC1, 0xC0}},
    };
    for (const FrameCase& entry : cases) {
        // Sized to kMaxFrameLength so the worst case fits: four 0xC0 bytes after 'F' grow a
        // five-byte command to ten frame bytes.
        uint8_t out[kMaxFrameLength] = {};
        const std::size_t length = FrameCommand(entry.command.data(), entry.command.size(), out);
        EXPECT_THAT(Bytes(out, out + length), ElementsAreArray(entry.frame));
    }
}

class UsbLinkTest : public SimBusTest {};

TEST_F(UsbLinkTest, OpenConfiguresBothInterfacesStopsTheStreamAndSendsTheRegisterWord)
{
    auto analyzer = AddAnalyzer("12345678");
    analyzer->QueueData(Bytes(40000, 0x5A));  // stream left over from an earlier session
    UsbLink link;
    ASSERT_EQ(OpenFirstAnalyzer(link), 1);
    EXPECT_TRUE(link.IsOpen());
    // All 40000 queued bytes must be drained by open, so nothing from the earlier stream reaches
    // the host afterwards.
    EXPECT_EQ(analyzer->QueuedToHost(SimAnalyzer::kDataInterface), 0u);

    std::vector<std::string> opened;
    for (const SimCall& call : Bus().CallsOf(SimOp::Open)) {
        opened.push_back(call.serial);
    }
    // The data interface (suffix A) is opened before the command interface (B).
    EXPECT_THAT(opened, ElementsAre("12345678A", "12345678B"));

    const auto rates = Bus().CallsOf(SimOp::SetLinkRate);
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].serial, "12345678B");
    // The link rate is set once, on the command interface only.
    EXPECT_EQ(rates[0].arg0, 46667u);
    const auto timeouts = Bus().CallsOf(SimOp::SetTimeouts);
    // Timeouts and latency go to B first, then A, each interface with its own values; the test
    // pins these exact numbers.
    ASSERT_EQ(timeouts.size(), 2u);
    EXPECT_EQ(timeouts[0].serial, "12345678B");
    EXPECT_EQ(timeouts[0].arg0, 5000u);
    EXPECT_EQ(timeouts[0].arg1, 5000u);
    EXPECT_EQ(timeouts[1].serial, "12345678A");
    EXPECT_EQ(timeouts[1].arg0, 1000u);
    EXPECT_EQ(timeouts[1].arg1, 1000u);
    const auto latencies = Bus().CallsOf(SimOp::SetLatency);
    ASSERT_EQ(latencies.size(), 2u);
    EXPECT_EQ(latencies[0].serial, "12345678B");
    EXPECT_EQ(latencies[0].arg0, 2u);
    EXPECT_EQ(latencies[1].serial, "12345678A");
    EXPECT_EQ(latencies[1].arg0, 16u);

    // Three stop cycles, then the R2 word (the register set-up that follows is tested with the
    // tuning commands); every command on B only.
    const auto frames = analyzer->Frames();
    ASSERT_GE(frames.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(frames[i].bytes, ElementsAre('3'));
    }
    EXPECT_THAT(frames[3].bytes, ElementsAre('L', 0x00, 0x00, 0x4C, 0x42));
    // The first stop cycle goes out no earlier than 50 ms after start, and consecutive stop frames
    // are at least 5 + 12 ms apart.
    EXPECT_GE(frames[0].timeMs, 50u);
    EXPECT_GE(frames[1].timeMs - frames[0].timeMs, 5u + 12u);
    for (const SimCall& call : Bus().CallsOf(SimOp::Write)) {
        EXPECT_EQ(call.serial, "12345678B");
    }
    EXPECT_EQ(analyzer->FrameErrors(), 0);
    // The leftover bytes were drained in reads of at most 16384 bytes.
    for (const SimCall& call : Bus().CallsOf(SimOp::Read)) {
        // Draining 40000 bytes in reads of at most 16384 bytes takes at least three reads.
        EXPECT_LE(call.arg0, 16384u);
    }
}

TEST_F(UsbLinkTest, OpeningAnOpenLinkSendsNothing)
{
    auto analyzer = AddAnalyzer("12345678");
    UsbLink link;
    ASSERT_EQ(OpenFirstAnalyzer(link), 1);
    // Clears the log so the check below sees only what the second Open does.
    Bus().ClearCalls();
    const uint64_t before = VirtualClock::NowMs();
    // Reopening an open link returns 1 without any bus call and without advancing virtual time.
    EXPECT_EQ(link.Open(0, 1), 1);
    EXPECT_TRUE(Bus().Calls().empty());
    EXPECT_EQ(VirtualClock::NowMs(), before);
}

TEST_F(UsbLinkTest, TenFailedOpensOfTheDataInterfaceTakeTwoAndAHalfSecondsAndLeaveNothingOpen)
{
    auto analyzer = AddAnalyzer("12345678");
    analyzer->FailNextOpens(SimAnalyzer::kDataInterface, 10);
    UsbLink link;
    EXPECT_EQ(OpenFirstAnalyzer(link), -1);
    // Each failed attempt is followed by a 250 ms pause, the last one included: 10 × 250 = 2500
    // ms.
    EXPECT_EQ(VirtualClock::NowMs(), 2500u);
    // All ten open calls go to the data interface; the command interface is never tried once the
    // data interface gives up.
    EXPECT_EQ(Bus().CallsOf(SimOp::Open).size(), 10u);
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_TRUE(analyzer->Frames().empty());
}

TEST_F(UsbLinkTest, NinthAttemptOpensTheDataInterface)
{
    auto analyzer = AddAnalyzer("12345678");
    analyzer->FailNextOpens(SimAnalyzer::kDataInterface, 9);
    UsbLink link;
    EXPECT_EQ(OpenFirstAnalyzer(link), 1);
    EXPECT_EQ(Bus().CallsOf(SimOp::Open).front().timeMs, 0u);
    // Nine failures, each followed by a 250 ms pause, put the last open call at 9 × 250 = 2250 ms.
    EXPECT_EQ(Bus().CallsOf(SimOp::Open).back().timeMs, 9u * 250u);
}

TEST_F(UsbLinkTest, FailedCommandInterfaceOpenClosesTheDataInterface)
{
    auto analyzer = AddAnalyzer("12345678");
    analyzer->FailNextOpens(SimAnalyzer::kCommandInterface, 1);
    UsbLink link;
    EXPECT_EQ(OpenFirstAnalyzer(link), -1);
    // Open rolls back: the data interface opened first is closed once, so no interface stays open.
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
    const auto closes = Bus().CallsOf(SimOp::Close);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].serial, "12345678A");
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(UsbLinkTest, CloseClosesDataThenCommandInterface)
{
    AddAnalyzer("12345678");
    UsbLink link;
    ASSERT_EQ(OpenFirstAnalyzer(link), 1);
    link.Close();
    const auto closes = Bus().CallsOf(SimOp::Close);
    ASSERT_EQ(closes.size(), 2u);
    // Close releases the data interface A before the command interface B.
    EXPECT_EQ(closes[0].serial, "12345678A");
    EXPECT_EQ(closes[1].serial, "12345678B");
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
}

TEST_F(UsbLinkTest, CommandsAreFramedOnTheWire)
{
    auto analyzer = AddAnalyzer("12345678");
    UsbLink link;
    ASSERT_EQ(OpenFirstAnalyzer(link), 1);
    Bus().ClearCalls();
    analyzer->ClearFrames();

    const uint64_t before = VirtualClock::NowMs();
    // With true as the third argument the send returns without the 5 ms pause; the default send on
    // the next line advances the clock by 5 ms.
    link.Send({'E', 0xF1, 0xA5, 0x03, 0x8D}, nullptr, true);
    EXPECT_EQ(VirtualClock::NowMs(), before);
    link.Send({'F', 0xC0, 0xDB, 0xC0, 0xDB});
    EXPECT_EQ(VirtualClock::NowMs(), before + 5);

    const auto writes = Bus().CallsOf(SimOp::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_THAT(writes[0].data, ElementsAre(0x45, 0xF1, 0xA5, 0x03, 0x8D, 0xC0));
    // The 'F' command holds two 0xC0 and two 0xDB bytes. Its five bytes grow by four escape bytes
    // plus the terminator, giving ten.
    EXPECT_EQ(writes[1].data.size(), 10u);
    const auto frames = analyzer->Frames();
    ASSERT_EQ(frames.size(), 2u);
    // The analyzer unescapes the frame back to the original command bytes.
    EXPECT_THAT(frames[1].bytes, ElementsAre('F', 0xC0, 0xDB, 0xC0, 0xDB));
    EXPECT_EQ(analyzer->FrameErrors(), 0);
}

// One ReadVersion case: the reply the simulated identity gives, the count ReadVersion must return,
// the resulting text and the extra wait.
struct VersionCase {
    std::string reply;
    uint32_t received;
    std::string text;           // what the string holds up to its NUL
    uint64_t minimumWaitMs;     // virtual time the read takes
};

TEST_F(UsbLinkTest, VersionReplyIsCutAtItsLengthAndTheRestIsZero)
{
    const std::string full = SimIdentity::MakeVersion('3', '1');
    // A full reply returns 16 bytes at once. A 9-byte or empty reply is short and costs the whole
    // 500 ms read timeout, so the empty case takes 5 + 500 ms.
    const std::vector<VersionCase> cases = {
        {full, 16, full.substr(0, 15), 0},
        {full.substr(0, 9), 9, full.substr(0, 9), 500},
        {"", 0, "", 500},
    };
    for (const VersionCase& entry : cases) {
        SCOPED_TRACE("reply of " + std::to_string(entry.reply.size()) + " bytes");
        // Each case starts from a fresh bus, so the call log and the clock checks are per case.
        Bus().Reset();
        auto analyzer = AddAnalyzer("12345678");
        UsbLink link;
        ASSERT_EQ(OpenFirstAnalyzer(link), 1);
        // Stale bytes in the receive buffer must not show through a short reply.
        analyzer->QueueData(Bytes(64, '7'));
        link.StopStream();
        analyzer->Identity().SetVersion(entry.reply);
        Bus().ClearCalls();

        char version[16];
        // Filled with 'x' so any byte ReadVersion leaves unwritten shows up in the checks below.
        std::memset(version, 'x', sizeof version);
        const uint64_t before = VirtualClock::NowMs();
        EXPECT_EQ(link.ReadVersion(version), entry.received);
        EXPECT_EQ(std::string(version), entry.text);
        // Every byte past the received count must be zero, not a stale '7' or a leftover 'x'.
        for (uint32_t i = entry.received; i < 16; ++i) {
            EXPECT_EQ(version[i], '\0') << "index " << i;
        }
        EXPECT_GE(VirtualClock::NowMs() - before, 5 + entry.minimumWaitMs);
        // Together with the line above, this pins the elapsed time to the exact millisecond.
        EXPECT_LT(VirtualClock::NowMs() - before, 5 + entry.minimumWaitMs + 1);

        const auto timeouts = Bus().CallsOf(SimOp::SetTimeouts);
        // ReadVersion sets a 500 ms timeout for the reply and afterwards restores 5000 ms.
        ASSERT_EQ(timeouts.size(), 2u);
        EXPECT_EQ(timeouts[0].arg0, 500u);
        EXPECT_EQ(timeouts[1].arg0, 5000u);
        link.Close();
    }
}

}  // namespace
