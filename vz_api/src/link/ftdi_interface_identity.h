// Where an FTDI chip interface sits on the USB tree. Unlike the device address, the bus and the
// chain of hub ports stay the same while the device is unplugged and re-plugged into the same
// socket or re-enumerated, so a device-list entry stays valid until it is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FtdiInterfaceIdentity {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;  // hub port numbers from the root hub down, 1 to 7 of them
    uint8_t interfaceNumber = 0; // 0 = interface A

    auto operator<=>(const FtdiInterfaceIdentity&) const = default;
};

// The kernel's name of the interface under /sys/bus/usb/devices, e.g. "1-4.2:1.0" for bus 1,
// ports 4 then 2, configuration 1, interface 0.
std::string SysfsInterfaceName(const FtdiInterfaceIdentity& identity, uint8_t configurationValue);

// The location word of a list entry: bus in bits 24 to 31, the last three hub ports in bits 0
// to 23 (8 bits each, the nearest-to-device port lowest), so that chips on different sockets
// differ. Informational only: entries are opened by identity, not by location.
uint32_t FtdiLocationWord(const FtdiInterfaceIdentity& identity);
