// Shipped clock: the steady clock for ticks, real sleeps, the system clock for time of day.
#include "base/clock.h"

#include <chrono>
#include <thread>

void ClockSleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t ClockTickMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

ClockTimeOfDay ClockNow()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ClockTimeOfDay{static_cast<int64_t>(ms / 1000), static_cast<int32_t>(ms % 1000)};
}
