// FTDI chip generations as the USB layer tells them apart, and the type code the device list
// reports for each.
#pragma once

#include <cstdint>

enum class FtdiChip {
    Ft8U232Am,
    Ft232Bm,
    Ft2232C,  // also FT2232D
    Ft232R,   // also FT245R
    Ft2232H,
    Ft4232H,
    Ft232H,
    FtXSeries,
    Unknown,
};

// The chip behind a USB device descriptor: `bcdDevice` is the device release number, and
// `hasSerialString` tells whether the descriptor names a serial-number string (a BM chip
// without one reports the release number of the older AM chip).
FtdiChip FtdiChipFromRelease(uint16_t bcdDevice, bool hasSerialString);

// The device-type code of a list entry for the chip.
uint32_t FtdiListType(FtdiChip chip);
