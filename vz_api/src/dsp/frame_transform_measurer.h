// The process's one thread that measures the decimating filter's frame transforms
// (frame_transforms.h), a size at a time, in the order asked. It takes the planner lock for each
// transform separately, so that another thread planning waits at most for one transform's
// measurement, and no caller ever waits for the measuring under a lock of its own: a stopped
// start leaves it running, and its wisdom serves the next start.
//
// The thread is started on first need and runs until the process ends; it is never joined, and
// its state is never destroyed (as the planner lock is not): at exit, static destructors may run
// while it measures, and device slots still open then may be waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

class FrameTransformMeasurer {
public:
    static FrameTransformMeasurer& Instance();

    FrameTransformMeasurer(const FrameTransformMeasurer&) = delete;
    FrameTransformMeasurer& operator=(const FrameTransformMeasurer&) = delete;

    // Has the transforms of n points measured, unless that is already asked for or under way.
    // Throws std::system_error when the thread cannot be started, std::bad_alloc without memory.
    void Request(int n);

    // Waits at most `slice` until no measurement of n is asked for or under way; true then,
    // whether the measurement gave wisdom or failed for lack of memory.
    [[nodiscard]] bool WaitForEnd(int n, std::chrono::milliseconds slice);

private:
    FrameTransformMeasurer() = default;

    // The caller holds m_mutex.
    [[nodiscard]] bool Pending(int n) const;
    void Run() noexcept;

    std::mutex m_mutex;
    std::condition_variable m_requested;
    std::condition_variable m_ended;
    std::deque<int> m_queue;
    // The size under way, 0 when none.
    int m_measuring = 0;
    bool m_started = false;
};
