/*
 * Pins the text that vzGetErrorString gives for each status code, and the version and product
 * strings the library reports. kStatusTexts pairs every defined code with its exact text. It also
 * includes a few undefined codes that must all map to the shared fallback text. A second test
 * checks that every defined code has a text of its own.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vz_api.h"

namespace {

struct StatusText {
    int status;
    const char* text;
};

// The last three rows fall outside or between defined codes: 5 is just past 4, -13 is next to -12,
// and -90 sits between -89 and -91. So the fallback is checked inside gaps as well as beyond the
// ends.
const StatusText kStatusTexts[] = {
    {0, "No error"},
    {1, "No corrections found on device, data will be uncalibrated"},
    {2, "Device in compression. IF Overload"},
    {3, "Supplied parameter clamped/limited to a set of known values or to within an accepted range of "
        "operating values"},
    {4, "Supplied bandwidth limited to within an accepted range of operating values"},
    {-1, "One or more parameters are NULL"},
    {-2, "Invalid device number provided"},
    {-3, "Device specified is not open"},
    {-4, "Invalid parameter provided"},
    {-5, "Unable to open any more devices"},
    {-6, "The device is not properly configured"},
    {-7, "Cannot perform the requested operation in this mode of operation"},
    {-8, "Device not found"},
    {-9, "Cannot perform requested operation while the device is active"},
    {-10, "Tracking generator not found"},
    {-11, "USB communications error"},
    {-12, "Unable to connect to the internet or unable to find the necessary calibration file on the internet "
          "during initialization. Ensure your PC has an internet connection and try again. If it is connected "
          "to the internet and you are still receiving this message, please contact Quorvane."},
    {-20, "Please wait 60 seconds for the 10 MHz OCXO to warm-up and try again"},
    {-21, "Device failed its start-up check"},
    {-89, "External Reference Not Found. Will continue to use internal reference."},
    {-91, "Resolution bandwidth must be between 0.1 Hz and 6 MHz"},
    {-94, "Invalid scale provided"},
    {-95, "Invalid detector value provided"},
    {-99, "Span outside frequency range"},
    {-666, "Unknown error/unexpected error. Contact Quorvane"},
    {5, "Invalid Status Code"},
    {-13, "Invalid Status Code"},
    {-90, "Invalid Status Code"},
};

TEST(StatusText, EveryCodeHasItsText)
{
    for (const StatusText& entry : kStatusTexts) {
        // The text is copied into a std::string so that the comparison is by content, not by
        // pointer.
        EXPECT_EQ(std::string(vzGetErrorString(entry.status)), entry.text) << "status " << entry.status;
    }
}

// A host tells faults apart by their texts: no code may borrow another's, nor read as unknown.
TEST(StatusText, EveryDefinedCodeHasATextOfItsOwn)
{
    const int defined[] = {0,   1,   2,   3,   4,   -1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,
                           -9,  -10, -11, -12, -20, -21, -89, -91, -94, -95, -99, -666};
    std::set<std::string> texts;
    for (const int status : defined) {
        const std::string text = vzGetErrorString(status);
        // Code 5 is undefined, so its text serves as the unknown-code text to compare against.
        EXPECT_NE(text, vzGetErrorString(5)) << "status " << status;
        // insert reports false in .second when an equal text is already in the set, which flags a
        // shared text.
        EXPECT_TRUE(texts.insert(text).second) << "status " << status << " shares \"" << text << "\"";
    }
}

TEST(StatusText, LibraryIdentity)
{
    // Exact strings, so any change to the reported version or product ID has to be made here too.
    EXPECT_STREQ(vzGetAPIVersion(), "3.2.0");
    EXPECT_STREQ(vzGetProductID(), "7158-2096");
}

}  // namespace
