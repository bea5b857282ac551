/*
 * Keeps bytes in a fixed circular store given by m_head and m_size, with the write position
 * derived from them. Push copies at the tail in at most two pieces and wakes waiters. Every pop
 * goes through PopLocked under the same mutex.
 */
#include "link/byte_ring.h"

#include <algorithm>
#include <cstring>

// A zero capacity becomes 1, so the modulo index arithmetic never divides by zero.
ByteRing::ByteRing(size_t capacity)
    : m_capacity(std::max<size_t>(capacity, 1)), m_storage(new uint8_t[m_capacity])
{
}

size_t ByteRing::Push(const uint8_t* data, size_t length)
{
    size_t accepted = 0;
    {
        const std::lock_guard lock(m_mutex);
        accepted = std::min(length, m_capacity - m_size);
        // Even a push that fits nothing counts its bytes as dropped.
        m_dropped += length - accepted;
        if (accepted == 0) {
            return 0;
        }
        const size_t tail = (m_head + m_size) % m_capacity;
        // Wrap example: capacity 8, head 6, size 1, push 4 gives tail 7; 1 byte goes at index 7
        // and 3 at index 0.
        const size_t first = std::min(accepted, m_capacity - tail);
        std::memcpy(m_storage.get() + tail, data, first);
        std::memcpy(m_storage.get(), data + first, accepted - first);
        m_size += accepted;
    }
    m_pushed.notify_all();
    return accepted;
}

// The caller must hold m_mutex.
size_t ByteRing::PopLocked(uint8_t* out, size_t length)
{
    const size_t taken = std::min(length, m_size);
    if (taken == 0) {
        return 0;
    }
    const size_t first = std::min(taken, m_capacity - m_head);
    std::memcpy(out, m_storage.get() + m_head, first);
    std::memcpy(out + first, m_storage.get(), taken - first);
    m_head = (m_head + taken) % m_capacity;
    m_size -= taken;
    return taken;
}

size_t ByteRing::Pop(uint8_t* out, size_t length)
{
    const std::lock_guard lock(m_mutex);
    return PopLocked(out, length);
}

size_t ByteRing::PopWait(uint8_t* out, size_t length, std::chrono::milliseconds timeout)
{
    // Capping at the capacity keeps an oversized request satisfiable; otherwise it would always
    // wait the full timeout.
    const size_t wanted = std::min(length, m_capacity);
    std::unique_lock lock(m_mutex);
    // The predicate guards against spurious wakeups. After a timeout, whatever is stored is taken,
    // possibly fewer than length bytes.
    m_pushed.wait_for(lock, timeout, [&] { return m_size >= wanted || m_producerStopped; });
    return PopLocked(out, length);
}

size_t ByteRing::Size() const
{
    const std::lock_guard lock(m_mutex);
    return m_size;
}

void ByteRing::Clear()
{
    const std::lock_guard lock(m_mutex);
    // The dropped count and the producer-stopped flag survive a Clear.
    m_head = 0;
    m_size = 0;
}

void ByteRing::SetProducerStopped(bool stopped)
{
    {
        const std::lock_guard lock(m_mutex);
        m_producerStopped = stopped;
    }
    m_pushed.notify_all();
}

uint64_t ByteRing::DroppedBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_dropped;
}
