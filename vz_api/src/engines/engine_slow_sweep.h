// Slow sweep engine: spans below 201 kHz. The whole span fits one FFT of one acquisition at a
// single synthesizer setting: each getter call asks the engine thread for one block capture, which
// is mixed so that the trace's first bin lands on FFT bin (N - sweep length) / 2 and turned into
// one spectrum. With image reject a second acquisition with a second plan (normally the 2.9 MHz
// IF) is combined bin by bin with a 1 dB margin. Within 100 kHz of a multiple of 70 MHz (50 MHz to
// 4 GHz) the instrument runs on its alternate sample clock.
//
// Orientation: the engine mixes each acquisition so that trace bin i holds the frequency that
// vzQuerySweepInfo labels it with (start + i x bin), on both orientations of the digitised band:
// bands whose fixed first LO lies above the input are inverted, and the alternate clock inverts
// the first IF once more; an inverted acquisition is conjugated after the mixing.
#pragma once

#include <atomic>
#include <complex>
#include <mutex>

#include "dsp/aligned_array.h"
#include "dsp/tone_buffer.h"
#include "engines/auto_reset_event.h"
#include "engines/sweep_engine.h"
#include "link/frequency_planner.h"

class SlowSweepEngine final : public SweepEngine {
public:
    // Plans both acquisitions, fills the sweep information, may switch the sample clock, starts
    // the thread. Throws std::invalid_argument when no synthesizer setting reaches the centre.
    SlowSweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                    std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor, SweepInfo* sweepInfo);
    // Stops the thread, switches the normal clock back, reloads the modulus, forgets the front-end
    // mode; device type 4 gets 'Z' '3' 00.
    ~SlowSweepEngine() override;

    // One acquisition (two with image reject) per call, made after the call. -11 at once after a
    // failed read, and when one fails meanwhile; vzStatusNotConfigured when the engine is
    // stopping (nothing copied).
    int GetSweep64f(double* min, double* max) override;
    int GetSweep32f(float* min, float* max) override;
    int GetPartialSweep64f(double* min, double* max, int* start, int* stop) override;
    int GetPartialSweep32f(float* min, float* max, int* start, int* stop) override;

protected:
    void WakeWaiters() override;

private:
    struct Acquisition {
        FrequencyPlan plan;
        double tunedHz = 0;  // scaled input frequency that lands on baseband 0
        bool lowIf = false;  // 2.9 MHz IF
        bool conjugate = false;
    };

    void SweepThread();
    // Both fill the corrections for the settings' indices, AutoGainAtten after choosing them.
    // False when the engine stopped first (the corrections are then unfinished).
    [[nodiscard]] bool BuildCorrections();
    [[nodiscard]] bool AutoGainAtten();
    void Configure(const Acquisition& acquisition, int attenIndex, int gainIndex);
    // One acquisition into m_iqBuffer; false when a read failed. A long capture ends early once the
    // engine stops (the caller then finds the running flag clear).
    [[nodiscard]] bool Acquire();
    double ToneOffsetOf(const Acquisition& acquisition) const noexcept;
    // Signed offset from the IF centre at which an input at inputHz (scaled) lies in the
    // acquisition's samples as captured: mirrored on a conjugated acquisition. The IF response
    // is not symmetric, so the corrections take it with its sign.
    static double BasebandOffsetOf(const Acquisition& acquisition, double inputHz) noexcept;
    [[nodiscard]] bool AwaitSweep(int* status);

    int m_fftSize;
    int m_length;
    int m_binOffset;
    int m_bufLen;
    bool m_altClock = false;
    double m_sampleRate;
    double m_binSize = 0;
    double m_scaledCenter;
    double m_scaledLabelStart = 0;  // the trace's labelled start over the timebase factor
    int m_band = 0;
    Acquisition m_first;
    Acquisition m_second;
    AutoResetEvent m_requestEvent;
    AutoResetEvent m_doneEvent;
    std::mutex m_mutex;
    AlignedArray<std::complex<double>> m_iqBuffer;
    AlignedArray<double> m_min1, m_max1, m_min2, m_max2;
    AlignedArray<double> m_outMin, m_outMax;
    AlignedArray<double> m_corr1, m_corr2;
};
