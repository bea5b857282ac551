// Virtual clock of the analyzer tests: implements the library's clock seam on virtual time
// (virtual_time.h), which sleeps advance at once instead of waiting.
//
// Every instrument lives in the shared time unless a test gives it a time of its own
// (SimUsbDevice::UseOwnTime): two instruments measured on two threads then keep their own
// pace, and one's sleeps move none of the other's time-outs, as on a real machine. A thread
// follows the time of the instrument it last talked to through the bus (the shared time before
// it talks to any). Its ticks stay continuous when it moves to another time: a tick difference
// is always the time that passed where the thread was.
//
// The static calls below act on the shared time; a test that gave an instrument its own time
// reaches that one through the instrument.
#pragma once

#include <cstdint>
#include <memory>

#include "virtual_time.h"

class VirtualClock {
public:
    // The time every instrument and thread lives in unless given one of its own.
    static const std::shared_ptr<VirtualTime>& Shared();

    // The calling thread follows `time` from now on.
    static void Follow(const std::shared_ptr<VirtualTime>& time);
    // The calling thread's view: its time's milliseconds, continued across the times it followed.
    static uint64_t ThreadNowMs();
    // A sleep of the calling thread in the time it follows.
    static void ThreadSleepMs(uint32_t ms);

    // Virtual milliseconds of the shared time since the last Reset.
    static uint64_t NowMs() { return Shared()->NowMs(); }
    static void AdvanceMs(uint64_t ms) { Shared()->AdvanceMs(ms); }
    static void SleepMs(uint32_t ms) { Shared()->SleepMs(ms); }
    // Back to 0, not held, frozen or limited, and the calling thread back in it; tests call it
    // between cases.
    static void Reset();
    // Time of day reported at virtual time 0, seconds since the Unix epoch.
    static constexpr int64_t kEpochSeconds = 1'765'000'000;

    static void Hold(bool held) { Shared()->Hold(held); }
    static constexpr uint64_t kHoldLimitMs = VirtualTime::kHoldLimitMs;

    static void SetLimitMs(uint64_t limitMs) { Shared()->SetLimitMs(limitMs); }
    static void ClearLimit() { Shared()->ClearLimit(); }
    static int WaitersAtLimit() { return Shared()->WaitersAtLimit(); }

    static void Freeze() { Shared()->Freeze(); }
    static void Thaw() { Shared()->Thaw(); }
    [[nodiscard]] static bool WaitForSleeper(uint32_t realTimeoutMs) { return Shared()->WaitForSleeper(realTimeoutMs); }
    [[nodiscard]] static int SleepersBeyondNow() { return Shared()->SleepersBeyondNow(); }
};
