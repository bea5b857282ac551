// The process's FFT planner: the IQ filters plan without measuring, so that no one waits long for
// the planner, and a thread that waits for the planner gives the wait up when told to.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <chrono>
#include <complex>
#include <future>
#include <mutex>
#include <vector>

#include "dsp/aligned_array.h"
#include "dsp/fft_planner.h"
#include "dsp/iq_decimator.h"
#include "param_names.h"
#include "settings/settings.h"

namespace {

constexpr double kFs = 486111.1111111111;
constexpr auto kDeadlockGuard = std::chrono::seconds(30);

// Whether FFTW's wisdom holds a measured plan of the IQ filter's frame transform of n points.
bool WisdomHoldsAMeasuredFrameTransform(int n, int sign)
{
    AlignedArray<std::complex<double>> in(static_cast<uint64_t>(n));
    AlignedArray<std::complex<double>> out(static_cast<uint64_t>(n));
    const PlannerLock lock;
    const fftw_plan plan = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(in.data()),
                                            reinterpret_cast<fftw_complex*>(out.data()), sign,
                                            FFTW_MEASURE | FFTW_WISDOM_ONLY);
    if (plan == nullptr) return false;
    fftw_destroy_plan(plan);
    return true;
}

class FftPlannerByDecimation : public testing::TestWithParam<int> {};

// A measured plan of these sizes holds the process's planner for 0.2 to 1 s; what the filter's
// planning measured would be in FFTW's wisdom afterwards.
TEST_P(FftPlannerByDecimation, TheIQFilterIsPlannedWithoutMeasuring)
{
    const int decimationLog2 = GetParam();
    {
        const PlannerLock lock;
        fftw_forget_wisdom();
    }
    IQDecimator decimator(decimationLog2, MaxIQBandwidth(decimationLog2) / kFs, 1e-4);
    decimator.ApplyIfCorrection(std::vector<double>(IQDecimator::kCorrectionBins, -3.0).data());
    const int n = decimator.TransformsPerBlock().size;
    EXPECT_FALSE(WisdomHoldsAMeasuredFrameTransform(n, FFTW_FORWARD)) << n << " points";
    EXPECT_FALSE(WisdomHoldsAMeasuredFrameTransform(n, FFTW_BACKWARD)) << n << " points";
}

INSTANTIATE_TEST_SUITE_P(Decimations, FftPlannerByDecimation, testing::Range(0, IQDecimator::kMaxDecimationLog2 + 1),
                         paramnames::Prefixed{"Log2_"});

// While another thread holds the planner, a wait asks whether it is still wanted and ends without
// the lock at the first no; once the planner is free the wait takes it without asking.
TEST(FftPlanner, AWaitForThePlannerEndsWhenNoLongerWanted)
{
    std::unique_lock<std::recursive_mutex> planner(FftPlannerMutex());
    for (const int yes : {0, 3}) {
        int asked = 0;
        auto wait = std::async(std::launch::async, [&asked, yes] {
            const PlannerLock lock([&asked, yes] { return ++asked <= yes; });
            return lock.Held();
        });
        if (wait.wait_for(kDeadlockGuard) != std::future_status::ready) {
            planner.unlock();
            FAIL() << "a wait that was no longer wanted went on";
        }
        EXPECT_FALSE(wait.get());
        EXPECT_EQ(asked, yes + 1);
    }
    planner.unlock();

    int asked = 0;
    auto wait = std::async(std::launch::async, [&asked] {
        const PlannerLock lock([&asked] {
            ++asked;
            return false;
        });
        return lock.Held();
    });
    ASSERT_EQ(wait.wait_for(kDeadlockGuard), std::future_status::ready);
    EXPECT_TRUE(wait.get());
    EXPECT_EQ(asked, 0);
}

}  // namespace
