// The measurement-engine interface and the lifecycle every engine shares.
//
// An engine is created by the device for one measurement and deleted when it stops; it is never
// restarted. A derived engine:
// - starts its threads with StartThread as the last step of its constructor (reader before
//   processor), after every member its threads use exists;
// - overrides WakeWaiters to set every event its threads and getters may wait on;
// - calls StopThreads first thing in its own destructor (never leave the join to this base: the
//   threads would run on while the derived members are destroyed), then sends its stop commands.
// A thread body that throws ends its thread with the sticky USB error set and the waiters woken;
// no exception ever leaves an engine thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engines/engine_thread.h"
#include "vz_api.h"

// Samples per second of the instrument's IQ stream (70 MHz / 144) at the normal sample clock.
inline constexpr double kStreamSampleRate = 486111.1111111111;
// Pause after a failed stream read, about one block's time (4096 / kStreamSampleRate = 8.4 ms): a
// read that fails at once (an unplugged instrument) must not make a streaming thread spin at
// time-critical priority.
inline constexpr uint32_t kFailedStreamReadPauseMs = 9;

class DeviceSettings;
class RbwWindow;
class UsbLink;
class DeviceCorr;
class FftProcessor;
struct SweepInfo;

class SweepEngine {
public:
    // Common argument order of every engine: working settings, window (or null), link, address of
    // the device's owning correction-model pointer, processor (or null), sweep information. None
    // of them is owned.
    SweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor, SweepInfo* sweepInfo);
    virtual ~SweepEngine();

    SweepEngine(const SweepEngine&) = delete;
    SweepEngine& operator=(const SweepEngine&) = delete;

    // Getters: 0, or vzStatusUsbError (-11) once an engine thread has seen a failed read. After a
    // failure they still wait for the next measurement and deliver it with -11; they return at
    // once only while the engine is stopping (vzStatusNotConfigured) or when its threads will
    // publish nothing more (kGetterThreadsEnded). The swept modes' getters answer 0 or -11
    // exactly when they wrote their traces (GetterWroteTraces).
    virtual int GetSweep64f(double* min, double* max) = 0;
    virtual int GetSweep32f(float* min, float* max) = 0;
    virtual int GetPartialSweep64f(double* min, double* max, int* start, int* stop) = 0;
    virtual int GetPartialSweep32f(float* min, float* max, int* start, int* stop) = 0;
    // Only the tracking-generator engine stores a thru reference; every other engine ignores the
    // call and returns 0.
    virtual int StoreThru(int flags);

    // Destruction steps 1 to 3: clear m_running, wake the waiters, join the threads in the
    // reverse order of their start (processing thread before reader). Idempotent. The owner calls
    // it before deleting the engine when a getter may still be inside: the getter then returns.
    void StopThreads() noexcept;

    // True once a thread has ended by an exception or by EndOnUsbError: it will publish nothing
    // more, so getters must not wait for it.
    bool ThreadFailed() const noexcept { return m_threadFailed.load(); }

