#include "dsp/frame_transform_measurer.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <thread>

#include "dsp/fft_state.h"
#include "dsp/frame_transforms.h"

namespace {

// Measures both transforms, one per hold of the planner lock. A measurement that finds no memory,
// or a plan FFTW could not make, leaves the transforms to the filter, which measures them itself
// as it is built.
void MeasureFrameTransforms(int n) noexcept
{
    try {
        FrameScratch scratch(n);
        for (const int sign : {FFTW_FORWARD, FFTW_BACKWARD}) {
            const PlannerLock lock;
            static_cast<void>(PlanFrameTransformOnScratch(scratch, sign, FFTW_MEASURE));
        }
    } catch (const std::exception&) {
        return;
    }
}

}  // namespace

FrameTransformMeasurer& FrameTransformMeasurer::Instance()
{
    // Never destroyed: see the header.
    static FrameTransformMeasurer* const measurer = new FrameTransformMeasurer;
    return *measurer;
}

namespace {

// Joins the thread at unload (see the header). Made before anything can start the thread.
struct JoinMeasurerAtUnload {
    JoinMeasurerAtUnload() { static_cast<void>(FrameTransformMeasurer::Instance()); }
    ~JoinMeasurerAtUnload() { FrameTransformMeasurer::Instance().Stop(); }
};
const JoinMeasurerAtUnload g_joinMeasurerAtUnload;

}  // namespace

bool FrameTransformMeasurer::Request(int n)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (Pending(n)) return true;
    if (m_queued == kMaxQueued || m_stopping) return false;
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    m_queue[m_queued++] = n;
    m_requested.notify_one();
    return true;
}

bool FrameTransformMeasurer::WaitForEnd(int n, std::chrono::milliseconds slice)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_ended.wait_for(lock, slice, [&] { return !Pending(n); });
}

void FrameTransformMeasurer::Stop() noexcept
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_queued = 0;
    }
    m_requested.notify_one();
    if (m_thread.joinable()) m_thread.join();
    m_ended.notify_all();
}

bool FrameTransformMeasurer::Pending(int n) const
{
    const auto queued = m_queue.begin() + m_queued;
    return m_measuring == n || std::find(m_queue.begin(), queued, n) != queued;
}

void FrameTransformMeasurer::Run() noexcept
{
    pthread_setname_np(pthread_self(), "vz fft measure");
    try {
        for (;;) {
            int n = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_requested.wait(lock, [this] { return m_queued > 0 || m_stopping; });
                if (m_stopping) return;
                n = m_queue[0];
                std::copy(m_queue.begin() + 1, m_queue.begin() + m_queued, m_queue.begin());
                --m_queued;
                m_measuring = n;
            }
            MeasureFrameTransforms(n);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_measuring = 0;
            }
            m_ended.notify_all();
        }
    } catch (const std::exception&) {
        // Only a lock that cannot be taken throws here. An exception leaving the thread would
        // end the host program; without the thread, waiters still end their waits at their stop.
        return;
    }
}
