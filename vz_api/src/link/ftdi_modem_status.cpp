/*
 * Compacts a bulk transfer by dropping two status bytes from each packet. With 64-byte packets,
 * 130 bytes yield 62 + 62 + 0 = 124.
 */
#include "link/ftdi_modem_status.h"

#include <algorithm>
#include <cstring>

size_t StripModemStatus(const uint8_t* in, size_t length, size_t packetSize, uint8_t* out)
{
    size_t written = 0;
    for (size_t packet = 0; packet < length; packet += packetSize) {
        const size_t packetLength = std::min(packetSize, length - packet);
        if (packetLength <= kFtdiModemStatusBytes) {
            continue;
        }
        const size_t payload = packetLength - kFtdiModemStatusBytes;
        // memmove, because out may alias in.
        std::memmove(out + written, in + packet + kFtdiModemStatusBytes, payload);
        written += payload;
    }
    return written;
}
