/*
 * Measures broadband sweeps by having the instrument scan its LO in MHz codes and turning the
 * two-byte detector readings into a trace of 1 MHz bins. PlanBroadbandSweep fixes the readings and
 * segments once, in the constructor. The constructor also sizes the buffers, fills the grid and
 * trace with -200 dBm and publishes the sweep information before it starts the thread. The thread
 * programs the front end once, then waits for each getter request, runs SweepTypes34 or
 * SweepTypes12 by model, and signals completion. The trace is written and copied under m_mutex,
 * and m_sweepDone with the two events pairs each request with one finished sweep.
 */
#include "engines/engine_broadband_sweep.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "calibration/device_corr.h"
#include "engines/engine_front_end.h"
#include "link/usb_link.h"
#include "settings/settings.h"
#include "settings/sweep_info.h"
#include "vz_api.h"

namespace {

constexpr double kHzPerMHz = 1e6;
// Each reading spans three 1 MHz codes, and a scan reply holds two bytes per reading.
constexpr int kCodesPerReading = 3;
// K, in readings: reading d pairs with d + 2K; 21 on K9Ocxo, 12 on other types.
constexpr int kPairDistanceType4 = 21;
constexpr int kPairDistance = 12;
// The plan takes ceil(readings / 250) segments, and never fewer than kMinSegments.
constexpr int kReadingsPerSegment = 250;
constexpr int kMinSegments = 2;
// Detector gains of the two passes as the correction model knows them.
constexpr int kFirstPassGain = 41;
constexpr int kSecondPassGain = 11;
// The blend of the passes by the first pass's code.
constexpr int kBlendFromCode = 600;
constexpr int kBlendToCode = 700;
// Weight of one 1 MHz bin between neighbouring 3 MHz grid points in InterpolateGrid.
constexpr double kInterpolationThird = 0.333333333;
// Types 1 and 2: linear codes, the scan range around the span, the lowest code.
constexpr double kCodeStepDb = 0.13427734375;
constexpr double kCodeOffsetDb = 77.0;
constexpr int kScanBelowMHz = 12;
constexpr int kScanAboveMHz = 15;
constexpr int kLowestScanCode = 150;
constexpr int kSmoothingTaps = 9;
// The weights sum to 1.0, so a flat trace keeps its level through the smoothing.
constexpr double kSmoothing[kSmoothingTaps] = {0.04, 0.08, 0.12, 0.16, 0.2, 0.16, 0.12, 0.08, 0.04};
constexpr int kFirstIfPath = 1;
constexpr int kCorrectionGainIndex = 1;
constexpr int kCorrectionBand = 1;
constexpr int kBroadbandFrontEndMode = 3;
constexpr uint8_t kBroadbandDetectorPath = 0x41;
// In automatic mode the small models turn the preamplifier on at or below this reference level.
constexpr double kAutoPreampUpToDbm = -19.9;
constexpr double kEmptyTraceDbm = -200.0;
// Floor of the linear powers before the logarithm (-300 dBm).
constexpr double kPowerFloorMw = 1e-30;

}  // namespace

