/*
 * Measures a device's transmission through the tracking generator in one of two modes, fixed by
 * span at construction. In wide mode a worker answers each request by uploading a generator list,
 * syncing it to the analyzer's LO steps by the PlanTgList plan, reading one block per point and
 * peak-searching its spectrum. In narrow mode the worker tunes the analyzer once, then sets the
 * generator point by point and publishes each level. Getters hand requests to the worker through
 * m_requestEvent, wait on m_doneEvent and copy m_trace under m_mutex. Each level is the measured
 * dB plus a per-point correction minus a per-point thru, and AutoGainAtten must run before any
 * pass because it fills those corrections.
 */
#include "engines/engine_tg_sweep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/clock.h"
#include "calibration/device_corr.h"
#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "dsp/tone_buffer.h"
#include "dsp/vector_ops.h"
#include "engines/engine_front_end.h"
#include "link/usb_link.h"
#include "settings/settings.h"
#include "settings/sweep_info.h"
#include "vz_api.h"

namespace {

// Must stay ascending: ChooseTgStepSize seeds with the first entry and replaces it only on a
// strictly smaller error, which is what makes ties keep the smaller step.
constexpr std::array<double, 20> kStepTable = {10,     20,     50,     100,     200,     500,     1000,
                                               2000,   5000,   10000,  20000,   50000,   100000,  200000,
                                               500000, 1e6,    2e6,    5e6,     1e7,     2e7};
// LO step of the analyzer in PlanTgList: g / 200 kHz gives LO step numbers, and 200 kHz / step
// gives points per LO step (e.g. a 10 kHz step gives 20).
constexpr double kLoStepHz = 200000.0;
// Half an LO step; k = floor(g / 100 kHz) is the cell index whose parity picks how the LO step
// range is formed.
constexpr double kHalfCellHz = 100000.0;
// Steps above this move the generator start to the middle of its 100 kHz cell (e.g. 1.23 MHz
// becomes 1.25 MHz) instead of scaling it by the generator factor.
constexpr double kCentredStartAboveStepHz = 800000.0;
// Sync points per step passed when the step exceeds 200 kHz, so that 200 kHz / step truncates to
// 0.
constexpr int kWideSyncPointsPerStep = 217;
// Starts below this force high sensitivity off in the constructor.
constexpr double kHighSensitivityFromHz = 250000.0;
constexpr double kMainListDbm = -30.0;
constexpr double kSecondListDbm = -10.0;
// Provisional second thru after a store: the main thru plus the 20 dB between the two list levels;
// outside high sensitivity it is then replaced by a measured value.
constexpr double kSecondThruOffsetDb = 20.0;
constexpr uint32_t kListSettleMs = 25;
// Lowest bin the peak search covers and the first remembered bin of every point.
constexpr int kFirstPeakBin = 14;
// Fixed bin of the 20 kHz window for generator frequencies in the lowest cell: fs / 128 per bin,
// frequency 0 at bin 36.
constexpr double kWideBinHz = 3797.743046875;
// E.g. a generator frequency of 37977.43 Hz maps to bin 10 + 36 = 46.
constexpr double kWideFixedBinOrigin = 36.0;
// Narrow mode.
constexpr uint32_t kCaptureTimeoutMs = 350;
constexpr double kNarrowIfHz = 10694444.4;
// Centres below this are mixed down in software: the offset becomes 0 and the tone also carries
// the centre.
constexpr double kNarrowOwnMixBelowHz = 60000.0;
constexpr double kNarrowDcBelowHz = 201.0;
// Points below this are multiplied by the tone; those from kNarrowDcBelowHz up to here are read at
// a computed bin instead of a peak search.
constexpr double kNarrowFixedBinBelowHz = 1e6;
constexpr double kNarrowBinHz = 29.669866943359374;
constexpr double kNarrowCentreBin = 8192.5;
constexpr double kDcPeriodHz = 29.9;
// Below this the DC estimate is m1 + m3 - m2; from here up to kDcPeriodHz it is the mean of the
// three windows.
constexpr double kDcThreeWindowSplitHz = 15.0;
constexpr int kDcWindow = 256;
// Starts of three 256-sample windows; the last ends at sample 16716.
constexpr int kDcWindowStarts[3] = {256, 8358, 16460};
// Blend of the second pass: below lo dB the second pass alone, above lo + 10 the main one.
constexpr double kBlendFloorDb = -60.0;
// BlendLevels multiplies by 0.1, the reciprocal of this width, so the two must change together.
constexpr double kBlendWidthDb = 10.0;
constexpr double kHighSensitivityShiftDb = 20.0;

// Integer part of a finite or non-finite value, saturated to the int range (NaN gives 0).
int SaturatedInt(double value)
{
    // NaN is the only value unequal to itself; clamp would pass it through and the cast would be
    // undefined.
    if (!(value == value)) return 0;
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

// Example: span 1 MHz with 100 points gives 10 kHz, whose 100 points match exactly.
double ChooseTgStepSize(double span, int points)
{
    // The 10 Hz entry is a candidate even when twice it exceeds the span, so a tiny span still
    // gets a step.
    double best = kStepTable[0];
    double bestError = std::fabs(span / best - points);
    for (std::size_t i = 1; i < kStepTable.size(); ++i) {
        const double s = kStepTable[i];
        if (2.0 * s > span) continue;
        const double error = std::fabs(span / s - points);
        if (error < bestError) {
            bestError = error;
            best = s;
        }
    }
    return best;
}

// Linear scan; spectrum must hold at least hi + 1 values.
int TgPeakBin(const double* spectrum, int lo, int hi) noexcept
{
    int best = lo;
    for (int bin = lo + 1; bin <= hi; ++bin) {
        if (spectrum[bin] >= spectrum[best]) best = bin;
    }
    return best;
}

TgPeakRange TgPeakSearchRange(int fftSize, bool thruStored, int rememberedBin) noexcept
{
    const int last = fftSize - 1;
    // Spectra of 14 bins or fewer fall back to the last bin, so lo never exceeds hi.
    const int first = std::min(kFirstPeakBin, last);
    if (!thruStored) return {first, last};
    // E.g. a remembered 14 gives 14..15, and a remembered N - 1 gives N - 2..N - 1.
    const int lo = std::clamp(rememberedBin - 1, first, last);
    return {lo, std::clamp(rememberedBin + 1, lo, last)};
}

// Example: start 1.25 MHz, stop 2.25 MHz, step 10 kHz, 101 points, factor 1: k = 12 (even),
// loLastStep = 6, loFirstStep = ceil(11.25 - 1) = 11, pps = 20, syncOffset = 5, six cells,
// extraBlocks = 120 - 5 - 101 + 1 = 15.
TgListPlan PlanTgList(double start, double stop, double step, int points, double timebaseFactor,
                      double generatorFactor)
{
    TgListPlan plan;
    double g = start;
    double s = stop;
    if (step > kCentredStartAboveStepHz) {
        g = std::floor(start / kHalfCellHz) * kHalfCellHz + kHalfCellHz / 2.0;
    } else if (timebaseFactor != 1.0) {
        g *= generatorFactor;
        s *= generatorFactor;
    }
    plan.generatorStart = g;
    const int k = SaturatedInt(std::floor(g / kHalfCellHz));
    const double r = g / kLoStepHz;
    const bool odd = k % 2 != 0;
    if (odd) {
        plan.loFirstStep = SaturatedInt(std::floor(r + 0.5));
        plan.loLastStep = SaturatedInt(std::ceil(s / kLoStepHz - 0.5));
        // Keeps two LO steps when the rounded range in an odd cell collapses or inverts.
        if (plan.loLastStep < plan.loFirstStep) plan.loLastStep = plan.loFirstStep + 1;
    } else {
        plan.loLastStep = SaturatedInt(std::floor(r));
        plan.loFirstStep = SaturatedInt(std::ceil(s / kLoStepHz - 1.0));
        // In even cells the first step must lie above the last; otherwise it is forced to last +
        // 1.
        if (plan.loLastStep >= plan.loFirstStep) plan.loFirstStep = plan.loLastStep + 1;
    }
    // Truncates; steps above 200 kHz give 0 and take the wide-step branch below.
    const int pps = SaturatedInt(kLoStepHz / step);
    plan.syncPointsPerStep = pps;
    plan.syncOffset = SaturatedInt((g / kHalfCellHz - k) * kHalfCellHz / step);
    // A single LO step: every point syncs alone, and in the lowest cell (k == 0) every point is
    // read at a fixed bin.
    if (plan.loFirstStep == plan.loLastStep) {
        plan.syncPointsPerStep = 1;
        plan.syncOffset = points - 1;
        if (k == 0) plan.fixedBinPoints = points;
    } else if (pps == 0) {
        plan.syncPointsPerStep = kWideSyncPointsPerStep;
        // E.g. a 500 kHz step gives floor(5 + 0.5) = 5.
        plan.syncOffset = SaturatedInt(std::floor(step / kHalfCellHz + 0.5));
        plan.loFirstStep = SaturatedInt(std::floor(r + 0.5));
        plan.loLastStep = SaturatedInt(std::ceil(s / kLoStepHz - 0.5)) + (odd ? 1 : 0);
    } else {
        const int cells = std::abs(plan.loLastStep - plan.loFirstStep) + 1;
        // MeasureList reads and drops this many blocks after the points, and DrainCutPass adds it
        // to the length of a cut pass.
        plan.extraBlocks = cells * pps - plan.syncOffset - points + 1;
        // In the lowest cell, the points before the first LO step boundary are read at a fixed
        // bin.
        if (k == 0) plan.fixedBinPoints = pps - plan.syncOffset;
    }
    return plan;
}

TgSweepEngine::TgSweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                             std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor,
                             SweepInfo* sweepInfo)
    : SweepEngine(settings, rbwWindow, usbLink, corrections, fftProcessor, sweepInfo)
{
    m_step = ChooseTgStepSize(settings->m_span, settings->m_tgSweepPoints);
    m_sweepInfo->m_binSize = m_step;
    // Cleared in the shared settings themselves, so later readers of the settings also see it off.
    if (settings->m_startFreq < kHighSensitivityFromHz) settings->m_tgHighSensitivity = false;
    m_start = settings->m_startFreq;
    // E.g. a 1 MHz span at 10 kHz gives 101 points; the minimum of 1 keeps every per-point array
    // and list non-empty.
    m_points = std::max(1, SaturatedInt(std::floor(settings->m_span / m_step + 1.0)));
    m_sweepInfo->m_sweepLength = m_points;
    m_sweepInfo->m_startFreq = m_start;
    m_fftSize = rbwWindow->FftSize();

    const auto points = static_cast<uint64_t>(m_points);
    // Holds either an FFT input or a whole USB step block, since ReadSegmentBlock fills it.
    const auto buffer = static_cast<uint64_t>(std::max(fftProcessor->BufferLength(), UsbLink::kStepBlockSamples));
    m_blockBuffer = AlignedArray<std::complex<double>>(buffer);
    // At least the FFT size, so the peak bins up to m_fftSize - 1 stay in range.
    m_spectrumMax = AlignedArray<double>(std::max<uint64_t>(buffer, static_cast<uint64_t>(m_fftSize)));
    m_spectrumMin = AlignedArray<double>(std::max<uint64_t>(buffer, static_cast<uint64_t>(m_fftSize)));
    for (AlignedArray<double>* array : {&m_trace, &m_trace2, &m_correction, &m_correction2, &m_lowLevelScratch,
                                        &m_highLevelScratch, &m_thru, &m_thru2}) {
        *array = AlignedArray<double>(points);
        std::fill(array->begin(), array->end(), 0.0);
    }
    std::fill(m_blockBuffer.begin(), m_blockBuffer.end(), std::complex<double>());
    std::fill(m_spectrumMax.begin(), m_spectrumMax.end(), 0.0);
    std::fill(m_spectrumMin.begin(), m_spectrumMin.end(), 0.0);
    m_peakIndex.assign(points, kFirstPeakBin);
    std::fill(m_thru.begin(), m_thru.end(), kMainListDbm);
    std::fill(m_thru2.begin(), m_thru2.end(), kSecondListDbm);

    // The mode is fixed for the engine's life; m_plan is only filled in wide mode.
    if (settings->m_span > kTgNarrowSpanHz) {
        m_narrowMode = false;
        m_plan = PlanTgList(m_start, settings->m_stopFreq, m_step, m_points, TimebaseFactor(),
                            usbLink->Tg().FreqFactor());
        StartThread(m_thread, "vz tg sweep", [this] { WideSweepThread(); });
    } else {
        m_narrowMode = true;
        // Both counters equal to P mark a previous narrow sweep as fully read, which lets the
        // first Partial call start one.
        m_reportedStart = m_points;
        m_publishedStop = m_points;
        StartThread(m_thread, "vz tg narrow", [this] { NarrowSweepThread(); });
    }
}

TgSweepEngine::~TgSweepEngine()
{
    // Stopping the worker first keeps it from reading the link while the sync is switched off and
    // the link drained.
    StopThreads();
    (void)m_usbLink->StopTgSync();
    // Stays true only when MeasureList returned before its end-of-pass discard.
    if (m_passOpen) DrainCutPass();
}

void TgSweepEngine::DrainCutPass()
{
    // The instrument sends the rest of a pass even after the sync is switched off; left queued,
    // those blocks would reach the next user of the link where it expects a header. A block that
    // does not come within its read time-out means the stream has ended; the pass's length
    // bounds the wait for one that never does.
    const int passBlocks = m_points + std::max(0, m_plan.extraBlocks);
    int drained = 0;
    // A result of 1 means a block arrived; any other result ends the drain.
    while (drained < passBlocks && m_usbLink->ReadSegmentBlock(reinterpret_cast<double*>(m_blockBuffer.data())) == 1) {
        ++drained;
    }
    m_usbLink->DiscardReceivedData();
}

void TgSweepEngine::WakeWaiters()
{
    // Both are set, so a worker waiting for a request and a getter waiting for a result can each
    // wake and test the running flag.
    m_requestEvent.Set();
    m_doneEvent.Set();
}

void TgSweepEngine::ApplyPair(int pair)
{
    const DeviceSettings& settings = *m_settings;
    // Pair 1 takes the main indices; any other value takes the second set.
    const int gain = pair == 1 ? settings.m_gainIndex : settings.m_gainIndex2;
    const int atten = pair == 1 ? settings.m_attenIndex : settings.m_attenIndex2;
    if (!SetGainAndAttenuation(*m_usbLink, gain, atten)) SetUsbError();
}

void TgSweepEngine::BuildCorrections()
{
    const float temperature = m_usbLink->ReadTemperature();
    DeviceCorr* model = m_corrections->get();
    // Without a model the correction arrays keep their zeros.
    if (model == nullptr) return;
    const DeviceSettings& settings = *m_settings;
    model->m_temperature = temperature;
    model->m_preamp = settings.m_tgHighSensitivity;
    for (int i = 0; i < m_points; ++i) {
        const double f = m_sweepInfo->m_startFreq + i * m_step;
        m_correction[i] = model->AmplitudeCorrection(f, settings.m_attenIndex, settings.m_gainIndex, 1, 0.0, -1);
        m_correction2[i] = model->AmplitudeCorrection(f, settings.m_attenIndex2, settings.m_gainIndex2, 1, 0.0, -1);
    }
}

void TgSweepEngine::AutoGainAtten()
{
    DeviceSettings& settings = *m_settings;
    const bool sensitive = settings.m_tgHighSensitivity;
    const double expected = sensitive ? -28.0 : -8.0;
    const double expected2 = sensitive ? -48.0 : -28.0;
    // Corrections are first built at the probe indices; their smallest value then lets the model
    // choose indices for the expected level (20 dB lower for the second pair), and the corrections
    // are rebuilt for those indices.
    settings.m_attenIndex = settings.m_attenIndex2 = kProbeAttenIndex;
    settings.m_gainIndex = settings.m_gainIndex2 = kProbeGainIndex;
    BuildCorrections();
    DeviceCorr* model = m_corrections->get();
    if (model != nullptr) {
        model->ChooseAttenGain(SmallestCorrection(m_correction.data(), m_points), expected, &settings.m_attenIndex,
                               &settings.m_gainIndex);
        model->ChooseAttenGain(SmallestCorrection(m_correction2.data(), m_points), expected2,
                               &settings.m_attenIndex2, &settings.m_gainIndex2);
    }
    BuildCorrections();
}

void TgSweepEngine::WideSweepThread()
{
    const DeviceCorr* model = m_corrections->get();
    // A failed set-up command only flags the error; the worker still measures.
    if (!m_usbLink->SelectPath(0, model != nullptr ? model->BandIndex(m_start) : 0)) SetUsbError();
    if (!m_usbLink->LoadSynthModulus()) SetUsbError();
    if (!m_usbLink->SetPreamp(m_settings->m_tgHighSensitivity)) SetUsbError();
    AutoGainAtten();
    TgInterface& tg = m_usbLink->Tg();
    // Lists of zero points cannot occur (at least one point), so both are always built.
    (void)tg.BuildList(0, kMainListDbm, m_plan.generatorStart, m_step, m_points);
    (void)tg.BuildList(1, kSecondListDbm, m_plan.generatorStart, m_step, m_points);

    // One cycle per request: the main pass, then a thru store, a pad thru store or the
    // high-dynamic-range second pass, then the done signal; a pass ended by a stop leaves the loop
    // without that signal.
    while (IsRunning()) {
        m_requestEvent.Wait();
        if (!IsRunning()) break;
        if (!RunPass(1, 0, m_trace.data(), m_correction.data(), m_thru.data())) break;
        if (m_thruRequest.load()) {
            CompleteThruStore();
        } else if (m_padThruRequest.load()) {
            CompletePadThruStore();
        } else if (m_settings->m_tgHighDynamicRange) {
            // Blending follows only a second pass that ran to its end.
            if (RunPass(2, 1, m_trace2.data(), m_correction2.data(), m_thru2.data())) BlendLevels();
        }
        if (!IsRunning()) break;
        m_doneEvent.Set();
    }
}

bool TgSweepEngine::RunPass(int pair, int list, double* destination, const double* corrections, const double* thru)
{
    // A failure at any set-up step only flags the USB error; the pass is still read.
    ApplyPair(pair);
    TgInterface& tg = m_usbLink->Tg();
    const bool listSent = tg.UploadList(list) == kD2xxOk;
    const bool syncSent = m_usbLink->ConfigureTgSync(m_plan.syncPointsPerStep, m_plan.syncOffset) == 0;
    const bool sweepSent = tg.ConfigureSweep(m_plan.generatorStart, m_step, m_points) == kD2xxOk;
    // Without the generator, or its sync to the analyzer, the pass would measure no stimulus at all.
    if (!listSent || !syncSent || !sweepSent) SetUsbError();
    // Marked open before the LO range starts the stream, so a destructor after a stop drains it.
    m_passOpen = true;
    if (m_usbLink->SetLoStepRange(m_plan.loFirstStep, m_plan.loLastStep) != 0) SetUsbError();
    return MeasureList(destination, corrections, thru);
}

bool TgSweepEngine::MeasureList(double* destination, const double* corrections, const double* thru)
{
    // PeakSearch still runs for the fixed-bin points and updates their remembered bins, but its
    // level is replaced.
    const int fixedBins = std::min(m_plan.fixedBinPoints, m_points);
    for (int i = 0; i < m_points; ++i) {
        if (!IsRunning()) return false;
        if (m_usbLink->ReadSegmentBlock(reinterpret_cast<double*>(m_blockBuffer.data())) != 1) SetUsbError();
        m_fftProcessor->Process(m_blockBuffer.data(), m_spectrumMin.data(), m_spectrumMax.data(), false);
        double level = PeakSearch(m_spectrumMax.data(), i);
        if (i < fixedBins) {
            const int bin = SaturatedInt((i * m_step + m_start) / kWideBinHz + kWideFixedBinOrigin);
            level = m_spectrumMax[static_cast<std::size_t>(std::clamp(bin, 0, m_fftSize - 1))];
        }
        // dB arithmetic: the peak plus the correction minus the thru; thru is null for the cross
        // passes of a thru store.
        const double value = level + corrections[i] - (thru != nullptr ? thru[i] : 0.0);
        // A getter copies m_trace under the same lock, so it never reads a point during its write.
        const std::lock_guard<std::mutex> lock(m_mutex);
        destination[i] = value;
    }
    // Drops the blocks the sync sends beyond the list, so the next pass starts on its own data.
    for (int e = 0; e < m_plan.extraBlocks; ++e) {
        if (!IsRunning()) return false;
        (void)m_usbLink->ReadSegmentBlock(reinterpret_cast<double*>(m_blockBuffer.data()));
    }
    // Waits for trailing data before the discard; returning IsRunning lets a stop during the pause
    // end the worker.
    ClockSleepMs(kListSettleMs);
    m_usbLink->DiscardReceivedData();
    m_passOpen = false;
    return IsRunning();
}

double TgSweepEngine::PeakSearch(const double* spectrum, int point)
{
    // Before a thru store, the full range is searched and the winner remembered per point;
    // afterwards only that bin and its neighbours are searched, and the memory no longer changes.
    const TgPeakRange range =
        TgPeakSearchRange(m_fftSize, m_thruStored, m_peakIndex[static_cast<std::size_t>(point)]);
    const int best = TgPeakBin(spectrum, range.lo, range.hi);
    if (!m_thruStored) m_peakIndex[static_cast<std::size_t>(point)] = best;
    return spectrum[best];
}

bool TgSweepEngine::MeasureAtLowLevel()
{
    // Cross pass: list 0 through pair 2, with no thru subtracted.
    return RunPass(2, 0, m_lowLevelScratch.data(), m_correction.data(), nullptr);
}

bool TgSweepEngine::MeasureAtHighLevel()
{
    // Cross pass: list 1 through pair 1, adding m_correction2, with no thru subtracted.
    return RunPass(1, 1, m_highLevelScratch.data(), m_correction2.data(), nullptr);
}

void TgSweepEngine::CompleteThruStore()
{
    for (int i = 0; i < m_points; ++i) {
        // The trace was relative to the old thru, so the sum is the new absolute thru; e.g. a thru
        // of -30 and a trace of +2 give -28.
        m_thru[i] += m_trace[i];
        m_thru2[i] = m_thru[i] + kSecondThruOffsetDb;
    }
    if (!m_settings->m_tgHighSensitivity) {
        // A stop during either cross pass returns with the request still set.
        if (!MeasureAtLowLevel() || !MeasureAtHighLevel()) return;
        // List 1 through pair 2, from the cross measurements: low + high - (list 0 through pair 1).
        for (int i = 0; i < m_points; ++i) m_thru2[i] = m_lowLevelScratch[i] + m_highLevelScratch[i] - m_thru[i];
    }
    // From here the peak searches are limited to the remembered bins.
    m_thruStored = true;
    m_thruRequest.store(false);
}

void TgSweepEngine::CompletePadThruStore()
{
    if (m_settings->m_tgHighSensitivity) {
        if (!MeasureAtHighLevel() || !MeasureAtLowLevel()) return;
        for (int i = 0; i < m_points; ++i) {
            const double pad = m_trace[i] + m_thru[i];
            // The second thru comes from both cross passes, minus the pad's absolute level (trace
            // + thru) and minus the trace once more.
            m_thru2[i] = m_lowLevelScratch[i] + m_highLevelScratch[i] - pad - m_trace[i];
        }
    }
    // Outside high sensitivity the request is only cleared.
    m_padThruRequest.store(false);
}

void TgSweepEngine::BlendLevels()
{
    // Limits follow the thru at the middle point: e.g. a thru of -30 gives lo = -30 and hi = -20,
    // or lo = -50 with high sensitivity.
    double lo = kBlendFloorDb - m_thru[static_cast<std::size_t>(m_points / 2)];
    if (m_settings->m_tgHighSensitivity) lo -= kHighSensitivityShiftDb;
    const double hi = lo + kBlendWidthDb;
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < m_points; ++i) {
        const double a = m_trace[i];
        if (a < lo) {
            m_trace[i] = m_trace2[i];
        } else if (a < hi) {
            // w rises linearly from 0 at lo to 1 at hi; e.g. a = -25 with lo = -30 gives an even
            // mix, and levels at or above hi keep the main pass.
            const double w = static_cast<float>((a - lo) * 0.1);
            m_trace[i] = (1.0 - w) * m_trace2[i] + w * a;
        }
    }
}