protected:
    // Shared partial getters: the whole trace (start 0, stop sweepLength) or an empty range
    // (start 0, stop 0), filled by the engine's full getter of the same width.
    int WholeTracePartial64f(double* min, double* max, int* start, int* stop, int sweepLength);
    int WholeTracePartial32f(float* min, float* max, int* start, int* stop, int sweepLength);
    int EmptyPartial64f(double* min, double* max, int* start, int* stop);
    int EmptyPartial32f(float* min, float* max, int* start, int* stop);

    // Sets m_running, starts `body` on `thread` under `name` and raises its priority. At most
    // kMaxThreads per engine. If the thread cannot be started, the threads already running are
    // stopped and joined and the std::system_error propagates.
    template <typename Body>
    void StartThread(std::thread& thread, const char* name, Body body);

    // Sets every event the engine's threads and getters wait on, and releases counters they wait
    // for. Called by StopThreads and when a thread body ends by an exception.
    virtual void WakeWaiters() {}

    void SetUsbError() noexcept { m_usbError.store(true); }
    bool HasUsbError() const noexcept { return m_usbError.load(); }
    // The getters' result: -11 once the USB error is set, else 0.
    int GetterStatus() const noexcept;

    // The correction model's timebase factor, 1 without a model.
    double TimebaseFactor() const noexcept;

    bool IsRunning() const noexcept { return m_running.load(); }

    // Check of a getter that asks for a new measurement and waits for it, made before and again
    // after the wait: false, with *status to return at once, when the engine is stopping
    // (vzStatusNotConfigured) or its threads have ended on a failure (kGetterThreadsEnded:
    // nothing more comes). A read that failed while the threads go on does not stop the getter:
    // it copies the measurement it waited for and returns GetterStatus().
    [[nodiscard]] bool MayWaitForMeasurement(int* status) const noexcept;

    // Called by a thread that ends because of a failure it cannot measure on from: sets the USB
    // error, and the getters stop waiting for measurements that will never come.
    void EndOnUsbError() noexcept;

    static constexpr size_t kMaxThreads = 2;

    DeviceSettings* m_settings;
    RbwWindow* m_rbwWindow;
    UsbLink* m_usbLink;
    std::unique_ptr<DeviceCorr>* m_corrections;
    FftProcessor* m_fftProcessor;
    SweepInfo* m_sweepInfo;
    std::atomic<bool> m_running{false};
    std::thread m_thread;

private:
    void RunThreadBody(void (*invoke)(void*), void* body) noexcept;
    void OnStartFailure() noexcept;

    std::atomic<bool> m_usbError{false};
    std::atomic<bool> m_threadFailed{false};
    std::array<std::thread*, kMaxThreads> m_started{};
    size_t m_startedCount = 0;
};

template <typename Body>
void SweepEngine::StartThread(std::thread& thread, const char* name, Body body)
{
    if (m_startedCount == kMaxThreads) throw std::logic_error("too many engine threads");
    m_running.store(true);
    try {
        thread = std::thread([this, body = std::move(body)]() mutable {
            RunThreadBody([](void* b) { (*static_cast<Body*>(b))(); }, &body);
        });
    } catch (...) {
        OnStartFailure();
        throw;
    }
    m_started[m_startedCount++] = &thread;
    NameThread(thread, name);
    RaiseToTimeCritical(thread);
}

// A sweep getter's answer when the engine's threads have ended on a failure: it wrote nothing,
// and nothing more will come. It never leaves the library: the host sees vzStatusUsbError
// (HostGetterStatus).
inline constexpr int kGetterThreadsEnded = std::numeric_limits<int>::min();

// Whether a getter of the swept modes wrote its traces, from its answer alone: the engine decides
// it where it copies, so a thread that ends just after the copy cannot change the verdict.
constexpr bool GetterWroteTraces(int status) noexcept
{
    return status == vzStatusNoError || status == vzStatusUsbError;
}

constexpr int HostGetterStatus(int status) noexcept
{
    return status == kGetterThreadsEnded ? vzStatusUsbError : status;
}

// Runs partial(&start, &stop) until stop reaches sweepLength, so that a whole sweep has been
// delivered. A USB error does not end the collection while the engine measures on (the sweep is
// delivered with -11); any other negative result is returned at once. Answers as a partial
// getter does: when the threads end after earlier calls wrote the traces, -11, for they hold
// what those calls wrote.
template <typename Partial>
int CollectWholeSweep(int sweepLength, Partial partial)
{
    int start = 0;
    int stop = 0;
    int rc = 0;
    bool usbError = false;
    bool written = false;
    while (stop < sweepLength) {
        rc = partial(&start, &stop);
        if (rc == vzStatusUsbError) {
            usbError = true;
        } else if (rc < 0) {
            return written && rc == kGetterThreadsEnded ? vzStatusUsbError : rc;
        }
        written = true;
    }
    return usbError ? vzStatusUsbError : rc;
}

// Copies a trace of doubles into floats for the 32-bit getters: values beyond the float range
// (infinities included) become the largest float of their sign; NaN stays NaN.
void ConvertTraceToFloat(const double* source, float* destination, int n) noexcept;
