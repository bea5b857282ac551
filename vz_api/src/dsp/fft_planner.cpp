#include "dsp/fft_planner.h"

#include <chrono>
#include <thread>

std::recursive_mutex& FftPlannerMutex()
{
    // Never destroyed: the device slots, destroyed after it at unload, still destroy the plans of
    // the measurements they stop.
    static auto* const mutex = new std::recursive_mutex;
    return *mutex;
}

namespace {

// Before any static object of the library is made, so before its first plan: from then on every
// planner call of the process, in either precision, waits for the one under way.
__attribute__((constructor(101))) void UseFftwPlannerLocks()
{
    fftw_make_planner_thread_safe();
    fftwf_make_planner_thread_safe();
}

// How long a wait for the planner goes without asking whether it is still wanted. Real time: the
// wait is for another thread's planning, not for the instrument.
constexpr auto kWaitSlice = std::chrono::milliseconds(1);

// Plans whose owners went without waiting for the planner. Guarded by DeferredPlansMutex; a fixed
// array, as the growth of a standard container would be exported with the library's symbols.
constexpr int kMaxDeferredPlans = 64;
struct DeferredPlans {
    fftw_plan plans[kMaxDeferredPlans] = {};
    int count = 0;
};

// Neither is ever destroyed, for the reason the planner lock is not.
std::mutex& DeferredPlansMutex()
{
    static auto* const mutex = new std::mutex;
    return *mutex;
}

DeferredPlans& Deferred()
{
    static auto* const deferred = new DeferredPlans;
    return *deferred;
}

// The caller holds the planner lock.
void DestroyDeferredPlans() noexcept
{
    const std::lock_guard<std::mutex> lock(DeferredPlansMutex());
    DeferredPlans& deferred = Deferred();
    for (int i = 0; i < deferred.count; ++i) fftw_destroy_plan(deferred.plans[i]);
    deferred.count = 0;
}

bool AnyDeferredPlans() noexcept
{
    const std::lock_guard<std::mutex> lock(DeferredPlansMutex());
    return Deferred().count > 0;
}

// Keeps the plan for the planner's user to destroy; false when there is no room.
bool DeferPlan(fftw_plan plan) noexcept
{
    const std::lock_guard<std::mutex> lock(DeferredPlansMutex());
    DeferredPlans& deferred = Deferred();
    if (deferred.count == kMaxDeferredPlans) return false;
    deferred.plans[deferred.count++] = plan;
    return true;
}

// Destroys the deferred plans while the planner is free. It looks again after letting the planner
// go, as a plan may have been deferred while it held it; a thread that finds the planner taken
// leaves the plans to the holder, which does the same as it lets the planner go.
void DestroyDeferredPlansWhilePlannerFree() noexcept
{
    while (AnyDeferredPlans()) {
        const std::unique_lock<std::recursive_mutex> planner(FftPlannerMutex(), std::try_to_lock);
        if (!planner.owns_lock()) return;
        DestroyDeferredPlans();
    }
}

}  // namespace

PlannerLock::PlannerLock() : m_lock(FftPlannerMutex()) {}

PlannerLock::PlannerLock(const std::function<bool()>& keepWaiting) : m_lock(FftPlannerMutex(), std::defer_lock)
{
    while (!m_lock.try_lock()) {
        if (!keepWaiting()) return;
        std::this_thread::sleep_for(kWaitSlice);
    }
}

PlannerLock::~PlannerLock()
{
    if (!m_lock.owns_lock()) return;
    m_lock.unlock();
    DestroyDeferredPlansWhilePlannerFree();
}

void DestroyPlanSoon(fftw_plan plan) noexcept
{
    if (plan == nullptr) return;
    if (DeferPlan(plan)) {
        DestroyDeferredPlansWhilePlannerFree();
        return;
    }
    const PlannerLock lock;
    fftw_destroy_plan(plan);
}
