/*
 * Plans a midrange sweep as LO steps split into instrument segments, then runs it on two threads.
 * The engine's constructor plans, programs the segment table, builds the corrections, parks the LO
 * and configures the instrument before starting the reader and the processing thread. The reader
 * cycles through the segments into ring A or B. A getter raises m_swapRequest, and once a full
 * pass recorded after that request is in the ring, the reader hands the ring over through
 * m_handedOverB and m_bufferReadyEvent. The processing thread runs MidrangePassProcessor::Process
 * and then Combine under m_mutex, and sets m_sweepReadyEvent; the getter copies the traces under
 * the same mutex.
 */
#include "engines/engine_midrange_sweep.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/clock.h"
#include "calibration/device_corr.h"
#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "dsp/tone_buffer.h"
#include "engines/engine_front_end.h"
#include "engines/step_corrections.h"
#include "link/usb_link.h"
#include "settings/settings.h"
#include "settings/sweep_info.h"
#include "vz_api.h"

namespace {

constexpr double kFirstIfHz = 10700000.0;
// The first step's band must reach 60 kHz below the start, the last one's 60 kHz above the stop.
constexpr double kFirstStepOffsetHz = 10760000.0;
constexpr double kLastStepOffsetHz = 10640000.0;
constexpr double kChunkFraction = 0.0625;      // normal table: 16 segments
constexpr double kPairChunkFraction = 0.125;   // pair mode: 8 segments per run
// Every ring and segment size below is steps x m_blocksPerStep x this many complex samples.
constexpr int kBlockSamples = 512;
// ParkLo narrows the instrument's step range to this single step.
constexpr int kParkStep = 20000;
constexpr double kParkLoHz = 4e9;
constexpr int kMaxStep = 65535;
// A getter sleeps this long before it asks the reader for a fresh pass.
constexpr uint32_t kGetterSettleMs = 20;
// Added to the low-side correction before the low and high levels are compared, so the low side
// wins only when it is clearly lower.
constexpr double kLowSideMarginDb = 2.0;
// Fill value for trace points that no step writes and for traces not yet computed.
constexpr double kEmptyTraceDbm = -200.0;

// Splits `steps` steps from `first` into segments of `chunk` steps, the rest last.
void SplitRun(int first, int steps, int chunk, MidrangeSweepPlan& plan)
{
    // Example: steps 37 and chunk 16 give segments of 16, 16 and 5 steps, starting at first,
    // first+16 and first+32. A run of zero or fewer steps adds no segment.
    while (steps > 0) {
        const int length = std::min(steps, chunk);
        plan.segmentFirstStep.push_back(first);
        plan.segmentSteps.push_back(length);
        first += length;
        steps -= length;
    }
}

int ChunkOf(int steps, double fraction)
{
    // Example: 37 steps x 0.0625 = 2.3125, ceiled to 3 and clamped to [1, 250]. Up to 4000 steps,
    // ceil(steps/16) yields at most 16 segments; beyond that the chunk is capped at 250 and the
    // table check below throws.
    return std::clamp(static_cast<int>(std::ceil(steps * fraction)), 1, MidrangeSweepPlan::kMaxSegmentSteps);
}

}  // namespace

