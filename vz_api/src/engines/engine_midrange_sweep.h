// Midrange sweep engine: spans from 201 kHz to below 99 MHz at fine RBW. The whole LO step plan
// is programmed into the instrument once, as a table of up to 16 segments ('Y'), and the
// instrument streams the segments over and over ('X'), m_blocksPerStep blocks of 512 samples per
// LO step. A reader thread writes the stream into one of two rings, each one full pass; a getter
// asks for a sweep, the reader hands over the ring once it holds one complete pass recorded after
// the request, and a processing thread turns every step into a spectrum, lays the centre B bins
// of the steps side by side, adds the corrections and publishes. With image reject every
// frequency is measured again from the LO 107 steps lower (spectrum conjugated, +2 dB) and the
// smaller level wins.
//
// The reader checks every segment it reads: a segment number other than the one due, a segment
// of the wrong length or one whose blocks did not all arrive is a failed read (the pass would
// hold data at the wrong place). It sets the sticky USB error, wakes a waiting getter and stops
// reading; every getter then returns -11.
//
// A segment can last seconds (up to 129 blocks per step): a stop ends the read before the
// segment's next block, and the reader then stops the segment sweep and drains what came.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <mutex>
#include <vector>

#include "dsp/aligned_array.h"
#include "engines/auto_reset_event.h"
#include "engines/sweep_engine.h"

// Geometry of a midrange sweep. Frequencies in Hz; steps are LO steps of 200 kHz.
struct MidrangeSweepPlan {
    static constexpr int kLoStepHz = 200000;
    static constexpr int kImageSteps = 107;
    static constexpr int kLowestProgrammedStep = 27;
    static constexpr int kMaxSegments = 16;
    static constexpr int kMaxSegmentSteps = 250;

    int fftSize = 1;          // N
    int binsPerStep = 1;      // B
    double rawBinSize = 0;    // 200000 / B
    double binSize = 0;       // rawBinSize x timebase factor
    int sweepLength = 2;      // span / bin + 2
    int firstStep = 0;        // first high-side step
    int startBin = 0;         // kept bin of the first step at which the trace begins (may be -1)
    double startFreq = 0;     // frequency of point 0
    int measuredSteps = 0;    // high-side steps of the span
    int stepCount = 0;        // steps per pass, as programmed
    bool imageReject = false;
    bool pairMode = false;    // image reject as two runs: low side, then high side
    // Image reject: ring step of high-side step 0, and low-side steps not measured because they
    // would lie below the lowest programmable step (those steps keep the high side alone).
    int highOffset = 0;
    int lowSkipped = 0;
    std::vector<int> segmentSteps;
    std::vector<int> segmentFirstStep;
};

// Plans the sweep from start to stop (span = stop - start, unscaled) with the timebase factor tb
// and the window's FFT size. Throws std::invalid_argument for plans the instrument cannot run
// (more than 16 segments, steps beyond 16 bits).
MidrangeSweepPlan PlanMidrangeSweep(double startFreq, double stopFreq, double span, double timebaseFactor,
                                    int fftSize, bool imageReject);

// The processing of one recorded pass into stage spectra (before corrections), apart from the
// instrument and threads: mixing, FFTs and placement of each step's centre bins.
class MidrangePassProcessor {
public:
    MidrangePassProcessor(const MidrangeSweepPlan& plan, FftProcessor& processor, int blocksPerStep);

    // Turns the pass in `ring` (stepCount x L samples) into the stage arrays; the ring is only read.
    void Process(const std::complex<double>* ring) noexcept;
    // Adds the corrections and combines the stages into the traces (sweepLength values each).
    void Combine(const double* correctionHigh, const double* correctionLow, double* minTrace,
                 double* maxTrace) const noexcept;

private:
    void Place(int step, bool withLow) noexcept;
    const std::complex<double>* StepBlock(const std::complex<double>* ring, int step) const noexcept;

    const MidrangeSweepPlan& m_plan;
    FftProcessor& m_processor;
    int m_stepSamples;
    AlignedArray<double> m_highMin, m_highMax, m_lowMin, m_lowMax;
    AlignedArray<double> m_stageHighMin, m_stageHighMax, m_stageLowMin, m_stageLowMax;
    // Per trace bin: a low-side spectrum exists (image reject, step measured on both sides).
    std::vector<uint8_t> m_hasLow;
};

class MidrangeSweepEngine final : public SweepEngine {
public:
    // Plans, programs the segment table, computes the corrections, parks the LO, sets up the
    // instrument, then starts the reader and the processing thread.
    MidrangeSweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                        std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor, SweepInfo* sweepInfo);
    // Stops both threads (the reader ends the stream), parks the LO again, forgets the front-end
    // mode; device type 4 gets 'Z' '3' 00.
    ~MidrangeSweepEngine() override;

    // One new sweep per call: waits for one complete pass recorded after the call, processed.
    // -11 at once when a read has failed, and after the wait when one failed meanwhile;
    // vzStatusNotConfigured when the engine is stopping (nothing copied).
    int GetSweep64f(double* min, double* max) override;
    int GetSweep32f(float* min, float* max) override;
    // Start 0, stop the sweep length, then the full getter.
    int GetPartialSweep64f(double* min, double* max, int* start, int* stop) override;
    int GetPartialSweep32f(float* min, float* max, int* start, int* stop) override;

protected:
    void WakeWaiters() override;

private:
    // False when a segment's frame was not written.
    [[nodiscard]] bool ProgramSegments();
    void BuildCorrections();
    // False when a command was not written.
    [[nodiscard]] bool ParkLo();
    void ReaderThread();
    void ProcessThread();
    // Waits for a sweep; false when the caller must return *status at once.
    [[nodiscard]] bool AwaitSweep(int* status);

    MidrangeSweepPlan m_plan;
    int m_blocksPerStep;
    int64_t m_ringLength;  // complex samples per ring
    AutoResetEvent m_sweepReadyEvent;
    AutoResetEvent m_bufferReadyEvent;
    std::atomic<int32_t> m_swapRequest{0};
    std::atomic<bool> m_handedOverB{false};  // the ring last handed over is m_ringB
    std::mutex m_mutex;
    AlignedArray<std::complex<double>> m_ringA, m_ringB;
    AlignedArray<double> m_minTrace, m_maxTrace;
    AlignedArray<double> m_correctionHigh, m_correctionLow;
    MidrangePassProcessor m_pass;
    std::thread m_processThread;
};
