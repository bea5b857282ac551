#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engines/auto_reset_event.h"

namespace {

// Spins (yielding) until `done` holds, for at most five seconds of real time.
template <typename Predicate>
bool Eventually(Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(AutoResetEvent, SetWithoutWaiterIsRememberedOnceAndResetByTheWait)
{
    AutoResetEvent event;
    EXPECT_FALSE(event.WaitFor(0));
    event.Set();
    event.Set();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(0)) << "two Sets without a waiter count as one";
    event.Set();
    event.Wait();
    EXPECT_FALSE(event.WaitFor(1));
}

TEST(AutoResetEvent, EachSetReleasesOneWaiter)
{
    AutoResetEvent event;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            event.Wait();
            ++released;
        });
    }
    for (int expected = 1; expected <= 3; ++expected) {
        event.Set();
        ASSERT_TRUE(Eventually([&] { return released.load() >= expected; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(released.load(), expected);
    }
    for (std::thread& t : waiters) t.join();
}

TEST(AutoResetEvent, TimedWaitSeesASetFromAnotherThread)
{
    AutoResetEvent event;
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.WaitFor(5000));
    setter.join();
}

}  // namespace