void TgSweepEngine::NarrowSweepThread()
{
    const DeviceCorr* model = m_corrections->get();
    const int band = model != nullptr ? model->BandIndex(m_start) : 0;
    if (!m_usbLink->SelectPath(0, band)) SetUsbError();
    if (!m_usbLink->SetPreamp(m_settings->m_tgHighSensitivity)) SetUsbError();
    AutoGainAtten();
    ApplyPair(1);

    const double centre = m_settings->m_centerFreq;
    FrequencyPlanner& planner = m_usbLink->Planner();
    FrequencyPlan& plan = planner.m_plan;
    // Large models pick the front-end mode by band before planning.
    if (planner.m_largeModel) plan.m_frontEndMode = band == 2 || band == 4 ? 0 : 3;
    double error = planner.Plan(centre, kNarrowIfHz, true, -1, plan, band);
    if (std::isfinite(error)) {
        const int type = m_usbLink->LinkDeviceType();
        // Only these two device types are sent the front-end mode.
        if ((type == vzDeviceTypeK9Basic || type == vzDeviceTypeK9Ocxo) && !m_usbLink->SetFrontEndMode(plan.m_frontEndMode))
            SetUsbError();
        const TuneResult tuning = m_usbLink->TunePlan(plan, centre < kLowBandBelowHz);
        if (tuning == TuneResult::kNotWritten) SetUsbError();
        // Any result other than a full tune drops the planned error from the mixing tone.
        if (tuning != TuneResult::kTuned) error = 0.0;
    } else {
        error = 0.0;
    }

    double offset = centre;
    // Normalised tone frequency that cancels the tuning error; for low centres it also moves the
    // centre to 0 Hz, so that the bins count from 0.
    double rf = -error / kStreamSampleRate;
    if (centre < kNarrowOwnMixBelowHz) {
        offset = 0.0;
        rf = -(error - centre) / kStreamSampleRate;
    }
    // Wraps a negative fraction into 0..1; e.g. -0.1 becomes 0.9.
    if (rf < 0.0) rf += 1.0;
    // Built once and reused for every point's capture.
    const ToneBuffer tone(m_fftProcessor->BufferLength(), rf, 0.0);

    while (IsRunning()) {
        m_requestEvent.Wait();
        if (!IsRunning()) break;
        NarrowSweep(tone.Data(), offset);
        if (!IsRunning()) break;
        if (m_thruRequest.load()) {
            // Narrow mode handles only the plain thru request.
            for (int i = 0; i < m_points; ++i) m_thru[i] += m_trace[i];
            m_thruStored = true;
            m_thruRequest.store(false);
        }
    }
}