// Example with start 200 MHz, stop 1200 MHz and K 12: sweepLength is 1001 and readings is 1002 / 3
// + 25 = 359. That gives max(2, 2) = 2 segments of 179 points, the last taking the remaining 180,
// with firstCode 3 * (66 - 12) + 2 = 164 and segment codes 164 and 701.
BroadbandSweepPlan PlanBroadbandSweep(double startFreq, double stopFreq, int deviceType)
{
    if (!std::isfinite(startFreq) || !std::isfinite(stopFreq) || startFreq < 0.0 || stopFreq < startFreq) {
        throw std::invalid_argument("broadband plan");
    }
    BroadbandSweepPlan plan;
    plan.startMHz = static_cast<int>(std::floor(startFreq / kHzPerMHz + 0.5));
    plan.stopMHz = static_cast<int>(std::floor(stopFreq / kHzPerMHz + 0.5));
    plan.sweepLength = plan.stopMHz - plan.startMHz + 1;
    plan.pairDistance = deviceType == vzDeviceTypeK9Ocxo ? kPairDistanceType4 : kPairDistance;
    const int k = plan.pairDistance;
    // The extra 2K + 1 readings supply the partners d + 2K of the last points in the span.
    plan.readings = (plan.stopMHz - plan.startMHz + 2) / kCodesPerReading + 2 * k + 1;
    if (plan.readings > BroadbandSweepPlan::kMaxReadings) throw std::invalid_argument("broadband span");
    const int segments = std::max(kMinSegments, (plan.readings + kReadingsPerSegment - 1) / kReadingsPerSegment);
    const int points = plan.readings / segments;
    // Grid point 0 lies 3K codes above firstCode; in the example, 164 + 36 gives 200 MHz.
    plan.firstCode = kCodesPerReading * (plan.startMHz / kCodesPerReading - k) + 2;
    for (int i = 0; i < segments; ++i) {
        plan.segmentFirstCode.push_back(plan.firstCode + kCodesPerReading * points * i);
        // Integer division leaves the remainder to the last segment, so the segment points always
        // add up to readings.
        plan.segmentPoints.push_back(i + 1 < segments ? points : plan.readings - points * (segments - 1));
    }
    return plan;
}

BroadbandSweepEngine::BroadbandSweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                                           std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor,
                                           SweepInfo* sweepInfo)
    : SweepEngine(settings, rbwWindow, usbLink, corrections, fftProcessor, sweepInfo),
      m_plan(PlanBroadbandSweep(settings->m_startFreq, settings->m_stopFreq, usbLink->LinkDeviceType())),
      m_largeModel(usbLink->LinkDeviceType() == vzDeviceTypeK9Basic ||
                   usbLink->LinkDeviceType() == vzDeviceTypeK9Ocxo),
      m_gridLevels(BroadbandSweepPlan::kMaxReadings),
      m_trace(m_plan.sweepLength)
{
    // Types 1 and 2 scan the span from 12 MHz below to 15 MHz above in one reply per pass.
    const int scanBytes = 2 * std::max(m_plan.readings, (m_plan.sweepLength + kScanBelowMHz + kScanAboveMHz) /
                                                            kCodesPerReading + 1);
    // Two bytes per reading, sized for the larger of the plan's readings and the type 1/2
    // whole-span scan; the 200 to 1200 MHz example takes max(359, 343), which is 718 bytes.
    m_scanFirstPass.assign(static_cast<size_t>(scanBytes), 0);
    m_scanSecondPass.assign(static_cast<size_t>(scanBytes), 0);
    // The code arrays hold a whole sweep's readings, so a pair that straddles two segments is
    // still found.
    m_codesFirstPass.assign(BroadbandSweepPlan::kMaxReadings, 0);
    m_codesSecondPass.assign(BroadbandSweepPlan::kMaxReadings, 0);
    std::fill(m_gridLevels.begin(), m_gridLevels.end(), kEmptyTraceDbm);
    std::fill(m_trace.begin(), m_trace.end(), kEmptyTraceDbm);
    // Bins are 1 MHz wide from the rounded start, not from the exact start in the settings.
    m_sweepInfo->m_binSize = kHzPerMHz;
    m_sweepInfo->m_startFreq = m_plan.startMHz * kHzPerMHz;
    m_sweepInfo->m_sweepLength = m_plan.sweepLength;
    m_sweepInfo->m_blocksPerStep = 1;
    StartThread(m_thread, "vz broadband", [this] { SweepThread(); });
}

BroadbandSweepEngine::~BroadbandSweepEngine() { StopThreads(); }

void BroadbandSweepEngine::WakeWaiters()
{
    // Both events are set, so the thread waiting for a request and a getter waiting for a sweep
    // return and recheck whether the engine still runs.
    m_requestEvent.Set();
    m_doneEvent.Set();
}

