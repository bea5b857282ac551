#include "engines/engine_fast_sweep.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/clock.h"
#include "calibration/device_corr.h"
#include "engines/engine_front_end.h"
#include "engines/step_corrections.h"
#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "dsp/tone_buffer.h"
#include "settings/settings.h"
#include "settings/sweep_info.h"
#include "link/usb_link.h"
#include "vz_api.h"

namespace {

constexpr double kFirstIfHz = 10700000.0;
// Step plan: the first step's band must reach 60 kHz below the start, the last one's 60 kHz above
// the stop.
constexpr double kFirstStepOffsetHz = 10760000.0;
constexpr double kLastStepOffsetHz = 10640000.0;
constexpr double kSegmentSpanHz = 21400000.0;
// Image reject: below this step the low side (107 steps lower) lies under step 27.
constexpr int kFirstMeasuredImageStep = FastSweepPlan::kSegmentSteps + FastSweepPlan::kLowestProgrammedStep;
constexpr int kProgressEverySteps = 25;
constexpr int kProgressNotInLastSteps = 20;
constexpr uint32_t kBoundedWaitMs = 3000;
constexpr double kEmptyTraceDbm = -200.0;
// About one 512-sample block's time (1.05 ms).
constexpr uint32_t kFailedBlockReadPauseMs = 1;

}  // namespace

FastSweepPlan PlanFastSweep(double startFreq, double stopFreq, double span, double timebaseFactor, int fftSize,
                            bool imageReject)
{
    if (!(timebaseFactor > 0.0) || fftSize < 1) throw std::invalid_argument("fast sweep plan");
    FastSweepPlan plan;
    plan.fftSize = fftSize;
    plan.imageReject = imageReject;
    const double step = FastSweepPlan::kLoStepHz;
    const double binWidth = fftSize >= 2 ? kStreamSampleRate / fftSize : step;
    plan.binsPerStep = static_cast<int>(std::floor(step / binWidth + 0.5));
    plan.rawBinSize = step / plan.binsPerStep;
    plan.binSize = plan.rawBinSize * timebaseFactor;
    plan.sweepLength = std::max(1, static_cast<int>(std::floor(span / plan.binSize + 0.5)));

    const double scaledStart = startFreq / timebaseFactor;
    const double scaledStop = stopFreq / timebaseFactor;
    const double scaledSpan = span / timebaseFactor;
    plan.firstStep = static_cast<int>(std::floor((scaledStart + kFirstStepOffsetHz) / step));
    const int lastStep = static_cast<int>(std::ceil((scaledStop + kLastStepOffsetHz) / step));
    plan.stepCount = lastStep - plan.firstStep + 1;
    const double firstBinFreq = plan.firstStep * step - kFirstIfHz - (plan.binsPerStep / 2) * plan.binSize;
    plan.startBin = static_cast<int>(std::floor((startFreq - firstBinFreq) / plan.binSize + 0.5));
    plan.startFreq = plan.startBin * plan.binSize + timebaseFactor * firstBinFreq;

    const int segments = std::max(1, static_cast<int>(std::ceil(scaledSpan / kSegmentSpanHz)));
    const int imageSteps = imageReject ? FastSweepPlan::kSegmentSteps : 0;
    const int length = FastSweepPlan::kSegmentSteps;
    plan.segmentSteps.resize(segments);
    plan.segmentFirstStep.resize(segments);
    if (segments == 1) {
        plan.segmentSteps[0] = plan.stepCount + imageSteps;
        plan.segmentFirstStep[0] = plan.firstStep - imageSteps;
    } else {
        plan.segmentSteps[0] = length + imageSteps;
        plan.segmentFirstStep[0] = plan.firstStep - imageSteps;
        for (int k = 1; k < segments; ++k) {
            plan.segmentSteps[k] = length;
            plan.segmentFirstStep[k] = plan.firstStep + length * k;
        }
        plan.segmentSteps[segments - 1] = plan.stepCount - length * (segments - 1);
    }
    // Only segment 0 can begin below the lowest step the instrument programs.
    if (plan.segmentFirstStep[0] < FastSweepPlan::kLowestProgrammedStep) {
        plan.lowBandCount = FastSweepPlan::kLowestProgrammedStep - plan.segmentFirstStep[0];
        if (plan.lowBandCount > FastSweepPlan::kMaxLowBandCount) throw std::invalid_argument("fast sweep below 0 Hz");
        plan.segmentFirstStep[0] = FastSweepPlan::kLowestProgrammedStep;
        plan.segmentSteps[0] -= plan.lowBandCount;
    }
    return plan;
}

