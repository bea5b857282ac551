// Broadband sweep engine: RBW above 300 kHz with start and span of 200 MHz or more. The instrument
// scans its LO in MHz codes and answers one big-endian 16-bit detector reading per 3 codes ('B').
// The engine turns the readings into levels on a 3 MHz grid and publishes a trace of 1 MHz bins;
// min and max traces are the same. No timebase scaling.
//
// - Device types 3 and 4: segments of at most about 250 readings, two passes with different
//   detector gains; point d is the smaller of the readings d and d + 2K (they meet at the code of
//   reading d plus 3K MHz, K = 12, or 21 on type 4), converted by the correction model's detector
//   power at that frequency and blended by the first pass's code; the grid is interpolated onto
//   the 1 MHz bins.
// - Device types 1 and 2: two scans one code apart, converted linearly with the model's
//   correction, combined with their neighbours 9 to 12 MHz away and smoothed by 9 taps.
//
// A sweep runs on request of a getter, which waits for it. Every scan reply is checked: a short
// reply is a failed read, the sticky -11, and never old bytes taken for levels.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "dsp/aligned_array.h"
#include "engines/auto_reset_event.h"
#include "engines/sweep_engine.h"

// The scan plan of types 3 and 4, from the settings' start and stop in MHz.
struct BroadbandSweepPlan {
    static constexpr int kMaxReadings = 5000;
    static constexpr int kMaxSegments = 100;

    int startMHz = 0;
    int stopMHz = 0;
    int sweepLength = 1;   // 1 MHz bins, stop - start + 1
    int pairDistance = 0;  // K: readings d and d + 2K are combined
    int readings = 0;      // per sweep
    int firstCode = 0;
    std::vector<int> segmentPoints;
    std::vector<int> segmentFirstCode;
};

// Throws std::invalid_argument when the readings do not fit the engine's buffers.
BroadbandSweepPlan PlanBroadbandSweep(double startFreq, double stopFreq, int deviceType);

// Types 1 and 2: the trace of `length` 1 MHz bins from startMHz, from the levels (dBm) of the
// two scans (reading k at firstCode + 3k MHz, and one code higher): each bin takes the larger of
// the two scans' neighbour combinations, then the 9-tap smoothing away from the ends.
void CombineSmallModelScans(const std::vector<double>& levelA, const std::vector<double>& levelB, int firstCode,
                            double startMHz, double* trace, int length);

class BroadbandSweepEngine final : public SweepEngine {
public:
    // Plans and starts the thread; sends nothing. The window and processor positions are ignored.
    BroadbandSweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                         std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor, SweepInfo* sweepInfo);
    ~BroadbandSweepEngine() override;

    // Each call requests one sweep (unless one was requested and not yet reported) and waits for
    // it; start 0, stop the sweep length; min and max receive the same trace. -11 at once after a
    // failed scan and when one fails meanwhile; vzStatusNotConfigured when the engine is stopping.
    int GetPartialSweep64f(double* min, double* max, int* start, int* stop) override;
    int GetPartialSweep32f(float* min, float* max, int* start, int* stop) override;
    // The same sweep as the partial getters (they never wait for a sweep nobody asked for).
    int GetSweep64f(double* min, double* max) override;
    int GetSweep32f(float* min, float* max) override;

protected:
    void WakeWaiters() override;

private:
    void SweepThread();
    // Each returns false when a frame was not written (every frame is sent all the same).
    [[nodiscard]] bool SetUpFrontEnd();
    [[nodiscard]] bool AutoGainAtten();
    [[nodiscard]] bool EnterBroadbandMode();
    [[nodiscard]] bool SweepTypes34();
    [[nodiscard]] bool SweepTypes12();
    [[nodiscard]] bool Scan(int first, int last, uint8_t* out);
    void InterpolateGrid();
    [[nodiscard]] bool AwaitSweep(int* status);

    BroadbandSweepPlan m_plan;
    bool m_largeModel;
    AutoResetEvent m_requestEvent;
    AutoResetEvent m_doneEvent;
    std::atomic<int32_t> m_sweepDone{1};
    std::mutex m_mutex;
    std::vector<uint8_t> m_scanFirstPass, m_scanSecondPass;
    std::vector<uint16_t> m_codesFirstPass, m_codesSecondPass;
    AlignedArray<double> m_gridLevels;
    AlignedArray<double> m_trace;
};