MidrangeSweepPlan PlanMidrangeSweep(double startFreq, double stopFreq, double span, double timebaseFactor,
                                    int fftSize, bool imageReject)
{
    // Written with negations so that a NaN timebase or span is rejected as well.
    if (!(timebaseFactor > 0.0) || fftSize < 1 || !(span >= 0.0)) throw std::invalid_argument("midrange plan");
    MidrangeSweepPlan plan;
    plan.fftSize = fftSize;
    plan.imageReject = imageReject;
    const double step = MidrangeSweepPlan::kLoStepHz;
    // With an FFT size of 1, the bin width is taken as one whole step, so B becomes 1.
    const double binWidth = fftSize >= 2 ? kStreamSampleRate / fftSize : step;
    // B is the step width divided by the bin width, rounded and at least 1. Example: a 50 kHz bin
    // width gives B = 4 and a raw bin of 50 kHz.
    plan.binsPerStep = std::max(1, static_cast<int>(std::floor(step / binWidth + 0.5)));
    plan.rawBinSize = step / plan.binsPerStep;
    plan.binSize = plan.rawBinSize * timebaseFactor;
    // Example: a 1 MHz span with 50 kHz bins gives 20 + 2 = 22 points.
    plan.sweepLength = static_cast<int>(std::floor(span / plan.binSize + 0.5)) + 2;

    // The planning is done in the instrument's own frequency scale; startFreq is scaled back by
    // the timebase factor at the end.
    const double scaledStart = startFreq / timebaseFactor;
    // Example (tb 1): a start of 1 MHz gives floor(11.76e6 / 2e5) = 58, and a stop of 2 MHz gives
    // a last step of ceil(12.64e6 / 2e5) = 64, so 7 steps are measured.
    plan.firstStep = static_cast<int>(std::floor((scaledStart + kFirstStepOffsetHz) / step));
    const int lastStep = static_cast<int>(std::ceil((stopFreq / timebaseFactor + kLastStepOffsetHz) / step));
    // Example continued with B = 4: 58 x 200000 - 10.7e6 - 2 x 50000 = 800 kHz. startBin is
    // round(200000 / 50000) - 1 = 3, so point 0 lies at 950 kHz, one bin below the start. B/2 uses
    // integer division.
    const double firstBinFreq = plan.firstStep * step - kFirstIfHz - (plan.binsPerStep / 2) * plan.rawBinSize;
    plan.startBin = static_cast<int>(std::floor((scaledStart - firstBinFreq) / plan.rawBinSize + 0.5)) - 1;
    plan.startFreq = (plan.startBin * plan.rawBinSize + firstBinFreq) * timebaseFactor;
    plan.measuredSteps = lastStep - plan.firstStep + 1;
    plan.stepCount = plan.measuredSteps;

    if (!imageReject) {
        SplitRun(plan.firstStep, plan.stepCount, ChunkOf(plan.stepCount, kChunkFraction), plan);
    } else {
        // Low-side step s is tuned at lowFirst + s. Steps of that run below step 27 are skipped,
        // clamped to [0, measuredSteps]. Example: firstStep 140 gives lowFirst 33 and no skipped
        // step.
        const int lowFirst = plan.firstStep - MidrangeSweepPlan::kImageSteps;
        plan.lowSkipped = std::clamp(MidrangeSweepPlan::kLowestProgrammedStep - lowFirst, 0, plan.measuredSteps);
        const int lowSteps = plan.measuredSteps - plan.lowSkipped;
        // With at least 107 measured steps, the low run ends at or beyond firstStep - 1, so both
        // sides are covered by one contiguous run. That run starts at lowFirst + lowSkipped and
        // ends at the last high step, and high step 0 sits at ring index 107 - lowSkipped.
        if (plan.measuredSteps >= MidrangeSweepPlan::kImageSteps) {
            plan.stepCount = plan.measuredSteps + MidrangeSweepPlan::kImageSteps - plan.lowSkipped;
            plan.highOffset = MidrangeSweepPlan::kImageSteps - plan.lowSkipped;
            SplitRun(lowFirst + plan.lowSkipped, plan.stepCount, ChunkOf(plan.stepCount, kChunkFraction), plan);
        } else {
            // Here the two runs are disjoint and the steps between them are not programmed. The
            // ring holds the lowSteps low-side steps first, then the high side. Each run is cut
            // into chunks of measured/8, which keeps the table at 16 segments or fewer.
            plan.pairMode = true;
            plan.stepCount = plan.measuredSteps + lowSteps;
            plan.highOffset = lowSteps;
            const int chunk = ChunkOf(plan.measuredSteps, kPairChunkFraction);
            SplitRun(lowFirst + plan.lowSkipped, lowSteps, chunk, plan);
            SplitRun(plan.firstStep, plan.measuredSteps, chunk, plan);
        }
    }
    // Rejects an empty table (measuredSteps of zero or less, e.g. a stop well below the start),
    // more than 16 segments, a negative first step or a last programmed step above 65535.
    if (plan.segmentSteps.empty() || plan.segmentSteps.size() > MidrangeSweepPlan::kMaxSegments ||
        plan.segmentFirstStep.front() < 0 || plan.segmentFirstStep.back() + plan.segmentSteps.back() - 1 > kMaxStep) {
        throw std::invalid_argument("midrange plan outside the segment table");
    }
    return plan;
}

