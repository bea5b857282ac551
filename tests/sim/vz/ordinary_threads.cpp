/*
 * Takes away real-time scheduling for the process. The RLIMIT_RTPRIO soft and hard limits go to 0,
 * then the capability sets are read and written back with CAP_SYS_NICE cleared from effective and
 * permitted. Each failure is reported on stderr, and a failed read skips the write.
 */
#include "ordinary_threads.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

void KeepThreadsOrdinary()
{
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) {
        std::perror("setrlimit(RLIMIT_RTPRIO)");
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        std::perror("capget");
        return;
    }
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    data[CAP_TO_INDEX(CAP_SYS_NICE)].permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
    if (syscall(SYS_capset, &header, data) != 0) {
        std::perror("capset");
    }
}
