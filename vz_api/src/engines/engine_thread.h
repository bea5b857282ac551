// Naming and priority of engine threads.
#pragma once

#include <thread>

// Names the thread (shown by ps, top and debuggers); names are cut to 15 characters.
void NameThread(std::thread& thread, const char* name) noexcept;

// Best effort: moves the thread to the lowest real-time round-robin priority, above every
// ordinary thread, so that stream reads keep pace with the instrument while the host is busy.
// Ordinary users lack the right (EPERM) and the thread keeps its priority.
void RaiseToTimeCritical(std::thread& thread) noexcept;
