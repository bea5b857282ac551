#include "virtual_clock.h"

#include <atomic>

#include "base/clock.h"

namespace {

std::atomic<uint64_t> g_virtualMs{0};

}  // namespace

uint64_t VirtualClock::NowMs() { return g_virtualMs.load(); }

void VirtualClock::AdvanceMs(uint64_t ms) { g_virtualMs.fetch_add(ms); }

void VirtualClock::Reset() { g_virtualMs.store(0); }

void ClockSleepMs(uint32_t ms) { VirtualClock::AdvanceMs(ms); }

uint64_t ClockTickMs() { return VirtualClock::NowMs(); }

ClockTimeOfDay ClockNow()
{
    const uint64_t now = VirtualClock::NowMs();
    return ClockTimeOfDay{VirtualClock::kEpochSeconds + static_cast<int64_t>(now / 1000), static_cast<int32_t>(now % 1000)};
}
