// The midrange sweep programs its segment table, parks the LO and loads the synthesizer's modulus
// before the segments stream: a frame of those the driver reports as failed (its bytes delivered
// all the same, so that the data show nothing) is the USB error of every later full sweep, and
// the sweeps keep coming.
#include <gtest/gtest.h>

#include "sweep_test_support.h"

namespace {

class MidrangeCommandFailureTest : public sweeptest::SweepEngineTest {};

TEST_P(MidrangeCommandFailureTest, LostSetUpFrameIsReportedAsTheUsbError)
{
    for (const char letter : {'Y', 'L', 'N'}) {
        SCOPED_TRACE(std::string("command ") + letter);
        Configure(50.0123e6, 2e6, 10e3, false);
        m_analyzer->FailWrites(SimAnalyzer::kCommandInterface, static_cast<uint8_t>(letter), 1, true);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        int status = vzStatusNoError;
        (void)FullSweep(&status);
        EXPECT_EQ(status, vzStatusUsbError);
        (void)FullSweep(&status);
        EXPECT_EQ(status, vzStatusUsbError);
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceTypes, MidrangeCommandFailureTest, ::testing::Values(2, 3, 4), sweeptest::TypeName);

}  // namespace
