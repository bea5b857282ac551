#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "link/ftdi_user_area.h"

namespace {

// An FT232R EEPROM as the programming tool lays it out: header, then the manufacturer
// "Quorvane", product "QuorvaneTG" and serial "QT123456" descriptors from 0x18 (offsets stored
// with bit 7 set), zeros, and the checksum 0xD44D in the last word. The checksum and the user
// area (0x52, 44 bytes) were worked out independently of the code under test.
const std::vector<uint8_t> kFt232rImage = {
    0x00, 0x40, 0x03, 0x04, 0x01, 0x60, 0x00, 0x06, 0xA0, 0x2D, 0x08, 0x00, 0x00, 0x02, 0x98, 0x12,
    0xAA, 0x16, 0xC0, 0x12, 0x23, 0x10, 0x05, 0x00, 0x12, 0x03, 0x51, 0x00, 0x75, 0x00, 0x6F, 0x00,
    0x72, 0x00, 0x76, 0x00, 0x61, 0x00, 0x6E, 0x00, 0x65, 0x00, 0x16, 0x03, 0x51, 0x00, 0x75, 0x00,
    0x6F, 0x00, 0x72, 0x00, 0x76, 0x00, 0x61, 0x00, 0x6E, 0x00, 0x65, 0x00, 0x54, 0x00, 0x47, 0x00,
    0x12, 0x03, 0x51, 0x00, 0x54, 0x00, 0x31, 0x00, 0x32, 0x00, 0x33, 0x00, 0x34, 0x00, 0x35, 0x00,
    0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4D, 0xD4,
};

// 1.0000012 as a little-endian IEEE double; with it at 0x52 the image's checksum is 0xB863.
const std::vector<uint8_t> kFactorBytes = {0x41, 0x5F, 0x1F, 0x42, 0x01, 0x00, 0xF0, 0x3F};

uint16_t StoredChecksum(const std::vector<uint8_t>& image, size_t eepromBytes)
{
    return static_cast<uint16_t>(image[eepromBytes - 2] | (image[eepromBytes - 1] << 8));
}

void StoreChecksum(std::vector<uint8_t>& image, size_t eepromBytes)
{
    const uint16_t checksum = FtdiEepromChecksum(image, eepromBytes);
    image[eepromBytes - 2] = static_cast<uint8_t>(checksum & 0xFF);
    image[eepromBytes - 1] = static_cast<uint8_t>(checksum >> 8);
}

// A raw image as read from a chip whose EEPROM holds `eepromBytes` bytes with the string
// descriptors from `stringStart`; a 128-byte EEPROM read over 256 bytes shows twice.
std::vector<uint8_t> BuildImage(size_t eepromBytes, size_t stringStart, size_t readBytes,
                                const std::vector<std::string>& strings)
{
    std::vector<uint8_t> image(eepromBytes, 0);
    const uint8_t header[] = {0x01, 0x08, 0x03, 0x04, 0x10, 0x60, 0x00, 0x07, 0x80, 0xFA};
    std::memcpy(image.data(), header, sizeof header);
    size_t offset = stringStart;
    for (size_t i = 0; i < strings.size(); ++i) {
        const size_t length = 2 + 2 * strings[i].size();
        image[0x0E + 2 * i] = static_cast<uint8_t>(offset | (eepromBytes == 128 ? 0x80 : 0));
        image[0x0F + 2 * i] = static_cast<uint8_t>(length);
        image[offset] = static_cast<uint8_t>(length);
        image[offset + 1] = 0x03;
        for (size_t c = 0; c < strings[i].size(); ++c) {
            image[offset + 2 + 2 * c] = static_cast<uint8_t>(strings[i][c]);
        }
        offset += length;
    }
    StoreChecksum(image, eepromBytes);
    std::vector<uint8_t> read;
    while (read.size() < readBytes) {
        read.insert(read.end(), image.begin(), image.end());
    }
    read.resize(readBytes);
    return read;
}

const std::vector<std::string> kAnalyzerStrings = {"Quorvane", "Quorvane", "12345678"};

TEST(FtdiEepromChecksum, MatchesHandWorkedValues)
{
    EXPECT_EQ(FtdiEepromChecksum(std::vector<uint8_t>(128, 0), 128), 0x5555);
    std::vector<uint8_t> firstWordOne(128, 0);
    firstWordOne[0] = 1;
    EXPECT_EQ(FtdiEepromChecksum(firstWordOne, 128), 0xD555);
    EXPECT_EQ(FtdiEepromChecksum(kFt232rImage, 128), 0xD44D);
    // The checksum word itself does not take part.
    std::vector<uint8_t> otherChecksum = kFt232rImage;
    otherChecksum[127] ^= 0xFF;
    EXPECT_EQ(FtdiEepromChecksum(otherChecksum, 128), 0xD44D);
}

TEST(FtdiUserArea, FindsTheFt232rUserAreaAfterTheStrings)
{
    const auto layout = FtdiLocateUserArea(FtdiChip::Ft232R, kFt232rImage);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->eepromBytes, 128u);
    EXPECT_EQ(layout->userStart, 0x52u);
    EXPECT_EQ(layout->userBytes, 44u);
}

