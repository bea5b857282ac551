// The IQ decimator's frame transforms measured on the process's measuring thread: a start that is
// stopped while the planner is busy returns at its stop, the measurement it asked for goes on and
// serves the next start, and a size already measured is ready without a wait.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>

#include "dsp/fft_state.h"
#include "dsp/frame_transform_measurer.h"
#include "dsp/frame_transforms.h"
#include "dsp/iq_decimator.h"

namespace {

// Whether FFTW's wisdom holds measured plans of both transforms of n points.
bool FrameTransformsMeasured(int n)
{
    FrameScratch scratch(n);
    const PlannerLock lock;
    return WisdomHoldsFrameTransforms(scratch);
}

constexpr auto kDeadlockGuard = std::chrono::seconds(30);
// A size the decimator never plans: no one but this test asks for its measurement.
constexpr int kUnplannedSize = 64;

class IQFrameTransformsTest : public testing::Test {
protected:
    // The smallest of the decimator's sizes: the quickest to measure.
    const int m_size = IQDecimator::FrameSize(IQDecimator::kMaxDecimationLog2);

    // Sizes are measured in the order asked: once a measurement asked for now has ended, so has
    // every one asked for before (by earlier tests too), and the measuring thread is idle.
    static void WaitUntilTheMeasuringThreadIsIdle()
    {
        FrameTransformMeasurer& measurer = FrameTransformMeasurer::Instance();
        ASSERT_TRUE(measurer.Request(kUnplannedSize));
        const auto deadline = std::chrono::steady_clock::now() + kDeadlockGuard;
        while (!measurer.WaitForEnd(kUnplannedSize, std::chrono::milliseconds(100))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the measuring thread never got to the request";
        }
    }

    std::future<bool> Prepare(std::function<bool()> keepWaiting) const
    {
        return std::async(std::launch::async,
                          [n = m_size, keepWaiting] { return PrepareFrameTransforms(n, keepWaiting); });
    }

    static bool Returns(std::future<bool>& call) { return call.wait_for(kDeadlockGuard) == std::future_status::ready; }
};

// While the test holds the planner the measurement cannot end: the wait goes on while keepWaiting
// says so and ends when it first says no. Once the planner is free, the measurement asked for by
// the stopped waits completes and a later wait finds the transforms measured.
TEST_F(IQFrameTransformsTest, AStoppedWaitReturnsAndTheMeasurementServesTheNextOne)
{
    // No measurement of the size left half done by an earlier test outlives the wisdom forgotten here.
    WaitUntilTheMeasuringThreadIsIdle();
    std::unique_lock<std::mutex> planner(FftPlannerMutex());
    fftw_forget_wisdom();
    for (const int yes : {0, 3}) {
        int asked = 0;
        std::future<bool> stopped = Prepare([&asked, yes] { return ++asked <= yes; });
        if (!Returns(stopped)) {
            planner.unlock();
            FAIL() << "a stopped wait waited for the measurement";
        }
        EXPECT_FALSE(stopped.get());
        EXPECT_EQ(asked, yes + 1);
    }
    planner.unlock();

    std::future<bool> next = Prepare([] { return true; });
    ASSERT_TRUE(Returns(next)) << "the measurement never ended";
    EXPECT_TRUE(next.get());
    EXPECT_TRUE(FrameTransformsMeasured(m_size));
}

// Even a start that is stopped already finds measured transforms ready.
TEST_F(IQFrameTransformsTest, AMeasuredSizeIsReadyWithoutAskingTheStop)
{
    std::future<bool> measured = Prepare([] { return true; });
    ASSERT_TRUE(Returns(measured)) << "the measurement never ended";
    ASSERT_TRUE(measured.get());
    ASSERT_TRUE(FrameTransformsMeasured(m_size));
    // The planner is free: a wisdom that is there is found at once.
    WaitUntilTheMeasuringThreadIsIdle();
    int asked = 0;
    std::future<bool> prepared = Prepare([&asked] {
        ++asked;
        return false;
    });
    ASSERT_TRUE(Returns(prepared));
    EXPECT_TRUE(prepared.get());
    EXPECT_EQ(asked, 0);
}

}  // namespace
