/*
 * Recognises the layout of a raw FTDI EEPROM image and plans checksum-preserving word writes into
 * its user area. FtdiLocateUserArea picks the EEPROM size. LayoutForSize validates the checksum
 * and string descriptors and places the user area after the last descriptor. FtdiPlanUserAreaWrite
 * patches a copy of the image, recomputes the checksum and lists the changed words.
 */
#include "link/ftdi_user_area.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr size_t kSmallEeprom = 128;
constexpr size_t kLargeEeprom = 256;
constexpr uint8_t kStringDescriptorType = 0x03;
constexpr size_t kStringTable = 0x0E;  // three (offset, length) byte pairs
constexpr size_t kStringCount = 3;

// A zero header length marks a chip as unsupported for FtdiUserAreaSupported and
// FtdiEepromReadBytes.
size_t HeaderBytes(FtdiChip chip)
{
    switch (chip) {
    case FtdiChip::Ft232Bm: return 0x14;
    case FtdiChip::Ft2232C: return 0x16;
    case FtdiChip::Ft232R: return 0x18;
    case FtdiChip::Ft2232H: return 0x1A;
    default: return 0;
    }
}

uint16_t WordAt(const std::vector<uint8_t>& image, size_t byteOffset)
{
    return static_cast<uint16_t>(image[byteOffset] | (image[byteOffset + 1] << 8));
}

std::optional<FtdiEepromLayout> LayoutForSize(const std::vector<uint8_t>& image, size_t eepromBytes,
                                              size_t headerBytes)
{
    const size_t checksumOffset = eepromBytes - 2;
    if (FtdiEepromChecksum(image, eepromBytes) != WordAt(image, checksumOffset)) {
        return std::nullopt;
    }
    struct Extent {
        size_t begin;
        size_t end;
    };
    std::array<Extent, kStringCount> strings{};
    for (size_t i = 0; i < kStringCount; ++i) {
        // The size is a power of two, so the mask takes the offset modulo it: a stored 0x9A on a
        // 128-byte part gives 0x1A.
        const size_t offset = image[kStringTable + 2 * i] & (eepromBytes - 1);
        const size_t length = image[kStringTable + 2 * i + 1];
        if (length < 2 || length % 2 != 0 || offset % 2 != 0 || offset < headerBytes ||
            offset + length > checksumOffset) {
            return std::nullopt;
        }
        // The descriptor's own first two bytes must repeat the table length and the string
        // descriptor type.
        if (image[offset] != length || image[offset + 1] != kStringDescriptorType) {
            return std::nullopt;
        }
        strings[i] = {offset, offset + length};
    }
    for (size_t i = 0; i < kStringCount; ++i) {
        for (size_t j = i + 1; j < kStringCount; ++j) {
            // Extents are half-open, so one descriptor may end exactly where another begins.
            if (strings[i].begin < strings[j].end && strings[j].begin < strings[i].end) {
                return std::nullopt;
            }
        }
    }
    // The user area starts after the highest descriptor end: an end of 0x60 on a 128-byte part
    // leaves 0x7E - 0x60 = 30 bytes.
    size_t userStart = 0;
    for (const Extent& string : strings) {
        userStart = std::max(userStart, string.end);
    }
    return FtdiEepromLayout{eepromBytes, userStart, checksumOffset - userStart};
}

}  // namespace

bool FtdiUserAreaSupported(FtdiChip chip) { return HeaderBytes(chip) != 0; }

size_t FtdiEepromReadBytes(FtdiChip chip)
{
    if (!FtdiUserAreaSupported(chip)) {
        return 0;
    }
    return chip == FtdiChip::Ft232R ? kSmallEeprom : kLargeEeprom;
}

uint16_t FtdiEepromChecksum(const std::vector<uint8_t>& image, size_t eepromBytes)
{
    uint16_t checksum = 0xAAAA;
    const size_t end = std::min(eepromBytes, image.size());
    // The condition stops before the last word, which holds the checksum itself. An image shorter
    // than eepromBytes is summed only as far as it goes.
    for (size_t offset = 0; offset + 2 < end; offset += 2) {
        checksum ^= WordAt(image, offset);
        checksum = static_cast<uint16_t>((checksum << 1) | (checksum >> 15));
    }
    return checksum;
}

std::optional<FtdiEepromLayout> FtdiLocateUserArea(FtdiChip chip, const std::vector<uint8_t>& image)
{
    const size_t readBytes = FtdiEepromReadBytes(chip);
    if (readBytes == 0 || image.size() < readBytes) {
        return std::nullopt;
    }
    const size_t headerBytes = HeaderBytes(chip);
    if (readBytes == kSmallEeprom) {
        return LayoutForSize(image, kSmallEeprom, headerBytes);
    }
    // A 93C46 ignores the upper address bit, so a 128-byte EEPROM reads twice over.
    if (std::equal(image.begin(), image.begin() + kSmallEeprom, image.begin() + kSmallEeprom)) {
        return LayoutForSize(image, kSmallEeprom, headerBytes);
    }
    const auto large = LayoutForSize(image, kLargeEeprom, headerBytes);
    const auto small = LayoutForSize(image, kSmallEeprom, headerBytes);
    if (large && small) {
        return std::nullopt;
    }
    return large ? large : small;
}

std::optional<FtdiUserAreaWrite> FtdiPlanUserAreaWrite(FtdiChip chip, const std::vector<uint8_t>& image,
                                                       std::span<const uint8_t> data)
{
    const auto layout = FtdiLocateUserArea(chip, image);
    if (!layout || data.size() > layout->userBytes) {
        return std::nullopt;
    }
    FtdiUserAreaWrite plan;
    plan.image.assign(image.begin(), image.begin() + layout->eepromBytes);
    // User-area bytes past the end of data keep their old values.
    std::copy(data.begin(), data.end(), plan.image.begin() + layout->userStart);
    const uint16_t checksum = FtdiEepromChecksum(plan.image, layout->eepromBytes);
    // The checksum is stored little-endian in the last word, which has the highest address and so
    // is issued last.
    plan.image[layout->eepromBytes - 2] = static_cast<uint8_t>(checksum & 0xFF);
    plan.image[layout->eepromBytes - 1] = static_cast<uint8_t>(checksum >> 8);

    const size_t wordCount = layout->eepromBytes / 2;
    std::vector<bool> write(wordCount, false);
    for (size_t word = 0; word < wordCount; ++word) {
        if (WordAt(plan.image, 2 * word) != WordAt(image, 2 * word)) {
            write[word] = true;
            if (chip == FtdiChip::Ft232R) {
                // XOR with 1 pairs words 4 and 5, 6 and 7, and so on, so a change to either word
                // writes both.
                write[word ^ 1] = true;
            }
        }
    }
    for (size_t word = 0; word < wordCount; ++word) {
        if (write[word]) {
            plan.words.push_back({static_cast<uint16_t>(word), WordAt(plan.image, 2 * word)});
        }
    }
    return plan;
}