void TgSweepEngine::NarrowSweep(const std::complex<double>* tone, double offset)
{
    TgInterface& tg = m_usbLink->Tg();
    const int length = m_fftProcessor->BufferLength();
    std::complex<double>* block = m_blockBuffer.data();
    for (int i = 0; i < m_points; ++i) {
        const double f = m_start + i * m_step;
        // 3 (a point beyond the generator's range, set to its edge) still measures.
        if (tg.SetOutput(f, kMainListDbm) < 0) SetUsbError();
        // A capture that failed is a failed read: its block holds no measurement of this point.
        if (m_usbLink->ReadIQ(reinterpret_cast<double*>(block), length, kCaptureTimeoutMs) != UsbLink::kReadIqDone) {
            SetUsbError();
        }
        double level;
        if (f < kNarrowFixedBinBelowHz) {
            // Low points are mixed by the tone in place before the FFT.
            MultiplyElementwise(block, tone, block, length);
            if (f < kNarrowDcBelowHz) RemoveDc(block, f);
        }
        m_fftProcessor->Process(block, m_spectrumMin.data(), m_spectrumMax.data(), false);
        // Between 201 Hz and 1 MHz the level is read at the bin of the point's offset from the
        // tuned frequency; elsewhere a peak search gives it.
        if (f >= kNarrowDcBelowHz && f < kNarrowFixedBinBelowHz) {
            const int bin = SaturatedInt(std::floor((f - offset) / kNarrowBinHz + kNarrowCentreBin));
            level = m_spectrumMax[static_cast<std::size_t>(std::clamp(bin, 0, m_fftSize - 1))];
        } else {
            level = PeakSearch(m_spectrumMax.data(), i);
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_trace[i] = level + m_correction[i] - m_thru[i];
            // Tells Partial how many points are ready; the done event is set after each point.
            m_publishedStop = i + 1;
            // The sweep counts as done with its last point, so a getter that has read it can start
            // the next one at once.
            if (i + 1 == m_points) m_sweepRequested = false;
        }
        m_doneEvent.Set();
        if (!IsRunning()) return;
    }
}

