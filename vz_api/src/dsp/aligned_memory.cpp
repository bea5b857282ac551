#include "dsp/aligned_memory.h"

#include <cstdint>
#include <cstdlib>

void* AlignedMalloc(size_t bytes) noexcept
{
    if (bytes == 0 || bytes > SIZE_MAX - kSignalAlignment) return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t rounded = (bytes + kSignalAlignment - 1) / kSignalAlignment * kSignalAlignment;
    return std::aligned_alloc(kSignalAlignment, rounded);
}

void AlignedFree(void* block) noexcept { std::free(block); }

size_t AlignedBytes(size_t count, size_t elementSize) noexcept
{
    if (elementSize != 0 && count > SIZE_MAX / elementSize) return 0;
    return count * elementSize;
}
