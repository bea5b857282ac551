#include <gtest/gtest.h>

#include <atomic>
#include <complex>
#include <cstdint>
#include <thread>
#include <vector>

#include "dsp/iq_circular_buffer.h"

namespace {

using Sample = std::complex<float>;

// count samples numbered from `first` on (the real part carries the number).
std::vector<Sample> Numbered(int first, int count)
{
    std::vector<Sample> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = Sample(static_cast<float>(first + i), -1.0f);
    return v;
}

class IQCircularBufferTest : public testing::Test {
protected:
    static constexpr int kBlock = 128;
    void SetUp() override { buffer.Resize(32 * kBlock); }

    void WriteBlock(int number, uint32_t seconds = 100, int ms = 0)
    {
        const auto block = Numbered(number * kBlock, kBlock);
        buffer.Write(block.data(), kBlock, seconds, ms);
    }

    IQCircularBuffer buffer;
};

TEST_F(IQCircularBufferTest, DeliversSamplesInOrderAcrossTheEndOfTheRing)
{
    std::vector<Sample> out(32 * kBlock);
    IQStamp stamp;
    int next = 0;  // number of the next sample expected
    for (int round = 0; round < 5; ++round) {
        for (int b = 0; b < 20; ++b) WriteBlock(round * 20 + b);
        for (int len : {1, 999, 5 * kBlock, 20 * kBlock}) {
            const int taken = buffer.Read(out.data(), len, 1, &stamp);
            for (int i = 0; i < taken; ++i) ASSERT_EQ(out[static_cast<size_t>(i)].real(), static_cast<float>(next + i));
            next += taken;
        }
        ASSERT_EQ(buffer.StoredCount(), 0);
    }
    EXPECT_EQ(next, 100 * kBlock);
    EXPECT_FALSE(buffer.LossFlag());
}

// A write that finds exactly its own count free discards everything, sets the loss flag and is
// stored alone with its own stamp; a write ending on the last slot wraps the index to 0.
TEST_F(IQCircularBufferTest, OverflowDiscardsEverythingAndRestampsTheNewBlock)
{
    for (int b = 0; b < 31; ++b) WriteBlock(b, 100, 10 * b);
    EXPECT_EQ(buffer.StoredCount(), 31 * kBlock);
    EXPECT_FALSE(buffer.LossFlag());
    WriteBlock(31, 200, 500);
    EXPECT_EQ(buffer.StoredCount(), kBlock);
    EXPECT_TRUE(buffer.LossFlag());

    std::vector<Sample> out(kBlock);
    IQStamp stamp;
    bool lost = false;
    ASSERT_EQ(buffer.Read(out.data(), kBlock, 1, &stamp, &lost), kBlock);
    EXPECT_TRUE(lost);
    EXPECT_FALSE(buffer.LossFlag());
    EXPECT_EQ(out[0].real(), static_cast<float>(31 * kBlock));
    EXPECT_EQ(stamp.seconds, 200u);
    EXPECT_EQ(stamp.milliseconds, 500);
}

// The loss is reported by the read that takes the first samples after the gap, and by no other:
// a gap that opens just after a read belongs to the next one.
TEST_F(IQCircularBufferTest, LossComesWithTheSamplesThatFollowTheGap)
{
    std::vector<Sample> out(32 * kBlock);
    IQStamp stamp;
    bool lost = true;
    for (int b = 0; b < 31; ++b) WriteBlock(b);
    ASSERT_EQ(buffer.Read(out.data(), kBlock, 1, &stamp, &lost), kBlock);
    EXPECT_FALSE(lost);
    WriteBlock(31);
    WriteBlock(32);  // 31 blocks stored: discards them
    ASSERT_EQ(buffer.Read(out.data(), 10, 1, &stamp, &lost), 10);
    EXPECT_TRUE(lost);
    EXPECT_EQ(out[0].real(), static_cast<float>(32 * kBlock));
    ASSERT_EQ(buffer.Read(out.data(), kBlock, 1, &stamp, &lost), kBlock - 10);
    EXPECT_FALSE(lost);
}

// A writer running freely into the smallest ring (every second write overflows) against a reader
// of single samples: a read reports a loss exactly when its sample does not follow the one before.
TEST(IQCircularBufferLoss, FlagMarksExactlyTheReadsAfterAGapWhileTheWriterRuns)
{
    constexpr int kSamplesRead = 2000;
    constexpr int kNumbers = 1 << 24;  // numbers a float holds exactly
    IQCircularBuffer buffer;
    buffer.Resize(2);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int n = 0; !done.load(); n = (n + 1) % kNumbers) {
            const Sample sample(static_cast<float>(n), 0.0f);
            buffer.Write(&sample, 1, 0, 0);
        }
    });
    IQStamp stamp;
    int next = -1;  // number expected next; -1 before the first sample
    int mismatches = 0;
    int losses = 0;
    for (int read = 0; read < kSamplesRead;) {
        Sample sample;
        bool lost = false;
        if (buffer.Read(&sample, 1, 1, &stamp, &lost) == 0) continue;
        const auto number = static_cast<int>(sample.real());
        if (next >= 0 && (number != next) != lost) ++mismatches;
        losses += lost ? 1 : 0;
        next = (number + 1) % kNumbers;
        ++read;
    }
    done = true;
    writer.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(losses, 0);
}

