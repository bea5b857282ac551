/*
 * Reports a failed WQ_ASSERT on stderr with its location, then aborts.
 */
#include "wq_assert.h"

#include <cstdio>
#include <cstdlib>

void WqAssertionFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "wq_api: %s:%d: assertion failed: %s\n", file, line, condition);
    std::abort();
}
