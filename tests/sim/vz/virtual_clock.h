// Virtual clock of the analyzer tests: implements the library's clock seam. Sleeps advance the
// virtual time at once instead of waiting, and the simulated bus advances it by the read timeout
// when a read cannot be satisfied. Thread-safe; concurrent sleepers add up their sleeps (time is one
// shared counter, not per thread).
//
// Held clock (exact pacing of streams): while held, time moves only when a test advances it, and a
// sleeping thread waits until the time has passed the end of its sleep. A stream then delivers
// exactly what the test lets the time produce, and no time-out of the library can fire meanwhile.
// A thread found sleeping past the current time is waiting for data (WaitForSleeper).
#pragma once

#include <cstdint>

class VirtualClock {
public:
    // Virtual milliseconds since the last Reset.
    static uint64_t NowMs();
    static void AdvanceMs(uint64_t ms);
    // Back to 0 and no longer held; tests call it between cases.
    static void Reset();
    // Holds the clock; Release lets every sleeper go and sleeps advance the time again.
    static void Hold();
    static void Release();
    // Held clock: waits, at most realTimeoutMs of real time, until a thread sleeps beyond the
    // current virtual time. True when one does.
    [[nodiscard]] static bool WaitForSleeper(uint32_t realTimeoutMs);
    // Time of day reported at virtual time 0, seconds since the Unix epoch.
    static constexpr int64_t kEpochSeconds = 1'765'000'000;
};
