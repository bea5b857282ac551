// Keeps the engines' threads in the ordinary scheduling class for the rest of the process.
#pragma once

// The engines raise their reader threads to a real-time class when the process may (as root it
// always may). Against the simulated instruments on the virtual clock such a reader never waits
// for the instrument, so it would hold a core for the kernel's whole real-time quota (most of a
// second) before the test's own thread could stop it. The process gives up the right once, before
// the first engine starts: the limit RLIMIT_RTPRIO goes to 0 and CAP_SYS_NICE is dropped. Where it
// cannot, it says so on stderr and runs on, only slower.
void KeepThreadsOrdinary();
