/*
 * Replaces the frame-transform measuring with one a test can control. By default
 * MeasureFrameTransformsAway returns an empty string at once. While Hold is in effect it blocks,
 * checking the caller's keepWaiting every 10 ms, until Release or until keepWaiting returns false,
 * which yields nullopt. Counters of begun, in-progress and stopped measurings share one mutex, so
 * a test can wait for a measuring to start and check how many gave up.
 */
#include "sim_frame_transform_measuring.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "dsp/frame_transform_measuring.h"

namespace {

// Never destroyed: engine threads of slots still open at exit may ask for a measuring.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int inProgress = 0;
    int begun = 0;
    int stopped = 0;
};

State& Shared()
{
    static State* const state = new State;
    return *state;
}

// How often a held measuring asks whether it is still wanted, as the child process's reader does.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

}  // namespace

namespace sim_frame_transform_measuring {

void Hold()
{
    const std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().held = true;
}

void Release()
{
    const std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().held = false;
    Shared().changed.notify_all();
}

bool WaitForMeasuringInProgress(int timeoutMs)
{
    State& state = Shared();
    std::unique_lock<std::mutex> lock(state.mutex);
    // This returns true only if a measuring is blocked under Hold within the timeout; a measuring
    // that ran unheld does not count.
    return state.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return state.held && state.inProgress > 0; });
}

int Begun()
{
    const std::lock_guard<std::mutex> lock(Shared().mutex);
    return Shared().begun;
}

int Stopped()
{
    const std::lock_guard<std::mutex> lock(Shared().mutex);
    return Shared().stopped;
}

}  // namespace sim_frame_transform_measuring

std::optional<std::string> MeasureFrameTransformsAway(int, const std::function<bool()>& keepWaiting)
{
    State& state = Shared();
    std::unique_lock<std::mutex> lock(state.mutex);
    ++state.begun;
    ++state.inProgress;
    state.changed.notify_all();
    std::optional<std::string> result = std::string();
    while (state.held) {
        // keepWaiting is called with the mutex held, so it must not call back into these
        // functions.
        if (!keepWaiting()) {
            ++state.stopped;
            result = std::nullopt;
            break;
        }
        // The wait ends on Release or after 10 ms, whichever comes first, and then held and
        // keepWaiting are checked again.
        state.changed.wait_for(lock, kStopPoll);
    }
    --state.inProgress;
    state.changed.notify_all();
    return result;
}