void BroadbandSweepEngine::SweepThread()
{
    // A set-up frame that did not go out leaves the detector measuring something else: as after a
    // failed scan, the engine ends and the getters report the USB error.
    bool written = m_usbLink->LoadSynthModulus();
    // The call stands before && written, so every frame is sent even after an earlier one failed.
    written = SetUpFrontEnd() && written;
    written = EnterBroadbandMode() && written;
    // Only the small models reset the divider, select path (0, 1) and send the attenuation again.
    if (!m_largeModel) {
        written = m_usbLink->ResetDivider() && written;
        written = m_usbLink->SelectPath(0, 1) && written;
        written = m_usbLink->SetAttenuation(m_settings->m_attenIndex * m_usbLink->AttenStep()) && written;
    }
    if (!written) {
        EndOnUsbError();
        return;
    }
    while (IsRunning()) {
        // Wakes on a request from AwaitSweep or on the stop's WakeWaiters, hence the check that
        // follows.
        m_requestEvent.Wait();
        if (!IsRunning()) break;
        const bool scanned = m_largeModel ? SweepTypes34() : SweepTypes12();
        // A scan that failed because the engine stopped is not reported as a USB error.
        if (!scanned && IsRunning()) {
            m_sweepDone.store(1);
            EndOnUsbError();
            return;
        }
        // Set before the event, so the next getter requests a new sweep rather than joining this
        // one.
        m_sweepDone.store(1);
        m_doneEvent.Set();
    }
}

bool BroadbandSweepEngine::SetUpFrontEnd()
{
    DeviceSettings& settings = *m_settings;
    // Both non-negative means manual values, which become the indices as they stand; a negative
    // one selects the automatic choice.
    if (settings.m_attenuation >= 0 && settings.m_gain >= 0) {
        settings.m_attenIndex = settings.m_attenuation;
        settings.m_gainIndex = settings.m_gain;
        // The model's temperature and preamplifier state are defined before its first query.
        const bool written = m_largeModel || m_usbLink->SetPreamp(settings.m_preamp);
        (void)PrepareCorrectionModel(*m_usbLink, m_corrections->get(), !m_largeModel && settings.m_preamp);
        return written;
    }
    return AutoGainAtten();
}

bool BroadbandSweepEngine::AutoGainAtten()
{
    DeviceSettings& settings = *m_settings;
    // First estimate is ceil(ref / 10 + 1.9) clamped to 0..3. A ref of 0 dBm gives 2, 10 dBm gives
    // 3 and -20 dBm gives 0. The large model keeps this value, and the small model replaces it
    // below.
    settings.m_attenIndex = static_cast<int>(std::clamp(std::ceil(settings.m_refLevel * 0.1 + 1.9), 0.0, 3.0));
    if (m_largeModel) {
        (void)PrepareCorrectionModel(*m_usbLink, m_corrections->get(), false);
        return true;
    }
    // The temperature is read before the preamplifier changes, and it is stored in the model
    // together with the new preamplifier state.
    const float temperature = m_usbLink->ReadTemperature();
    settings.m_preamp = settings.m_refLevel <= kAutoPreampUpToDbm;
    const bool written = m_usbLink->SetPreamp(settings.m_preamp);
    if (DeviceCorr* model = m_corrections->get(); model != nullptr) {
        model->m_temperature = temperature;
        model->m_preamp = settings.m_preamp;
    }
    // Small-model ladder: a ref of 0 dBm gets index 0 here, where the estimate gave 2.
    if (settings.m_refLevel > 10.0) {
        settings.m_attenIndex = 3;
    } else if (settings.m_refLevel > 5.0) {
        settings.m_attenIndex = 2;
    } else {
        settings.m_attenIndex = settings.m_refLevel > 0.0 ? 1 : 0;
    }
    return written;
}

