/*
 * Holds the lifecycle every engine shares. The constructor only stores the borrowed pointers, and
 * StartThread records each thread it starts. StopThreads clears m_running, wakes the waiters and
 * joins those threads in reverse order. RunThreadBody turns an exception from a thread body into
 * the failed flag plus the sticky USB error, which MayWaitForMeasurement and GetterStatus then
 * report to getters.
 */
#include "engines/sweep_engine.h"

#include <cfloat>
#include <cmath>

#include "calibration/device_corr.h"
#include "vz_api.h"

SweepEngine::SweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                         std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor, SweepInfo* sweepInfo)
    : m_settings(settings),
      m_rbwWindow(rbwWindow),
      m_usbLink(usbLink),
      m_corrections(corrections),
      m_fftProcessor(fftProcessor),
      m_sweepInfo(sweepInfo)
{
}

// The derived destructor has joined the threads; this one only covers a derived constructor
// that failed after starting one.
SweepEngine::~SweepEngine() { StopThreads(); }

int SweepEngine::StoreThru(int) { return vzStatusNoError; }

int SweepEngine::GetterStatus() const noexcept { return HasUsbError() ? vzStatusUsbError : vzStatusNoError; }

double SweepEngine::TimebaseFactor() const noexcept
{
    const DeviceCorr* model = m_corrections->get();
    return model != nullptr ? model->m_timebaseCorrection.load() : 1.0;
}

bool SweepEngine::MayWaitForMeasurement(int* status) const noexcept
{
    // Stopping is checked before failure, so an engine being torn down answers
    // vzStatusNotConfigured even when its threads have also failed.
    if (!IsRunning()) {
        *status = vzStatusNotConfigured;
        return false;
    }
    if (ThreadFailed()) {
        *status = kGetterThreadsEnded;
        return false;
    }
    return true;
}

void SweepEngine::EndOnUsbError() noexcept
{
    // The failed flag is stored before the waiters are woken, so a getter that wakes and repeats
    // MayWaitForMeasurement gets kGetterThreadsEnded instead of waiting again.
    m_threadFailed.store(true);
    SetUsbError();
    WakeWaiters();
}

int SweepEngine::WholeTracePartial64f(double* min, double* max, int* start, int* stop, int sweepLength)
{
    *start = 0;
    *stop = sweepLength;
    return GetSweep64f(min, max);
}

int SweepEngine::WholeTracePartial32f(float* min, float* max, int* start, int* stop, int sweepLength)
{
    *start = 0;
    *stop = sweepLength;
    return GetSweep32f(min, max);
}

int SweepEngine::EmptyPartial64f(double* min, double* max, int* start, int* stop)
{
    *start = 0;
    *stop = 0;
    return GetSweep64f(min, max);
}

int SweepEngine::EmptyPartial32f(float* min, float* max, int* start, int* stop)
{
    *start = 0;
    *stop = 0;
    return GetSweep32f(min, max);
}

void SweepEngine::StopThreads() noexcept
{
    m_running.store(false);
    WakeWaiters();
    for (size_t i = m_startedCount; i > 0; --i) {
        std::thread* thread = m_started[i - 1];
        // A thread that reaches StopThreads itself is not joined: joining the calling thread
        // throws std::system_error, which in this noexcept function would terminate the program.
        if (thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
    }
    // Clearing the count makes a second call, such as the base destructor's after the derived
    // one's, join nothing.
    m_startedCount = 0;
}

void SweepEngine::OnStartFailure() noexcept { StopThreads(); }

void SweepEngine::RunThreadBody(void (*invoke)(void*), void* body) noexcept
{
    try {
        invoke(body);
    } catch (...) {
        // An exception leaving a thread would terminate the host program; the getters report
        // the failure instead, and must not wait for a thread that has ended.
        EndOnUsbError();
    }
}

void ConvertTraceToFloat(const double* source, float* destination, int n) noexcept
{
    for (int i = 0; i < n; ++i) {
        const double value = source[i];
        // NaN fails both comparisons and reaches the cast unchanged; plus infinity becomes FLT_MAX
        // and minus infinity -FLT_MAX.
        if (value > FLT_MAX) {
            destination[i] = FLT_MAX;
        } else if (value < -FLT_MAX) {
            destination[i] = -FLT_MAX;
        } else {
            destination[i] = static_cast<float>(value);
        }
    }
}
