// Owning aligned array that knows its size. Allocation failures throw BadAllocation (a
// std::bad_alloc reading "bad allocation").
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dsp/aligned_memory.h"

template <typename T>
class AlignedArray {
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied as bytes");

public:
    AlignedArray() = default;
    explicit AlignedArray(uint64_t n) { Allocate(n); }
    ~AlignedArray() { Release(); }

    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    AlignedArray(AlignedArray&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
    {
    }
    AlignedArray& operator=(AlignedArray&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }

    // Always moves to a new block of n elements (also when n equals the size), keeping the first
    // min(size, n) elements; the rest are uninitialised. n = 0 empties the array. On failure the
    // array is unchanged.
    void Resize(uint64_t n)
    {
        if (n == 0) {
            Release();
            return;
        }
        T* block = NewBlock(n);
        if (m_data != nullptr) std::memcpy(block, m_data, std::min(m_size, n) * sizeof(T));
        Release();
        m_data = block;
        m_size = n;
    }

    // Replaces the contents by n uninitialised elements without copying; n = 0 empties the array.
    void Allocate(uint64_t n)
    {
        Release();
        if (n == 0) return;
        m_data = NewBlock(n);
        m_size = n;
    }

    T* data() const noexcept { return m_data; }
    uint64_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    T& operator[](uint64_t i) const noexcept { return m_data[i]; }
    T* begin() const noexcept { return m_data; }
    T* end() const noexcept { return m_data + m_size; }

private:
    static T* NewBlock(uint64_t n)
    {
        if (n > SIZE_MAX) throw BadAllocation();
        void* block = AlignedMalloc(AlignedBytes(static_cast<size_t>(n), sizeof(T)));
        if (block == nullptr) throw BadAllocation();
        return static_cast<T*>(block);
    }

    void Release() noexcept
    {
        AlignedFree(m_data);
        m_data = nullptr;
        m_size = 0;
    }

    T* m_data = nullptr;
    uint64_t m_size = 0;
};
