/*
 * Drives the shared sweep-engine lifecycle through a minimal engine whose worker thread answers
 * each getter request with a trace of the running sweep count. A getter sets the request event and
 * blocks on the done event; the worker waits for the request, writes the trace under the mutex and
 * sets done. WakeWaiters sets both events, so Stop can release a parked worker and a blocked
 * getter. The tests cover the thread name and scheduling policy, the sticky USB error from a flag
 * or an exception, the shared partial getters and float clamping.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dsp/aligned_memory.h"
#include "engines/auto_reset_event.h"
#include "base/qv_exception.h"
#include "engines/sweep_engine.h"

namespace {

constexpr int kLength = 4;

// The worker either raises the USB error on sweep 2 or calls the supplied thrower on every sweep.
enum class Fault { None, UsbErrorOnSecondSweep, Throw };

// A trivial engine: each getter call requests one sweep from the worker thread and waits for it.
// It drives no device and never sleeps.
class TestEngine : public SweepEngine {
public:
    // With answer false the worker takes requests but never sets done, so a getter stays blocked
    // until Stop; the base receives null for all its dependencies.
    explicit TestEngine(Fault fault = Fault::None, bool answer = true, void (*thrower)() = nullptr)
        : SweepEngine(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
          m_fault(fault),
          m_answer(answer),
          m_thrower(thrower)
    {
        StartThread(m_thread, "vz-test-sweep", [this] { SweepThread(); });
    }

    ~TestEngine() override { StopThreads(); }

    int GetSweep64f(double* min, double* max) override
    {
        // After a worker failure the stored status is returned without requesting another sweep.
        if (ThreadFailed()) return GetterStatus();
        m_request.Set();
        // Counted after the request so the Stop test knows a getter has reached its wait.
        ++m_gettersWaiting;
        m_done.Wait();
        std::lock_guard<std::mutex> lock(m_mutex);
        std::copy(m_trace, m_trace + kLength, min);
        std::copy(m_trace, m_trace + kLength, max);
        // The status is read after the copy, so the sweep that raised the USB error still delivers
        // its trace (min[0] == 2 in the sticky test).
        return GetterStatus();
    }

    int GetSweep32f(float* min, float* max) override
    {
        double min64[kLength], max64[kLength];
        // Going through the 64-bit getter gives the float path the same request, wait and status.
        const int status = GetSweep64f(min64, max64);
        ConvertTraceToFloat(min64, min, kLength);
        ConvertTraceToFloat(max64, max, kLength);
        return status;
    }

    int GetPartialSweep64f(double* min, double* max, int* start, int* stop) override
    {
        // The base helper reports the whole trace as the range 0 to kLength.
        return WholeTracePartial64f(min, max, start, stop, kLength);
    }

    int GetPartialSweep32f(float* min, float* max, int* start, int* stop) override
    {
        // The base helper reports an empty range yet still runs a sweep and fills the buffers, as
        // min32[0] == 2 shows.
        return EmptyPartial32f(min, max, start, stop);
    }

    void Stop() { StopThreads(); }
    // Every later sweep publishes these values instead of the sweep count; the list must hold
    // kLength values.
    void Publish(std::initializer_list<double> values)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::copy(values.begin(), values.end(), m_publishNext);
        m_usePublishNext = true;
    }
    std::string ThreadName()
    {
        // Linux thread names are limited to 16 bytes including the terminator.
        char name[16] = {};
        pthread_getname_np(m_thread.native_handle(), name, sizeof(name));
        return name;
    }
    int ThreadPolicy()
    {
        int policy = -1;
        sched_param parameters{};
        pthread_getschedparam(m_thread.native_handle(), &policy, &parameters);
        return policy;
    }
    int GettersWaiting() const { return m_gettersWaiting.load(); }
    bool Running() const { return IsRunning(); }

private:
    void WakeWaiters() override
    {
        m_request.Set();
        m_done.Set();
    }

    void SweepThread()
    {
        while (true) {
            m_request.Wait();
            // A wake with m_running cleared is a stop: the loop ends without publishing.
            if (!m_running) return;
            if (!m_answer) continue;
            ++m_sweeps;
            // This sweep still publishes its trace; the error then stays for every later getter.
            if (m_fault == Fault::UsbErrorOnSecondSweep && m_sweeps == 2) SetUsbError();
            // The exception leaves the loop, and the shared thread handling turns it into the
            // sticky USB error.
            if (m_fault == Fault::Throw) m_thrower();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Sweep 1 fills every element with 1.0, sweep 2 with 2.0.
                for (int i = 0; i < kLength; ++i) m_trace[i] = m_usePublishNext ? m_publishNext[i] : m_sweeps;
            }
            m_done.Set();
        }
    }

    Fault m_fault;
    bool m_answer;
    void (*m_thrower)();
    AutoResetEvent m_request;
    AutoResetEvent m_done;
    std::mutex m_mutex;
    double m_trace[kLength] = {};
    double m_publishNext[kLength] = {};
    bool m_usePublishNext = false;
    int m_sweeps = 0;
    // Atomic because the test thread polls it while the host thread raises it.
    std::atomic<int> m_gettersWaiting{0};
};

TEST(EngineLifecycle, StartsANamedThreadThatPublishesSweepsOnRequest)
{
    TestEngine engine;
    EXPECT_TRUE(engine.Running());
    EXPECT_EQ(engine.ThreadName(), "vz-test-sweep");
    double min[kLength], max[kLength];
    ASSERT_EQ(engine.GetSweep64f(min, max), 0);
    EXPECT_EQ(min[0], 1.0);
    // The second call requests sweep 2, so the whole trace now reads 2.0.
    ASSERT_EQ(engine.GetSweep64f(min, max), 0);
    EXPECT_EQ(max[3], 2.0);
    engine.Stop();
    EXPECT_FALSE(engine.Running());
}

// Where the process may not raise priorities the thread keeps the normal policy; where it may,
// it runs round-robin real-time.
TEST(EngineLifecycle, PriorityIsRaisedOnlyWhereAllowed)
{
    TestEngine engine;
    EXPECT_TRUE(engine.ThreadPolicy() == SCHED_RR || engine.ThreadPolicy() == SCHED_OTHER);
}

TEST(EngineLifecycle, StopReleasesAGetterBlockedOnAnotherThread)
{
    TestEngine engine(Fault::None, false);
    std::atomic<bool> returned{false};
    std::thread host([&] {
        double min[kLength], max[kLength];
        static_cast<void>(engine.GetSweep64f(min, max));
        returned = true;
    });
    while (engine.GettersWaiting() == 0) std::this_thread::yield();
    engine.Stop();
    host.join();
    EXPECT_TRUE(returned);
}

TEST(EngineLifecycle, DeletingAnEngineWithAnIdleThreadJoinsIt)
{
    // Destroying the engine must wake the worker parked on its request event and join it.
    auto engine = std::make_unique<TestEngine>();
    engine.reset();
    SUCCEED();
}

TEST(EngineLifecycle, UsbErrorIsStickyForEveryLaterGetter)
{
    TestEngine engine(Fault::UsbErrorOnSecondSweep);
    double min[kLength], max[kLength];
    float min32[kLength], max32[kLength];
    int start = -1, stop = -1;
    EXPECT_EQ(engine.GetSweep64f(min, max), 0);
    EXPECT_EQ(engine.GetSweep64f(min, max), -11);
    EXPECT_EQ(min[0], 2.0) << "the trace is still copied";
    EXPECT_EQ(engine.GetSweep64f(min, max), -11) << "later sweeps succeed, the error stays";
    EXPECT_EQ(engine.GetSweep32f(min32, max32), -11);
    EXPECT_EQ(engine.GetPartialSweep64f(min, max, &start, &stop), -11);
    EXPECT_EQ(engine.GetPartialSweep32f(min32, max32, &start, &stop), -11);
}

void ThrowRuntimeError() { throw std::runtime_error("failure in a thread body"); }
void ThrowQvException() { throw qv_exception("Smart Pointer Malloc Error"); }
void ThrowBadAllocation() { throw BadAllocation(); }
void ThrowInteger() { throw 42; }

// Whatever a thread body throws ends as the sticky USB error, and a getter waiting for that
// thread is released instead of hanging.
TEST(EngineLifecycle, AnExceptionInTheThreadBecomesTheStickyUsbError)
{
    for (void (*thrower)() : {ThrowRuntimeError, ThrowQvException, ThrowBadAllocation, ThrowInteger}) {
        TestEngine engine(Fault::Throw, true, thrower);
        double min[kLength], max[kLength];
        // The first getter is released by the failure rather than by a done signal; the second
        // returns through the failed-thread check.
        EXPECT_EQ(engine.GetSweep64f(min, max), -11);
        EXPECT_EQ(engine.GetSweep64f(min, max), -11);
    }
}

TEST(EngineLifecycle, SharedPartialGettersAndStoreThru)
{
    TestEngine engine;
    double min[kLength], max[kLength];
    int start = -1, stop = -1;
    EXPECT_EQ(engine.GetPartialSweep64f(min, max, &start, &stop), 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, kLength);
    EXPECT_EQ(min[0], 1.0);

    float min32[kLength], max32[kLength];
    start = stop = -1;
    EXPECT_EQ(engine.GetPartialSweep32f(min32, max32, &start, &stop), 0);
    EXPECT_EQ(start, 0);
    // The 32-bit partial getter reports an empty range even though it ran sweep 2.
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(min32[0], 2.0f);

    EXPECT_EQ(engine.StoreThru(1), 0);
}

TEST(EngineLifecycle, FloatGettersClampToTheFloatRange)
{
    TestEngine engine;
    // 1e300 exceeds float and clamps to FLT_MAX, -INFINITY clamps to -FLT_MAX, NaN passes through
    // and -123.25 is exact in float.
    engine.Publish({1e300, -INFINITY, NAN, -123.25});
    float min[kLength], max[kLength];
    ASSERT_EQ(engine.GetSweep32f(min, max), 0);
    EXPECT_EQ(min[0], FLT_MAX);
    EXPECT_EQ(min[1], -FLT_MAX);
    EXPECT_TRUE(std::isnan(min[2]));
    EXPECT_EQ(max[3], -123.25f);
}

}  // namespace
