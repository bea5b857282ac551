// Real-time image engine: spans of 1 to 250 kHz around the tuned centre, measured without gaps.
//
// The reader thread streams 4096-sample blocks, mixes out the synthesizer's residual error (and
// conjugates on bands 2 and 3, whose conversion inverts the spectrum) and appends them to a ring
// of 64 blocks, stored with 8 more blocks that repeat the first 8 so that any FFT window starting
// in the ring reads contiguously. A block that would land on samples the processing thread has
// not yet taken is dropped instead: those samples may be under the FFT being taken.
//
// The processing thread takes an FFT every hop samples and builds frames (realtime_frames.h)
// into 32 slots. GetFrame hands the slots out in ring order: a host faster than the frame rate
// waits for the slot being built, a slower one reads older slots, which the processing thread
// overwrites in turn, waiting only while a getter is copying the slot it moves on to.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <condition_variable>
#include <mutex>

#include "dsp/aligned_array.h"
#include "dsp/realtime_window.h"
#include "dsp/tone_buffer.h"
#include "engines/auto_reset_event.h"
#include "engines/realtime_frames.h"
#include "engines/sweep_engine.h"
#include "link/frequency_planner.h"

class RealTimeImageEngine final : public SweepEngine {
public:
    static constexpr int kBlockSamples = 4096;
    static constexpr int kRingBlocks = 64;
    static constexpr int kMirrorBlocks = 8;
    static constexpr int kRingSamples = kRingBlocks * kBlockSamples;
    // IF the synthesizer plan aims the tuned centre at, Hz.
    static constexpr double kPlanIfHz = 10694444.4444444;

    // Derives the geometry and fills the sweep information, plans the synthesizer, allocates
    // every slot and array and starts the reader and the processing thread. Slot 0 counts as
    // being built from the start, so that no getter can read it unbuilt. Sends nothing.
    // Allocation failures leave the constructor as exceptions.
    RealTimeImageEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                        std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor, SweepInfo* sweepInfo);
    // Joins both threads; the reader stops the stream on its way out.
    ~RealTimeImageEngine() override;

    // Real-time data comes only as frames: the sweep getters refuse with vzStatusWrongMode and
    // write nothing.
    int GetSweep64f(double* min, double* max) override;
    int GetSweep32f(float* min, float* max) override;
    int GetPartialSweep64f(double* min, double* max, int* start, int* stop) override;
    int GetPartialSweep32f(float* min, float* max, int* start, int* stop) override;

    // The next slot in ring order (waiting while it is being built); each non-null output is
    // written: minimum and maximum sweep (len floats, dBm), hit density and persistence (256 rows
    // of W floats). Returns 0, vzStatusUsbError once a set-up command or a block read failed (frames
    // keep coming), or
    // vzStatusNotConfigured, with nothing written, when the engine stopped while it waited.
    int GetFrame(float* minSweep, float* maxSweep, float* hitDensity, float* persistence);


protected:
    void WakeWaiters() override;

private:
    void ReaderThread();
    void ProcessThread();
    void PushBlock(const std::complex<double>* samples) noexcept;
    // Called by the processing thread once the frame in its slot is complete.
    void MoveToNextSlot();
    void BuildCorrections();
    void ConfigureDevice();
    [[nodiscard]] int BandOf(double freqHz) const;

    RealTimeWindow m_window;
    RealTimeFrames m_frames;
    AlignedArray<std::complex<double>> m_sampleRing;
    AlignedArray<std::complex<double>> m_spectrum;
    AlignedArray<double> m_binCorrection;
    ToneBuffer m_tone;
    FrequencyPlan m_plan;
    double m_tunedCenter = 0.0;  // Hz, the centre divided by the timebase factor
    bool m_planned = false;      // m_plan is this engine's plan (the target is reachable)
    double m_tuningError = 0.0;  // Hz, target minus tuned frequency of the plan
    double m_ifShift = 0.0;      // Hz, origin of the corrections' IF offsets
    int m_band = 0;
    bool m_invertSpectrum = false;
    int m_writeSlot = 0;
    int m_readPos = 0;
    std::atomic<int32_t> m_pendingSamples{0};
    AutoResetEvent m_samplesEvent;
    // The hand-over of slots between the processing thread and the getters.
    std::mutex m_slotMutex;
    std::condition_variable m_slotChanged;
    int m_buildingSlot = 0;
    int m_readFrame = 0;  // slot the next GetFrame returns
    std::array<int, RealTimeFrames::kSlots> m_copiesInProgress{};
    std::thread m_processThread;
};
