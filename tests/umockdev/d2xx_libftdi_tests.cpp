// The shipped FTDI layer (libftdi1 over libusb-1.0) driving an emulated FT2232H. The program
// relaunches itself with the umockdev preload library; the chip lives for the whole process
// because the layer's libusb context does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "emulated_ft2232h.h"
#include "link/d2xx.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

EmulatedFt2232h* g_chip = nullptr;

constexpr uint32_t kEntryA = 0;
constexpr uint32_t kEntryB = 1;

std::vector<uint8_t> Pattern(size_t count, uint8_t seed)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // Gives each test a recognisable stream in which bytes 256 apart differ, so a packet that
        // is lost or repeated shows up. With seed 5, index 0 gives 5 and index 256 gives 5+1792+1
        // = 1798, which is 6 as a byte.
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    }
    return bytes;
}

// Bytes that reached the chip through bulk OUT on one interface.
class Capture {
public:
    EmulatedFt2232h::Sink Sink()
    {
        // The sink captures this, so the Capture must still exist whenever the chip delivers bytes
        // to it. TearDown clears the sink for interface 0.
        return [this](const std::vector<uint8_t>& bytes) {
            const std::lock_guard lock(m_mutex);
            m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
            m_changed.notify_all();
        };
    }
    std::vector<uint8_t> WaitFor(size_t count)
    {
        std::unique_lock lock(m_mutex);
        // Waits at most 2 s and then returns whatever has arrived, possibly short. That lets the
        // comparison fail and show the partial data instead of hanging. The copy is made under the
        // lock.
        m_changed.wait_for(lock, 2s, [&] { return m_bytes.size() >= count; });
        return m_bytes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint8_t> m_bytes;
};

struct EntryView {
    uint32_t flags = 0;
    uint32_t type = 0;
    uint32_t id = 0;
    std::string serial;
    std::string description;
};

EntryView Entry(uint32_t index)
{
    EntryView view;
    char serial[16] = {};
    char description[64] = {};
    // Uses EXPECT, not ASSERT, because the helper returns a value. If the call fails, the zeroed
    // buffers leave both strings empty.
    EXPECT_EQ(D2xxListEntry(index, &view.flags, &view.type, &view.id, nullptr, serial, description, nullptr), kD2xxOk);
    view.serial = serial;
    view.description = description;
    return view;
}

uint32_t BuildList()
{
    uint32_t count = 0;
    // count starts at 0, so a failing call is reported both here and by the caller's check on the
    // count.
    EXPECT_EQ(D2xxBuildDeviceList(&count), kD2xxOk);
    return count;
}

// One interface opened for a test and closed after it; the chip's FIFOs start empty.
class D2xxOverUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Entry A is the chip's interface 0, which is why the fixture's tests use chip index 0. An
        // ASSERT failing here skips the test body.
        ASSERT_EQ(BuildList(), 2u);
        ASSERT_EQ(D2xxOpenByIndex(kEntryA, &m_handle), kD2xxOk);
        ASSERT_NE(m_handle, nullptr);
        // The first value is the read timeout and the second the write timeout, as the timeout
        // tests show by changing one at a time.
        ASSERT_EQ(D2xxSetIoTimeouts(m_handle, 1000, 1000), kD2xxOk);
    }
    void TearDown() override
    {
        g_chip->SetSink(0, nullptr);
        EXPECT_EQ(D2xxClose(m_handle), kD2xxOk);
    }

    // Polls the queue until it holds `count` bytes or 2 s passed.
    uint32_t WaitQueued(uint32_t count) const
    {
        uint32_t queued = 0;
        const auto deadline = Clock::now() + 2s;
        // Also stops when the query fails, returning the last count it read.
        while (D2xxQueuedBytes(m_handle, &queued) == kD2xxOk && queued < count && Clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        return queued;
    }

    D2xxHandle m_handle = nullptr;
};

