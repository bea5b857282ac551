// Waits of a test for something another thread brings about. They are bounded only so that a
// thread that never gets there fails the test instead of hanging it: the bound is no measure of
// speed, and a loaded machine that deschedules the thread for a while must stay far inside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "virtual_clock.h"

inline constexpr std::chrono::seconds kOtherThreadGuard{60};
inline constexpr auto kOtherThreadGuardMs =
    static_cast<uint32_t>(std::chrono::milliseconds(kOtherThreadGuard).count());

// True once `condition` holds; false when it still did not after kOtherThreadGuard.
template <typename Condition>
[[nodiscard]] bool EventuallyTrue(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kOtherThreadGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Frozen virtual clock: moves it a millisecond at a time, each time a thread sleeps beyond it,
// until `done` holds. False when no thread slept within kOtherThreadGuard while `done` did not
// hold.
template <typename Done>
[[nodiscard]] bool StepFrozenClockUntil(Done done)
{
    while (!done()) {
        if (!EventuallyTrue([&] { return done() || VirtualClock::SleepersBeyondNow() > 0; })) return false;
        if (!done()) VirtualClock::AdvanceMs(1);
    }
    return true;
}
