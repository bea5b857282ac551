// Fatal check of an internal expectation: names the source file and line, then aborts.
#pragma once

[[noreturn]] void WqAssertionFailed(const char* condition, const char* file, int line);

#define WQ_ASSERT(condition) ((condition) ? static_cast<void>(0) : WqAssertionFailed(#condition, __FILE__, __LINE__))
