#include "virtual_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/clock.h"

namespace {

std::atomic<uint64_t> g_virtualMs{0};

// The held clock's sleepers: the virtual times at which their sleeps end.
std::mutex g_holdMutex;
std::condition_variable g_holdChanged;
bool g_held = false;
std::multiset<uint64_t> g_sleepEnds;

void NotifySleepers()
{
    { const std::lock_guard<std::mutex> lock(g_holdMutex); }
    g_holdChanged.notify_all();
}

}  // namespace

uint64_t VirtualClock::NowMs() { return g_virtualMs.load(); }

void VirtualClock::AdvanceMs(uint64_t ms)
{
    g_virtualMs.fetch_add(ms);
    NotifySleepers();
}

void VirtualClock::Reset()
{
    Release();
    g_virtualMs.store(0);
}

void VirtualClock::Hold()
{
    const std::lock_guard<std::mutex> lock(g_holdMutex);
    g_held = true;
}

void VirtualClock::Release()
{
    {
        const std::lock_guard<std::mutex> lock(g_holdMutex);
        g_held = false;
    }
    g_holdChanged.notify_all();
}

bool VirtualClock::WaitForSleeper(uint32_t realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(g_holdMutex);
    return g_holdChanged.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [] {
        return !g_sleepEnds.empty() && *g_sleepEnds.rbegin() > g_virtualMs.load();
    });
}

void ClockSleepMs(uint32_t ms)
{
    {
        std::unique_lock<std::mutex> lock(g_holdMutex);
        if (g_held) {
            const uint64_t end = g_virtualMs.load() + ms;
            const auto entry = g_sleepEnds.insert(end);
            g_holdChanged.notify_all();
            g_holdChanged.wait(lock, [end] { return !g_held || g_virtualMs.load() >= end; });
            g_sleepEnds.erase(entry);
            return;
        }
    }
    VirtualClock::AdvanceMs(ms);
}

uint64_t ClockTickMs() { return VirtualClock::NowMs(); }

ClockTimeOfDay ClockNow()
{
    const uint64_t now = VirtualClock::NowMs();
    return ClockTimeOfDay{VirtualClock::kEpochSeconds + static_cast<int64_t>(now / 1000), static_cast<int32_t>(now % 1000)};
}
