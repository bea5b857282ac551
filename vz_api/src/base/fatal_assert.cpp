/*
 * Reports a failed assertion on stderr, flushing it before aborting the process.
 */
#include "base/fatal_assert.h"

#include <cstdio>
#include <cstdlib>

void FatalAssertFailed(const char* source, int line, const char* expression) noexcept
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, source, line);
    std::fflush(stderr);
    std::abort();
}
