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

// Writes the frame of bytes[0..length) to out and returns its length. length is 0 to 5.
std::size_t FrameCommand(const uint8_t* bytes, std::size_t length, uint8_t out[kMaxFrameLength]);