TEST(D2xxListOverUsb, ListsOneEntryPerInterfaceWithSuffixedNames)
{
    ASSERT_EQ(BuildList(), 2u);
    const EntryView a = Entry(kEntryA);
    const EntryView b = Entry(kEntryB);
    EXPECT_EQ(a.serial, "FT5EMU01A");
    EXPECT_EQ(a.description, "Dual RS232-HS A");
    EXPECT_EQ(b.serial, "FT5EMU01B");
    EXPECT_EQ(b.description, "Dual RS232-HS B");
    for (const EntryView& entry : {a, b}) {
        EXPECT_EQ(entry.flags, 0u);
        // Both interfaces report the same id and the same type, differing only in the suffix of
        // serial and description.
        EXPECT_EQ(entry.id, 0x04036010u);
        EXPECT_EQ(entry.type, a.type);
    }
    // Index 2 is past the two entries, so it fails even with every output pointer null.
    EXPECT_NE(D2xxListEntry(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kD2xxOk);
}

TEST(D2xxListOverUsb, InterfaceClaimedThroughUsbfsIsListedAsOpen)
{
    // Marks interface 1 as held by another usbfs user. The layer is expected to report that entry
    // as opened and to refuse to open it.
    g_chip->SetInterfaceDriver(1, "usbfs");
    ASSERT_EQ(BuildList(), 2u);
    EXPECT_EQ(Entry(kEntryA).flags, 0u);
    EXPECT_EQ(Entry(kEntryB).flags, kD2xxFlagOpened);

    // Opening it fails cleanly and leaves nothing registered as open here.
    D2xxHandle handle = nullptr;
    EXPECT_NE(D2xxOpenByIndex(kEntryB, &handle), kD2xxOk);
    EXPECT_EQ(handle, nullptr);

    // The kernel's serial driver holding it does not make it busy.
    g_chip->SetInterfaceDriver(1, "ftdi_sio");
    ASSERT_EQ(BuildList(), 2u);
    EXPECT_EQ(Entry(kEntryB).flags, 0u);
    ASSERT_EQ(D2xxOpenByIndex(kEntryB, &handle), kD2xxOk);
    EXPECT_EQ(D2xxClose(handle), kD2xxOk);
}

TEST(D2xxListOverUsb, OpenEntryIsFlaggedAndCannotBeOpenedTwice)
{
    ASSERT_EQ(BuildList(), 2u);
    D2xxHandle handle = nullptr;
    ASSERT_EQ(D2xxOpenByIndex(kEntryB, &handle), kD2xxOk);
    EXPECT_EQ(Entry(kEntryB).flags, kD2xxFlagOpened);
    EXPECT_EQ(Entry(kEntryA).flags, 0u);

    D2xxHandle second = nullptr;
    // Opening an entry this process already holds must fail and leave the out handle null.
    EXPECT_NE(D2xxOpenByIndex(kEntryB, &second), kD2xxOk);
    EXPECT_EQ(second, nullptr);

    char serial[16] = {};
    char description[64] = {};
    EXPECT_EQ(D2xxQueryOpenDevice(handle, nullptr, nullptr, serial, description), kD2xxOk);
    EXPECT_STREQ(serial, "FT5EMU01B");
    EXPECT_STREQ(description, "Dual RS232-HS B");

    EXPECT_EQ(D2xxClose(handle), kD2xxOk);
    EXPECT_EQ(Entry(kEntryB).flags, 0u);
}

TEST_F(D2xxOverUsb, OpenSetsTheDefaultLatencyAndSetLatencyReachesTheChip)
{
    // Nothing in the fixture set the latency, so 16 comes from the open itself.
    EXPECT_EQ(g_chip->Latency(0), 16);
    EXPECT_EQ(D2xxSetLatency(m_handle, 2), kD2xxOk);
    EXPECT_EQ(g_chip->Latency(0), 2);
    // A latency of 0 is refused, and the chip keeps its previous value of 2.
    EXPECT_NE(D2xxSetLatency(m_handle, 0), kD2xxOk);
    EXPECT_EQ(g_chip->Latency(0), 2);
}

TEST_F(D2xxOverUsb, WriteDeliversEveryByteToTheInterface)
{
    Capture capture;
    g_chip->SetSink(0, capture.Sink());
    // 3000 bytes is several times one 512-byte packet, so the write spans more than one bulk
    // packet.
    const std::vector<uint8_t> bytes = Pattern(3000, 5);
    uint32_t written = 0;
    ASSERT_EQ(D2xxWrite(m_handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), kD2xxOk);
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(capture.WaitFor(bytes.size()), bytes);
}

TEST_F(D2xxOverUsb, WriteToAStalledInterfaceFailsAtTheWriteTimeout)
{
    // The write timeout is 100 ms, well below the 1000 ms read timeout. A failure inside 90–1000
    // ms therefore shows the write timeout applied, with 10 ms of slack for timing.
    ASSERT_EQ(D2xxSetIoTimeouts(m_handle, 1000, 100), kD2xxOk);
    g_chip->RefuseFromHost(0, true);
    const std::vector<uint8_t> bytes = Pattern(64, 2);
    // The starting value 99 proves the call overwrites written with 0 when it fails.
    uint32_t written = 99;
    const auto start = Clock::now();
    EXPECT_NE(D2xxWrite(m_handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), kD2xxOk);
    const auto took = Clock::now() - start;
    // The refusal is lifted straight after the timed call, so the next write and later tests find
    // a working interface.
    g_chip->RefuseFromHost(0, false);
    EXPECT_EQ(written, 0u);
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 1000ms);

    // The next write goes through.
    Capture capture;
    g_chip->SetSink(0, capture.Sink());
    ASSERT_EQ(D2xxWrite(m_handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), kD2xxOk);
    EXPECT_EQ(capture.WaitFor(bytes.size()), bytes);
}

