// Fatal internal assertions: contracts that every caller meets. A failure reports the source
// name and line given at the call (fixed numbers, so reports stay comparable across versions)
// on stderr and aborts the process; it is never compiled out.
#pragma once

[[noreturn]] void FatalAssertFailed(const char* source, int line, const char* expression) noexcept;

#define QV_FATAL_ASSERT(condition, source, line)                           \
    do {                                                                   \
        if (!(condition)) FatalAssertFailed((source), (line), #condition); \
    } while (false)