MidrangePassProcessor::MidrangePassProcessor(const MidrangeSweepPlan& plan, FftProcessor& processor,
                                             int blocksPerStep)
    : m_plan(plan),
      m_processor(processor),
      m_stepSamples(blocksPerStep * kBlockSamples),
      m_highMin(plan.fftSize),
      m_highMax(plan.fftSize),
      m_lowMin(plan.fftSize),
      m_lowMax(plan.fftSize),
      m_stageHighMin(plan.sweepLength),
      m_stageHighMax(plan.sweepLength),
      m_stageLowMin(plan.sweepLength),
      m_stageLowMax(plan.sweepLength),
      m_hasLow(static_cast<size_t>(plan.sweepLength), 0)
{
    // Each step's FFT input must fit inside the m_stepSamples samples of one ring step.
    if (processor.AcquisitionLength() > m_stepSamples || !processor.SkipsFirst256()) {
        throw std::invalid_argument("midrange processor must take one step after the skip");
    }
    // Only the centre B bins of a step reach the trace; every step is mixed with the same tone.
    processor.KeepBins(plan.fftSize / 2 - plan.binsPerStep / 2, plan.binsPerStep);
    processor.FoldTone(ToneBuffer(m_stepSamples, kStepMixTone, 0.0));
    // Bins no step reaches (B of 1 or 3 at the trace edges) read as empty, never as old memory.
    for (AlignedArray<double>* stage : {&m_stageHighMin, &m_stageHighMax, &m_stageLowMin, &m_stageLowMax}) {
        std::fill(stage->begin(), stage->end(), kEmptyTraceDbm);
    }
}

void MidrangePassProcessor::Process(const std::complex<double>* ring) noexcept
{
    // The spectrum buffers are reused for every step, so each step is placed before the next is
    // computed. High step s is read from ring step highOffset + s, and its low-side twin from ring
    // step s - lowSkipped, with the last flag set only for the low side.
    for (int s = 0; s < m_plan.measuredSteps; ++s) {
        m_processor.ProcessMixed(StepBlock(ring, m_plan.highOffset + s), m_highMin.data(), m_highMax.data(), false);
        const bool withLow = m_plan.imageReject && s >= m_plan.lowSkipped;
        if (withLow) {
            m_processor.ProcessMixed(StepBlock(ring, s - m_plan.lowSkipped), m_lowMin.data(), m_lowMax.data(), true);
        }
        Place(s, withLow);
    }
}

const std::complex<double>* MidrangePassProcessor::StepBlock(const std::complex<double>* ring, int step) const noexcept
{
    // Both factors are widened to size_t so that step x samples cannot overflow int on long rings.
    return ring + static_cast<size_t>(step) * static_cast<size_t>(m_stepSamples);
}

void MidrangePassProcessor::Place(int step, bool withLow) noexcept
{
    const int bins = m_plan.binsPerStep;
    int length = bins;
    int source = m_plan.fftSize / 2 - bins / 2;
    // Example: B = 4 and startBin 3 give out = -3 for step 0, so the copy starts 3 bins further in
    // and keeps 1 bin at point 0. With startBin -1, step 0 starts at point 1 and point 0 keeps its
    // fill value.
    int out = bins * step - m_plan.startBin;
    if (out < 0) {
        source -= out;
        length += out;
        out = 0;
    }
    // Trims the last step's bins at the end of the trace.
    if (out + length > m_plan.sweepLength) length = m_plan.sweepLength - out;
    if (length <= 0) return;
    std::copy_n(m_highMin.data() + source, length, m_stageHighMin.data() + out);
    std::copy_n(m_highMax.data() + source, length, m_stageHighMax.data() + out);
    // Rewritten on every placement, so a point's flag always matches the step that last wrote its
    // stages.
    std::fill_n(m_hasLow.begin() + out, length, static_cast<uint8_t>(withLow ? 1 : 0));
    if (withLow) {
        std::copy_n(m_lowMin.data() + source, length, m_stageLowMin.data() + out);
        std::copy_n(m_lowMax.data() + source, length, m_stageLowMax.data() + out);
    }
}

