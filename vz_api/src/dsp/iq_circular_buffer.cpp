/*
 * Implements the IQ ring. Every operation except StoredCount and LossFlag runs under m_mutex, and
 * CopyAround splits each copy at the end of the ring. Write may first discard everything buffered
 * and set the loss flag, restamps when it finds the ring empty, and then copies in. Read takes the
 * stamp and the loss flag, copies samples out, and advances the stamp's count by the full-rate
 * samples it consumed.
 */
#include "dsp/iq_circular_buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/fatal_assert.h"

namespace {

// One full-rate sample lasts 144 / 70e6 s = 9 / 4375 ms.
constexpr uint64_t kMsPerSampleNumerator = 9;
// Example: 4375 full-rate samples read since the stamp give 9 ms.
constexpr uint64_t kMsPerSampleDenominator = 4375;
constexpr int kMinCapacity = 2;

// Copies n samples between a ring of `capacity` slots starting at `first` and a flat array, in at
// most two pieces; returns the index after the last slot touched (0 at the end of the ring).
template <typename CopyPiece>
int CopyAround(int first, int n, int capacity, CopyPiece copyPiece)
{
    // Example with capacity 8, first 6 and n 5: slots 6..7 take offsets 0..1, slots 0..2 take
    // offsets 2..4, and 3 is returned.
    const int head = std::min(n, capacity - first);
    copyPiece(first, 0, head);
    if (head < n) {
        copyPiece(0, head, n - head);
        return n - head;
    }
    const int next = first + head;
    return next == capacity ? 0 : next;
}

}  // namespace

void IQCircularBuffer::Resize(int capacity)
{
    if (capacity < kMinCapacity) throw std::invalid_argument("IQ ring too small");
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_ring.Allocate(static_cast<uint64_t>(capacity));
    m_readIndex.store(0);
    m_writeIndex.store(0);
    m_lossFlag.store(0);
    m_stampSeconds = 0;
    m_stampMilliseconds = 0;
    m_samplesSinceStamp = 0;
}

int IQCircularBuffer::StoredCount() const noexcept
{
    const int stored = m_writeIndex.load() - m_readIndex.load();
    // Example with capacity 8, write index 2 and read index 6: 2 - 6 + 8 = 4 samples stored.
    return stored < 0 ? stored + Capacity() : stored;
}

void IQCircularBuffer::Write(const std::complex<float>* samples, int count, uint32_t seconds, int milliseconds)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    QV_FATAL_ASSERT(count <= Capacity(), "iq_circular_buffer", 40);
    if (count <= 0) return;
    // Keeping one slot free stops a full ring from looking empty, since equal indices mean empty.
    // Example: capacity 8, 5 stored, count 3 gives 3 <= 3, so the 5 buffered samples are dropped.
    if (Capacity() - StoredCount() <= count) {
        m_readIndex.store(0);
        m_writeIndex.store(0);
        m_lossFlag.store(1);
    }
    // Also true right after a discard, so the stamp then restarts at this write's time.
    if (StoredCount() == 0) {
        m_stampSeconds = seconds;
        m_stampMilliseconds = milliseconds;
        m_samplesSinceStamp = 0;
    }
    std::complex<float>* ring = m_ring.data();
    const int next = CopyAround(m_writeIndex.load(), count, Capacity(), [&](int slot, int offset, int n) {
        std::memcpy(ring + slot, samples + offset, sizeof(std::complex<float>) * static_cast<size_t>(n));
    });
    m_writeIndex.store(next);
}

IQStamp IQCircularBuffer::StampAtReadIndex() const noexcept
{
    // Integer division floors, and milliseconds carry into seconds: a stamp at 995 ms plus 9
    // elapsed gives one more second and 4 ms.
    const uint64_t elapsedMs = m_samplesSinceStamp * kMsPerSampleNumerator / kMsPerSampleDenominator;
    const uint64_t totalMs = static_cast<uint64_t>(m_stampMilliseconds) + elapsedMs;
    IQStamp stamp;
    stamp.seconds = static_cast<uint32_t>(m_stampSeconds + totalMs / 1000);
    stamp.milliseconds = static_cast<int32_t>(totalMs % 1000);
    return stamp;
}

int IQCircularBuffer::Read(std::complex<float>* dest, int len, int decimation, IQStamp* stamp, bool* lost)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    *stamp = StampAtReadIndex();
    // Taken with the samples: a gap that opens after them belongs to the next read.
    if (lost != nullptr) *lost = m_lossFlag.exchange(0) != 0;
    const int n = std::min(std::max(len, 0), StoredCount());
    if (n == 0) return 0;
    const std::complex<float>* ring = m_ring.data();
    const int next = CopyAround(m_readIndex.load(), n, Capacity(), [&](int slot, int offset, int count) {
        std::memcpy(dest + offset, ring + slot, sizeof(std::complex<float>) * static_cast<size_t>(count));
    });
    m_readIndex.store(next);
    // Each buffered sample spans decimation full-rate samples; a factor below 1 counts as 1.
    m_samplesSinceStamp += static_cast<uint64_t>(n) * static_cast<uint64_t>(std::max(decimation, 1));
    return n;
}

void IQCircularBuffer::Purge()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_readIndex.store(0);
    m_writeIndex.store(0);
    // The stamp fields are left as they are; the next Write finds the ring empty and restamps.
    m_lossFlag.store(0);
}
