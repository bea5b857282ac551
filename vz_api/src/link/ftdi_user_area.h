// The EEPROM user area of FTDI chips: the free bytes between the end of the USB string
// descriptors and the checksum word, where the FTDI driver keeps application data.
//
// Raw EEPROM images are read word by word (16-bit, little-endian) from word address 0. The chip
// checks the EEPROM with a checksum in its last word; a wrong checksum makes the chip ignore the
// whole EEPROM (its vendor/product ids, strings and interface modes), so every write must leave
// a valid checksum, and every decision here refuses what it does not recognise.
//
// Supported: FT232BM, FT2232C/D and FT2232H with a 93C46 (128 bytes) or 93C56/93C66 EEPROM
// (the chip uses the first 256 bytes), and the FT232R's internal 128-byte EEPROM. The string
// descriptors start after a header whose length depends on the chip (0x14, 0x16, 0x1A and
// 0x18 bytes); the header's words 7 to 9 hold, per string (manufacturer, product, serial), the
// descriptor's byte offset (stored with bit 7 set on 128-byte parts, so taken modulo the EEPROM
// size) and its length in bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/ftdi_chip.h"

bool FtdiUserAreaSupported(FtdiChip chip);

// Bytes of the image FtdiLocateUserArea needs (read from word 0 up): 128 on the FT232R, whose
// words from 64 up are factory data, 256 on the others, whose 93C46 repeats in the upper half.
// 0 for an unsupported chip.
size_t FtdiEepromReadBytes(FtdiChip chip);

struct FtdiEepromLayout {
    size_t eepromBytes;  // bytes covered by the checksum, the checksum word being the last two
    size_t userStart;    // byte offset of the user area
    size_t userBytes;
};

// Checksum over the first `eepromBytes` bytes (an even count of at least 4, within the image):
// starting from
// 0xAAAA, each word but the last is xor-ed in and the sum is rotated left by one bit.
uint16_t FtdiEepromChecksum(const std::vector<uint8_t>& image, size_t eepromBytes);

// The user area of a raw image read from `chip`, or nullopt unless the image is recognised:
// a valid checksum under exactly one EEPROM size, and three well-formed, non-overlapping string
// descriptors between the header and the checksum.
std::optional<FtdiEepromLayout> FtdiLocateUserArea(FtdiChip chip, const std::vector<uint8_t>& image);

struct FtdiEepromWord {
    uint16_t address;  // word address
    uint16_t value;
};

struct FtdiUserAreaWrite {
    std::vector<uint8_t> image;         // the first eepromBytes bytes after the write
    std::vector<FtdiEepromWord> words;  // the writes, in the order to issue them
};

// The word writes that put `data` at the start of the user area and keep the checksum valid:
// only words whose value changes, in ascending order, so the checksum word comes last (on the
// FT232R, which stores words in pairs, each changed word is written with its pair partner).
// Nothing to write when `data` is already there. nullopt when the image is not recognised or
// `data` is larger than the user area.
std::optional<FtdiUserAreaWrite> FtdiPlanUserAreaWrite(FtdiChip chip, const std::vector<uint8_t>& image,
                                                       std::span<const uint8_t> data);