void TgSweepEngine::RemoveDc(std::complex<double>* samples, double freq) const
{
    const int length = m_fftProcessor->BufferLength();
    // Mean of count samples from first; every call passes a count of at least 1.
    auto mean = [samples](int first, int count) {
        std::complex<double> sum;
        for (int i = first; i < first + count; ++i) sum += samples[i];
        return sum / static_cast<double>(count);
    };
    std::complex<double> estimate;
    const double periods = std::floor(freq / kDcPeriodHz);
    // From 29.9 Hz up, the mean spans a whole number of the point's cycles, so the tone averages
    // out; e.g. 100 Hz gives 3 periods, n = 3 fs / 100, capped at the buffer.
    if (periods >= 1.0) {
        const int n = std::clamp(SaturatedInt(kStreamSampleRate / freq * periods), 1, length);
        estimate = mean(0, n);
    } else {
        const std::complex<double> m1 = mean(kDcWindowStarts[0], kDcWindow);
        const std::complex<double> m2 = mean(kDcWindowStarts[1], kDcWindow);
        const std::complex<double> m3 = mean(kDcWindowStarts[2], kDcWindow);
        estimate = freq < kDcThreeWindowSplitHz ? m1 + m3 - m2 : (m1 + m2 + m3) / 3.0;
    }
    // The same estimate is subtracted from every sample.
    for (int i = 0; i < length; ++i) samples[i] -= estimate;
}

