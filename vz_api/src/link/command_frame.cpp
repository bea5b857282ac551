/*
 * Escapes every 0xC0 and 0xDB in the command bytes so that 0xC0 appears only as the final
 * terminator, then appends it.
 */
#include "link/command_frame.h"

std::size_t FrameCommand(const uint8_t* bytes, std::size_t length, uint8_t out[kMaxFrameLength])
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b == kFrameEnd) {
            out[n++] = kFrameEscape;
            out[n++] = kFrameEscapedEnd;
        } else if (b == kFrameEscape) {
            out[n++] = kFrameEscape;
            out[n++] = kFrameEscapedEscape;
        } else {
            out[n++] = b;
        }
    }
    // Example: {0x41, 0xC0} becomes 41 DB DC C0, and the function returns 4.
    out[n++] = kFrameEnd;
    return n;
}