bool BroadbandSweepEngine::EnterBroadbandMode()
{
    // Mode 3, then the 'F' detector-path frame, then the attenuation in the link's steps; each
    // frame is sent whatever the previous result.
    bool written = m_usbLink->SetFrontEndMode(kBroadbandFrontEndMode);
    written = m_usbLink->SendChecked({'F', kBroadbandDetectorPath}) && written;
    return m_usbLink->SetAttenuation(m_settings->m_attenIndex * m_usbLink->AttenStep()) && written;
}

bool BroadbandSweepEngine::Scan(int first, int last, uint8_t* out)
{
    // Codes 164 to 701 expect 179 readings, which is 358 bytes. Any other count fails the scan, so
    // stale buffer bytes are never read as levels.
    const uint32_t expected = static_cast<uint32_t>((last - first) / kCodesPerReading) * 2;
    return m_usbLink->ReadBroadbandScan(first, last, out) == expected;
}

bool BroadbandSweepEngine::SweepTypes34()
{
    const DeviceCorr* model = m_corrections->get();
    const int k = m_plan.pairDistance;
    const int atten = m_settings->m_attenIndex;
    int consumed = 0;  // readings whose point is done
    int stored = 0;    // readings received
    // Grid index; it rises once per paired reading, so it follows r.
    int point = 0;
    for (size_t s = 0; s < m_plan.segmentPoints.size() && IsRunning(); ++s) {
        const int n = m_plan.segmentPoints[s];
        const int first = m_plan.segmentFirstCode[s];
        // A detector gain not taken fails the sweep as a failed scan does.
        if (!m_usbLink->SetBroadbandFirstPass()) return false;
        if (!Scan(first, first + kCodesPerReading * n, m_scanFirstPass.data())) return false;
        if (!m_usbLink->SetBroadbandSecondPass()) return false;
        if (!Scan(first, first + kCodesPerReading * n, m_scanSecondPass.data())) return false;
        for (int i = 0; i < n; ++i) {
            // Big-endian 16-bit words: the bytes 0x02 and 0x58 give code 600.
            const size_t at = static_cast<size_t>(2 * i);
            m_codesFirstPass[static_cast<size_t>(stored + i)] =
                static_cast<uint16_t>(m_scanFirstPass[at] << 8 | m_scanFirstPass[at + 1]);
            m_codesSecondPass[static_cast<size_t>(stored + i)] =
                static_cast<uint16_t>(m_scanSecondPass[at] << 8 | m_scanSecondPass[at + 1]);
        }
        stored += n;
        // Readings below stored - 2K now have their partner; the last 2K of a segment wait for the
        // next segment.
        const int complete = stored - 2 * k;
        for (int r = consumed; r < complete; ++r) {
            const size_t j = static_cast<size_t>(r);
            // For each pass the smaller code of the pair is kept before conversion.
            const int a = std::min(m_codesFirstPass[j], m_codesFirstPass[j + 2 * static_cast<size_t>(k)]);
            const int b = std::min(m_codesSecondPass[j], m_codesSecondPass[j + 2 * static_cast<size_t>(k)]);
            // Readings r and r + 2K meet 3K MHz above the code of reading r.
            const double f = (m_plan.firstCode + kCodesPerReading * (r + k)) * kHzPerMHz;
            // Without a correction model the power stays 0, and the point reads -300 dBm from the
            // floor.
            double power = 0.0;
            if (model != nullptr) {
                const double p1 = model->DetectorPower(f, atten, kFirstPassGain, a);
                const double p2 = model->DetectorPower(f, atten, kSecondPassGain, b);
                // Codes below 600 use the first pass only, and codes of 700 and above the second
                // pass only. A code of 650 gives w 0.5, half of each.
                double w = 1.0;
                if (a < kBlendFromCode) {
                    w = 0.0;
                } else if (a < kBlendToCode) {
                    w = (a - kBlendFromCode) * 0.01;
                }
                power = (1.0 - w) * p1 + w * p2;
            }
            m_gridLevels[static_cast<size_t>(point++)] = 10.0 * std::log10(std::max(power, kPowerFloorMw));
        }
        consumed = std::max(consumed, complete);
        // Rebuilt after each segment; points this sweep has not reached still hold the previous
        // sweep's levels or -200 dBm.
        InterpolateGrid();
    }
    return true;
}

