// Requests, replies and the retry rule of the serial link, against a simulated generator.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "calibration_image.h"
#include "link_fixture.h"
#include "simulated_generator.h"
#include "wq_usbio.h"

namespace {

using wqsim::Fault;

class UsbInterfaceTest : public wqtest::LinkFixture {
protected:
    // Returns the one request the generator logged since the fixture was set up. A log of any
    // other size fails the test, and an empty log yields an all-zero frame so the caller still has
    // something to compare.
    std::array<uint8_t, 64> OnlyRequest() const
    {
        const auto log = m_generator.Log();
        EXPECT_EQ(log.size(), 1u);
        return log.empty() ? std::array<uint8_t, 64>{} : log.front().bytes;
    }
};

TEST_F(UsbInterfaceTest, RfOffRequestIsByteExact)
{
    EXPECT_TRUE(m_link.RfOff());
    std::array<uint8_t, 64> expected{};
    // Each request is a 64-byte frame with the command in byte 0 and a check byte in byte 63.
    // RfOff carries nothing else, so its check byte equals the command, 0x02.
    expected[0] = 0x02;
    expected[63] = 0x02;
    EXPECT_EQ(OnlyRequest(), expected);
}

TEST_F(UsbInterfaceTest, SetLevelCarriesTheWordAndTheChecksum)
{
    EXPECT_TRUE(m_link.SetLevel(1.0));
    const auto request = OnlyRequest();
    // Byte 2 holds the payload length: the 4 bytes starting at byte 4. Scale 1.0 gives word 16384,
    // 0x4000, least significant byte first. The check byte 0x50 is the sum 12 + 4 + 0x40 of the
    // nonzero bytes.
    EXPECT_EQ(request[0], 12);
    EXPECT_EQ(request[2], 4);
    EXPECT_EQ((std::array<uint8_t, 4>{request[4], request[5], request[6], request[7]}),
              (std::array<uint8_t, 4>{0x00, 0x40, 0x00, 0x00}));
    EXPECT_EQ(request[63], 0x50);
}

TEST_F(UsbInterfaceTest, PageReadCarriesNoChecksum)
{
    std::array<uint8_t, 32> page{};
    EXPECT_TRUE(m_link.ReadCalPage(5, page));
    const auto request = OnlyRequest();
    EXPECT_EQ(request[0], 23);
    EXPECT_EQ(request[2], 4);
    // A page read leaves byte 63 at 0 even though its command and length bytes are not zero. Page
    // 5 comes from flash offset 5 × 32.
    EXPECT_EQ(request[4], 5);
    EXPECT_EQ(request[63], 0);
    const auto flash = m_generator.Flash();
    EXPECT_TRUE(std::equal(page.begin(), page.end(), flash.begin() + 5 * 32));
}

TEST_F(UsbInterfaceTest, EveryBuilderIsAcceptedAndDecodedByTheGenerator)
{
    EXPECT_TRUE(m_link.SetCarrier({83, 11184810, 1, 40}));
    EXPECT_TRUE(m_link.SetSampleClock({25, 2, 16, 4, 0, 1}));
    EXPECT_TRUE(m_link.ConfigureIQPlayback({15, 2000, 65535, 15}));
    EXPECT_TRUE(m_link.ConfigureFmPlayback({3, 1024, 5}));
    EXPECT_TRUE(m_link.WriteRegister(50, 8192));
    EXPECT_TRUE(m_link.TrimIQ(-1600, 320));

    const auto carrier = m_generator.Carrier();
    ASSERT_TRUE(carrier);
    EXPECT_EQ(carrier->attenuator, 40);
    EXPECT_NEAR(carrier->FrequencyHz(), 1e9, 1.0);
    ASSERT_TRUE(m_generator.Clock());
    EXPECT_DOUBLE_EQ(m_generator.Clock()->RateHz(), 1e8);
    ASSERT_TRUE(m_generator.IqPlayback());
    EXPECT_EQ(m_generator.IqPlayback()->periodCount, 65535);
    EXPECT_EQ(m_generator.IqPlayback()->tableLength, 2000);
    ASSERT_TRUE(m_generator.FmPlaybackConfig());
    EXPECT_EQ(m_generator.FmPlaybackConfig()->deviationShift, 5);
    EXPECT_EQ(m_generator.Register(50), 8192);
    EXPECT_EQ(m_generator.Trims(), (std::array<int16_t, 2>{-1600, 320}));
    // Six calls give seven commands because TrimIQ sends two of them, 12 and then 16.
    EXPECT_EQ(m_generator.Commands(), (std::vector<uint8_t>{3, 10, 11, 14, 254, 12, 16}));
    EXPECT_EQ(m_generator.LevelWord(), 0) << "a trim puts the level word to 0 first";
}

TEST_F(UsbInterfaceTest, LevelWordTruncatesAndSaturates)
{
    const struct {
        double scale;
        int16_t word;
    } cases[] = {{1.0, 16384}, {0.5, 8192}, {0.99999, 16383}, {1.99, 32604}, {2.5, 32767}, {0.0, 0}, {-1.0, 0}};
    for (const auto& c : cases) {
        EXPECT_TRUE(m_link.SetLevel(c.scale));
        EXPECT_EQ(m_generator.LevelWord(), c.word) << "scale " << c.scale;
    }
}

TEST_F(UsbInterfaceTest, RefusedRequestIsNotRepeated)
{
    // A refusal is an answer, so the link gives up after one attempt and leaves the link error
    // text at "No Error".
    m_generator.InjectFault(12, Fault::Refuse, 1);
    EXPECT_FALSE(m_link.SetLevel(1.0));
    EXPECT_EQ(m_generator.CountOf(12), 1u);
    EXPECT_STREQ(m_link.LastErrorText(), "No Error");
}

TEST_F(UsbInterfaceTest, ShortReplyIsRetriedAndTheCompleteOneCounts)
{
    // The first reply is cut short. The link repeats the request, and the second, complete reply
    // makes the call succeed.
    m_generator.InjectFault(2, Fault::ShortReply, 1, 10);
    EXPECT_TRUE(m_link.RfOff());
    EXPECT_EQ(m_generator.CountOf(2), 2u);
}

TEST_F(UsbInterfaceTest, SilentGeneratorGetsThreeAttempts)
{
    // With no reply at all the link stops after three attempts. LastError 0 together with the
    // short-read text shows the failure is counted as too few bytes, not as an error from the
    // port.
    m_generator.InjectFault(2, Fault::Silent);
    EXPECT_FALSE(m_link.RfOff());
    EXPECT_EQ(m_generator.CountOf(2), 3u);
    EXPECT_STREQ(m_link.LastErrorText(), "Didn't read enough bytes");
    EXPECT_EQ(m_link.LastError(), 0);
}

TEST_F(UsbInterfaceTest, RequestRecordKeepsOnlyTheNewestWithinItsLimit)
{
    // The generator keeps only the newest entries up to the limit. After five levels the log holds
    // those for 0.3, 0.4 and 0.5, and 0.3 × 16384 = 4915.2 is sent as 4915.
    m_generator.SetLogLimit(3);
    for (const double scale : {0.1, 0.2, 0.3, 0.4, 0.5}) EXPECT_TRUE(m_link.SetLevel(scale));
    const auto log = m_generator.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.front().bytes[5] << 8 | log.front().bytes[4], 4915) << "0.3 x 16384";
    EXPECT_EQ(log.back().bytes[5] << 8 | log.back().bytes[4], 8192);

