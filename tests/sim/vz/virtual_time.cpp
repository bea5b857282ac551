/*
 * Runs one stretch of virtual time. Advances pass the hold gate and the limit under one mutex, and
 * sleeps either advance the time at once or, while frozen, record their end times and wait for the
 * test to move it. Every change is announced on m_changed, where each waiter re-tests its own
 * condition.
 */
#include "virtual_time.h"

#include <chrono>
#include <iterator>

void VirtualTime::AdvanceMs(uint64_t ms)
{
    {
        std::unique_lock lock(m_mutex);
        (void)m_changed.wait_for(lock, std::chrono::milliseconds(kHoldLimitMs), [this] { return !m_held; });
        if (m_limitMs != kNoLimit && m_virtualMs.load() + ms > m_limitMs) {
            ++m_waiters;
            // E.g. limit 500, now 400, advance 200: waits until the limit is raised to at least
            // 600 or cleared.
            m_changed.wait(lock, [this, ms] { return m_limitMs == kNoLimit || m_virtualMs.load() + ms <= m_limitMs; });
            --m_waiters;
        }
        m_virtualMs.fetch_add(ms);
    }
    m_changed.notify_all();
}

void VirtualTime::SleepMs(uint32_t ms)
{
    {
        std::unique_lock lock(m_mutex);
        if (m_frozen) {
            const uint64_t end = m_virtualMs.load() + ms;
            const auto entry = m_sleepEnds.insert(end);
            // Wakes WaitForSleeper, which looks for this new end time.
            m_changed.notify_all();
            m_changed.wait(lock, [this, end] { return !m_frozen || m_virtualMs.load() >= end; });
            m_sleepEnds.erase(entry);
            return;
        }
    }
    // Reached only when not frozen, after the mutex is released, since AdvanceMs takes the same
    // non-recursive mutex.
    AdvanceMs(ms);
}

void VirtualTime::Reset()
{
    Hold(false);
    ClearLimit();
    Thaw();
    m_virtualMs.store(0);
}

void VirtualTime::Hold(bool held)
{
    {
        const std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_changed.notify_all();
}

void VirtualTime::SetLimitMs(uint64_t limitMs)
{
    {
        const std::lock_guard lock(m_mutex);
        m_limitMs = limitMs;
    }
    m_changed.notify_all();
}

void VirtualTime::ClearLimit() { SetLimitMs(kNoLimit); }

int VirtualTime::WaitersAtLimit()
{
    const std::lock_guard lock(m_mutex);
    return m_waiters;
}

void VirtualTime::Freeze()
{
    const std::lock_guard lock(m_mutex);
    m_frozen = true;
}

void VirtualTime::Thaw()
{
    {
        const std::lock_guard lock(m_mutex);
        m_frozen = false;
    }
    m_changed.notify_all();
}

bool VirtualTime::WaitForSleeper(uint32_t realTimeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [this] {
        return !m_sleepEnds.empty() && *m_sleepEnds.rbegin() > m_virtualMs.load();
    });
}

int VirtualTime::SleepersBeyondNow()
{
    const std::lock_guard lock(m_mutex);
    // Counts ends strictly after now: at now 100 with ends {100, 150, 150} it returns 2.
    const auto first = m_sleepEnds.upper_bound(m_virtualMs.load());
    return static_cast<int>(std::distance(first, m_sleepEnds.end()));
}