void MidrangePassProcessor::Combine(const double* correctionHigh, const double* correctionLow, double* minTrace,
                                    double* maxTrace) const noexcept
{
    // Plain loops over the whole trace, without branches, so that the compiler can vectorise them.
    const int length = m_plan.sweepLength;
    const double* highMin = m_stageHighMin.data();
    const double* highMax = m_stageHighMax.data();
    for (int i = 0; i < length; ++i) {
        minTrace[i] = highMin[i] + correctionHigh[i];
        maxTrace[i] = highMax[i] + correctionHigh[i];
    }
    if (!m_plan.imageReject) return;
    const double* lowMin = m_stageLowMin.data();
    const double* lowMax = m_stageLowMax.data();
    const uint8_t* hasLow = m_hasLow.data();
    // Example: a high level of -50 dBm after correction against a low level of -55 + correction +
    // 2 dB = -53 dBm keeps -53. Points whose flag is 0 keep the high side.
    for (int i = 0; i < length; ++i) {
        const double low = correctionLow[i] + kLowSideMarginDb;
        const double candidateMin = lowMin[i] + low;
        const double candidateMax = lowMax[i] + low;
        const double keptMin = candidateMin < minTrace[i] ? candidateMin : minTrace[i];
        const double keptMax = candidateMax < maxTrace[i] ? candidateMax : maxTrace[i];
        minTrace[i] = hasLow[i] != 0 ? keptMin : minTrace[i];
        maxTrace[i] = hasLow[i] != 0 ? keptMax : maxTrace[i];
    }
}

MidrangeSweepEngine::MidrangeSweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                                         std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor,
                                         SweepInfo* sweepInfo)
    : SweepEngine(settings, rbwWindow, usbLink, corrections, fftProcessor, sweepInfo),
      m_plan(PlanMidrangeSweep(settings->m_startFreq, settings->m_stopFreq, settings->m_span,
                               TimebaseFactor(),
                               rbwWindow->FftSize(), settings->m_imageReject)),
      m_blocksPerStep(fftProcessor->AcquisitionLength() / kBlockSamples),
      m_ringLength(static_cast<int64_t>(m_blocksPerStep) * m_plan.stepCount * kBlockSamples),
      m_ringA(static_cast<uint64_t>(m_ringLength)),
      m_ringB(static_cast<uint64_t>(m_ringLength)),
      m_minTrace(m_plan.sweepLength),
      m_maxTrace(m_plan.sweepLength),
      m_correctionHigh(m_plan.sweepLength),
      m_correctionLow(m_plan.sweepLength),
      m_pass(m_plan, *fftProcessor, m_blocksPerStep)
{
    // Zero-filled before any read; ParkLo's drain read also writes into m_ringA.
    std::fill(m_ringA.begin(), m_ringA.end(), std::complex<double>());
    std::fill(m_ringB.begin(), m_ringB.end(), std::complex<double>());
    std::fill(m_minTrace.begin(), m_minTrace.end(), kEmptyTraceDbm);
    std::fill(m_maxTrace.begin(), m_maxTrace.end(), kEmptyTraceDbm);
    std::fill(m_correctionHigh.begin(), m_correctionHigh.end(), 0.0);
    std::fill(m_correctionLow.begin(), m_correctionLow.end(), 0.0);
    // Publishes the planned geometry, which the getters' callers use to size and label the traces.
    m_sweepInfo->m_sweepLength = m_plan.sweepLength;
    m_sweepInfo->m_startFreq = m_plan.startFreq;
    m_sweepInfo->m_binSize = m_plan.binSize;
    m_sweepInfo->m_blocksPerStep = m_blocksPerStep;

    // Segments the instrument did not take would not read as the segments planned.
    if (!ProgramSegments()) SetUsbError();
    // BuildCorrections is passed as the callback that fills m_correctionHigh (and m_correctionLow
    // with image reject) for the chosen setting.
    ChooseSweepAttenGain(*m_settings, m_corrections->get(), m_correctionHigh.data(), m_plan.sweepLength,
                         [this] { BuildCorrections(); });
    // A park that did not go out leaves the LO where the last measurement put it.
    if (!ParkLo()) SetUsbError();
    // The USB error stays set and the threads still start; the getters then report it.
    if (!ConfigureSteppedSweep(*m_usbLink, *m_settings, m_corrections->get())) SetUsbError();
    StartThread(m_thread, "vz mid reader", [this] { ReaderThread(); });
    StartThread(m_processThread, "vz mid process", [this] { ProcessThread(); });
}

