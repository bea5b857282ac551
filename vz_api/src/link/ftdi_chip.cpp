/*
 * Maps a USB device release number to an FTDI chip generation, and a chip generation to the
 * device-list type code.
 */
#include "link/ftdi_chip.h"

FtdiChip FtdiChipFromRelease(uint16_t bcdDevice, bool hasSerialString)
{
    switch (bcdDevice) {
    // Release 0x0200 is an AM chip only when a serial-number string is present; without one it is
    // taken for a BM chip.
    case 0x0200: return hasSerialString ? FtdiChip::Ft8U232Am : FtdiChip::Ft232Bm;
    case 0x0400: return FtdiChip::Ft232Bm;
    case 0x0500: return FtdiChip::Ft2232C;
    case 0x0600: return FtdiChip::Ft232R;
    case 0x0700: return FtdiChip::Ft2232H;
    case 0x0800: return FtdiChip::Ft4232H;
    case 0x0900: return FtdiChip::Ft232H;
    case 0x1000: return FtdiChip::FtXSeries;
    // Any unlisted release number gives Unknown, which FtdiListType reports as 3.
    default: return FtdiChip::Unknown;
    }
}

uint32_t FtdiListType(FtdiChip chip)
{
    // The numbering the FTDI driver uses for its device types; 3 stands for an unknown chip.
    switch (chip) {
    case FtdiChip::Ft232Bm: return 0;
    case FtdiChip::Ft8U232Am: return 1;
    case FtdiChip::Ft2232C: return 4;
    case FtdiChip::Ft232R: return 5;
    case FtdiChip::Ft2232H: return 6;
    case FtdiChip::Ft4232H: return 7;
    case FtdiChip::Ft232H: return 8;
    case FtdiChip::FtXSeries: return 9;
    case FtdiChip::Unknown: break;
    }
    // Reached for Unknown and for any value outside the enumerators.
    return 3;
}
