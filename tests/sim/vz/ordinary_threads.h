// Keeps the engines' threads in the ordinary scheduling class for the rest of the process.
#pragma once

// The engines raise their reader threads to a real-time class when the process may (as root it
// always may). Against the simulated instruments on the virtual clock such a reader never waits
// for the instrument: on the single core a fuzzer runs on it would hold the core for the kernel's
// whole real-time quota (most of a second) before the fuzzer's own thread could stop it. (The test
// programs keep the real-time class: on two cores their readers keep pace with the shared virtual
// clock only with it.) The process gives up the right once, before
// the first engine starts: the limit RLIMIT_RTPRIO goes to 0 and CAP_SYS_NICE is dropped. Where it
// cannot, it says so on stderr and runs on, only slower.
void KeepThreadsOrdinary();
