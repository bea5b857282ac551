// Names of device-list entries. The USB layer sees one chip with one serial-number and one
// product string; the list shows one entry per chip interface, named the way the FTDI driver
// names them: on a multi-interface chip the description gets " A", " B", ... and the serial
// gets "A", "B", ... appended; a single-interface chip keeps its plain strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest serial and description texts of a list entry (the caller's buffers hold one more byte
// for the terminating NUL).
inline constexpr size_t kListSerialMaxChars = 15;
inline constexpr size_t kListDescriptionMaxChars = 63;

struct FtdiListName {
    std::string serial;
    std::string description;
};

// Entry names for interface `interfaceIndex` (0 = A) of a chip with `interfaceCount`
// interfaces. Texts that would be too long are cut before the interface suffix, so that the
// entries of one chip stay distinct.
FtdiListName FtdiInterfaceName(std::string_view chipSerial, std::string_view chipDescription,
                               unsigned interfaceIndex, unsigned interfaceCount);

// Copies `text` into a caller buffer of `capacity` bytes, cut to fit, NUL-terminated. A null
// buffer is skipped.
void CopyListText(std::string_view text, char* buffer, size_t capacity);