FastSweepSteps::FastSweepSteps(const FastSweepPlan& plan, FftProcessor& processor)
    : m_plan(plan),
      m_processor(processor),
      m_n(plan.fftSize),
      m_blockRing(static_cast<uint64_t>(kRingBlocks) * kBlockSamples),
      m_highMin(m_n),
      m_highMax(m_n),
      m_lowMin(m_n),
      m_lowMax(m_n)
{
    if (processor.AcquisitionLength() > kBlockSamples || !processor.SkipsFirst256()) {
        throw std::invalid_argument("fast sweep processor must take one block after the skip");
    }
    std::fill(m_blockRing.begin(), m_blockRing.end(), std::complex<double>());
    for (AlignedArray<double>* spectrum : {&m_highMin, &m_highMax, &m_lowMin, &m_lowMax}) {
        std::fill(spectrum->begin(), spectrum->end(), 0.0);
    }
    // Only the centre B bins of a step reach the trace; the mixing tone is the same for every block.
    processor.KeepBins(m_n / 2 - plan.binsPerStep / 2, plan.binsPerStep);
    processor.FoldTone(ToneBuffer(kBlockSamples, kStepMixTone, 0.0));
}

std::complex<double>* FastSweepSteps::RingEntry(int index) noexcept
{
    return m_blockRing.data() + static_cast<size_t>(index & (kRingBlocks - 1)) * kBlockSamples;
}


void FastSweepSteps::StartSweep(int skippedBlocks) noexcept
{
    m_partner = 0;
    m_write = static_cast<uint8_t>(skippedBlocks);
}

std::complex<double>* FastSweepSteps::NextBlock() noexcept { return RingEntry(m_write); }

bool FastSweepSteps::MeasureStep(int step) noexcept
{
    const uint8_t distance = static_cast<uint8_t>(m_write - m_partner);
    const std::complex<double>* block = RingEntry(m_write);
    ++m_write;
    if (!m_plan.imageReject) {
        m_processor.ProcessMixed(block, m_highMin.data(), m_highMax.data(), false);
        return true;
    }
    if (distance < FastSweepPlan::kSegmentSteps) {
        return false;
    }
    const std::complex<double>* low = RingEntry(m_partner);
    ++m_partner;
    m_processor.ProcessMixed(block, m_highMin.data(), m_highMax.data(), false);
    // Below the first measured image step the partner's LO lies under step 27, which the
    // instrument cannot program: the high side is kept alone there, without image rejection.
    m_lowSideMeasured = step >= kFirstMeasuredImageStep;
    if (m_lowSideMeasured) m_processor.ProcessMixed(low, m_lowMin.data(), m_lowMax.data(), true);
    return true;
}

int FastSweepSteps::Place(int g, const double* correctionHigh, const double* correctionLow, double* minTrace,
                          double* maxTrace) noexcept
{
    const int bins = m_plan.binsPerStep;
    int length = bins;
    int source = m_n / 2 - bins / 2;
    int out = bins * g - m_plan.startBin;
    if (out < 0) {
        length += out;
        source -= out;
        out = 0;
    }
    if (out + length > m_plan.sweepLength) length = m_plan.sweepLength - out;
    if (length <= 0) return -1;

    const double* high = correctionHigh + out;
    const double* highMin = m_highMin.data() + source;
    const double* highMax = m_highMax.data() + source;
    double* minOut = minTrace + out;
    double* maxOut = maxTrace + out;
    if (m_plan.imageReject && m_lowSideMeasured) {
        const double* low = correctionLow + out;
        const double* lowMin = m_lowMin.data() + source;
        const double* lowMax = m_lowMax.data() + source;
        // The smaller side wins, as std::min picks it. Written out, one trace per loop: the
        // reference std::min returns and the aliasing checks of both traces at once would keep
        // the loops from vectorising.
        for (int k = 0; k < length; ++k) {
            const double fromHigh = highMin[k] + high[k];
            const double fromLow = lowMin[k] + low[k];
            minOut[k] = fromLow < fromHigh ? fromLow : fromHigh;
        }
        for (int k = 0; k < length; ++k) {
            const double fromHigh = highMax[k] + high[k];
            const double fromLow = lowMax[k] + low[k];
            maxOut[k] = fromLow < fromHigh ? fromLow : fromHigh;
        }
    } else {
        for (int k = 0; k < length; ++k) {
            minOut[k] = high[k] + highMin[k];
            maxOut[k] = high[k] + highMax[k];
        }
    }
    return out + length;
}

