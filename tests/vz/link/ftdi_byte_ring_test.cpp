#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "link/byte_ring.h"
#include "other_thread_wait.h"

namespace {

using std::chrono::milliseconds;

std::vector<uint8_t> Sequence(size_t count, uint8_t first)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(ByteRing, KeepsOrderAcrossTheWrap)
{
    ByteRing ring(10);
    const auto first = Sequence(7, 0);
    ASSERT_EQ(ring.Push(first.data(), first.size()), 7u);
    std::vector<uint8_t> out(10, 0xEE);
    ASSERT_EQ(ring.Pop(out.data(), 5), 5u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), Sequence(5, 0));

    // 2 stored at indices 5..6; 8 more wrap round the end of the storage.
    const auto second = Sequence(8, 7);
    ASSERT_EQ(ring.Push(second.data(), second.size()), 8u);
    EXPECT_EQ(ring.Size(), 10u);
    ASSERT_EQ(ring.Pop(out.data(), 10), 10u);
    EXPECT_EQ(out, Sequence(10, 5));
    EXPECT_EQ(ring.Size(), 0u);
    EXPECT_EQ(ring.DroppedBytes(), 0u);
}

TEST(ByteRing, FullRingKeepsOldBytesAndCountsTheDropped)
{
    ByteRing ring(4);
    const auto bytes = Sequence(6, 1);
    EXPECT_EQ(ring.Push(bytes.data(), bytes.size()), 4u);
    EXPECT_EQ(ring.Push(bytes.data(), 3), 0u);
    EXPECT_EQ(ring.DroppedBytes(), 5u);
    std::vector<uint8_t> out(4);
    EXPECT_EQ(ring.Pop(out.data(), 8), 4u);
    EXPECT_EQ(out, Sequence(4, 1));
}

TEST(ByteRing, ClearDropsEverythingAndStartsOver)
{
    ByteRing ring(8);
    const auto bytes = Sequence(6, 1);
    ring.Push(bytes.data(), bytes.size());
    uint8_t one = 0;
    ring.Pop(&one, 1);
    ring.Clear();
    EXPECT_EQ(ring.Size(), 0u);
    ring.Push(bytes.data(), 3);
    std::vector<uint8_t> out(3);
    EXPECT_EQ(ring.Pop(out.data(), 3), 3u);
    EXPECT_EQ(out, Sequence(3, 1));
}

TEST(ByteRing, PopWaitReturnsWhatCameWithinTheTimeout)
{
    ByteRing ring(64);
    std::vector<uint8_t> out(16, 0xEE);
    // Nothing: 0 and the buffer untouched.
    EXPECT_EQ(ring.PopWait(out.data(), 16, milliseconds(1)), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
    // 9 of 16: the 9 after the timeout, the rest of the buffer untouched.
    const auto bytes = Sequence(9, 1);
    ring.Push(bytes.data(), bytes.size());
    EXPECT_EQ(ring.PopWait(out.data(), 16, milliseconds(1)), 9u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 9), bytes);
    EXPECT_EQ(out[9], 0xEE);
    // Enough stored: no waiting, only `length` taken.
    ring.Push(bytes.data(), bytes.size());
    EXPECT_EQ(ring.PopWait(out.data(), 4, milliseconds(60000)), 4u);
    EXPECT_EQ(ring.Size(), 5u);
}

// A gone device sends nothing more: a reader waiting for more returns with what is stored, and
// later waits end at once, until the producer runs again.
TEST(ByteRing, StoppedProducerEndsTheWaits)
{
    ByteRing ring(64);
    const auto bytes = Sequence(5, 1);
    ring.Push(bytes.data(), bytes.size());
    std::vector<uint8_t> out(16, 0xEE);
    size_t waited = 0;
    // Stopped while the reader waits, or before it begins: either way it does not wait.
    std::thread reader([&] { waited = ring.PopWait(out.data(), 16, milliseconds(3'600'000)); });
    ring.SetProducerStopped(true);
    reader.join();
    EXPECT_EQ(waited, 5u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), bytes);
    EXPECT_EQ(ring.PopWait(out.data(), 16, milliseconds(3'600'000)), 0u);

    ring.SetProducerStopped(false);
    ring.Push(bytes.data(), bytes.size());
    EXPECT_EQ(ring.PopWait(out.data(), 16, milliseconds(1)), 5u);
}

TEST(ByteRing, PopWaitLongerThanTheCapacityWaitsForAFullRing)
{
    ByteRing ring(8);
    std::thread producer([&] {
        const auto bytes = Sequence(8, 0);
        for (const uint8_t b : bytes) {
            ring.Push(&b, 1);
        }
    });
    std::vector<uint8_t> out(32);
    EXPECT_EQ(ring.PopWait(out.data(), out.size(), milliseconds(60000)), 8u);
    producer.join();
}

TEST(ByteRing, ConcurrentProducerAndConsumerLoseNothing)
{
    // A producer pushing odd-sized chunks through a small ring against a consumer taking other
    // sizes: every byte arrives once and in order, across many wraps.
    constexpr size_t kTotal = 1 << 20;
    ByteRing ring(4093);
    std::thread producer([&] {
        std::vector<uint8_t> chunk(1531);
        size_t sent = 0;
        while (sent < kTotal) {
            const size_t length = std::min(chunk.size(), kTotal - sent);
            for (size_t i = 0; i < length; ++i) {
                chunk[i] = static_cast<uint8_t>((sent + i) * 7);
            }
            size_t pushed = 0;
            while (pushed < length) {
                const size_t room = ring.Capacity() - ring.Size();
                pushed += ring.Push(chunk.data() + pushed, std::min(room, length - pushed));
                if (pushed < length) {
                    std::this_thread::yield();
                }
            }
            sent += length;
        }
    });
    std::vector<uint8_t> out(1000);
    size_t received = 0;
    bool inOrder = true;
    while (received < kTotal) {
        const size_t n = ring.PopWait(out.data(), std::min(out.size(), kTotal - received), kOtherThreadGuard);
        ASSERT_GT(n, 0u) << "the producer stopped";
        for (size_t i = 0; i < n; ++i) {
            inOrder = inOrder && out[i] == static_cast<uint8_t>((received + i) * 7);
        }
        received += n;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(ring.DroppedBytes(), 0u);
}

}  // namespace
