// The process's one thread that measures the decimating filter's frame transforms
// (frame_transforms.h), a size at a time, in the order asked. It takes the planner lock for each
// transform separately, so that another thread planning waits at most for one transform's
// measurement, and no caller ever waits for the measuring under a lock of its own: a stopped
// start leaves it running, and its wisdom serves the next start.
//
// The thread is started on first need and runs until the library is unloaded or the process
// ends: then a static object's destructor lets it finish the transform under way, drops what is
// still asked for and joins it, so that no thread runs the library's code once it is unmapped.
// Its state is never destroyed, as the planner lock is not: the engines of device slots still
// open, stopped by the slots' destructors, may still be waiting on it until their stop is seen.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class FrameTransformMeasurer {
public:
    static FrameTransformMeasurer& Instance();

    FrameTransformMeasurer(const FrameTransformMeasurer&) = delete;
    FrameTransformMeasurer& operator=(const FrameTransformMeasurer&) = delete;

    // Has the transforms of n points measured, unless that is already asked for or under way.
    // False when kMaxQueued other sizes wait already: the filter then measures its own. Throws
    // std::system_error when the thread cannot be started.
    [[nodiscard]] bool Request(int n);

    // The IQ decimator plans 8 sizes.
    static constexpr int kMaxQueued = 16;

    // Waits at most `slice` until no measurement of n is asked for or under way; true then,
    // whether the measurement gave wisdom or failed for lack of memory.
    [[nodiscard]] bool WaitForEnd(int n, std::chrono::milliseconds slice);

    // Ends the thread after the transform under way; every wait then ends. At unload only.
    void Stop() noexcept;

private:
    FrameTransformMeasurer() = default;

    // The caller holds m_mutex.
    [[nodiscard]] bool Pending(int n) const;
    void Run() noexcept;

    std::mutex m_mutex;
    std::condition_variable m_requested;
    std::condition_variable m_ended;
    // Sizes asked for and not yet under way, oldest first: a fixed array, as the instances of
    // the standard containers' growth would be exported with the library's symbols.
    std::array<int, kMaxQueued> m_queue{};
    int m_queued = 0;
    // The size under way, 0 when none.
    int m_measuring = 0;
    std::thread m_thread;
    bool m_stopping = false;
};
