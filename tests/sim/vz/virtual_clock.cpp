#include "virtual_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/clock.h"

namespace {

std::atomic<uint64_t> g_virtualMs{0};
std::mutex g_holdMutex;
std::condition_variable g_holdReleased;
bool g_held = false;

}  // namespace

uint64_t VirtualClock::NowMs() { return g_virtualMs.load(); }

void VirtualClock::AdvanceMs(uint64_t ms)
{
    {
        std::unique_lock lock(g_holdMutex);
        (void)g_holdReleased.wait_for(lock, std::chrono::milliseconds(kHoldLimitMs), [] { return !g_held; });
    }
    g_virtualMs.fetch_add(ms);
}

void VirtualClock::Hold(bool held)
{
    {
        const std::lock_guard lock(g_holdMutex);
        g_held = held;
    }
    g_holdReleased.notify_all();
}

void VirtualClock::Reset()
{
    Hold(false);
    g_virtualMs.store(0);
}

void ClockSleepMs(uint32_t ms) { VirtualClock::AdvanceMs(ms); }

uint64_t ClockTickMs() { return VirtualClock::NowMs(); }

ClockTimeOfDay ClockNow()
{
    const uint64_t now = VirtualClock::NowMs();
    return ClockTimeOfDay{VirtualClock::kEpochSeconds + static_cast<int64_t>(now / 1000), static_cast<int32_t>(now % 1000)};
}
