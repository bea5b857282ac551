// Auto-reset event: a Set with no thread waiting is remembered until the next wait, several such
// Sets collapse into one, and each Set releases at most one waiting thread (two Sets release two
// waiters). Waits use real time: they are hand-overs between the host's and the engine's threads,
// not instrument timing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class AutoResetEvent {
public:
    void Set();
    // Forgets a remembered Set; releases already given to waiting threads stay theirs.
    void Reset();
    void Wait();
    // True when the event was set within `ms` milliseconds.
    [[nodiscard]] bool WaitFor(uint32_t ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signalled = false;
    int m_waiting = 0;   // threads inside Wait or WaitFor
    int m_releases = 0;  // Sets already given to waiting threads but not yet taken
};
