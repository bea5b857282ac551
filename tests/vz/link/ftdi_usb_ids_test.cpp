/*
 * Checks parsing of a comma-separated list of hexadecimal vendor:product pairs and lookup of a
 * pair in the parsed list. Also checks how an interface's bus, hub ports and interface number
 * become a sysfs name and a 32-bit location word.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/ftdi_interface_identity.h"
#include "link/ftdi_usb_ids.h"

namespace {

TEST(FtdiUsbIds, ParsesTheDefaultList)
{
    const auto ids = ParseUsbIdList("0403:6010,0403:6001,0403:6014,0403:6015");
    ASSERT_TRUE(ids.has_value());
    const std::vector<UsbId> expected = {{0x0403, 0x6010}, {0x0403, 0x6001}, {0x0403, 0x6014}, {0x0403, 0x6015}};
    EXPECT_EQ(*ids, expected);
    EXPECT_TRUE(UsbIdListed(*ids, 0x0403, 0x6014));
    EXPECT_FALSE(UsbIdListed(*ids, 0x0403, 0x6011));
    // Vendor and product are matched in order, so the swapped pair is not found.
    EXPECT_FALSE(UsbIdListed(*ids, 0x6010, 0x0403));
}

TEST(FtdiUsbIds, AcceptsBlanksShortAndUpperCaseNumbers)
{
    const auto ids = ParseUsbIdList(" 403:6010 ,\t1A86:7523, abcd:1");
    ASSERT_TRUE(ids.has_value());
    const std::vector<UsbId> expected = {{0x0403, 0x6010}, {0x1A86, 0x7523}, {0xABCD, 0x0001}};
    EXPECT_EQ(*ids, expected);
}

TEST(FtdiUsbIds, RejectsMalformedLists)
{
    // Each entry needs one to four hex digits on each side of a single colon. Empty entries, a 0x
    // prefix, signs or inner blanks make the whole list fail.
    const char* const malformed[] = {
        "",           ",",          "0403:6010,", "0403",       "0403:",      ":6010",
        "0403:6010:1", "04030:6010", "0403:60100", "0x403:6010", "0403:-601", "04 03:6010",
        "0403;6010",  "g403:6010",  "0403:6010,,0403:6001",
    };
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseUsbIdList(text).has_value());
    }
}

TEST(FtdiInterfaceIdentity, SysfsNameAndLocation)
{
    const FtdiInterfaceIdentity onRootPort{1, {4}, 0};
    EXPECT_EQ(SysfsInterfaceName(onRootPort, 1), "1-4:1.0");
    EXPECT_EQ(FtdiLocationWord(onRootPort), 0x01000004u);

    const FtdiInterfaceIdentity behindHubs{3, {2, 1, 14, 7}, 1};
    EXPECT_EQ(SysfsInterfaceName(behindHubs, 1), "3-2.1.14.7:1.1");
    // The bus goes in the top byte, then the last three hub ports fill the low bytes
    // right-aligned. {4} gives 0x01000004, and of {2,1,14,7} the leading 2 does not appear.
    EXPECT_EQ(FtdiLocationWord(behindHubs), 0x03010E07u);

    // Bus, hub ports and interface each tell entries apart.
    EXPECT_NE(onRootPort, (FtdiInterfaceIdentity{1, {4}, 1}));
    EXPECT_NE(onRootPort, (FtdiInterfaceIdentity{1, {4, 1}, 0}));
    EXPECT_NE(onRootPort, (FtdiInterfaceIdentity{2, {4}, 0}));
    EXPECT_EQ(onRootPort, (FtdiInterfaceIdentity{1, {4}, 0}));
}

}  // namespace
