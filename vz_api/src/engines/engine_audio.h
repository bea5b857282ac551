// Audio engine: demodulated audio of one tuned frequency. The thread tunes the instrument once to
// the audio centre (plus 1040 Hz for CW) divided by the timebase factor, streams, and per cycle of
// 16 stream blocks (65536 samples, 134.8 ms) appends 4096 audio samples at 30381.94 samples per
// second (AudioDemodulator) to a ring of 48 blocks; the getter takes 4096 samples per call, oldest
// unread first.
//
// Ring rule: when a block is appended while 47 are unread, the 48 unread blocks are dropped (the
// count returns to 0) and the next call waits for, and returns, the block written next. The ring's
// indices, its count and the block copies change under one lock, so a getter never copies a block
// that is being rewritten.
//
// No attenuator or gain choice: the engine programs the attenuator and gain indices that stand in
// the working settings (those the previous engine of the slot left there). No corrections, no
// temperature. On the larger model's bands 2 and 3 the spectrum arrives inverted and every block
// is conjugated, so that the sidebands, the FM polarity and the CW beat stay right.
#pragma once

#include <atomic>
#include <mutex>

#include "dsp/aligned_array.h"
#include "dsp/audio_demodulator.h"
#include "engines/auto_reset_event.h"
#include "engines/sweep_engine.h"

class AudioEngine final : public SweepEngine {
public:
    static constexpr int kRingBlocks = 48;
    static constexpr int kRingSamples = kRingBlocks * AudioDemodulator::kAudioSamples;  // 0x30000
    static constexpr double kCwOffsetHz = AudioDemodulator::kCwOffsetHz;

    // CW adds 1040 Hz to the working settings' audio centre. Designs the filters and allocates
    // every buffer, then starts the thread; sends nothing and leaves the sweep information alone.
    // Window and processor are not used (kept null). Allocation failures leave as exceptions.
    AudioEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor, SweepInfo* sweepInfo);
    // Stops the thread, which ends the stream itself; no stop commands.
    ~AudioEngine() override;

    // Audio getter: 4096 samples into `audio` (`second` is ignored). Waits for a whole block, takes
    // the oldest unread one, returns 0, or vzStatusUsbError once a set-up command, the stream's
    // start or a read has failed (the block is delivered all the same, and without a block waiting the call waits for
    // the next cycle as ever). Returns at once, writing nothing, when no block can come any more:
    // vzStatusNotConfigured when the engine stops, vzStatusUsbError when its thread has ended.
    int GetSweep32f(float* audio, float* second) override;
    // Not an audio operation: no caller reaches it (fatal).
    int GetSweep64f(double* min, double* max) override;
    // Return 0 and write nothing, not even start and stop.
    int GetPartialSweep64f(double* min, double* max, int* start, int* stop) override;
    int GetPartialSweep32f(float* min, float* max, int* start, int* stop) override;

protected:
    void WakeWaiters() override;

private:
    void AudioThread();
    // Plans and programs the instrument; returns the tuning error (target minus tuned, Hz), 0
    // when the target cannot be planned or the synthesizer refuses the plan (the LO is then left
    // where it is). A frame that was not written sets the USB error.
    double ConfigureDevice(int band);
    void AppendBlock(const float* audio);

    double m_tunedCenter;  // Hz: audio centre (CW offset included) divided by the timebase factor
    AudioDemodulator m_demodulator;
    AlignedArray<std::complex<double>> m_block;
    AlignedArray<float> m_audioBlock;

    std::mutex m_ringMutex;
    AlignedArray<float> m_ring;
    std::atomic<int32_t> m_available{0};  // samples written and not yet taken; under m_ringMutex
    int32_t m_writeIndex = 0;             // under m_ringMutex
    int32_t m_readIndex = 0;              // under m_ringMutex
    AutoResetEvent m_dataReady;
};