FastSweepEngine::FastSweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                                 std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor,
                                 SweepInfo* sweepInfo)
    : SweepEngine(settings, rbwWindow, usbLink, corrections, fftProcessor, sweepInfo),
      m_plan(PlanFastSweep(settings->m_startFreq, settings->m_stopFreq, settings->m_span,
                           TimebaseFactor(),
                           rbwWindow->FftSize(), settings->m_imageReject)),
      m_minTrace(m_plan.sweepLength),
      m_maxTrace(m_plan.sweepLength),
      m_correctionHigh(m_plan.sweepLength),
      m_correctionLow(m_plan.sweepLength),
      m_steps(m_plan, *fftProcessor)
{
    // As if a previous sweep had been complete and reported: the first partial call starts one.
    m_reportedStop.store(m_plan.sweepLength);
    std::fill(m_minTrace.begin(), m_minTrace.end(), kEmptyTraceDbm);
    std::fill(m_maxTrace.begin(), m_maxTrace.end(), kEmptyTraceDbm);
    std::fill(m_correctionHigh.begin(), m_correctionHigh.end(), 0.0);
    std::fill(m_correctionLow.begin(), m_correctionLow.end(), 0.0);
    m_sweepInfo->m_sweepLength = m_plan.sweepLength;
    m_sweepInfo->m_binSize = m_plan.binSize;
    m_sweepInfo->m_startFreq = m_plan.startFreq;
    m_sweepInfo->m_blocksPerStep = 1;
    StartThread(m_thread, "vz fast sweep", [this] { SweepThread(); });
}

FastSweepEngine::~FastSweepEngine()
{
    StopThreads();
    m_usbLink->ForgetFrontEndMode();
    if (m_usbLink->LinkDeviceType() == vzDeviceTypeK9Ocxo) {
        // Stopping: no getter is left to tell of it, and the next measurement sets its own.
        (void)m_usbLink->SendZ3(0);
    }
}

void FastSweepEngine::WakeWaiters()
{
    m_startEvent.Set();
    m_progressEvent.Set();
}

void FastSweepEngine::SweepThread()
{
    // The steps' LO words assume the synthesizer's modulus of 100.
    if (!m_usbLink->LoadSynthModulus()) SetUsbError();
    PrepareFrontEnd();
    int segment = 0;
    int published = 0;  // steps placed in this sweep
    while (IsRunning()) {
        if (segment == 0) {
            m_startEvent.Wait();
            if (!IsRunning()) break;
            m_steps.StartSweep(m_plan.lowBandCount);
            published = 0;
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_cycleSweep = m_requestedSweep;
        }
        if (!RunSegment(segment, published)) break;
        if (++segment == static_cast<int>(m_plan.segmentSteps.size())) {
            segment = 0;
            CompleteSweep();
        }
        m_progressEvent.Set();
    }
}

void FastSweepEngine::PrepareFrontEnd()
{
    ChooseSweepAttenGain(*m_settings, m_corrections->get(), m_correctionHigh.data(), m_plan.sweepLength,
                         [this] { BuildCorrections(); });
    if (!ConfigureSteppedSweep(*m_usbLink, *m_settings, m_corrections->get())) SetUsbError();
}

void FastSweepEngine::BuildCorrections()
{
    DeviceCorr* model = PrepareCorrectionModel(*m_usbLink, m_corrections->get(), m_settings->m_preamp);
    if (model == nullptr) return;
    const StepTraceGeometry geometry{m_plan.startFreq, m_plan.binSize, m_plan.startBin, m_plan.binsPerStep,
                                     m_plan.sweepLength};
    BuildStepCorrections(*model, geometry, m_settings->m_attenIndex, m_settings->m_gainIndex,
                         LowSideLo::kHighLoBelow16MHz, m_correctionHigh.data(),
                         m_plan.imageReject ? m_correctionLow.data() : nullptr);
}

