#include "virtual_clock.h"

namespace {

// The time the calling thread follows (null: the shared time), and what its view adds to that
// time's milliseconds so that the view runs on without a jump where it moved between times.
struct ThreadTime {
    std::shared_ptr<VirtualTime> time;
    int64_t offsetMs = 0;
};

thread_local ThreadTime t_thread;

VirtualTime& Followed()
{
    return t_thread.time != nullptr ? *t_thread.time : *VirtualClock::Shared();
}

}  // namespace

const std::shared_ptr<VirtualTime>& VirtualClock::Shared()
{
    // Never destroyed: library threads and static objects may still ask for the time at exit.
    static const auto* const shared = new std::shared_ptr<VirtualTime>(std::make_shared<VirtualTime>());
    return *shared;
}

void VirtualClock::Follow(const std::shared_ptr<VirtualTime>& time)
{
    const VirtualTime* current = t_thread.time != nullptr ? t_thread.time.get() : Shared().get();
    if (time.get() == current) return;
    const uint64_t view = ThreadNowMs();
    t_thread.time = time == Shared() ? nullptr : time;
    t_thread.offsetMs = static_cast<int64_t>(view) - static_cast<int64_t>(Followed().NowMs());
}

uint64_t VirtualClock::ThreadNowMs()
{
    return static_cast<uint64_t>(static_cast<int64_t>(Followed().NowMs()) + t_thread.offsetMs);
}

void VirtualClock::Reset()
{
    Shared()->Reset();
    t_thread = ThreadTime{};
}

void VirtualClock::ThreadSleepMs(uint32_t ms) { Followed().SleepMs(ms); }
