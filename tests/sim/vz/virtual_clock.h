// Virtual clock of the analyzer tests: implements the library's clock seam. Sleeps advance the
// virtual time at once instead of waiting, and the simulated bus advances it by the read timeout
// when a read cannot be satisfied. Thread-safe; concurrent sleepers add up their sleeps (time is one
// shared counter, not per thread).
//
// Three ways for a test to pace a stream:
// - Hold: a gated stream holds the clock while it waits for the test to release more samples;
//   advances then wait in real time until it is released, so that instrument time-outs cannot
//   fire while the test decides, however long the machine keeps the test from running. The wait
//   ends by itself only after kHoldLimitMs, a guard against a test that never releases.
// - Limit: the clock does not pass a set time. A sleep that would carry the time beyond it blocks
//   (in real time) until the limit is raised or lifted, so a streaming engine processes exactly
//   the samples the instrument produced up to the limit. The test sees the engine arrive there
//   through WaitersAtLimit. A sleeper held at the limit blocks everyone who waits for it (an
//   engine being joined): lift the limit before stopping a measurement.
// - Freeze: time moves only when the test advances it, and a sleeping thread waits until the
//   time has passed the end of its sleep. A thread found sleeping past the current time is
//   waiting for data (WaitForSleeper).
// Reset ends all three.
#pragma once

#include <cstdint>

class VirtualClock {
public:
    // Virtual milliseconds since the last Reset.
    static uint64_t NowMs();
    static void AdvanceMs(uint64_t ms);
    // A sleep of the library's clock: advances the time, or waits for it while frozen.
    static void SleepMs(uint32_t ms);
    // Back to 0, not held, frozen or limited; tests call it between cases.
    static void Reset();
    // Time of day reported at virtual time 0, seconds since the Unix epoch.
    static constexpr int64_t kEpochSeconds = 1'765'000'000;

    static void Hold(bool held);
    static constexpr uint64_t kHoldLimitMs = 60000;

    // The clock stops at limitMs: advances past it wait until the limit moves.
    static void SetLimitMs(uint64_t limitMs);
    static void ClearLimit();
    // Threads waiting at the limit now.
    static int WaitersAtLimit();

    // Freezes the clock; Thaw lets every sleeper go and sleeps advance the time again.
    static void Freeze();
    static void Thaw();
    // Frozen clock: waits, at most realTimeoutMs of real time, until a thread sleeps beyond the
    // current virtual time. True when one does.
    [[nodiscard]] static bool WaitForSleeper(uint32_t realTimeoutMs);
    // Frozen clock: threads sleeping beyond the current virtual time now.
    [[nodiscard]] static int SleepersBeyondNow();
};
