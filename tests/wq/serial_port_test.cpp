// The termios serial layer against a pseudo-terminal whose master side the test drives.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "serial_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds both ends of a pseudo-terminal. The port under test opens the slave by its path, while the
// test writes and reads the master and keeps a slave descriptor of its own only to count queued
// input.
class PtyPair {
public:
    PtyPair()
    {
        char name[128] = {};
        // openpty writes the slave's path into name. If it fails, the test is marked failed, but
        // construction goes on with an empty path.
        EXPECT_EQ(openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
        m_path = name;
    }
    ~PtyPair()
    {
        CloseMaster();
        close(m_slave);
    }
    const std::string& Path() const { return m_path; }
    // The whole vector must go in one write. A failed ASSERT here returns only from Send, not from
    // the test.
    void Send(const std::vector<uint8_t>& bytes) { ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Waits until the terminal holds at least `size` unread bytes, however slowly the pseudo-terminal
    // passes them on.
    void AwaitInput(int size)
    {
        int queued = 0;
        // Polls once a millisecond for at most 10000 tries, roughly ten seconds, before failing.
        for (int tries = 0; tries < 10000 && queued < size; ++tries) {
            // FIONREAD on the slave counts what sits in the same input queue the port under test
            // reads from.
            ASSERT_EQ(ioctl(m_slave, FIONREAD, &queued), 0);
            if (queued < size) std::this_thread::sleep_for(1ms);
        }
        ASSERT_GE(queued, size);
    }
    void CloseMaster()
    {
        // Resetting to −1 lets the destructor run after an explicit close without closing twice.
        if (m_master >= 0) close(m_master);
        m_master = -1;
    }
    std::vector<uint8_t> Receive(size_t size)
    {
        std::vector<uint8_t> bytes(size);
        size_t have = 0;
        // Blocking reads on the master go on until the size is reached. An end of file or an error
        // stops early and returns the shorter vector, so the comparison fails instead of reading
        // on.
        while (have < size) {
            const ssize_t n = read(m_master, bytes.data() + have, size - have);
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
        bytes.resize(have);
        return bytes;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

SerialTimeouts ShortTimeouts()
{
    SerialTimeouts timeouts;
    // A read of n bytes gives up after n × 1 + 100 ms in all, or after a 60 ms gap once bytes have
    // come. A write gives up after 100 ms whatever its size.
    timeouts.readIntervalMs = 60;
    timeouts.readTotalPerByteMs = 1;
    timeouts.readTotalConstantMs = 100;
    timeouts.writeTotalPerByteMs = 0;
    timeouts.writeTotalConstantMs = 100;
    return timeouts;
}

// Time-outs no scheduling delay reaches: a read under them ends only when its buffer is full.
SerialTimeouts PatientTimeouts()
{
    SerialTimeouts timeouts = ShortTimeouts();
    timeouts.readIntervalMs = 30000;
    timeouts.readTotalConstantMs = 60000;
    return timeouts;
}

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(SerialPort, OpensExclusivelyAndAgainAfterClose)
{
    PtyPair pty;
    {
        SerialPort first = SerialPort::Open(pty.Path());
        ASSERT_TRUE(first.IsOpen());
        // The second Open is refused while the first port is open. The temporary it returns is
        // gone at the end of the statement, and first closes at the brace.
        EXPECT_FALSE(SerialPort::Open(pty.Path()).IsOpen()) << "a second descriptor must not get the port";
    }
    EXPECT_TRUE(SerialPort::Open(pty.Path()).IsOpen());
    EXPECT_FALSE(SerialPort::Open("/nonexistent/ttyACM0").IsOpen());
}

// /dev/null opens as a file but is not a terminal, so Open must report the port not open.
TEST(SerialPort, NonTerminalDoesNotOpen) { EXPECT_FALSE(SerialPort::Open("/dev/null").IsOpen()); }

TEST(SerialPort, MovesBinaryBytesUnchangedBothWays)
{
    PtyPair pty;
    SerialPort port = SerialPort::Open(pty.Path());
    ASSERT_TRUE(port.IsOpen());
    port.SetTimeouts(PatientTimeouts());
    // Bytes a cooked tty would translate, swallow, signal on or echo.
    const std::vector<uint8_t> awkward = {0x03, 0x04, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0x00, 0xFF, 0x1A, 0x1C};

    const auto written = port.Write(awkward.data(), awkward.size());
    EXPECT_EQ(written.count, awkward.size());
    // Receive blocks until all 11 bytes pass the master, so a translated byte shows as a mismatch.
    EXPECT_EQ(pty.Receive(awkward.size()), awkward);

    pty.Send(awkward);
    std::vector<uint8_t> got(awkward.size());
    // Under the patient time-outs, this single Read returns only once all 11 bytes have come.
    const auto read = port.Read(got.data(), got.size());
    EXPECT_EQ(read.count, awkward.size());
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(got, awkward);
}

TEST(SerialPort, ReadCollectsAPacketThatArrivesInPieces)
{
    PtyPair pty;
    SerialPort port = SerialPort::Open(pty.Path());
    port.SetTimeouts(PatientTimeouts());
    std::thread sender([&] {
        for (uint8_t piece = 0; piece < 4; ++piece) {
            pty.Send(std::vector<uint8_t>(16, piece));
            std::this_thread::sleep_for(20ms);  // each piece reaches the port on its own
        }
    });
    std::array<uint8_t, 64> got{};
    const auto read = port.Read(got.data(), got.size());
    sender.join();
    EXPECT_EQ(read.count, 64u) << "the read returned before the packet was complete";
    EXPECT_EQ(read.error, 0);
    // Byte i must hold i / 16, so bytes 16 to 31 are 1: the pieces must arrive whole and in order.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], i / 16) << "byte " << i;
}

TEST(SerialPort, ReadEndsAtTheTotalTimeoutWhenNothingComes)
{
    PtyPair pty;
    SerialPort port = SerialPort::Open(pty.Path());
    port.SetTimeouts(ShortTimeouts());
    std::array<uint8_t, 64> got{};
    const auto start = Clock::now();
    const auto read = port.Read(got.data(), got.size());
    const double elapsed = MillisecondsSince(start);
    // Running into the time-out is not an error: the read returns nothing and error 0.
    EXPECT_EQ(read.count, 0u);
    EXPECT_EQ(read.error, 0);
    EXPECT_GE(elapsed, 160.0);  // 64 x 1 ms + 100 ms
    EXPECT_LT(elapsed, 10000.0) << "the read did not end at its time-out";
}

TEST(SerialPort, ReadEndsAtTheGapAfterAPartialPacket)
{
    PtyPair pty;
    SerialPort port = SerialPort::Open(pty.Path());
    SerialTimeouts timeouts = ShortTimeouts();
    // With a 60 s total, only the 60 ms gap can end this read.
    timeouts.readTotalConstantMs = 60000;
    port.SetTimeouts(timeouts);
    pty.Send(std::vector<uint8_t>(10, 0x42));
    // All ten bytes are queued before the clock starts, so the read takes them at once and then
    // waits out the gap.
    pty.AwaitInput(10);
    std::array<uint8_t, 64> got{};
    const auto start = Clock::now();
    const auto read = port.Read(got.data(), got.size());
    const double elapsed = MillisecondsSince(start);
    EXPECT_EQ(read.count, 10u);
    EXPECT_GE(elapsed, 55.0);
    EXPECT_LT(elapsed, 30000.0) << "the read waited for its total time-out, not the 60 ms gap";
}

TEST(SerialPort, DiscardInputDropsWhatWasNotRead)
{
    PtyPair pty;
    SerialPort port = SerialPort::Open(pty.Path());
    port.SetTimeouts(ShortTimeouts());
    pty.Send({1, 2, 3});
    // Waiting until the three bytes are queued keeps them from arriving after the discard and
    // being read.
    pty.AwaitInput(3);
    port.DiscardInput();
    pty.Send({4});
    uint8_t got[4] = {};
    // With the short time-outs, the read returns after the 60 ms gap that follows the one byte.
    const auto read = port.Read(got, sizeof got);
    ASSERT_EQ(read.count, 1u);
    EXPECT_EQ(got[0], 4);
}

// Drops input until it has been quiet for longer than the read interval (1 s here, 25 times the
// senders' pauses, so that a sender the machine holds back does not make a quiet), however many
// pieces come before, but never for longer than its limit.
TEST(SerialPort, DrainInputWaitsForQuietWithinItsLimit)
{
    PtyPair pty;
    SerialPort port = SerialPort::Open(pty.Path());
    SerialTimeouts timeouts = ShortTimeouts();
    timeouts.readIntervalMs = 1000;
    port.SetTimeouts(timeouts);

    // Taken before the sender starts, so that its pieces cannot come earlier than counted.
    auto start = Clock::now();
    std::thread pieces([&] {
        for (uint8_t piece = 0; piece < 4; ++piece) {
            pty.Send({piece, piece});
            std::this_thread::sleep_for(40ms);
        }
    });
    // The 60 s limit is far off, so only a second of quiet should end this drain.
    port.DrainInput(60000);
    double elapsed = MillisecondsSince(start);
    pieces.join();
    EXPECT_GE(elapsed, 1115.0);  // the last piece at 120 ms or later, then 1 s of quiet
    EXPECT_LT(elapsed, 30000.0) << "the drain ran to its limit instead of ending at the quiet";
    pty.Send({9});
    uint8_t got[4] = {};
    const auto read = port.Read(got, sizeof got);
    ASSERT_EQ(read.count, 1u) << "every earlier piece was drained";
    EXPECT_EQ(got[0], 9);

    std::atomic<bool> stop = false;
    // A byte every 20 ms never leaves a second of quiet, so only the 3 s limit can end the second
    // drain.
    std::thread stream([&] {
        while (!stop) {
            pty.Send({7});
            std::this_thread::sleep_for(20ms);
        }
    });
    start = Clock::now();
    port.DrainInput(3000);
    elapsed = MillisecondsSince(start);
    stop = true;
    stream.join();
    EXPECT_GE(elapsed, 2995.0);
    EXPECT_LT(elapsed, 30000.0) << "input that never pauses ends the drain at its limit";
}

TEST(SerialPort, WriteEndsAtItsTimeoutWhenNobodyReads)
{
    PtyPair pty;
    SerialPort port = SerialPort::Open(pty.Path());
    port.SetTimeouts(ShortTimeouts());
    // A 1 MiB write fills the pseudo-terminal's buffer while nothing reads the master. The write
    // can end only at its 100 ms constant time-out (0 ms per byte), with a partial count and no
    // error.
    const std::vector<uint8_t> flood(1 << 20, 0x55);
    const auto start = Clock::now();
    const auto written = port.Write(flood.data(), flood.size());
    const double elapsed = MillisecondsSince(start);
    EXPECT_LT(written.count, flood.size());
    EXPECT_EQ(written.error, 0);
    EXPECT_GE(elapsed, 95.0);
    EXPECT_LT(elapsed, 10000.0) << "the write did not end at its time-out";
}

TEST(SerialPort, HangUpIsASystemError)
{
    PtyPair pty;
    SerialPort port = SerialPort::Open(pty.Path());
    port.SetTimeouts(ShortTimeouts());
    // Closing the master hangs up the slave. The read then reports EIO and the write some error,
    // not a time-out.
    pty.CloseMaster();
    std::array<uint8_t, 64> got{};
    const auto read = port.Read(got.data(), got.size());
    EXPECT_EQ(read.count, 0u);
    EXPECT_EQ(read.error, EIO);
    const auto written = port.Write(got.data(), got.size());
    EXPECT_NE(written.error, 0);
    std::array<char, 64> text{};
    // The expected text is the C library's message for EIO.
    EXPECT_STREQ(SystemErrorText(EIO, text), "Input/output error");
}

}  // namespace