MidrangeSweepEngine::~MidrangeSweepEngine()
{
    // The threads stop before the LO is parked, because ParkLo reads into m_ringA, which the
    // reader may be writing.
    StopThreads();
    // Stopping: there is no getter left to tell of a park that did not go out.
    (void)ParkLo();
    m_usbLink->ForgetFrontEndMode();
    if (m_usbLink->LinkDeviceType() == vzDeviceTypeK9Ocxo) {
        (void)m_usbLink->SendZ3(0);
    }
}

void MidrangeSweepEngine::WakeWaiters()
{
    // Both events are set so that a getter waiting in AwaitSweep and the processing thread can
    // each wake and recheck IsRunning.
    m_sweepReadyEvent.Set();
    m_bufferReadyEvent.Set();
}

bool MidrangeSweepEngine::ProgramSegments()
{
    // Every segment is written even after one fails: the call comes before `&& written`, so
    // short-circuiting never skips a frame. The instrument gets each segment's last step index
    // (count - 1).
    bool written = true;
    for (size_t i = 0; i < m_plan.segmentSteps.size(); ++i) {
        written = m_usbLink->DefineSweepSegment(static_cast<int>(i), m_plan.segmentFirstStep[i],
                                                m_plan.segmentSteps[i] - 1) &&
                  written;
    }
    return written;
}

void MidrangeSweepEngine::BuildCorrections()
{
    DeviceCorr* model = PrepareCorrectionModel(*m_usbLink, m_corrections->get(), m_settings->m_preamp);
    // Without a model the correction arrays keep their previous values (zeros from the
    // constructor).
    if (model == nullptr) return;
    const StepTraceGeometry geometry{m_plan.startFreq, m_plan.binSize, m_plan.startBin, m_plan.binsPerStep,
                                     m_plan.sweepLength};
    BuildStepCorrections(*model, geometry, m_settings->m_attenIndex, m_settings->m_gainIndex, LowSideLo::kOwnLo,
                         m_correctionHigh.data(), m_plan.imageReject ? m_correctionLow.data() : nullptr);
}

bool MidrangeSweepEngine::ParkLo()
{
    bool sent = true;
    // Each command is evaluated before `&& sent` so all of them go out even after a failure;
    // SetLoStepRange reports success as 0.
    if (m_usbLink->LinkDeviceType() == vzDeviceTypeK7Basic) {
        sent = m_usbLink->TuneLo(kParkLoHz) == TuneResult::kTuned;
    }
    if (m_usbLink->LastZ3Value() != 0) {
        m_usbLink->ClearLastZ3Value();
        sent = m_usbLink->SendZ3(0) && sent;
    }
    sent = m_usbLink->SetLoStepRange(kParkStep, kParkStep) == 0 && sent;
    // The parked step's block only empties the instrument's output (it may hold nothing); the
    // threads are not running.
    (void)m_usbLink->ReadSegmentBlock(reinterpret_cast<double*>(m_ringA.data()));
    return sent;
}

