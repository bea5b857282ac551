/*
 * Tests the auto-reset event: a Set with no waiter is kept as one pending signal that the next
 * wait consumes, each Set frees exactly one blocked waiter, and a timed wait sees a Set from
 * another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engines/auto_reset_event.h"
#include "other_thread_wait.h"

namespace {

TEST(AutoResetEvent, SetWithoutWaiterIsRememberedOnceAndResetByTheWait)
{
    AutoResetEvent event;
    EXPECT_FALSE(event.WaitFor(0));
    event.Set();
    event.Set();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(0)) << "two Sets without a waiter count as one";
    event.Set();
    // Wait returns at once on the Set just before it and consumes it, so the 1 ms WaitFor after it
    // times out.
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
        ASSERT_TRUE(EventuallyTrue([&] { return released.load() >= expected; })) << "a Set does not release a waiter";
        // The pause gives a second waiter time to wake wrongly; the exact count then catches a Set
        // that freed more than one.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(released.load(), expected);
    }
    for (std::thread& t : waiters) t.join();
}

TEST(AutoResetEvent, TimedWaitSeesASetFromAnotherThread)
{
    AutoResetEvent event;
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.WaitFor(kOtherThreadGuardMs));
    setter.join();
}

}  // namespace
