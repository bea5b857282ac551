/*
 * Builds two identifiers for an FTDI interface from its bus and hub-port chain: the sysfs
 * directory name, with dot-separated ports after the bus, and a 32-bit location word.
 */
#include "link/ftdi_interface_identity.h"

#include <cstdio>

namespace {

// Decimal text of a small number (std::to_string would add a visible symbol to the library).
std::string Decimal(unsigned value)
{
    // Twelve bytes hold the ten digits of any 32-bit unsigned value plus the NUL.
    char text[12];
    const int length = std::snprintf(text, sizeof text, "%u", value);
    return std::string(text, static_cast<size_t>(length));
}

}  // namespace

std::string SysfsInterfaceName(const FtdiInterfaceIdentity& identity, uint8_t configurationValue)
{
    std::string name = Decimal(identity.bus) + "-";
    for (size_t i = 0; i < identity.ports.size(); ++i) {
        if (i > 0) {
            name += '.';
        }
        name += Decimal(identity.ports[i]);
    }
    name += ':' + Decimal(configurationValue) + '.' + Decimal(identity.interfaceNumber);
    return name;
}
uint32_t FtdiLocationWord(const FtdiInterfaceIdentity& identity)
{
    uint32_t ports = 0;
    for (const uint8_t port : identity.ports) {
        // The mask keeps only the last three ports: bus 3 with ports 1, 4, 2, 3 gives 0x03040203.
        ports = ((ports << 8) | port) & 0xFFFFFFu;
    }
    return (static_cast<uint32_t>(identity.bus) << 24) | ports;
}
