// Whole-file reads and atomic writes of the correction files. A file that every later open
// trusts must be either complete or absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads a regular file of exactly `size` bytes into out. False, with out unchanged, when the file
// is missing, not a regular file (a FIFO or device node is never opened for a blocking read),
// unreadable, or of another size.
[[nodiscard]] bool ReadWholeFile(const std::string& path, uint8_t* out, std::size_t size);

// Writes `size` bytes to a temporary file in the same folder and renames it over `path`. False,
// with `path` untouched and no temporary left, when any step fails.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const uint8_t* data, std::size_t size);
