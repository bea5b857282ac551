// FTDI chips start every bulk IN packet with two modem-status bytes, also when the packet
// carries no data (the chip sends such a packet whenever its latency timer runs out).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kFtdiModemStatusBytes = 2;

// Moves the payload of one completed bulk IN transfer of `length` bytes to `out` without the
// status bytes and returns the payload size. `packetSize` is the endpoint's maximum packet size
// (64 on full-speed chips, 512 on high-speed ones; at least 3): every packet of a transfer but
// the last is full, because a short packet ends the transfer. `out` may equal `in`.
size_t StripModemStatus(const uint8_t* in, size_t length, size_t packetSize, uint8_t* out);