void BroadbandSweepEngine::InterpolateGrid()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The grid has kMaxReadings entries, so q is capped at 4998 to keep q + 1 inside it.
    const size_t lastPoint = m_gridLevels.size() - 1;
    for (int j = 0; j < m_plan.sweepLength; ++j) {
        const size_t q = std::min(static_cast<size_t>(j / kCodesPerReading), lastPoint - 1);
        // Bin 4 takes q 1 and t 0.333, which is two thirds of point 1 plus one third of point 2;
        // bins 0, 3, 6 land exactly on grid points.
        const double t = (j % kCodesPerReading) * kInterpolationThird;
        m_trace[static_cast<size_t>(j)] = (1.0 - t) * m_gridLevels[q] + t * m_gridLevels[q + 1];
    }
}

bool BroadbandSweepEngine::SweepTypes12()
{
    const DeviceSettings& settings = *m_settings;
    // With start 200 MHz and stop 1200 MHz, first is 188 and last is 1215. Last is trimmed to 1214
    // so that last - first is a multiple of 3, which gives 342 readings.
    const int first = std::max(static_cast<int>(settings.m_startFreq / kHzPerMHz - kScanBelowMHz), kLowestScanCode);
    int last = static_cast<int>(settings.m_stopFreq / kHzPerMHz + kScanAboveMHz);
    last -= (last - first) % kCodesPerReading;
    const int readings = (last - first) / kCodesPerReading;
    // Refuses a scan that would not fit the buffers sized in the constructor.
    if (readings < 1 || static_cast<size_t>(2 * readings) > m_scanFirstPass.size()) return false;
    // The second scan is offset by one code, so its readings fall between those of the first scan.
    if (!Scan(first, last, m_scanFirstPass.data()) || !Scan(first + 1, last + 1, m_scanSecondPass.data())) {
        return false;
    }
    DeviceCorr* model = m_corrections->get();
    std::vector<double> levelA(static_cast<size_t>(readings));
    std::vector<double> levelB(static_cast<size_t>(readings));
    for (int k = 0; k < readings; ++k) {
        const size_t at = static_cast<size_t>(2 * k);
        // The correction is taken at the settings' start plus 3 MHz per reading, the same for both
        // scans.
        const double corr = model != nullptr
                                ? model->AmplitudeCorrection(settings.m_startFreq + 3e6 * k, settings.m_attenIndex,
                                                             kCorrectionGainIndex, kFirstIfPath, 0.0, kCorrectionBand)
                                : 0.0;
        // Code 1000 gives 134.28 - 77 = 57.28 dB before the correction is added.
        levelA[static_cast<size_t>(k)] = (m_scanFirstPass[at] << 8 | m_scanFirstPass[at + 1]) * kCodeStepDb + corr -
                                         kCodeOffsetDb;
        levelB[static_cast<size_t>(k)] = (m_scanSecondPass[at] << 8 | m_scanSecondPass[at + 1]) * kCodeStepDb +
                                         corr - kCodeOffsetDb;
    }
    // The lock covers only the combination, so getters are not held up during the scans.
    const std::lock_guard<std::mutex> lock(m_mutex);
    CombineSmallModelScans(levelA, levelB, first, settings.m_startFreq / kHzPerMHz, m_trace.data(),
                           m_plan.sweepLength);
    return true;
}

