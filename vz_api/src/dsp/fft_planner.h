// FFTW's planner, shared by the whole process. Its planners (double and single precision) keep
// global state, wisdom included; only the execute calls are thread-safe. FFTW's own planner lock is
// installed when the library loads, so that every planner call of the process takes its turn, the
// host's and the generator library's included. The library's own planning also takes this
// library's planner lock, which lets a stop destroy plans without waiting for a planner in use,
// and lets a thread give up a wait for the planner when its measurement is stopped.
//
// Every hold of the planner is short: the library measures a transform only where its first
// planning stays within about 0.1 s, and estimates the rest (a few milliseconds).
#pragma once

#include <fftw3.h>

#include <functional>
#include <mutex>

// The library's planner lock. Recursive: a thread holding it may plan through code that takes it
// again.
std::recursive_mutex& FftPlannerMutex();

// The planner lock for a scope. Once it has let the lock go it destroys the plans that
// DestroyPlanSoon could not destroy at once, unless another thread has taken the planner.
class PlannerLock {
public:
    // Waits as long as the planner is in use.
    PlannerLock();
    // Waits while keepWaiting() says so, asked about every millisecond; Held() tells whether the
    // wait ended with the lock.
    explicit PlannerLock(const std::function<bool()>& keepWaiting);
    ~PlannerLock();

    PlannerLock(const PlannerLock&) = delete;
    PlannerLock& operator=(const PlannerLock&) = delete;

    bool Held() const noexcept { return m_lock.owns_lock(); }

private:
    std::unique_lock<std::recursive_mutex> m_lock;
};

// Destroys a double-precision plan (null is ignored): at once when the planner is free, otherwise
// by the thread using the planner, as it lets it go. Never waits for the planner.
void DestroyPlanSoon(fftw_plan plan) noexcept;
