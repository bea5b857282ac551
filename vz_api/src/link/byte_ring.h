// Bounded first-in first-out byte store between a USB reader (producer) and the callers of the
// read operations (consumers). Thread-safe: any number of threads may push, pop and query.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class ByteRing {
public:
    // `capacity` bytes, at least 1; the storage is allocated here and never grows.
    explicit ByteRing(size_t capacity);

    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    // Appends up to `length` bytes and returns how many fitted; bytes that do not fit are dropped
    // and counted (see DroppedBytes), the bytes already stored are kept.
    size_t Push(const uint8_t* data, size_t length);

    // Takes up to `length` bytes at once, without waiting. Returns the count taken; `out` is
    // written only there.
    size_t Pop(uint8_t* out, size_t length);

    // Waits until `length` bytes are stored (or the whole capacity, when `length` is larger),
    // `timeout` passed or the producer stopped, then takes up to `length` bytes. Returns the count taken: 0 after a
    // timeout with nothing stored, in which case `out` is not written.
    size_t PopWait(uint8_t* out, size_t length, std::chrono::milliseconds timeout);

    size_t Size() const;
    size_t Capacity() const { return m_capacity; }

    // Drops everything stored.
    void Clear();

    // The producer has stopped for good (its device is gone), or runs again: while it is stopped,
    // PopWait takes what is stored at once instead of waiting for bytes that cannot come.
    void SetProducerStopped(bool stopped);

    // Bytes refused by Push because the ring was full, since construction.
    uint64_t DroppedBytes() const;

private:
    size_t PopLocked(uint8_t* out, size_t length);

    const size_t m_capacity;
    const std::unique_ptr<uint8_t[]> m_storage;
    mutable std::mutex m_mutex;
    std::condition_variable m_pushed;
    size_t m_head = 0;  // index of the oldest byte
    size_t m_size = 0;
    uint64_t m_dropped = 0;
    bool m_producerStopped = false;
};
