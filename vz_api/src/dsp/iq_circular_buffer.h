// Ring of complex-float IQ samples between one writer (the stream thread) and one reader (the
// host's thread), with a sample-loss flag and the time stamp of the oldest buffered sample.
//
// The ring never holds more than Capacity - 1 samples. A write that finds no room beyond its own
// samples discards everything buffered, sets the loss flag and is then stored alone. A write into
// an empty ring stamps its first sample with the writer's time of day; each read advances the
// stamp by the duration of the samples it took, counted exactly in full-rate samples (1/fs each,
// fs = 70 MHz / 144) so that many small reads neither stall the stamp nor drift from it.
#pragma once

#include <atomic>
#include <complex>
#include <cstdint>
#include <mutex>

#include "dsp/aligned_array.h"

// Time of day of a sample: seconds since 1970-01-01 UTC cut to 32 bits, milliseconds 0..999.
struct IQStamp {
    uint32_t seconds = 0;
    int32_t milliseconds = 0;
};

class IQCircularBuffer {
public:
    // Sizes the ring to capacity samples (at least 2) and empties it: indices, loss flag and stamp
    // back to 0. The owner calls it before the writer starts.
    void Resize(int capacity);
    int Capacity() const noexcept { return static_cast<int>(m_ring.size()); }

    // Appends count samples stamped (seconds, milliseconds). count <= Capacity() is a fatal
    // contract.
    void Write(const std::complex<float>* samples, int count, uint32_t seconds, int milliseconds);

    // Takes up to len samples into dest; returns the count taken. decimation is the factor between
    // the instrument's rate and the buffered samples (the duration of one sample in full-rate
    // samples). *stamp receives the stamp of the first sample taken, read under the same lock as
    // the samples (the stamp of the sample at the read index when none was taken). *lost, when
    // given, receives the loss flag, cleared under that lock too: true when samples were discarded
    // before the ones this read takes (since the previous read that took the flag, or a purge).
    int Read(std::complex<float>* dest, int len, int decimation, IQStamp* stamp, bool* lost = nullptr);

    // Empties the ring and clears the loss flag.
    void Purge();

    // Samples stored; may be called without the lock.
    int StoredCount() const noexcept;
    bool LossFlag() const noexcept { return m_lossFlag.load() != 0; }

private:
    // The stamp of the sample at the read index; the caller holds the mutex.
    IQStamp StampAtReadIndex() const noexcept;

    AlignedArray<std::complex<float>> m_ring;
    std::atomic<int32_t> m_readIndex{0};
    std::atomic<int32_t> m_writeIndex{0};
    std::mutex m_mutex;
    std::atomic<int32_t> m_lossFlag{0};
    // Stamp of the first sample of the write that found the ring empty, and the full-rate samples
    // read since then.
    uint64_t m_stampSeconds = 0;
    int32_t m_stampMilliseconds = 0;
    uint64_t m_samplesSinceStamp = 0;
};