TEST_F(D2xxOverUsb, ReadReturnsTheStreamWithoutModemStatusBytes)
{
    // Several packets per transfer and several transfers, so every packet boundary is crossed.
    const std::vector<uint8_t> bytes = Pattern(70000, 11);
    // Every packet from the chip carries two status bytes that the layer must strip. Equal output
    // proves none leaked into the stream or were lost at a boundary.
    g_chip->Send(0, bytes);
    std::vector<uint8_t> got(bytes.size());
    uint32_t count = 0;
    ASSERT_EQ(D2xxRead(m_handle, got.data(), static_cast<uint32_t>(got.size()), &count), kD2xxOk);
    ASSERT_EQ(count, bytes.size());
    EXPECT_EQ(got, bytes);
}

TEST_F(D2xxOverUsb, ReadStopsAtTheTimeoutWithWhatArrived)
{
    ASSERT_EQ(D2xxSetIoTimeouts(m_handle, 150, 1000), kD2xxOk);
    const std::vector<uint8_t> bytes = Pattern(100, 3);
    g_chip->Send(0, bytes);
    // The buffer is twice the data, so the read can only end by timing out. The 140 ms lower bound
    // allows 10 ms of slack on the 150 ms timeout.
    std::vector<uint8_t> got(200, 0xEE);
    uint32_t count = 0;
    const auto start = Clock::now();
    ASSERT_EQ(D2xxRead(m_handle, got.data(), 200, &count), kD2xxOk);
    EXPECT_GE(Clock::now() - start, 140ms);
    ASSERT_EQ(count, 100u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));

    // Only status packets arrive now: a silent timeout leaves the buffer alone.
    std::vector<uint8_t> silent(8, 0xEE);
    // Returns OK with zero bytes rather than an error, and leaves the 0xEE fill untouched.
    ASSERT_EQ(D2xxRead(m_handle, silent.data(), 8, &count), kD2xxOk);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(silent, std::vector<uint8_t>(8, 0xEE));
}

TEST_F(D2xxOverUsb, QueuedBytesFollowTheStreamAndDiscardEmptiesIt)
{
    uint32_t queued = 99;
    ASSERT_EQ(D2xxQueuedBytes(m_handle, &queued), kD2xxOk);
    EXPECT_EQ(queued, 0u);

    g_chip->Send(0, Pattern(20000, 1));
    EXPECT_EQ(WaitQueued(20000), 20000u);
    // The purge counter with argument 2 must rise by exactly one on a receive-only discard, while
    // the one with argument 1 must rise on a discard of both directions.
    const unsigned purges = g_chip->Purges(0, 2);
    ASSERT_EQ(D2xxDiscard(m_handle, kD2xxDiscardRx), kD2xxOk);
    ASSERT_EQ(D2xxQueuedBytes(m_handle, &queued), kD2xxOk);
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(g_chip->Purges(0, 2), purges + 1);

    // Reading goes on after the discard, with only what came after it.
    const std::vector<uint8_t> after = Pattern(600, 77);
    g_chip->Send(0, after);
    std::vector<uint8_t> got(after.size());
    uint32_t count = 0;
    ASSERT_EQ(D2xxRead(m_handle, got.data(), static_cast<uint32_t>(got.size()), &count), kD2xxOk);
    EXPECT_EQ(count, after.size());
    EXPECT_EQ(got, after);

    const unsigned outPurges = g_chip->Purges(0, 1);
    ASSERT_EQ(D2xxDiscard(m_handle, kD2xxDiscardRxTx), kD2xxOk);
    EXPECT_EQ(g_chip->Purges(0, 1), outPurges + 1);
    // 4 is not one of the discard masks, and the layer refuses it.
    EXPECT_NE(D2xxDiscard(m_handle, 4), kD2xxOk);
}

