// Scan of a sysfs tree for the tty entries of USB serial devices with a given vendor and product.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct UsbIdentity {
    uint16_t vendor;
    uint16_t product;
};

inline constexpr UsbIdentity kGeneratorUsbIdentity{0x6738, 0x0101};

// Looks at every entry of <sysfsRoot>/class/tty that has a `device` link, walks up from the link's
// target to the first folder holding idVendor and idProduct, and keeps the entry when both match.
// Returns <deviceDir>/<tty name> for each, sorted by that USB device folder, then tty name. Entries
// that cannot be read are left out; the result is empty when the tty class cannot be read.
std::vector<std::string> ScanUsbTtys(const std::filesystem::path& sysfsRoot, const std::filesystem::path& deviceDir,
                                     UsbIdentity identity);
