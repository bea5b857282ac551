// The USB vendor/product pairs the FTDI layer scans for analyzers and tracking generators, given
// at build time as text such as "0403:6010,0403:6001".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct UsbId {
    uint16_t vendor;
    uint16_t product;

    bool operator==(const UsbId&) const = default;
};

// Parses a comma-separated list of vendor:product pairs, each number 1 to 4 hexadecimal digits;
// blanks around the entries are allowed. Empty text, an empty entry or any malformed entry
// makes the whole list invalid (nullopt), so that a mistyped build setting cannot silently
// narrow the scan.
std::optional<std::vector<UsbId>> ParseUsbIdList(std::string_view text);

bool UsbIdListed(const std::vector<UsbId>& ids, uint16_t vendor, uint16_t product);