// 16384 samples at decimation 2 last 67.41 ms: the stamp moves by 67 ms, the milliseconds carry
// into the seconds, and the remainder is kept, so reads of 100 samples (0.2 ms each) move it too
// and 100 reads of 16384 samples end 6740 ms later (6740.85), not 6700.
TEST(IQCircularBufferStamps, AdvanceExactlyWithoutDriftOverManyReads)
{
    IQCircularBuffer buffer;
    buffer.Resize(32 * 16384);
    const std::vector<Sample> block(16384);
    std::vector<Sample> out(16384);
    IQStamp stamp;

    buffer.Write(block.data(), 16384, 50, 950);
    buffer.Write(block.data(), 16384, 50, 990);
    ASSERT_EQ(buffer.Read(out.data(), 16384, 2, &stamp), 16384);
    EXPECT_EQ(stamp.seconds, 50u);
    EXPECT_EQ(stamp.milliseconds, 950);
    ASSERT_EQ(buffer.Read(out.data(), 0, 2, &stamp), 0);
    EXPECT_EQ(stamp.seconds, 51u);
    EXPECT_EQ(stamp.milliseconds, 17);

    IQCircularBuffer small;
    small.Resize(32 * 16384);
    small.Write(block.data(), 16384, 0, 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(small.Read(out.data(), 100, 1, &stamp), 100);
    ASSERT_EQ(small.Read(out.data(), 0, 1, &stamp), 0);
    EXPECT_EQ(stamp.milliseconds, 2);  // 1000 samples at fs: 2.057 ms

    IQCircularBuffer many;
    many.Resize(32 * 16384);
    many.Write(block.data(), 16384, 0, 0);
    for (int i = 0; i < 100; ++i) {
        many.Write(block.data(), 16384, 9, 9);
        ASSERT_EQ(many.Read(out.data(), 16384, 2, &stamp), 16384);
    }
    ASSERT_EQ(many.Read(out.data(), 0, 2, &stamp), 0);
    EXPECT_EQ(stamp.seconds, 6u);
    EXPECT_EQ(stamp.milliseconds, 740);
}

// Near 2^32 seconds the carried seconds wrap as 32-bit values instead of overflowing.
TEST(IQCircularBufferStamps, SecondsWrapAtThirtyTwoBits)
{
    IQCircularBuffer buffer;
    buffer.Resize(4 * 16384);
    const std::vector<Sample> block(16384);
    std::vector<Sample> out(16384);
    IQStamp stamp;
    buffer.Write(block.data(), 16384, 0xFFFFFFFFu, 999);
    buffer.Write(block.data(), 16384, 0xFFFFFFFFu, 999);
    ASSERT_EQ(buffer.Read(out.data(), 16384, 8, &stamp), 16384);
    ASSERT_EQ(buffer.Read(out.data(), 1, 8, &stamp), 1);
    EXPECT_EQ(stamp.seconds, 0u);
    EXPECT_EQ(stamp.milliseconds, 268);  // 999 + 269.6 ms
}

TEST_F(IQCircularBufferTest, PurgeEmptiesAndClearsTheLossFlag)
{
    for (int b = 0; b < 33; ++b) WriteBlock(b);
    ASSERT_TRUE(buffer.LossFlag());
    buffer.Purge();
    EXPECT_EQ(buffer.StoredCount(), 0);
    EXPECT_FALSE(buffer.LossFlag());
    WriteBlock(40, 300, 1);
    std::vector<Sample> out(kBlock);
    IQStamp stamp;
    ASSERT_EQ(buffer.Read(out.data(), kBlock, 1, &stamp), kBlock);
    EXPECT_EQ(out[0].real(), static_cast<float>(40 * kBlock));
    EXPECT_EQ(stamp.seconds, 300u);
}

}  // namespace