template <typename Copy>
int TgSweepEngine::WholeSweep(Copy copy)
{
    // The worker measures on after a failed read or command; only an ended one publishes nothing,
    // and then nothing is copied: the trace it left is no measurement of this call.
    int status = vzStatusNoError;
    // Checked before the request and again after the wait, since the worker may end while the
    // getter waits.
    if (!MayWaitForMeasurement(&status)) return status;
    m_requestEvent.Set();
    m_doneEvent.Wait();
    if (!MayWaitForMeasurement(&status)) return status;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The copy holds the worker's lock, so it sees neither a point mid-write nor a half-done
        // blend.
        copy();
    }
    return GetterStatus();
}

template <typename Copy>
int TgSweepEngine::Partial(int* start, int* stop, Copy copy)
{
    // Wide mode always reports the whole sweep.
    if (!m_narrowMode) {
        *start = 0;
        *stop = m_points;
        return WholeSweep(copy);
    }
    int status = vzStatusNoError;
    if (!MayWaitForMeasurement(&status)) return status;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A new narrow sweep starts only when the last one was fully measured and fully read.
        if (!m_sweepRequested && m_reportedStart == m_points && m_publishedStop == m_points) {
            // The counters restart with the request, so that an event left over from the last
            // sweep cannot make that sweep look new.
            m_sweepRequested = true;
            m_reportedStart = 0;
            m_publishedStop = 0;
            m_requestEvent.Set();
        }
    }
    // A point signalled after an earlier call had already read it leaves the event set: such a
    // wake-up brings nothing new, and the call waits on for its point.
    for (;;) {
        m_doneEvent.Wait();
        if (!MayWaitForMeasurement(&status)) return status;
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A worker that ends from here on sets the event again, so the wait cannot last.
        if (m_publishedStop == m_reportedStart) continue;
        *stop = m_publishedStop;
        *start = m_reportedStart;
        // The next call starts where this one stops; e.g. with 40 points published and 25 read
        // before, this call returns start 25 and stop 40.
        m_reportedStart = *stop;
        // copy writes the whole trace; start and stop mark which points are new.
        copy();
        break;
    }
    return GetterStatus();
}

