// Owning pointer to an aligned block of elements that does not know its own length (its users
// do). Failures throw qv_exception with the library's fixed messages.
#pragma once

#include <cstddef>
#include <utility>

#include "dsp/aligned_memory.h"
#include "base/qv_exception.h"

template <typename T>
class smart_array {
public:
    smart_array() = default;
    ~smart_array() { free(); }

    smart_array(const smart_array&) = delete;
    smart_array& operator=(const smart_array&) = delete;
    smart_array(smart_array&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    smart_array& operator=(smart_array&& other) noexcept
    {
        if (this != &other) {
            free();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }

    // Replaces the block by an uninitialised one of n elements. n = 0 leaves the array empty;
    // n < 0 or a failed allocation throws after the old block has been released.
    void malloc(int n)
    {
        free();
        if (n == 0) return;
        if (n < 0) throw qv_exception("Invalid smart_array length in malloc()");
        const size_t bytes = AlignedBytes(static_cast<size_t>(n), sizeof(T));
        m_ptr = static_cast<T*>(AlignedMalloc(bytes));
        if (m_ptr == nullptr) throw qv_exception("Smart Pointer Malloc Error");
    }

    void free() noexcept
    {
        AlignedFree(m_ptr);
        m_ptr = nullptr;
    }

    T* get() const noexcept { return m_ptr; }
    T& operator[](size_t i) const noexcept { return m_ptr[i]; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};
