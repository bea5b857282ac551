// Fast sweep engine: wide spans at moderate RBW. The instrument steps its LO itself over the 200 kHz
// grid (LO step s is s x 200 kHz), one 512-sample block per step, 107 steps (21.4 MHz) per
// segment. Each block is mixed by +fs / 87.5, turned into a short spectrum by the FFT processor
// (N <= 256), and the centre B bins of each step are laid side by side: a step's block covers the
// band centred on s x 200 kHz - 10.7 MHz. With image reject every step is measured again 107 steps
// lower with the spectrum conjugated, and the smaller level wins; below step 134 that partner would
// lie under LO step 27, which the instrument cannot program, and the high side alone is kept
// (frequencies below about 16 MHz are not image-rejected).
//
// Sweeps run on request: a partial getter that finds the previous sweep complete starts the next
// one. The sweep thread publishes each step's bins under the engine's mutex and signals progress
// every 25 steps and at the end of each segment. A stop ends a segment before its next step (a
// segment lasts up to 214 steps); the rest of the range is stopped on the instrument and drained.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <mutex>
#include <vector>

#include "dsp/aligned_array.h"
#include "engines/auto_reset_event.h"
#include "engines/sweep_engine.h"

class FftProcessor;

// Geometry of a fast sweep. Frequencies in Hz; steps are LO steps of 200 kHz.
struct FastSweepPlan {
    static constexpr int kLoStepHz = 200000;
    static constexpr int kSegmentSteps = 107;      // also the image distance
    static constexpr int kLowestProgrammedStep = 27;
    static constexpr int kMaxLowBandCount = 81;    // reached for image-reject starts below 40 kHz

    int fftSize = 1;         // N
    int binsPerStep = 1;     // B: centre bins kept per step
    double rawBinSize = 0;   // 200000 / B
    double binSize = 0;      // rawBinSize x timebase factor
    int sweepLength = 1;     // points, at least 1
    int firstStep = 0;
    int stepCount = 0;       // steps from the first to the last of the span, both included
    int startBin = 0;        // kept bin of the first step at which the trace begins (may reach B)
    double startFreq = 0;    // frequency of point 0
    bool imageReject = false;
    int lowBandCount = 0;    // steps of segment 0 below step 27, not measured (0 to 81)
    std::vector<int> segmentSteps;
    std::vector<int> segmentFirstStep;
};

// Plans the sweep from start to stop (span = stop - start, unscaled) with the timebase factor tb
// and the window's FFT size.
FastSweepPlan PlanFastSweep(double startFreq, double stopFreq, double span, double timebaseFactor, int fftSize,
                            bool imageReject);

// The signal processing of a fast sweep, apart from the instrument: the 256-block ring, the mixing
// tone and the step spectra of the high (wanted) and low (image) side. One
// thread uses it at a time.
class FastSweepSteps {
public:
    static constexpr int kBlockSamples = 512;
    static constexpr int kRingBlocks = 256;

    // Sets the processor up for the steps: the kept bins and the mixing tone.
    FastSweepSteps(const FastSweepPlan& plan, FftProcessor& processor);

    // Back to the start of a sweep: the ring counters return to 0, then `skippedBlocks` ring
    // entries stand for the unmeasured steps below step 27.
    void StartSweep(int skippedBlocks) noexcept;
    // Ring entry into which the next step's block is read.
    std::complex<double>* NextBlock() noexcept;
    // The block just read into NextBlock() belongs to LO step s. Measures it mixed by the tone
    // (folded into the processor's window; the ring keeps the samples as read). Returns true
    // when the spectra of a step are ready (with image reject: once its image partner 107 steps
    // lower is in the ring), false while the block waits for its partner.
    bool MeasureStep(int step) noexcept;

    // Adds the corrections and writes step g's bins into the traces (sweepLength values each);
    // returns the number of leading trace bins published after it, or -1 when the step lies
    // wholly outside the trace.
    int Place(int g, const double* correctionHigh, const double* correctionLow, double* minTrace,
              double* maxTrace) noexcept;

private:
    std::complex<double>* RingEntry(int index) noexcept;

    const FastSweepPlan& m_plan;
    FftProcessor& m_processor;
    int m_n;
    AlignedArray<std::complex<double>> m_blockRing;
    AlignedArray<double> m_highMin, m_highMax, m_lowMin, m_lowMax;
    bool m_lowSideMeasured = false;  // the last measured step has its own low-side spectra
    uint8_t m_write = 0;    // ring entry of the next block to read
    uint8_t m_partner = 0;  // ring entry of the next low-side block
};

class FastSweepEngine final : public SweepEngine {
public:
    // Plans the sweep, fills the sweep information, allocates and starts the sweep thread. Sends
    // nothing. Allocation failures leave the constructor as exceptions.
    FastSweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                    std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor, SweepInfo* sweepInfo);
    // Stops the thread, then the stop commands: the front-end mode is forgotten and device type 4
    // gets 'Z' '3' 00.
    ~FastSweepEngine() override;

    // Complete sweeps: run the partial getter until a whole sweep has been delivered.
    int GetSweep64f(double* min, double* max) override;
    int GetSweep32f(float* min, float* max) override;
    // Starts the next sweep when the previous one is complete and its end was reported (its count
    // of published bins then restarts at 0, so a caller never takes the finished sweep for the new
    // one); a sweep completed since the last call is reported at once; otherwise waits for
    // progress (the 32-bit variant at most 3000 ms), also after a failed read, since the thread
    // sweeps on. Then copies both whole traces and returns -11 once a read has failed, else 0.
    // *stop is the number of leading bins of the running sweep published so far; *start the
    // previous call's stop (64-bit: when not beyond stop; 32-bit: when below it), else 0.
    // vzStatusNotConfigured when the engine is stopping, -11 when the thread has ended by an
    // exception: nothing copied.
    int GetPartialSweep64f(double* min, double* max, int* start, int* stop) override;
    int GetPartialSweep32f(float* min, float* max, int* start, int* stop) override;

    const FastSweepPlan& Plan() const noexcept { return m_plan; }

protected:
    void WakeWaiters() override;

private:
    void SweepThread();
    void PrepareFrontEnd();
    void BuildCorrections();
    // One segment's step range, read and published step by step; false when the engine stopped
    // before its end (the range is then stopped on the instrument).
    [[nodiscard]] bool RunSegment(int segment, int& published);
    void CompleteSweep();
    // Step 1 of both partial getters, and the wait; false when the caller must return at once
    // with *status.
    bool BeginPartial(bool boundedWait, int* status);
    // Step 4: under the mutex, the range and (while running) the copy.
    template <typename Copy>
    int EndPartial(int* start, int* stop, bool startWhenEqual, Copy copy);

    FastSweepPlan m_plan;
    AutoResetEvent m_progressEvent;
    AutoResetEvent m_startEvent;
    std::atomic<int32_t> m_sweepComplete{1};
    std::atomic<int32_t> m_reportedStop{0};  // the sweep length at construction
    std::atomic<int32_t> m_publishedBins{0};
    // Sweeps requested by the getters, and the request the running cycle serves (both under
    // m_mutex): a cycle that ends after a newer request was made publishes nothing more, so the
    // new sweep's completion is always its own.
    uint64_t m_requestedSweep = 0;
    uint64_t m_cycleSweep = 0;
    std::mutex m_mutex;
    AlignedArray<double> m_minTrace;
    AlignedArray<double> m_maxTrace;
    AlignedArray<double> m_correctionHigh;
    AlignedArray<double> m_correctionLow;
    FastSweepSteps m_steps;
};