bool FastSweepEngine::RunSegment(int segment, int& published)
{
    const int steps = m_plan.segmentSteps[segment];
    const int first = m_plan.segmentFirstStep[segment];
    // Without its range the instrument sends no blocks of it: the reads then fail as well.
    if (m_usbLink->SetSweepRange(first, first + steps - 1) < 0) {
        SetUsbError();
        m_progressEvent.Set();
    }
    for (int i = 0; i < steps; ++i) {
        if (!IsRunning()) {
            // The rest of the range would keep coming: stopped and drained, the link starts clean.
            m_usbLink->StopStream();
            return false;
        }
        if (m_usbLink->ReadSegmentBlock(reinterpret_cast<double*>(m_steps.NextBlock())) != 1) {
            SetUsbError();
            m_progressEvent.Set();
            // The sweep goes on with the block as it lies; a driver that fails at once (instrument
            // unplugged) must not make the thread spin: a failed read takes a block's time.
            ClockSleepMs(kFailedBlockReadPauseMs);
        }
        if (!m_steps.MeasureStep(first + i)) continue;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const int end = m_steps.Place(published, m_correctionHigh.data(), m_correctionLow.data(),
                                          m_minTrace.data(), m_maxTrace.data());
            if (end > 0 && m_sweepComplete.load() == 0 && m_cycleSweep == m_requestedSweep) {
                m_publishedBins.store(end);
                // The same moment a getter sees the whole trace, the sweep counts as complete.
                if (end == m_plan.sweepLength) m_sweepComplete.store(1);
            }
        }
        ++published;
        if (i % kProgressEverySteps == kProgressEverySteps - 1 && i < steps - kProgressNotInLastSteps) {
            m_progressEvent.Set();
        }
    }
    return true;
}

void FastSweepEngine::CompleteSweep()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A plan whose steps fell short of the trace still ends its sweep: the bins it did not reach
    // keep their older values, and no getter waits for them forever.
    if (m_sweepComplete.load() == 0 && m_cycleSweep == m_requestedSweep &&
        m_publishedBins.load() < m_plan.sweepLength) {
        m_publishedBins.store(m_plan.sweepLength);
        m_sweepComplete.store(1);
    }
}

bool FastSweepEngine::BeginPartial(bool boundedWait, int* status)
{
    bool completeUnreported = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_sweepComplete.load() == 1) {
            if (m_reportedStop.load() < m_plan.sweepLength) {
                // The sweep completed since the last call: this call reports its end first.
                completeUnreported = true;
            } else {
                m_sweepComplete.store(0);
                m_publishedBins.store(0);
                m_reportedStop.store(0);
                ++m_requestedSweep;
                // Progress signalled for the finished sweep (failed reads signal too) must not
                // end this call's wait for the new one.
                m_progressEvent.Reset();
                m_startEvent.Set();
            }
        }
    }
    // Tested after the reset: a stop or an ended thread signalled before it is seen here.
    if (!MayWaitForMeasurement(status)) return false;
    if (completeUnreported) return true;
    // After a failed read the thread sweeps on: the call still waits for its progress, so that a
    // host paced by the getters does not spin on the old trace.
    if (boundedWait) {
        (void)m_progressEvent.WaitFor(kBoundedWaitMs);
    } else {
        m_progressEvent.Wait();
    }
    return MayWaitForMeasurement(status);
}

template <typename Copy>
int FastSweepEngine::EndPartial(int* start, int* stop, bool startWhenEqual, Copy copy)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const int end = m_publishedBins.load();
    const int previous = m_reportedStop.exchange(end);
    const bool continues = startWhenEqual ? previous <= end : previous < end;
    *start = continues ? previous : 0;
    *stop = end;
    copy();
    // Tested after the wait and the copy: a read that failed meanwhile marks this sweep too.
    return GetterStatus();
}

int FastSweepEngine::GetPartialSweep64f(double* min, double* max, int* start, int* stop)
{
    int status = vzStatusNoError;
    if (!BeginPartial(false, &status)) return status;
    return EndPartial(start, stop, true, [&] {
        std::copy(m_minTrace.begin(), m_minTrace.end(), min);
        std::copy(m_maxTrace.begin(), m_maxTrace.end(), max);
    });
}

int FastSweepEngine::GetPartialSweep32f(float* min, float* max, int* start, int* stop)
{
    int status = vzStatusNoError;
    if (!BeginPartial(true, &status)) return status;
    return EndPartial(start, stop, false, [&] {
        ConvertTraceToFloat(m_minTrace.data(), min, m_plan.sweepLength);
        ConvertTraceToFloat(m_maxTrace.data(), max, m_plan.sweepLength);
    });
}

int FastSweepEngine::GetSweep64f(double* min, double* max)
{
    return CollectWholeSweep(m_plan.sweepLength,
                             [&](int* start, int* stop) { return GetPartialSweep64f(min, max, start, stop); });
}

int FastSweepEngine::GetSweep32f(float* min, float* max)
{
    return CollectWholeSweep(m_plan.sweepLength,
                             [&](int* start, int* stop) { return GetPartialSweep32f(min, max, start, stop); });
}
