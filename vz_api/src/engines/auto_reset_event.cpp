/*
 * Counts waiters and handed-out releases under one mutex. A Set goes to a waiter not yet released,
 * or else is stored as a flag for the next wait.
 */
#include "engines/auto_reset_event.h"

#include <chrono>

void AutoResetEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Example: with two threads waiting and one release already given, a second Set adds
        // another release instead of setting the flag.
        if (m_waiting > m_releases) {
            ++m_releases;
        } else {
            m_signalled = true;
            return;
        }
    }
    m_condition.notify_one();
}

void AutoResetEvent::Reset()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

void AutoResetEvent::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_signalled) {
        m_signalled = false;
        return;
    }
    ++m_waiting;
    // Any woken waiter takes any outstanding release; the predicate also absorbs spurious
    // wake-ups.
    m_condition.wait(lock, [this] { return m_releases > 0; });
    --m_releases;
    --m_waiting;
}

bool AutoResetEvent::WaitFor(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_signalled) {
        m_signalled = false;
        return true;
    }
    ++m_waiting;
    const bool released = m_condition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_releases > 0; });
    // On timeout no release was outstanding, so only the waiting count drops.
    if (released) --m_releases;
    --m_waiting;
    return released;
}
