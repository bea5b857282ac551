#include "engines/engine_thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

void NameThread(std::thread& thread, const char* name) noexcept
{
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    pthread_setname_np(thread.native_handle(), shortName);
}

void RaiseToTimeCritical(std::thread& thread) noexcept
{
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_RR);
    // Failure (no CAP_SYS_NICE or RLIMIT_RTPRIO) leaves the thread as it is, by design.
    static_cast<void>(pthread_setschedparam(thread.native_handle(), SCHED_RR, &parameters));
}
