/*
 * Checks how per-interface list entries are named from a chip's serial and description, and how
 * list text is copied into fixed buffers. Also checks how the chip kind and its list type code
 * follow from the USB release number and whether a serial is present. With two or more interfaces,
 * the serial gains the letter 'A' plus the interface index, and the description gains a space and
 * that letter. A single interface keeps both names as they are. Over-long strings are cut first so
 * the suffix still fits, which keeps the interfaces apart.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/ftdi_chip.h"
#include "link/ftdi_list_names.h"

namespace {

struct NameCase {
    const char* chipSerial;
    const char* chipDescription;
    unsigned interfaceIndex;
    unsigned interfaceCount;
    const char* serial;
    const char* description;
};

// The limits seen here are 15 characters for the serial and 63 for the description. For example, a
// 15-digit serial keeps 14 digits plus 'A'. An empty description still gets " B".
const NameCase kNameCases[] = {
    {"12345678", "Quorvane", 0, 2, "12345678A", "Quorvane A"},
    {"12345678", "Quorvane", 1, 2, "12345678B", "Quorvane B"},
    {"QT000042", "QuorvaneTG", 0, 1, "QT000042", "QuorvaneTG"},
    {"FT9X", "Quad RS232-HS", 3, 4, "FT9XD", "Quad RS232-HS D"},
    {"", "", 1, 2, "B", " B"},
    {"", "", 0, 1, "", ""},
    // Too long for the list: cut before the suffix, so A and B stay apart.
    {"123456789012345", "x", 0, 2, "12345678901234A", "x A"},
    {"123456789012345", "x", 1, 2, "12345678901234B", "x B"},
    {"1234567890123456789", "x", 0, 1, "123456789012345", "x"},
    {"1", "0123456789012345678901234567890123456789012345678901234567890123456789", 1, 2, "1B",
     "0123456789012345678901234567890123456789012345678901234567890 B"},
    {"1", "0123456789012345678901234567890123456789012345678901234567890123456789", 0, 1, "1",
     "012345678901234567890123456789012345678901234567890123456789012"},
};

TEST(FtdiListNames, EntriesAreNamedPerInterface)
{
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(std::string(c.chipSerial) + " / " + c.chipDescription);
        const FtdiListName name = FtdiInterfaceName(c.chipSerial, c.chipDescription, c.interfaceIndex,
                                                    c.interfaceCount);
        EXPECT_EQ(name.serial, c.serial);
        EXPECT_EQ(name.description, c.description);
        EXPECT_LE(name.serial.size(), kListSerialMaxChars);
        EXPECT_LE(name.description.size(), kListDescriptionMaxChars);
    }
}

TEST(FtdiListNames, CopyCutsToTheBufferAndTerminates)
{
    char buffer[16];
    // Filled with 'z' so a missing terminator would show. 20 characters into 16 bytes leave 15
    // characters and the terminator.
    std::memset(buffer, 'z', sizeof buffer);
    CopyListText("12345678901234567890", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "123456789012345");

    CopyListText("ab", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "ab");

    char one[1] = {'z'};
    CopyListText("ab", one, sizeof one);
    EXPECT_EQ(one[0], '\0');

    CopyListText("ab", nullptr, 16);
}

struct ChipCase {
    uint16_t bcdDevice;
    bool hasSerial;
    FtdiChip chip;
    uint32_t listType;
};

// Release 0x0200 is told apart by the serial: with one it is the FT8U232AM, without one the
// FT232BM. An unrecognised release still gets list type 3.
const ChipCase kChipCases[] = {
    {0x0200, true, FtdiChip::Ft8U232Am, 1},  {0x0200, false, FtdiChip::Ft232Bm, 0},
    {0x0400, true, FtdiChip::Ft232Bm, 0},    {0x0500, true, FtdiChip::Ft2232C, 4},
    {0x0600, true, FtdiChip::Ft232R, 5},     {0x0700, true, FtdiChip::Ft2232H, 6},
    {0x0800, true, FtdiChip::Ft4232H, 7},    {0x0900, true, FtdiChip::Ft232H, 8},
    {0x1000, true, FtdiChip::FtXSeries, 9},  {0x0100, true, FtdiChip::Unknown, 3},
    {0x0700, false, FtdiChip::Ft2232H, 6},
};

TEST(FtdiListNames, ChipAndTypeCodeFollowTheReleaseNumber)
{
    for (const ChipCase& c : kChipCases) {
        SCOPED_TRACE(c.bcdDevice);
        const FtdiChip chip = FtdiChipFromRelease(c.bcdDevice, c.hasSerial);
        EXPECT_EQ(chip, c.chip);
        EXPECT_EQ(FtdiListType(chip), c.listType);
    }
}

}  // namespace
