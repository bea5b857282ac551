/*
 * Derives two identifiers of one FTDI interface from its bus and port chain: a sysfs-style
 * interface name and a 32-bit location word.
 */
#include "ftdi_interface_identity.h"

std::string SysfsInterfaceName(const FtdiInterfaceIdentity& identity, uint8_t configurationValue)
{
    // Example: bus 1, ports {2, 3}, configuration 1, interface 0 gives "1-2.3:1.0".
    std::string name = std::to_string(identity.bus) + "-";
    for (size_t i = 0; i < identity.ports.size(); ++i) {
        if (i > 0) {
            name += '.';
        }
        name += std::to_string(identity.ports[i]);
    }
    name += ':' + std::to_string(configurationValue) + '.' + std::to_string(identity.interfaceNumber);
    return name;
}

uint32_t FtdiLocationWord(const FtdiInterfaceIdentity& identity)
{
    uint32_t ports = 0;
    for (const uint8_t port : identity.ports) {
        // Each port takes 8 bits and the mask keeps only the last three. Example: bus 1, ports {2,
        // 3} gives 0x01000203.
        ports = ((ports << 8) | port) & 0xFFFFFFu;
    }
    return (static_cast<uint32_t>(identity.bus) << 24) | ports;
}