TEST(FtdiUserArea, Ft232rWriteKeepsTheChecksumValidAndWritesWordPairs)
{
    const auto plan = FtdiPlanUserAreaWrite(FtdiChip::Ft232R, kFt232rImage, kFactorBytes);
    ASSERT_TRUE(plan.has_value());

    std::vector<uint8_t> expected = kFt232rImage;
    std::copy(kFactorBytes.begin(), kFactorBytes.end(), expected.begin() + 0x52);
    expected[126] = 0x63;
    expected[127] = 0xB8;
    EXPECT_EQ(plan->image, expected);

    // Bytes 0x52 to 0x59 are words 0x29 to 0x2C; pairs start on even words; checksum pair last.
    std::vector<uint16_t> addresses;
    for (const FtdiEepromWord& word : plan->words) {
        addresses.push_back(word.address);
        EXPECT_EQ(word.value, expected[2 * word.address] | (expected[2 * word.address + 1] << 8));
    }
    EXPECT_EQ(addresses, (std::vector<uint16_t>{0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x3E, 0x3F}));

    // The written image is recognised again, with the same user area.
    const auto again = FtdiLocateUserArea(FtdiChip::Ft232R, plan->image);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->userStart, 0x52u);
}

TEST(FtdiUserArea, RewritingTheSameBytesWritesNothing)
{
    const auto plan = FtdiPlanUserAreaWrite(FtdiChip::Ft232R, kFt232rImage, std::vector<uint8_t>(16, 0));
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(plan->words.empty());
    EXPECT_EQ(plan->image, kFt232rImage);
}

struct LayoutCase {
    const char* name;
    FtdiChip chip;
    size_t eepromBytes;
    size_t stringStart;
    size_t userStart;  // 3 descriptors of 18 bytes each follow stringStart
};

const LayoutCase kLayoutCases[] = {
    {"FT2232C, 93C46", FtdiChip::Ft2232C, 128, 0x16, 0x16 + 54},
    {"FT2232C, 93C56", FtdiChip::Ft2232C, 256, 0x96, 0x96 + 54},
    {"FT2232H, 93C46", FtdiChip::Ft2232H, 128, 0x1A, 0x1A + 54},
    {"FT2232H, 93C56", FtdiChip::Ft2232H, 256, 0x9A, 0x9A + 54},
    {"FT232BM, 93C46", FtdiChip::Ft232Bm, 128, 0x14, 0x14 + 54},
};

TEST(FtdiUserArea, LayoutsOfTheSupportedChips)
{
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = BuildImage(c.eepromBytes, c.stringStart, 256, kAnalyzerStrings);
        const auto layout = FtdiLocateUserArea(c.chip, image);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->eepromBytes, c.eepromBytes);
        EXPECT_EQ(layout->userStart, c.userStart);
        EXPECT_EQ(layout->userBytes, c.eepromBytes - 2 - c.userStart);

        std::vector<uint8_t> data(16);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(0xA0 + i);
        }
        const auto plan = FtdiPlanUserAreaWrite(c.chip, image, data);
        ASSERT_TRUE(plan.has_value());
        ASSERT_EQ(plan->image.size(), c.eepromBytes);
        EXPECT_EQ(StoredChecksum(plan->image, c.eepromBytes), FtdiEepromChecksum(plan->image, c.eepromBytes));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), plan->image.begin() + static_cast<ptrdiff_t>(c.userStart)));
        // Nothing outside the user area and the checksum changes.
        for (size_t i = 0; i < c.eepromBytes - 2; ++i) {
            if (i < c.userStart || i >= c.userStart + data.size()) {
                ASSERT_EQ(plan->image[i], image[i]) << "byte " << i;
            }
        }
        // Only the 8 user-area words and the checksum word, checksum last.
        ASSERT_EQ(plan->words.size(), 9u);
        EXPECT_EQ(plan->words.front().address, c.userStart / 2);
        EXPECT_EQ(plan->words.back().address, c.eepromBytes / 2 - 1);
    }
}

TEST(FtdiUserArea, WritesUpToTheWholeUserAreaButNoMore)
{
    const std::vector<uint8_t> image = BuildImage(128, 0x1A, 256, kAnalyzerStrings);
    const size_t userBytes = 126 - (0x1A + 54);
    EXPECT_TRUE(FtdiPlanUserAreaWrite(FtdiChip::Ft2232H, image, std::vector<uint8_t>(userBytes, 0x11)).has_value());
    EXPECT_FALSE(FtdiPlanUserAreaWrite(FtdiChip::Ft2232H, image, std::vector<uint8_t>(userBytes + 1, 0x11)).has_value());
}