int TgSweepEngine::GetSweep64f(double* min, double* max)
{
    int start = 0;
    int stop = 0;
    // The whole-sweep getters go through the partial path, so in narrow mode they also return only
    // the new points.
    return GetPartialSweep64f(min, max, &start, &stop);
}

int TgSweepEngine::GetSweep32f(float* min, float* max)
{
    int start = 0;
    int stop = 0;
    return GetPartialSweep32f(min, max, &start, &stop);
}

int TgSweepEngine::GetPartialSweep64f(double* min, double* max, int* start, int* stop)
{
    return Partial(start, stop, [&] {
        // min and max get the same trace: one level per point.
        std::copy(m_trace.begin(), m_trace.end(), min);
        std::copy(m_trace.begin(), m_trace.end(), max);
    });
}

int TgSweepEngine::GetPartialSweep32f(float* min, float* max, int* start, int* stop)
{
    return Partial(start, stop, [&] {
        ConvertTraceToFloat(m_trace.data(), min, m_points);
        ConvertTraceToFloat(m_trace.data(), max, m_points);
    });
}

int TgSweepEngine::StoreThru(int flags)
{
    // Bit 0 wins when both are set; the worker takes the request on its next cycle.
    if (flags & 1) {
        m_thruRequest.store(true);
    } else if (flags & 2) {
        m_padThruRequest.store(true);
    } else {
        return vzStatusInvalidParameter;
    }
    return vzStatusNoError;
}
