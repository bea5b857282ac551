// One stretch of virtual time: the time an instrument and the threads that talk to it live in.
// Sleeps advance it at once instead of waiting, and the simulated bus advances it by the read
// timeout when a read cannot be satisfied. Thread-safe; concurrent sleepers in the same time add
// up their sleeps.
//
// Three ways for a test to pace a stream:
// - Hold: a gated stream holds the time while it waits for the test to release more samples;
//   advances then wait in real time until it is released, so that instrument time-outs cannot
//   fire while the test decides, however long the machine keeps the test from running. The wait
//   ends by itself only after kHoldLimitMs, a guard against a test that never releases.
// - Limit: the time does not pass a set value. A sleep that would carry the time beyond it blocks
//   (in real time) until the limit is raised or lifted, so a streaming engine processes exactly
//   the samples the instrument produced up to the limit. The test sees the engine arrive there
//   through WaitersAtLimit. A sleeper held at the limit blocks everyone who waits for it (an
//   engine being joined): lift the limit before stopping a measurement.
// - Freeze: time moves only when the test advances it, and a sleeping thread waits until the
//   time has passed the end of its sleep. A thread found sleeping past the current time is
//   waiting for data (WaitForSleeper).
// Reset ends all three.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>

class VirtualTime {
public:
    static constexpr uint64_t kHoldLimitMs = 60000;

    // Virtual milliseconds since the last Reset.
    [[nodiscard]] uint64_t NowMs() const { return m_virtualMs.load(); }
    void AdvanceMs(uint64_t ms);
    // A sleep: advances the time, or waits for it while frozen.
    void SleepMs(uint32_t ms);
    // Back to 0, not held, frozen or limited.
    void Reset();

    void Hold(bool held);

    // The time stops at limitMs: advances past it wait until the limit moves.
    void SetLimitMs(uint64_t limitMs);
    void ClearLimit();
    // Threads waiting at the limit now.
    [[nodiscard]] int WaitersAtLimit();

    // Freezes the time; Thaw lets every sleeper go and sleeps advance the time again.
    void Freeze();
    void Thaw();
    // Frozen time: waits, at most realTimeoutMs of real time, until a thread sleeps beyond the
    // current time. True when one does.
    [[nodiscard]] bool WaitForSleeper(uint32_t realTimeoutMs);
    // Frozen time: threads sleeping beyond the current time now.
    [[nodiscard]] int SleepersBeyondNow();

private:
    static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

    std::atomic<uint64_t> m_virtualMs{0};
    // Hold, limit and freeze change under one mutex; every change of them or of the time wakes
    // the waiting sleepers.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    uint64_t m_limitMs = kNoLimit;
    int m_waiters = 0;
    bool m_frozen = false;
    // The frozen time's sleepers: the virtual times at which their sleeps end.
    std::multiset<uint64_t> m_sleepEnds;
};
