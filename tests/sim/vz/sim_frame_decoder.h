// Decoder of the analyzer's command frames on the host-to-device byte stream: SLIP-like escapes
// (DB DC stands for C0, DB DD for DB) and one C0 ending each frame. Frames may be split across
// writes or packed several into one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SimFrameDecoder {
public:
    // Feeds written bytes; returns the frames they completed, un-escaped, without the terminator.
    std::vector<std::vector<uint8_t>> Feed(const uint8_t* data, std::size_t length);
    // Drops a partial frame (the device was reset).
    void Reset();
    // Protocol violations seen so far: an escape followed by anything but DC or DD, an empty frame
    // (a C0 with nothing before it), a frame longer than a letter and four arguments.
    [[nodiscard]] int Errors() const { return m_errors; }

private:
    std::vector<uint8_t> m_current;
    bool m_escaped = false;
    int m_errors = 0;
};
