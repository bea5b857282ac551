#include "engines/engine_realtime_image.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "base/clock.h"
#include "calibration/device_corr.h"
#include "dsp/rbw_window.h"
#include "dsp/vector_ops.h"
#include "engines/engine_front_end.h"
#include "link/usb_link.h"
#include "settings/settings.h"
#include "settings/sweep_info.h"
#include "vz_api.h"

namespace {

constexpr int kTotalRingBlocks = RealTimeImageEngine::kRingBlocks + RealTimeImageEngine::kMirrorBlocks;
constexpr int kFrameHeight = RealTimeFrames::kLevels;
// A waiting getter looks at the engine's state this often, so that a stop or a failed thread
// ends its wait.
constexpr auto kGetterPoll = std::chrono::milliseconds(20);

RealTimeGeometry GeometryFor(const DeviceSettings& settings, const RbwWindow& window)
{
    return PlanRealTime(window.FftSize(), settings.m_span, settings.m_rtOverlap, settings.m_rtFrameRate,
                        settings.m_centerFreq);
}

}  // namespace

RealTimeImageEngine::RealTimeImageEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                                         std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor,
                                         SweepInfo* sweepInfo)
    : SweepEngine(settings, rbwWindow, usbLink, corrections, fftProcessor, sweepInfo),
      m_window(settings->m_rbw, kStreamSampleRate),
      m_frames(GeometryFor(*settings, *rbwWindow), settings->m_detector == vzDetectorAverage, settings->m_logScale,
               settings->m_refLevel, settings->m_rtFrameScale),
      m_sampleRing(static_cast<uint64_t>(kTotalRingBlocks) * kBlockSamples),
      m_spectrum(static_cast<uint64_t>(rbwWindow->FftSize())),
      m_binCorrection(static_cast<uint64_t>(m_frames.Geometry().points)),
      m_tone(kBlockSamples, 0.0, 0.0)
{
    const RealTimeGeometry& g = m_frames.Geometry();
    if (m_window.FftSize() != g.fftSize) throw std::invalid_argument("real-time window size");
    std::fill(m_sampleRing.begin(), m_sampleRing.end(), std::complex<double>());
    std::fill(m_binCorrection.begin(), m_binCorrection.end(), 0.0);

    m_sweepInfo->m_binSize = g.binSize;
    m_sweepInfo->m_poiSeconds = g.poiSeconds;
    m_sweepInfo->m_sweepLength = g.points;
    m_sweepInfo->m_startFreq = g.startFreq;
    m_sweepInfo->m_frameWidth = g.frameWidth;
    m_sweepInfo->m_frameHeight = kFrameHeight;

    const double timebase = TimebaseFactor();
    m_tunedCenter = settings->m_centerFreq / timebase;
    const double tunedStart = settings->m_startFreq / timebase;
    // One band, of the tuned centre, for the plan, the front-end mode, the path and the
    // inversion: a centre near a band edge is planned and wired for the same conversion.
    m_band = BandOf(m_tunedCenter);
    FrequencyPlanner& planner = usbLink->Planner();
    if (planner.m_largeModel) planner.m_plan.m_frontEndMode = (m_band == 2 || m_band == 4) ? 0 : 3;
    const double error = planner.Plan(m_tunedCenter, kPlanIfHz, true, -1, planner.m_plan, m_band);
    m_plan = planner.m_plan;
    // An unreachable plan leaves the LO where the start code tuned it, with no residual to mix out;
    // the plan held then is an earlier one and is not sent.
    m_planned = std::isfinite(error);
    m_tuningError = m_planned ? error : 0.0;
    m_ifShift = tunedStart - (m_tunedCenter + m_tuningError - (g.fftSize / 2 - g.firstBin) * g.binSize);
    m_tone = ToneBuffer(kBlockSamples, -m_tuningError / kStreamSampleRate, 0.0);

    StartThread(m_thread, "vz rt reader", [this] { ReaderThread(); });
    StartThread(m_processThread, "vz rt process", [this] { ProcessThread(); });
}

RealTimeImageEngine::~RealTimeImageEngine() { StopThreads(); }

void RealTimeImageEngine::WakeWaiters()
{
    m_samplesEvent.Set();
    // Taken so that a getter between its look at the engine's state and its wait cannot miss
    // the notification.
    { const std::lock_guard<std::mutex> lock(m_slotMutex); }
    m_slotChanged.notify_all();
}

int RealTimeImageEngine::BandOf(double freqHz) const
{
    const DeviceCorr* model = m_corrections->get();
    return model != nullptr ? model->BandIndex(freqHz) : 0;
}

int RealTimeImageEngine::GetSweep64f(double*, double*) { return vzStatusWrongMode; }
int RealTimeImageEngine::GetSweep32f(float*, float*) { return vzStatusWrongMode; }
int RealTimeImageEngine::GetPartialSweep64f(double*, double*, int*, int*) { return vzStatusWrongMode; }
int RealTimeImageEngine::GetPartialSweep32f(float*, float*, int*, int*) { return vzStatusWrongMode; }

