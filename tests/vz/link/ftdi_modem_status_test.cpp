#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/ftdi_modem_status.h"

namespace {

// A transfer of `packets` packets of `packetSize` bytes (the last one `lastLength` long); each
// packet starts with the status bytes 0x31 0x60 and carries a running byte count after them.
std::vector<uint8_t> Transfer(size_t packetSize, size_t packets, size_t lastLength, std::vector<uint8_t>* payload)
{
    std::vector<uint8_t> data;
    uint8_t next = 0;
    for (size_t p = 0; p < packets; ++p) {
        const size_t length = p + 1 == packets ? lastLength : packetSize;
        for (size_t i = 0; i < length; ++i) {
            if (i == 0) {
                data.push_back(0x31);
            } else if (i == 1) {
                data.push_back(0x60);
            } else {
                data.push_back(next);
                payload->push_back(next);
                ++next;
            }
        }
    }
    return data;
}

struct StripCase {
    size_t packetSize;
    size_t packets;
    size_t lastLength;
};

const StripCase kStripCases[] = {
    {512, 32, 512},  // a full 16 KB transfer from a high-speed chip
    {512, 3, 100},   // ended by a short packet
    {512, 1, 2},     // latency-timer packet: status only
    {512, 4, 2},     // status-only packet after full ones
    {64, 256, 64},   // full-speed chip
    {64, 5, 3},      // one payload byte in the last packet
    {64, 1, 1},      // truncated status
};

TEST(FtdiModemStatus, StripsTwoBytesFromEveryPacket)
{
    for (const StripCase& c : kStripCases) {
        SCOPED_TRACE(testing::Message() << c.packetSize << " x " << c.packets << ", last " << c.lastLength);
        std::vector<uint8_t> payload;
        const std::vector<uint8_t> in = Transfer(c.packetSize, c.packets, c.lastLength, &payload);

        std::vector<uint8_t> out(in.size(), 0xEE);
        const size_t n = StripModemStatus(in.data(), in.size(), c.packetSize, out.data());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<ptrdiff_t>(n)), payload);

        std::vector<uint8_t> inPlace = in;
        const size_t m = StripModemStatus(inPlace.data(), inPlace.size(), c.packetSize, inPlace.data());
        EXPECT_EQ(std::vector<uint8_t>(inPlace.begin(), inPlace.begin() + static_cast<ptrdiff_t>(m)), payload);
    }
}

TEST(FtdiModemStatus, EmptyTransferGivesNothing)
{
    uint8_t byte = 0x5A;
    EXPECT_EQ(StripModemStatus(&byte, 0, 512, &byte), 0u);
    EXPECT_EQ(byte, 0x5A);
}

}  // namespace
