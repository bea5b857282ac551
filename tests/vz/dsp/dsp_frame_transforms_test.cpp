// Measuring the decimating filter's transforms in a child process: the text comes back whole, a
// failed child yields nothing, a stop kills the child at once, and the wisdom measured there
// gives this process measured plans without measuring.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "dsp/child_process_text.h"
#include "dsp/fft_state.h"
#include "dsp/frame_transforms.h"

namespace {

constexpr auto kDeadlockGuard = std::chrono::seconds(30);

bool Always() { return true; }

std::optional<std::string> Guarded(const std::function<std::string()>& work, const std::function<bool()>& keepWaiting)
{
    std::mutex unused;
    auto result = std::async(std::launch::async, [&] { return TextFromChildProcess(unused, work, keepWaiting); });
    if (result.wait_for(kDeadlockGuard) != std::future_status::ready) {
        ADD_FAILURE() << "the child process was never done with";
    }
    return result.get();
}

TEST(ChildProcessTextTest, TextLongerThanAPipeHoldsComesBackWhole)
{
    std::string expected(300000, ' ');
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('a' + i % 23);
    const std::optional<std::string> text = Guarded([&] { return expected; }, Always);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, expected);
}

TEST(ChildProcessTextTest, FailedWorkYieldsNoText)
{
    const std::function<std::string()> failures[] = {
        []() -> std::string { throw std::runtime_error("work failed"); },
        []() -> std::string {
            raise(SIGKILL);
            return "never sent";
        },
    };
    for (const auto& work : failures) {
        const std::optional<std::string> text = Guarded(work, Always);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, "");
    }
}

TEST(ChildProcessTextTest, StopKillsAChildThatNeverEnds)
{
    int asked = 0;
    const std::optional<std::string> text = Guarded(
        []() -> std::string {
            for (;;) pause();
        },
        [&] { return ++asked < 3; });
    EXPECT_FALSE(text.has_value());
    EXPECT_EQ(asked, 3);
}

TEST(FrameTransformsTest, WisdomMeasuredInAChildGivesMeasuredPlans)
{
    constexpr int kSize = 384;
    {
        const std::lock_guard<std::mutex> lock(FftPlannerMutex());
        fftw_forget_wisdom();
    }
    ASSERT_FALSE(FrameTransformsMeasured(kSize));
    const std::optional<std::string> wisdom =
        TextFromChildProcess(FftPlannerMutex(), [] { return MeasureFrameTransformsWisdom(kSize); }, Always);
    ASSERT_TRUE(wisdom.has_value());
    ASSERT_FALSE(wisdom->empty());
    {
        const std::lock_guard<std::mutex> lock(FftPlannerMutex());
        ASSERT_EQ(fftw_import_wisdom_from_string(wisdom->c_str()), 1);
    }
    EXPECT_TRUE(FrameTransformsMeasured(kSize));
}

}  // namespace