void RealTimeImageEngine::ReaderThread()
{
    AlignedArray<std::complex<double>> block(kBlockSamples);
    std::fill(block.begin(), block.end(), std::complex<double>());
    ChooseStreamAttenGain(*m_settings, m_corrections->get(), m_binCorrection.data(), m_frames.Geometry().points,
                          [this] { BuildCorrections(); });
    ConfigureDevice();
    // A stream whose header did not come delivers no blocks either; the getters report it.
    if (m_usbLink->StartStream() != 0) SetUsbError();
    while (IsRunning()) {
        if (m_usbLink->ReadStreamBlock(reinterpret_cast<double*>(block.data())) < 0) {
            SetUsbError();
            ClockSleepMs(kFailedStreamReadPauseMs);
        }
        // Pushed all the same: the frames go on, and the getters report the error.
        PushBlock(block.data());
    }
    m_usbLink->StopStream();
}

void RealTimeImageEngine::PushBlock(const std::complex<double>* samples) noexcept
{
    // The processing thread only ever lowers the count, so room seen here stays room.
    if (m_pendingSamples.load() > kRingSamples - kBlockSamples) {
        m_tone.Advance();
        return;
    }
    std::complex<double>* slot = m_sampleRing.data() + static_cast<size_t>(m_writeSlot) * kBlockSamples;
    MultiplyElementwise(samples, m_tone.Data(), slot, kBlockSamples);
    m_tone.Advance();
    if (m_invertSpectrum) {
        for (int i = 0; i < kBlockSamples; ++i) slot[i] = std::conj(slot[i]);
    }
    if (m_writeSlot >= kRingBlocks) {
        std::copy(slot, slot + kBlockSamples, slot - static_cast<size_t>(kRingSamples));
    }
    if (++m_writeSlot == kTotalRingBlocks) m_writeSlot = kMirrorBlocks;
    m_pendingSamples.fetch_add(kBlockSamples);
    m_samplesEvent.Set();
}

void RealTimeImageEngine::BuildCorrections()
{
    const float temperature = m_usbLink->ReadTemperature();
    DeviceCorr* model = m_corrections->get();
    const RealTimeGeometry& g = m_frames.Geometry();
    if (model != nullptr) {
        model->m_temperature = temperature;
        model->m_preamp = m_settings->m_preamp;
        const int atten = m_settings->m_attenIndex;
        const int gain = m_settings->m_gainIndex;
        for (int i = 0; i < g.points; ++i) {
            const double d = (i - g.points / 2) * g.binSize;
            m_binCorrection[i] = model->AmplitudeCorrection(m_tunedCenter + d, atten, gain, 1, d - m_ifShift, -1);
        }
    }
    m_frames.SetCorrections(m_binCorrection.data());
}

void RealTimeImageEngine::ConfigureDevice()
{
    m_invertSpectrum = m_band == 2 || m_band == 3;
    // A plan the synthesizer refuses sends nothing: the LO stays where the start code put it, and
    // the residual of the plan is mixed out all the same. A frame that did not go out leaves the
    // instrument set up for something else (or gone).
    if (!ConfigureStreamDevice(*m_usbLink, *m_settings, m_plan, m_planned, m_tunedCenter, 0, m_band).written) {
        SetUsbError();
    }
}

void RealTimeImageEngine::ProcessThread()
{
    const int n = m_frames.Geometry().fftSize;
    const int hop = m_frames.Geometry().hop;
    while (IsRunning()) {
        m_samplesEvent.Wait();
        while (IsRunning() && m_pendingSamples.load() > n) {
            m_window.Apply(m_sampleRing.data() + m_readPos, m_spectrum.data());
            m_readPos += hop;
            if (m_readPos >= kRingSamples) m_readPos -= kRingSamples;
            if (m_frames.AddSpectrum(m_spectrum.data())) MoveToNextSlot();
            m_pendingSamples.fetch_sub(hop);
        }
    }
}

void RealTimeImageEngine::MoveToNextSlot()
{
    const int next = m_frames.BuildSlot();
    {
        std::unique_lock<std::mutex> lock(m_slotMutex);
        m_slotChanged.wait(lock, [this, next] { return m_copiesInProgress[static_cast<size_t>(next)] == 0; });
        m_buildingSlot = next;
    }
    m_slotChanged.notify_all();
}

int RealTimeImageEngine::GetFrame(float* minSweep, float* maxSweep, float* hitDensity, float* persistence)
{
    std::unique_lock<std::mutex> lock(m_slotMutex);
    const int slot = m_readFrame;
    for (;;) {
        if (!IsRunning()) return vzStatusNotConfigured;
        if (ThreadFailed()) return GetterStatus();
        if (slot != m_buildingSlot) break;
        m_slotChanged.wait_for(lock, kGetterPoll);
    }
    // Claimed before the copy, so that a second host thread takes the next slot.
    m_readFrame = (slot + 1) % RealTimeFrames::kSlots;
    int& copies = m_copiesInProgress[static_cast<size_t>(slot)];
    ++copies;
    lock.unlock();
    m_frames.CopyFrame(slot, minSweep, maxSweep, hitDensity, persistence);
    lock.lock();
    --copies;
    lock.unlock();
    m_slotChanged.notify_all();
    return GetterStatus();
}
