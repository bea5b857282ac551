// Reply tails that come after the reader's gap time-out, over the in-process serial port: the
// tail comes within the link's drain exactly as the simulated generator times it, however the
// machine schedules the test, so a link that lets it through fails every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "generator_rig.h"
#include "link_fixture.h"
#include "simulated_generator.h"
#include "wq_api.h"
#include "wq_usbio.h"

namespace {

using wqsim::Fault;

class LinkLateTail : public wqtest::LinkFixture {};

// The attempt that lost its reply's tail is repeated, and only the repeat's reply counts, whichever
// command it is.
TEST_F(LinkLateTail, TheRetryGetsOnlyItsOwnReply)
{
    m_generator.InjectFault(23, Fault::LateTail, 1, 20);
    std::array<uint8_t, 32> page{};
    EXPECT_TRUE(m_link.ReadCalPage(0, page));
    const auto flash = m_generator.Flash();
    EXPECT_TRUE(std::equal(page.begin(), page.end(), flash.begin())) << "page bytes shifted by a stale tail";
    EXPECT_EQ(m_generator.CountOf(23), 2u);

    m_generator.InjectFault(12, Fault::LateTail, 1, 20);
    EXPECT_TRUE(m_link.SetLevel(1.0));
    EXPECT_EQ(m_generator.CountOf(12), 2u);
}

// A tail on every attempt: the command fails, and neither the last attempt's tail nor any other
// reaches the exchanges after it.
TEST_F(LinkLateTail, ATailOnTheLastAttemptDoesNotReachTheNextExchange)
{
    m_generator.InjectFault(2, Fault::LateTail, 3, 20);
    EXPECT_FALSE(m_link.RfOff());
    EXPECT_EQ(m_generator.CountOf(2), 3u);
    m_generator.ClearLog();
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(m_link.SetLevel(0.5)) << "exchange " << k << " after the tails";
    EXPECT_EQ(m_generator.CountOf(12), 3u);
}

// At open and in the exports that read an answer.
TEST(ExportLateTail, ShiftsNeitherTheCachedImageNorTheAnswers)
{
    wqtest::GeneratorRig rig;
    auto& generator = rig.AddUncalibrated(1001);
    generator.InjectFault(23, Fault::LateTail, 1, 20, 1);  // the kept (second) read of page 0
    int h = -1;
    ASSERT_EQ(wqOpenDevice(&h), wqStatusNoError);
    int serial = 0;
    EXPECT_EQ(wqGetSerialNumber(h, &serial), wqStatusNoError);
    EXPECT_EQ(serial, 1001);

    generator.InjectFault(23, Fault::LateTail, 1, 20);
    uint8_t page[32] = {};
    EXPECT_EQ(wqGetCalFlash(h, 0, page), wqStatusNoError);
    const auto flash = generator.Flash();
    EXPECT_TRUE(std::equal(std::begin(page), std::end(page), flash.begin()));

    generator.InjectFault(12, Fault::LateTail, 1, 20);
    EXPECT_EQ(wqSetCW(h), wqStatusNoError) << "the generator accepted the level";
    EXPECT_EQ(generator.ProtocolErrors(), 0);
}

}  // namespace
