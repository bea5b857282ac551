// Framing of instrument commands: the letter and up to four argument bytes, 0xC0 escaped as DB DC
// and 0xDB as DB DD, ended by one 0xC0. Used for the analyzer and for the tracking generator.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kFrameEnd = 0xC0;
inline constexpr uint8_t kFrameEscape = 0xDB;
inline constexpr uint8_t kFrameEscapedEnd = 0xDC;
inline constexpr uint8_t kFrameEscapedEscape = 0xDD;

// A frame of five command bytes, every one escaped, plus the terminator.
inline constexpr std::size_t kMaxFrameLength = 2 * 5 + 1;

// Argument bytes of a 16-bit command value, which goes little-endian (low byte first), and of any
// value sent as one byte: its low 8 bits.
constexpr uint8_t LowByte(int value) { return static_cast<uint8_t>(static_cast<unsigned>(value) & 0xFFu); }
constexpr uint8_t HighByte(int value) { return static_cast<uint8_t>((static_cast<unsigned>(value) >> 8) & 0xFFu); }

// Writes the frame of bytes[0..length) to out and returns its length. length is 0 to 5.
std::size_t FrameCommand(const uint8_t* bytes, std::size_t length, uint8_t out[kMaxFrameLength]);
