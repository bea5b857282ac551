/*
 * Checks the text for each status code, with −2 and 7 both reading "Unknown status", and the exact
 * API version string.
 */
#include <gtest/gtest.h>

#include "wq_api.h"

namespace {

// Among the cases, 1 is the only positive code with a text of its own.
TEST(GeneratorStatusText, EveryCodeHasItsText)
{
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {0, "No error"},
        {1, "Setting clamped"},
        {-1, "Null pointer supplied"},
        {-2, "Unknown status"},
        {-3, "Invalid device handle"},
        {-4, "No device found"},
        {-5, "Maximum number of devices already open"},
        {-6, "Invalid parameter supplied"},
        {7, "Unknown status"},
    };
    for (const auto& c : cases) EXPECT_STREQ(wqGetStatusString(c.status), c.text) << "status " << c.status;
}

TEST(GeneratorStatusText, Version) { EXPECT_STREQ(wqGetAPIVersion(), "1.0.5"); }

}  // namespace
