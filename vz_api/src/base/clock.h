// Time for the analyzer library: every sleep, tick and time-of-day reading goes through here.
// The shipped library uses the steady clock and real sleeps (platform/clock_steady.cpp); the tests
// use a virtual clock on which sleeps advance time without waiting.
#pragma once

#include <cstdint>

// Blocks the calling thread for `ms` milliseconds (virtual in tests).
void ClockSleepMs(uint32_t ms);

// Monotonic milliseconds since an arbitrary origin.
uint64_t ClockTickMs();

// Wall-clock time of day: whole seconds since the Unix epoch and the milliseconds past them.
struct ClockTimeOfDay {
    int64_t seconds;
    int32_t milliseconds;
};
ClockTimeOfDay ClockNow();
