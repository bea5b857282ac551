// Tracking-generator sweep engine: the scalar transmission of a device under test between the
// slot's tracking generator and the analyzer input, in dB relative to a stored thru (before any
// thru, relative to the generator's nominal level).
//
// Wide mode (spans above 101 kHz): the generator steps through a list of frequencies and attenuator
// codes while the analyzer steps its LO in lockstep ('O' 02 tracking sync); one 512-sample block
// per point through a 20 kHz window (N = 128), the level taken at the spectrum's peak. Each getter
// call requests one cycle: the main pass at -30 dBm, then a thru store when one was requested,
// else (high dynamic range) a second pass at -10 dBm with a more sensitive front end, blended in
// where the main pass is weak.
//
// Narrow mode (101 kHz and less): the analyzer is tuned once to the centre; for each point the
// generator is set to the point at -30 dBm and one block of 16896 samples is captured and read
// through a 100 Hz window (N = 16384). Points are published one by one; a partial getter returns
// the points measured since its previous call and starts a sweep once the previous one was read
// to its end.
//
// The worker tests the running flag at every point, so a stop never waits for a whole pass; the
// rest of a pass cut short is drained from the link before the engine is gone.
#pragma once

#include <atomic>
#include <complex>
#include <mutex>
#include <vector>

#include "dsp/aligned_array.h"
#include "engines/auto_reset_event.h"
#include "engines/sweep_engine.h"

// Spans up to this run in narrow mode.
inline constexpr double kTgNarrowSpanHz = 101000.0;
inline constexpr double kTgWideRbwHz = 20000.0;
inline constexpr double kTgNarrowRbwHz = 100.0;

// Step of the 1-2-5 table (10 Hz to 20 MHz) whose point count span / step is closest to points;
// only steps of at most half the span are tried after 10 Hz, and ties keep the smaller step.
double ChooseTgStepSize(double span, int points);

// Bin of the largest of spectrum[lo..hi] (lo <= hi); equal maxima go to the highest bin.
int TgPeakBin(const double* spectrum, int lo, int hi) noexcept;
// Bins the peak search of an N-point spectrum covers: 14 to N - 1, or with a stored thru the
// remembered bin and its neighbours, never outside 14 to N - 1 (the written spectrum).
struct TgPeakRange {
    int lo;
    int hi;
};
TgPeakRange TgPeakSearchRange(int fftSize, bool thruStored, int rememberedBin) noexcept;

// The lockstep plan of a wide sweep: generator start, the analyzer's LO step range (200 kHz steps,
// downwards when first > last), the sync arguments, the blocks dropped after each list and the
// leading points read at a fixed bin.
struct TgListPlan {
    double generatorStart = 0.0;  // Hz
    int loFirstStep = 0;
    int loLastStep = 0;
    int syncPointsPerStep = 0;
    int syncOffset = 0;
    int extraBlocks = 0;
    int fixedBinPoints = 0;
};
// start and stop of the settings, step and points of the sweep; the generator's frequency factor
// is applied to its start and stop only when the analyzer's timebase factor is not exactly 1.
TgListPlan PlanTgList(double start, double stop, double step, int points, double timebaseFactor,
                      double generatorFactor);

class TgSweepEngine final : public SweepEngine {
public:
    // Chooses the step, fills the sweep information, allocates and starts the worker. Sends nothing.
    TgSweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                  std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor, SweepInfo* sweepInfo);
    // Stops the worker, then switches the tracking sync off and, after a pass cut short, drains
    // the blocks the instrument still sends until it is quiet (at most a pass's worth).
    ~TgSweepEngine() override;

    // One new sweep per call in wide mode (the worker measures it on request); in narrow mode
    // the next measured point; both widths wait without a time limit, as the other whole-sweep
    // engines do. -11 once a read or a command to the generator failed (the getters still wait
    // and deliver); kGetterThreadsEnded, copying nothing, once the worker has ended by
    // an exception; vzStatusNotConfigured when the engine is stopping.
    int GetSweep64f(double* min, double* max) override;
    int GetSweep32f(float* min, float* max) override;
    int GetPartialSweep64f(double* min, double* max, int* start, int* stop) override;
    int GetPartialSweep32f(float* min, float* max, int* start, int* stop) override;
    // Bit 0: thru store; else bit 1: pad thru store (wide mode, high sensitivity); else -4.
    int StoreThru(int flags) override;

    [[nodiscard]] bool NarrowMode() const noexcept { return m_narrowMode; }
    [[nodiscard]] const TgListPlan& Plan() const noexcept { return m_plan; }
    [[nodiscard]] int SweepLength() const noexcept { return m_points; }

protected:
    void WakeWaiters() override;

private:
    void WideSweepThread();
    void DrainCutPass();
    void NarrowSweepThread();
    void NarrowSweep(const std::complex<double>* tone, double offset);
    // One pass: front-end pair (1 or 2), list, sync and sweep set-up, then the points.
    [[nodiscard]] bool RunPass(int pair, int list, double* destination, const double* corrections,
                               const double* thru);
    // False when the running flag cleared during the list.
    [[nodiscard]] bool MeasureList(double* destination, const double* corrections, const double* thru);
    double PeakSearch(const double* spectrum, int point);
    void ApplyPair(int pair);
    void CompleteThruStore();
    void CompletePadThruStore();
    [[nodiscard]] bool MeasureAtLowLevel();
    [[nodiscard]] bool MeasureAtHighLevel();
    void BlendLevels();
    void BuildCorrections();
    void AutoGainAtten();
    void RemoveDc(std::complex<double>* samples, double freq) const;
    template <typename Copy>
    int Partial(int* start, int* stop, Copy copy);
    template <typename Copy>
    int WholeSweep(Copy copy);

    bool m_narrowMode = false;
    int m_points = 1;      // P
    double m_step = 10.0;  // Hz
    double m_start = 0.0;  // Hz, the settings' start
    int m_fftSize = 1;
    TgListPlan m_plan;
    AutoResetEvent m_doneEvent;
    AutoResetEvent m_requestEvent;
    std::mutex m_mutex;  // m_trace, m_trace2 and the narrow-mode counters
    int m_reportedStart = 0;
    int m_publishedStop = 0;
    bool m_sweepRequested = false;
    bool m_passOpen = false;  // a wide pass was started and its blocks not all read and dropped
    bool m_thruStored = false;
    std::atomic<bool> m_thruRequest{false};
    std::atomic<bool> m_padThruRequest{false};
    AlignedArray<std::complex<double>> m_blockBuffer;
    AlignedArray<double> m_spectrumMax, m_spectrumMin;
    AlignedArray<double> m_trace, m_trace2;
    std::vector<int> m_peakIndex;
    AlignedArray<double> m_correction, m_correction2;
    AlignedArray<double> m_lowLevelScratch, m_highLevelScratch;
    AlignedArray<double> m_thru, m_thru2;
};
