// The shipped FTDI driver is C code that never throws into the library; the simulated one
// allocates on the caller's thread (records, replies). Tests that fail allocations on purpose
// leave the simulated driver's calls alone, so that they fail only the library's own.
#pragma once

// True while the calling thread is inside a simulated driver operation.
[[nodiscard]] bool SimDriverCallInProgress();