TEST(FtdiUserArea, RefusesImagesItDoesNotRecognise)
{
    const std::vector<uint8_t> good = BuildImage(256, 0x9A, 256, kAnalyzerStrings);
    ASSERT_TRUE(FtdiLocateUserArea(FtdiChip::Ft2232H, good).has_value());

    struct Damage {
        const char* name;
        void (*apply)(std::vector<uint8_t>&);
        bool fixChecksum;
    };
    const Damage damages[] = {
        {"bad checksum", [](std::vector<uint8_t>& im) { im[0xB0] ^= 1; }, false},
        {"descriptor type", [](std::vector<uint8_t>& im) { im[0x9A + 1] = 0x02; }, true},
        {"descriptor length disagrees", [](std::vector<uint8_t>& im) { im[0x0F] = 20; }, true},
        {"odd length", [](std::vector<uint8_t>& im) { im[0x0F] = 17; im[0x9A] = 17; }, true},
        {"empty length", [](std::vector<uint8_t>& im) { im[0x13] = 0; }, true},
        {"string inside the header", [](std::vector<uint8_t>& im) { im[0x0E] = 0x10; }, true},
        {"string over the checksum", [](std::vector<uint8_t>& im) { im[0x12] = 0xF0; }, true},
        {"overlapping strings", [](std::vector<uint8_t>& im) { im[0x10] = 0xA0; im[0xA0] = 0x12; im[0xA1] = 0x03; im[0x11] = 0x12; }, true},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> image = good;
        d.apply(image);
        if (d.fixChecksum) {
            StoreChecksum(image, 256);
        }
        EXPECT_FALSE(FtdiLocateUserArea(FtdiChip::Ft2232H, image).has_value());
        EXPECT_FALSE(FtdiPlanUserAreaWrite(FtdiChip::Ft2232H, image, std::vector<uint8_t>(8, 1)).has_value());
    }

    // Erased and blank EEPROMs.
    EXPECT_FALSE(FtdiLocateUserArea(FtdiChip::Ft2232H, std::vector<uint8_t>(256, 0xFF)).has_value());
    EXPECT_FALSE(FtdiLocateUserArea(FtdiChip::Ft2232H, std::vector<uint8_t>(256, 0x00)).has_value());
    // Too short a read.
    EXPECT_FALSE(FtdiLocateUserArea(FtdiChip::Ft2232H, std::vector<uint8_t>(good.begin(), good.begin() + 128)).has_value());
    // Strings placed for another chip's header.
    EXPECT_FALSE(FtdiLocateUserArea(FtdiChip::Ft232R, BuildImage(128, 0x14, 128, kAnalyzerStrings)).has_value());
}

TEST(FtdiUserArea, UnsupportedChipsAreRefused)
{
    const std::vector<uint8_t> image = BuildImage(256, 0xA0, 256, kAnalyzerStrings);
    for (const FtdiChip chip : {FtdiChip::Ft8U232Am, FtdiChip::Ft4232H, FtdiChip::Ft232H, FtdiChip::FtXSeries,
                                FtdiChip::Unknown}) {
        EXPECT_FALSE(FtdiUserAreaSupported(chip));
        EXPECT_EQ(FtdiEepromReadBytes(chip), 0u);
        EXPECT_FALSE(FtdiLocateUserArea(chip, image).has_value());
        EXPECT_FALSE(FtdiPlanUserAreaWrite(chip, image, std::vector<uint8_t>(8, 1)).has_value());
    }
    EXPECT_EQ(FtdiEepromReadBytes(FtdiChip::Ft232R), 128u);
    EXPECT_EQ(FtdiEepromReadBytes(FtdiChip::Ft2232H), 256u);
}

TEST(FtdiUserArea, AmbiguousEepromSizeIsRefused)
{
    // A 93C46 read twice over, with one free word of the upper half changed so that the halves
    // differ and the whole 256 bytes carry a valid checksum and layout as well: the chip's
    // reading cannot be told, so nothing is located.
    std::vector<uint8_t> image = BuildImage(128, 0x1A, 256, kAnalyzerStrings);
    bool bothValid = false;
    for (int v = 1; v < 0x10000 && !bothValid; ++v) {
        image[0xF0] = static_cast<uint8_t>(v & 0xFF);
        image[0xF1] = static_cast<uint8_t>(v >> 8);
        bothValid = FtdiEepromChecksum(image, 256) == StoredChecksum(image, 256);
    }
    ASSERT_TRUE(bothValid);
    EXPECT_FALSE(FtdiLocateUserArea(FtdiChip::Ft2232H, image).has_value());

    // The same upper-half change with a 256-byte checksum that does not hold: the small reading.
    image[0xF0] ^= 0x01;
    const auto layout = FtdiLocateUserArea(FtdiChip::Ft2232H, image);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->eepromBytes, 128u);
}

}  // namespace