    // Lowering the limit trims entries already kept. With a limit of 0 requests are still answered
    // but not logged, and CountOf then reports 0 for them.
    m_generator.SetLogLimit(1);
    EXPECT_EQ(m_generator.Log().size(), 1u);
    m_generator.SetLogLimit(0);
    EXPECT_TRUE(m_link.RfOff()) << "answered without being recorded";
    EXPECT_TRUE(m_generator.Log().empty());
    EXPECT_EQ(m_generator.CountOf(2), 0u);
}

TEST_F(UsbInterfaceTest, NoiseInUninterpretedReplyBytesIsIgnored)
{
    // The noise lands in reply bytes the link does not interpret, so both a plain command and a
    // page read still succeed and the page keeps the flash's bytes.
    m_generator.InjectFault(2, Fault::NoisyReply);
    m_generator.InjectFault(23, Fault::NoisyReply);
    EXPECT_TRUE(m_link.RfOff());
    std::array<uint8_t, 32> page{};
    EXPECT_TRUE(m_link.ReadCalPage(0, page));
    EXPECT_EQ(page[4], 4711 & 0xFF);
}

TEST_F(UsbInterfaceTest, RefusedPageReadStillDeliversItsData)
{
    // For a page read the link takes the data from a refusing reply, unlike the level request,
    // which fails on a refusal.
    m_generator.InjectFault(23, Fault::Refuse, 1);
    std::array<uint8_t, 32> page{};
    EXPECT_TRUE(m_link.ReadCalPage(0, page));
    EXPECT_EQ(page[4], 4711 & 0xFF);
}

