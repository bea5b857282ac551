#include "virtual_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

std::atomic<uint64_t> g_virtualMs{0};
// Hold, limit and freeze change under one mutex; every change of them or of the time wakes the
// waiting sleepers.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_held = false;
uint64_t g_limitMs = kNoLimit;
int g_waiters = 0;
bool g_frozen = false;
// The frozen clock's sleepers: the virtual times at which their sleeps end.
std::multiset<uint64_t> g_sleepEnds;

}  // namespace

uint64_t VirtualClock::NowMs() { return g_virtualMs.load(); }

void VirtualClock::AdvanceMs(uint64_t ms)
{
    {
        std::unique_lock lock(g_mutex);
        (void)g_changed.wait_for(lock, std::chrono::milliseconds(kHoldLimitMs), [] { return !g_held; });
        if (g_limitMs != kNoLimit && g_virtualMs.load() + ms > g_limitMs) {
            ++g_waiters;
            g_changed.wait(lock, [ms] { return g_limitMs == kNoLimit || g_virtualMs.load() + ms <= g_limitMs; });
            --g_waiters;
        }
        g_virtualMs.fetch_add(ms);
    }
    g_changed.notify_all();
}

void VirtualClock::Hold(bool held)
{
    {
        const std::lock_guard lock(g_mutex);
        g_held = held;
    }
    g_changed.notify_all();
}

void VirtualClock::Reset()
{
    Hold(false);
    ClearLimit();
    Thaw();
    g_virtualMs.store(0);
}

void VirtualClock::SetLimitMs(uint64_t limitMs)
{
    {
        const std::lock_guard lock(g_mutex);
        g_limitMs = limitMs;
    }
    g_changed.notify_all();
}

void VirtualClock::ClearLimit() { SetLimitMs(kNoLimit); }

int VirtualClock::WaitersAtLimit()
{
    const std::lock_guard lock(g_mutex);
    return g_waiters;
}

void VirtualClock::Freeze()
{
    const std::lock_guard lock(g_mutex);
    g_frozen = true;
}

void VirtualClock::Thaw()
{
    {
        const std::lock_guard lock(g_mutex);
        g_frozen = false;
    }
    g_changed.notify_all();
}

bool VirtualClock::WaitForSleeper(uint32_t realTimeoutMs)
{
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [] {
        return !g_sleepEnds.empty() && *g_sleepEnds.rbegin() > g_virtualMs.load();
    });
}

int VirtualClock::SleepersBeyondNow()
{
    const std::lock_guard lock(g_mutex);
    const auto first = g_sleepEnds.upper_bound(g_virtualMs.load());
    return static_cast<int>(std::distance(first, g_sleepEnds.end()));
}

void VirtualClock::SleepMs(uint32_t ms)
{
    {
        std::unique_lock lock(g_mutex);
        if (g_frozen) {
            const uint64_t end = g_virtualMs.load() + ms;
            const auto entry = g_sleepEnds.insert(end);
            g_changed.notify_all();
            g_changed.wait(lock, [end] { return !g_frozen || g_virtualMs.load() >= end; });
            g_sleepEnds.erase(entry);
            return;
        }
    }
    VirtualClock::AdvanceMs(ms);
}
