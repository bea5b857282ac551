// Loads shared libraries into a host process and tells whether FFTW's planner calls take turns
// from then on: a planner call made while another thread is inside the planner must wait for it.
// The other thread is held inside the planner by the threads callback that FFTW calls while it
// measures a plan for two threads.
//
// Usage: planner_lock_probe [--unserialised] [--double-only] LIBRARY...
// Exit status 0 when every precision probed (double, and single unless --double-only) is
// serialised, or with --unserialised when none is; 1 otherwise, 2 when a library does not load.
#include <dlfcn.h>
#include <fftw3.h>

#include <atomic>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The host plans another thread's call waits for; it need not be quick.
constexpr int kHeldPlanPoints = 1 << 14;
// How long a call beside the held planner gets to show that it does not wait. A call that waits
// never returns in this time, however the threads are scheduled.
constexpr auto kUnserialisedWindow = std::chrono::milliseconds(500);
// Deadlock guard for what must happen.
constexpr auto kGuard = std::chrono::seconds(30);

// Holds the first threads callback until released.
class Gate {
public:
    void Enter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_used) return;
        m_used = true;
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, kGuard, [this] { return m_released; });
    }
    bool WaitUntilInside()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kGuard, [this] { return m_inside; });
    }
    void Release()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_used = false;
    bool m_inside = false;
    bool m_released = false;
};

void HoldingLoop(void* (*work)(char*), char* jobs, size_t size, int count, void* gate)
{
    static_cast<Gate*>(gate)->Enter();
    for (int i = 0; i < count; ++i) work(jobs + size * static_cast<size_t>(i));
}

// FFTW's interface in one precision.
template <typename Real, typename Plan, typename FftwComplex>
struct Fftw {
    int (*initThreads)();
    void (*setCallback)(void (*)(void* (*)(char*), char*, size_t, int, void*), void*);
    void (*planWithThreads)(int);
    Plan (*plan)(int, FftwComplex*, FftwComplex*, int, unsigned);
    void (*destroy)(Plan);
};

const Fftw<double, fftw_plan, fftw_complex> kDouble{
    fftw_init_threads, fftw_threads_set_callback, fftw_plan_with_nthreads, fftw_plan_dft_1d, fftw_destroy_plan};
const Fftw<float, fftwf_plan, fftwf_complex> kSingle{
    fftwf_init_threads, fftwf_threads_set_callback, fftwf_plan_with_nthreads, fftwf_plan_dft_1d, fftwf_destroy_plan};

enum class Verdict { kSerialised, kUnserialised, kNotProbed };

const char* Name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::kSerialised: return "serialised";
    case Verdict::kUnserialised: return "unserialised";
    case Verdict::kNotProbed: return "not probed (the planner never called the threads callback)";
    }
    return "";
}

// Whether a plan made beside the held planner waited for it.
template <typename Real, typename Plan, typename FftwComplex>
Verdict Probe(const Fftw<Real, Plan, FftwComplex>& fftw, bool expectUnserialised)
{
    Gate gate;
    fftw.initThreads();
    fftw.setCallback(HoldingLoop, &gate);
    std::thread held([&] {
        std::vector<std::complex<Real>> data(kHeldPlanPoints);
        auto* buffer = reinterpret_cast<FftwComplex*>(data.data());
        fftw.planWithThreads(2);
        const Plan plan = fftw.plan(kHeldPlanPoints, buffer, buffer, FFTW_FORWARD, FFTW_MEASURE);
        fftw.planWithThreads(1);
        fftw.destroy(plan);
    });
    if (!gate.WaitUntilInside()) {
        gate.Release();
        held.join();
        return Verdict::kNotProbed;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool planned = false;
    std::thread beside([&] {
        FftwComplex data[8];
        fftw.destroy(fftw.plan(8, data, data, FFTW_FORWARD, FFTW_ESTIMATE));
        const std::lock_guard<std::mutex> lock(mutex);
        planned = true;
        changed.notify_all();
    });
    bool plannedWhileHeld = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        plannedWhileHeld = changed.wait_for(lock, expectUnserialised ? kGuard : kUnserialisedWindow,
                                            [&] { return planned; });
    }
    gate.Release();
    held.join();
    beside.join();
    return plannedWhileHeld ? Verdict::kUnserialised : Verdict::kSerialised;
}

}  // namespace

int main(int argc, char** argv)
{
    bool expectUnserialised = false;
    bool doubleOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unserialised") == 0) {
            expectUnserialised = true;
        } else if (std::strcmp(argv[i], "--double-only") == 0) {
            doubleOnly = true;
        } else if (dlopen(argv[i], RTLD_NOW | RTLD_LOCAL) == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", argv[i], dlerror());
            return 2;
        }
    }
    const Verdict expected = expectUnserialised ? Verdict::kUnserialised : Verdict::kSerialised;
    const Verdict doublePrecision = Probe(kDouble, expectUnserialised);
    std::printf("double precision: %s\n", Name(doublePrecision));
    bool asExpected = doublePrecision == expected;
    if (!doubleOnly) {
        const Verdict singlePrecision = Probe(kSingle, expectUnserialised);
        std::printf("single precision: %s\n", Name(singlePrecision));
        asExpected = asExpected && singlePrecision == expected;
    }
    return asExpected ? 0 : 1;
}