TEST_F(UsbInterfaceTest, SilentPageReadLeavesTheBufferAlone)
{
    m_generator.InjectFault(23, Fault::Silent);
    // The buffer is prefilled with 0x5C so that any write into it on failure would show.
    std::array<uint8_t, 32> before;
    before.fill(0x5C);
    auto page = before;
    EXPECT_FALSE(m_link.ReadCalPage(0, page));
    EXPECT_EQ(page, before);
    EXPECT_EQ(m_generator.CountOf(23), 3u);
}

TEST_F(UsbInterfaceTest, PageWriteReachesTheFlash)
{
    std::array<uint8_t, 32> page;
    std::iota(page.begin(), page.end(), uint8_t{0x03});  // includes 0x0A, 0x0D, 0x11, 0x13
    // 63 is the last page, at flash offset 63 × 32. Page 64 lies past the generator's pages and
    // the write is refused.
    EXPECT_TRUE(m_link.WriteCalPage(63, page));
    const auto flash = m_generator.Flash();
    EXPECT_TRUE(std::equal(page.begin(), page.end(), flash.begin() + 63 * 32));
    EXPECT_FALSE(m_link.WriteCalPage(64, page)) << "the generator has 64 pages";
}

TEST_F(UsbInterfaceTest, IqTablesAlternateAAndBInSixteens)
{
    std::array<int16_t, 2048> a;
    std::array<int16_t, 2048> b;
    for (size_t i = 0; i < a.size(); ++i) {
        // A and B get different ramps so that a swapped or misplaced block is caught.
        a[i] = static_cast<int16_t>(i * 7 - 5000);
        b[i] = static_cast<int16_t>(-static_cast<int>(i) * 13);
    }
    EXPECT_TRUE(m_link.WriteIQTables(a, b));

    const auto log = m_generator.Log();
    ASSERT_EQ(log.size(), 256u);
    for (size_t k = 0; k < log.size(); ++k) {
        // Requests alternate between the tables, 16 words each. Even k writes A at k/2 × 16 and
        // odd k writes B at 2048 + k/2 × 16, so k = 3 starts at 2064. Two tables of 2048 words in
        // blocks of 16 give 256 requests.
        const int start = log[k].bytes[4] | log[k].bytes[5] << 8;
        const int expected = static_cast<int>(k / 2 * 16 + (k % 2) * 2048);
        ASSERT_EQ(start, expected) << "request " << k;
        EXPECT_EQ(log[k].bytes[6], 16);
    }
    const auto ram = m_generator.WaveformRam();
    EXPECT_TRUE(std::equal(a.begin(), a.end(), ram.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), ram.begin() + 2048));
}

TEST_F(UsbInterfaceTest, IqUploadStopsAtTheFirstRefusal)
{
    // The first IQ block request, command 15, is refused, and no further block follows.
    m_generator.InjectFault(15, Fault::Refuse, 1);
    const std::array<int16_t, 2048> zeros{};
    EXPECT_FALSE(m_link.WriteIQTables(zeros, zeros));
    EXPECT_EQ(m_generator.CountOf(15), 1u);
}

TEST_F(UsbInterfaceTest, FmTableGoesOutInTwentyFours)
{
    std::array<int16_t, 4096> table;
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int16_t>(i * 16 - 32768);
    EXPECT_TRUE(m_link.WriteFmTable(table));
    const auto log = m_generator.Log();
    // 4096 words in blocks of 24 take 171 requests. The last starts at 170 × 24 = 4080 and carries
    // the 16 words left.
    ASSERT_EQ(log.size(), 171u);
    EXPECT_EQ(log[1].bytes[4] | log[1].bytes[5] << 8, 24);
    EXPECT_EQ(log.back().bytes[4] | log.back().bytes[5] << 8, 4080);
    EXPECT_EQ(log.back().bytes[6], 16);
    EXPECT_EQ(m_generator.WaveformRam(), table);
}

}  // namespace
