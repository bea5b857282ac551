#include "wq_fft.h"

#include <fftw3.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace {

// FFTW's planner keeps process-wide state, shared with every other FFTW user in the host (the
// analyzer library among them); only execution is thread-safe. FFTW's own planner lock makes
// every planner call of the process take turns. It is installed when the library loads, before
// anything here plans: installed while another thread plans, it would unlock a lock that thread
// never took.
__attribute__((constructor(101))) void UseFftwPlannerLock() { fftw_make_planner_thread_safe(); }

// The mutex guards the cache.
class PlanCache {
public:
    PlanCache() = default;
    ~PlanCache()
    {
        for (const auto& [length, plan] : m_plans) fftw_destroy_plan(plan);
    }
    PlanCache(const PlanCache&) = delete;
    PlanCache& operator=(const PlanCache&) = delete;

    // Unaligned, so that it executes on any caller's array.
    fftw_plan Inverse(size_t length)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto known = m_plans.find(length);
        if (known != m_plans.end()) return known->second;
        std::vector<std::complex<double>> scratch(length);
        auto* buffer = reinterpret_cast<fftw_complex*>(scratch.data());
        const fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(length), buffer, buffer, FFTW_BACKWARD,
                                                FFTW_ESTIMATE | FFTW_UNALIGNED);
        if (plan == nullptr) throw std::bad_alloc();
        try {
            m_plans.emplace(length, plan);
        } catch (const std::bad_alloc&) {
            // No room in the cache: the plan would be lost, so it goes now.
            fftw_destroy_plan(plan);
            throw;
        }
        return plan;
    }

private:
    std::mutex m_mutex;
    std::map<size_t, fftw_plan> m_plans;
};

PlanCache& Plans()
{
    static PlanCache cache;
    return cache;
}

}  // namespace

void InverseDft(std::span<std::complex<double>> data)
{
    if (data.empty()) return;
    auto* buffer = reinterpret_cast<fftw_complex*>(data.data());
    fftw_execute_dft(Plans().Inverse(data.size()), buffer, buffer);
}
