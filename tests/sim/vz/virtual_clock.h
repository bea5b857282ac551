// Virtual clock of the analyzer tests: implements the library's clock seam. Sleeps advance the
// virtual time at once instead of waiting, and the simulated bus advances it by the read timeout
// when a read cannot be satisfied. Thread-safe; concurrent sleepers add up their sleeps (time is one
// shared counter, not per thread).
//
// A test may hold the clock (a gated stream does, while it waits for the test to release more
// samples): advances then wait in real time until it is released, at most kHoldLimitMs, so that
// instrument time-outs cannot fire while the test decides. Reset releases it.
#pragma once

#include <cstdint>

class VirtualClock {
public:
    // Virtual milliseconds since the last Reset.
    static uint64_t NowMs();
    static void AdvanceMs(uint64_t ms);
    // Back to 0; tests call it between cases.
    static void Reset();
    static void Hold(bool held);
    static constexpr uint64_t kHoldLimitMs = 5000;
    // Time of day reported at virtual time 0, seconds since the Unix epoch.
    static constexpr int64_t kEpochSeconds = 1'765'000'000;
};
