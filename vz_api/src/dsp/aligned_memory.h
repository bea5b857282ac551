// The allocator behind every signal-processing buffer: blocks aligned to 64 bytes, so that FFTW
// and the vector loops may use their widest loads on any of them.
#pragma once

#include <cstddef>
#include <new>

inline constexpr size_t kSignalAlignment = 64;

// Returns an uninitialised block of at least `bytes` bytes aligned to kSignalAlignment, or null
// when the block cannot be had (also for 0 bytes and for sizes that overflow).
void* AlignedMalloc(size_t bytes) noexcept;

// Releases a block from AlignedMalloc; null is accepted.
void AlignedFree(void* block) noexcept;

// Byte count of `count` elements of `elementSize` bytes, or 0 when the product overflows.
size_t AlignedBytes(size_t count, size_t elementSize) noexcept;

// The standard allocation failure, with the text the library reports for it.
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};
