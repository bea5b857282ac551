#include "virtual_clock.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "base/clock.h"

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

std::atomic<uint64_t> g_virtualMs{0};
std::mutex g_limitMutex;
std::condition_variable g_limitMoved;
uint64_t g_limitMs = kNoLimit;
int g_waiters = 0;

}  // namespace

uint64_t VirtualClock::NowMs() { return g_virtualMs.load(); }

void VirtualClock::AdvanceMs(uint64_t ms)
{
    std::unique_lock<std::mutex> lock(g_limitMutex);
    if (g_limitMs != kNoLimit && g_virtualMs.load() + ms > g_limitMs) {
        ++g_waiters;
        g_limitMoved.wait(lock, [ms] { return g_limitMs == kNoLimit || g_virtualMs.load() + ms <= g_limitMs; });
        --g_waiters;
    }
    g_virtualMs.fetch_add(ms);
}

void VirtualClock::Reset()
{
    ClearLimit();
    g_virtualMs.store(0);
}

void VirtualClock::SetLimitMs(uint64_t limitMs)
{
    {
        const std::lock_guard<std::mutex> lock(g_limitMutex);
        g_limitMs = limitMs;
    }
    g_limitMoved.notify_all();
}

void VirtualClock::ClearLimit() { SetLimitMs(kNoLimit); }

int VirtualClock::WaitersAtLimit()
{
    const std::lock_guard<std::mutex> lock(g_limitMutex);
    return g_waiters;
}

void ClockSleepMs(uint32_t ms) { VirtualClock::AdvanceMs(ms); }

uint64_t ClockTickMs() { return VirtualClock::NowMs(); }

ClockTimeOfDay ClockNow()
{
    const uint64_t now = VirtualClock::NowMs();
    return ClockTimeOfDay{VirtualClock::kEpochSeconds + static_cast<int64_t>(now / 1000), static_cast<int32_t>(now % 1000)};
}