void CombineSmallModelScans(const std::vector<double>& levelA, const std::vector<double>& levelB, int firstCode,
                            double startMHz, double* trace, int length)
{
    // Only readings that both scans have are used, and nothing is written when there are none.
    const int readings = static_cast<int>(std::min(levelA.size(), levelB.size()));
    if (readings < 1 || length < 1) return;
    // Neighbours past the last reading take the last one.
    const auto at = [readings](const std::vector<double>& levels, int n) {
        // Indices below 0 take reading 0.
        return levels[static_cast<size_t>(std::clamp(n, 0, readings - 1))];
    };
    const auto neighbours = [&](const std::vector<double>& levels, int n) {
        // For reading n, this takes the smaller of the larger pair below (n-4, n-3) and the larger
        // pair above (n+3, n+4), which lie 9 to 12 MHz away.
        return std::min(std::max(at(levels, n - 4), at(levels, n - 3)), std::max(at(levels, n + 3), at(levels, n + 4)));
    };
    std::vector<double> combined(static_cast<size_t>(length));
    for (int j = 0; j < length; ++j) {
        const double f = j + startMHz + 1.0;
        // With startMHz 200 and firstCode 188, bin 0 has f 201, n round(13 / 3) = 4 and nB
        // round(12 / 3) = 4.
        const int n = static_cast<int>(std::floor((f - firstCode) / kCodesPerReading + 0.5));
        const int nB = std::max(0, static_cast<int>(std::floor((f - 1.0 - firstCode) / kCodesPerReading + 0.5)));
        combined[static_cast<size_t>(j)] = std::max(neighbours(levelA, n), neighbours(levelB, nB));
    }
    const int half = kSmoothingTaps / 2;
    for (int j = 0; j < length; ++j) {
        // The 9 bins at each end stay unsmoothed, so the taps never read outside combined; a trace
        // of 18 bins or fewer is copied unsmoothed.
        if (j < kSmoothingTaps || j > length - 1 - kSmoothingTaps) {
            trace[j] = combined[static_cast<size_t>(j)];
            continue;
        }
        double sum = 0.0;
        for (int t = 0; t < kSmoothingTaps; ++t) sum += kSmoothing[t] * combined[static_cast<size_t>(j - half + t)];
        trace[j] = sum;
    }
}

bool BroadbandSweepEngine::AwaitSweep(int* status)
{
    // A stop or an earlier USB failure returns at once, without requesting a sweep.
    if (!MayWaitForMeasurement(status)) return false;
    // Cleared before the request, so that a sweep finishing in between cannot leave it cleared.
    if (m_sweepDone.exchange(0) == 1) m_requestEvent.Set();
    // When m_sweepDone was 0, a requested sweep is still running, and this call waits for it
    // instead of queuing another.
    m_doneEvent.Wait();
    // Checked again because WakeWaiters also sets m_doneEvent when the engine stops.
    return MayWaitForMeasurement(status);
}

int BroadbandSweepEngine::GetPartialSweep64f(double* min, double* max, int* start, int* stop)
{
    int status = vzStatusNoError;
    if (!AwaitSweep(&status)) return status;
    // Held across the copy, so SweepTypes12 and InterpolateGrid cannot rewrite the trace midway.
    const std::lock_guard<std::mutex> lock(m_mutex);
    *start = 0;
    *stop = m_plan.sweepLength;
    std::copy(m_trace.begin(), m_trace.end(), min);
    std::copy(m_trace.begin(), m_trace.end(), max);
    return vzStatusNoError;
}

int BroadbandSweepEngine::GetPartialSweep32f(float* min, float* max, int* start, int* stop)
{
    int status = vzStatusNoError;
    if (!AwaitSweep(&status)) return status;
    const std::lock_guard<std::mutex> lock(m_mutex);
    *start = 0;
    *stop = m_plan.sweepLength;
    ConvertTraceToFloat(m_trace.data(), min, m_plan.sweepLength);
    ConvertTraceToFloat(m_trace.data(), max, m_plan.sweepLength);
    return vzStatusNoError;
}

int BroadbandSweepEngine::GetSweep64f(double* min, double* max)
{
    int start = 0;
    int stop = 0;
    // start and stop are discarded here; the partial getter always copies the whole trace.
    return GetPartialSweep64f(min, max, &start, &stop);
}

int BroadbandSweepEngine::GetSweep32f(float* min, float* max)
{
    int start = 0;
    int stop = 0;
    return GetPartialSweep32f(min, max, &start, &stop);
}