void MidrangeSweepEngine::ReaderThread()
{
    const int segments = static_cast<int>(m_plan.segmentSteps.size());
    std::vector<size_t> offsets(static_cast<size_t>(segments), 0);
    // Running sums of segment lengths. Example: segments of 16, 16 and 5 steps with 2 blocks per
    // step start at samples 0, 16384 and 32768.
    for (int k = 1; k < segments; ++k) {
        offsets[static_cast<size_t>(k)] =
            offsets[static_cast<size_t>(k - 1)] +
            static_cast<size_t>(m_plan.segmentSteps[static_cast<size_t>(k - 1)]) * m_blocksPerStep * kBlockSamples;
    }
    // The segments' LO words assume the synthesizer's modulus of 100.
    if (!m_usbLink->LoadSynthModulus()) SetUsbError();
    m_usbLink->DiscardDataInterface();
    if (!m_usbLink->StartSegmentSweep(segments, m_blocksPerStep)) {
        // A step the command cannot describe would never read as the segments it expects.
        EndOnUsbError();
        return;
    }
    // The first passes go into ring A.
    bool fillingB = false;
    int segment = 0;
    int readsSinceRequest = -1;  // -1: no request seen
    while (IsRunning()) {
        // Counting starts at the first check that sees the request. Example with 3 segments: the
        // swap happens at the check after the fourth read since then.
        if (m_swapRequest.load() != 0) {
            if (readsSinceRequest < 0) {
                readsSinceRequest = 0;
            } else if (readsSinceRequest > segments) {
                // Every slot was written by a read that began after the request was seen: the
                // first read after it may have carried samples queued before, and its slot has
                // been read again since.
                readsSinceRequest = -1;
                // The ring just filled is published, and the reader goes on in the other ring
                // while the processing thread reads this one.
                m_handedOverB.store(fillingB);
                fillingB = !fillingB;
                m_swapRequest.store(0);
                m_bufferReadyEvent.Set();
            }
        }
        std::complex<double>* target = (fillingB ? m_ringB : m_ringA).data() + offsets[static_cast<size_t>(segment)];
        const int samples = m_plan.segmentSteps[static_cast<size_t>(segment)] * m_blocksPerStep * kBlockSamples;
        // m_running lets a stop end the read between blocks.
        const int result = m_usbLink->ReadSegment(reinterpret_cast<double*>(target), samples, m_running);
        // A stop ends the read within a block; StopStream below ends the segment sweep and drains.
        if (result == UsbLink::kSegmentStopped) break;
        if (result != segment) {
            // Lost, damaged, short or out-of-order segment: the pass would hold data at the wrong
            // place, so nothing more is published.
            EndOnUsbError();
            break;
        }
        if (readsSinceRequest >= 0) ++readsSinceRequest;
        // Segments are expected in the order they were programmed, wrapping after the last.
        segment = (segment + 1) % segments;
    }
    // Wakes the processing thread on every exit so that it sees the stop or the failure instead of
    // waiting forever.
    m_bufferReadyEvent.Set();
    m_usbLink->StopStream();
}

void MidrangeSweepEngine::ProcessThread()
{
    while (IsRunning()) {
        m_bufferReadyEvent.Wait();
        // Only a reader that has ended publishes nothing more; after a lost set-up frame the
        // passes go on and the getters report the USB error.
        if (!IsRunning() || ThreadFailed()) break;
        // The FFTs run outside the lock; only Combine, which writes the published traces, runs
        // under m_mutex, so a getter never copies a half-written trace.
        m_pass.Process((m_handedOverB.load() ? m_ringB : m_ringA).data());
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_pass.Combine(m_correctionHigh.data(), m_correctionLow.data(), m_minTrace.data(), m_maxTrace.data());
        }
        m_sweepReadyEvent.Set();
    }
}

bool MidrangeSweepEngine::AwaitSweep(int* status)
{
    // A stop or failure may also be what wakes the wait, so the state is checked both before the
    // request and after the wait.
    if (!MayWaitForMeasurement(status)) return false;
    ClockSleepMs(kGetterSettleMs);
    m_swapRequest.store(1);
    m_sweepReadyEvent.Wait();
    return MayWaitForMeasurement(status);
}

int MidrangeSweepEngine::GetSweep64f(double* min, double* max)
{
    int status = vzStatusNoError;
    if (!AwaitSweep(&status)) return status;
    // Copies sweepLength values into each output; the caller's arrays must hold that many.
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::copy(m_minTrace.begin(), m_minTrace.end(), min);
    std::copy(m_maxTrace.begin(), m_maxTrace.end(), max);
    return GetterStatus();
}

int MidrangeSweepEngine::GetSweep32f(float* min, float* max)
{
    int status = vzStatusNoError;
    if (!AwaitSweep(&status)) return status;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Same copy as GetSweep64f, converted to float.
    ConvertTraceToFloat(m_minTrace.data(), min, m_plan.sweepLength);
    ConvertTraceToFloat(m_maxTrace.data(), max, m_plan.sweepLength);
    return GetterStatus();
}

int MidrangeSweepEngine::GetPartialSweep64f(double* min, double* max, int* start, int* stop)
{
    return WholeTracePartial64f(min, max, start, stop, m_plan.sweepLength);
}

int MidrangeSweepEngine::GetPartialSweep32f(float* min, float* max, int* start, int* stop)
{
    return WholeTracePartial32f(min, max, start, stop, m_plan.sweepLength);
}
