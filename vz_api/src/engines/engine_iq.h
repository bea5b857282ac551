// IQ streaming engine: the instrument's continuous stream ('T'), tuned once to the centre,
// mixed by the synthesizer's residual error, low-pass filtered and decimated by 2^d with the IF
// flatness correction folded into the filter, conjugated on the bands whose first LO inverts the
// spectrum, and handed block by block (16384 >> d samples, one per 16384 input samples) with the
// time of day to a ring of 32 blocks. The host takes samples out of that ring with ReadIQ.
//
// The sweep getters have no data in this mode: they wait for a block, count it and write nothing
// (start = stop = 0).
#pragma once

#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>

#include "dsp/aligned_array.h"
#include "dsp/iq_circular_buffer.h"
#include "dsp/iq_decimator.h"
#include "engines/auto_reset_event.h"
#include "engines/sweep_engine.h"
#include "vz_api.h"

class IQEngine final : public SweepEngine {
public:
    static constexpr int kInputBlock = 16384;
    static constexpr int kRingBlocks = 32;
    static constexpr int kCorrectionBins = 2048;
    // Bin spacing of the IF correction: 486111.1 / 2048 Hz (the instrument maker's rounded rate).
    static constexpr double kCorrectionBinHz = 237.358935546875;
    static constexpr double kFirstIfHz = 10694444.444;
    static constexpr double kSecondIfHz = 2916666.6667;

    // Chooses the IF, sizes the ring to 32 blocks and starts the stream thread; sends nothing.
    // The window and processor arguments are ignored. Allocation failures leave as exceptions.
    IQEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
             std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor, SweepInfo* sweepInfo);
    // Stops the thread, then the stream on the instrument.
    ~IQEngine() override;

    // Fills block->m_sampleCount complex samples (interleaved floats) into block->m_samples,
    // waiting for them, after discarding the buffered samples when block->m_purge is set. Writes
    // the four outputs in every case: the samples still buffered, whether samples were lost before
    // or among the samples delivered (since the previous read or purge; a gap after the last of
    // them is the next read's), and the time stamp of the first sample delivered. Returns 0;
    // vzStatusUsbError once the stream's start or a read failed (the samples are delivered all the
    // same); vzStatusNotConfigured when the engine stopped before the count was delivered. The
    // caller guarantees m_samples holds 2 x m_sampleCount floats and m_sampleCount > 0.
    int ReadIQ(vzIQDataBlock* block);

    // Sweep slots: wait for a block, count it, write nothing (start = stop = 0). 0, or
    // vzStatusUsbError once the stream's start or a read failed.
    int GetSweep64f(double* min, double* max) override;
    int GetSweep32f(float* min, float* max) override;
    int GetPartialSweep64f(double* min, double* max, int* start, int* stop) override;
    int GetPartialSweep32f(float* min, float* max, int* start, int* stop) override;

    int BlockLength() const noexcept { return m_blockLength; }
    // Samples delivered by the stream and not yet read.
    int BufferedSamples() const noexcept { return m_buffer.StoredCount(); }
    double TunedCenter() const noexcept { return m_tunedCenter; }
    // 1: first IF (10.7 MHz), 0: second IF (2.9 MHz).
    int IfPath() const noexcept { return m_ifPath; }

protected:
    void WakeWaiters() override;

private:
    void StreamThread();
    // The stream's filter, planned once the planner is free; null when the measurement is stopped
    // first.
    std::unique_ptr<IQDecimator> MakeDecimator();
    void BuildIfCorrection();
    void ConfigureDevice();
    int WaitForBlock();

    int m_decimationLog2;
    int m_blockLength;
    double m_tunedCenter;
    int m_ifPath;
    std::atomic<int32_t> m_blocksReady{0};
    AutoResetEvent m_blockEvent;
    IQCircularBuffer m_buffer;
    AlignedArray<std::complex<float>> m_floatBlock;
    AlignedArray<double> m_ifCorrection;
    // Stream thread only, set before its first block.
    double m_tuningError = 0.0;
    bool m_invertSpectrum = false;
};
