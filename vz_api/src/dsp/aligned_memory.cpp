#include "dsp/aligned_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Blocks from this size on (header included) get mappings of their own, returned to the system
// when they are freed. The heap would serve them too, but once glibc has seen such a block freed
// it raises its mapping threshold and serves the next ones from its arenas, where they stay after
// the measurement that needed them has stopped (one arena per engine thread, each keeping its
// own). The heap's own threshold is process-wide and the host's: it is left alone.
constexpr size_t kMappedFromBytes = 128 * 1024;

// AddressSanitizer keeps red zones around heap blocks only, and its allocator returns large
// blocks to the system by itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif

// Every block is preceded by one alignment unit that holds the length of its own mapping, or 0
// for a block from the heap.
struct BlockHeader {
    size_t mappedBytes;
};
static_assert(sizeof(BlockHeader) <= kSignalAlignment);

size_t PageSize()
{
    static const size_t pageSize = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<size_t>(size) : size_t{4096};
    }();
    return pageSize;
}

void* MapBlock(size_t bytes)
{
    const size_t page = PageSize();
    if (bytes > SIZE_MAX - page) return nullptr;
    const size_t mapped = (bytes + page - 1) / page * page;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    static_cast<BlockHeader*>(base)->mappedBytes = mapped;
    return base;
}

void* HeapBlock(size_t bytes)
{
    void* base = std::aligned_alloc(kSignalAlignment, bytes);
    if (base != nullptr) static_cast<BlockHeader*>(base)->mappedBytes = 0;
    return base;
}

}  // namespace

void* AlignedMalloc(size_t bytes) noexcept
{
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kSignalAlignment) return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t total = (bytes + kSignalAlignment - 1) / kSignalAlignment * kSignalAlignment + kSignalAlignment;
    void* base = kMapLargeBlocks && total >= kMappedFromBytes ? MapBlock(total) : HeapBlock(total);
    return base != nullptr ? static_cast<char*>(base) + kSignalAlignment : nullptr;
}

void AlignedFree(void* block) noexcept
{
    if (block == nullptr) return;
    void* base = static_cast<char*>(block) - kSignalAlignment;
    const size_t mapped = static_cast<const BlockHeader*>(base)->mappedBytes;
    if (mapped != 0) {
        munmap(base, mapped);
    } else {
        std::free(base);
    }
}

size_t AlignedBytes(size_t count, size_t elementSize) noexcept
{
    if (elementSize != 0 && count > SIZE_MAX / elementSize) return 0;
    return count * elementSize;
}