TEST_F(D2xxOverUsb, UserAreaIsWrittenWithAValidChecksumAndReadBack)
{
    // A latency other than the default is set first, so the check after the EEPROM write shows
    // that the caller's value was put back.
    ASSERT_EQ(D2xxSetLatency(m_handle, 3), kD2xxOk);
    uint8_t before[16] = {};
    uint32_t got = 0;
    ASSERT_EQ(D2xxReadUserArea(m_handle, before, sizeof before, &got), kD2xxOk);
    EXPECT_EQ(got, 16u);

    std::vector<uint8_t> data = Pattern(16, 0x40);
    ASSERT_EQ(D2xxWriteUserArea(m_handle, data.data(), static_cast<uint32_t>(data.size())), kD2xxOk);

    // The chip would ignore an EEPROM whose last word does not match.
    const std::vector<uint8_t> eeprom = g_chip->Eeprom();
    uint16_t sum = 0xAAAA;
    // Folds every little-endian 16-bit word except the last: XOR into the sum, then rotate left by
    // one bit. A first word of 0x0001 turns 0xAAAA into 0xAAAB, then 0x5557. The result must equal
    // the stored last word.
    for (size_t i = 0; i + 2 < eeprom.size(); i += 2) {
        sum ^= static_cast<uint16_t>(eeprom[i] | (eeprom[i + 1] << 8));
        sum = static_cast<uint16_t>((sum << 1) | (sum >> 15));
    }
    EXPECT_EQ(sum, eeprom[eeprom.size() - 2] | (eeprom[eeprom.size() - 1] << 8));

    uint8_t after[16] = {};
    ASSERT_EQ(D2xxReadUserArea(m_handle, after, sizeof after, &got), kD2xxOk);
    EXPECT_EQ(std::vector<uint8_t>(after, after + 16), data);
    // The write sequence sets its own latency; the caller's is back afterwards.
    EXPECT_EQ(g_chip->Latency(0), 3);

    // Streaming still works on the handle after the EEPROM traffic.
    const std::vector<uint8_t> bytes = Pattern(1000, 9);
    g_chip->Send(0, bytes);
    std::vector<uint8_t> read(bytes.size());
    ASSERT_EQ(D2xxRead(m_handle, read.data(), static_cast<uint32_t>(read.size()), &got), kD2xxOk);
    EXPECT_EQ(read, bytes);

    std::vector<uint8_t> tooLarge(200, 1);
    // 200 bytes is more than the layer accepts for the user area. This refused write comes last,
    // so it cannot disturb the earlier checks.
    EXPECT_NE(D2xxWriteUserArea(m_handle, tooLarge.data(), static_cast<uint32_t>(tooLarge.size())), kD2xxOk);
}

TEST_F(D2xxOverUsb, PortCycleResetsTheChipAndTheEntryOpensAgain)
{
    const unsigned resets = g_chip->PortResets();
    ASSERT_EQ(D2xxReenumerate(m_handle), kD2xxOk);
    // The chip must see exactly one port reset per re-enumeration.
    EXPECT_EQ(g_chip->PortResets(), resets + 1);
    EXPECT_EQ(D2xxClose(m_handle), kD2xxOk);
    // Cleared so that, if the reopen below fails, TearDown does not close the same handle a second
    // time.
    m_handle = nullptr;

    ASSERT_EQ(BuildList(), 2u);
    ASSERT_EQ(D2xxOpenByIndex(kEntryA, &m_handle), kD2xxOk);
    // The new handle gets the same timeouts SetUp gave the old one.
    ASSERT_EQ(D2xxSetIoTimeouts(m_handle, 1000, 1000), kD2xxOk);
    const std::vector<uint8_t> bytes = Pattern(300, 21);
    g_chip->Send(0, bytes);
    std::vector<uint8_t> got(bytes.size());
    uint32_t count = 0;
    ASSERT_EQ(D2xxRead(m_handle, got.data(), static_cast<uint32_t>(got.size()), &count), kD2xxOk);
    EXPECT_EQ(got, bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!EmulatedFt2232h::PreloadActive()) {
        // On a successful relaunch the tests run in the preloaded process.
        EmulatedFt2232h::RelaunchUnderPreload(argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The chip is plugged in once for the whole run. Every test shares it, as do the layer's
    // device list and its libusb context.
    const std::unique_ptr<EmulatedFt2232h> chip = EmulatedFt2232h::PlugInForProgram(EmulatedFt2232h::Strings{});
    if (!chip) {
        // Without the chip no test can run, so the program exits non-zero before RUN_ALL_TESTS.
        return 1;
    }
    g_chip = chip.get();
    const int result = RUN_ALL_TESTS();
    // g_chip is cleared before the unique_ptr destroys the chip at return.
    g_chip = nullptr;
    return result;
}
