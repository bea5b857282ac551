// The library's clock seam on the virtual clock: each thread in the time it follows. Kept apart
// from the clock so that the instruments can run against real time behind the emulated chip, with
// the shipped clock linked.
#include "base/clock.h"
#include "virtual_clock.h"

void ClockSleepMs(uint32_t ms) { VirtualClock::ThreadSleepMs(ms); }

uint64_t ClockTickMs() { return VirtualClock::ThreadNowMs(); }

ClockTimeOfDay ClockNow()
{
    const uint64_t now = VirtualClock::ThreadNowMs();
    return ClockTimeOfDay{VirtualClock::kEpochSeconds + static_cast<int64_t>(now / 1000), static_cast<int32_t>(now % 1000)};
}
