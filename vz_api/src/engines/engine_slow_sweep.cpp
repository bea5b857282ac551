#include "engines/engine_slow_sweep.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "calibration/device_corr.h"
#include "dsp/fft_processor.h"
#include "dsp/piecewise_loop.h"
#include "dsp/rbw_window.h"
#include "dsp/vector_ops.h"
#include "engines/engine_front_end.h"
#include "link/usb_link.h"
#include "settings/settings.h"
#include "settings/sweep_info.h"
#include "vz_api.h"

namespace {

constexpr double kAlternateSampleRate = 468750.0;
constexpr double kFirstIfNormalHz = 10694444.4444444;
constexpr double kSecondIfNormalHz = 2916666.66666667;
constexpr double kFirstIfAlternateHz = 10687500.0;
constexpr double kSecondIfAlternateHz = 2812500.0;
// The alternate clock near multiples of 70 MHz, where the normal clock's harmonics would land.
constexpr double kClockSpurSpacingHz = 7e7;
constexpr double kAlternateClockWithinHz = 100e3;
constexpr double kAlternateClockFromHz = 50e6;
constexpr double kAlternateClockToHz = 4e9;
// The second acquisition uses the first IF (another modulus) at or below this centre, or above
// this reference level.
constexpr double kSecondIfCentreAboveHz = 5e6;
constexpr double kSecondIfRefLevelUpToDbm = 2.0;
constexpr double kImageMarginDb = 1.0;
constexpr int kMaxReadIqSamples = UsbLink::kMaxReadIqSamples;
constexpr int kStreamBlock = UsbLink::kStreamBlockSamples;
constexpr int kReadIqMsDivisor = 480;
constexpr int kReadIqExtraMs = 250;
constexpr double kEmptyTraceDbm = -200.0;
// Bins corrected between two looks at the running flag: a few milliseconds of work.
constexpr int kCorrectionPieceBins = 16384;

// Front-end modes of the larger model by band: the first plan, and the second.
int FirstFrontEndMode(int band) { return band == 2 || band == 4 ? 0 : 3; }
int SecondFrontEndMode(int band)
{
    if (band <= 1) return 3;
    return band == 2 || band == 4 ? 1 : 2;
}

// Bands whose fixed first LO lies above the input: the digitised band is inverted.
bool InvertedBand(int band) { return band == 2 || band == 3; }

}  // namespace

SlowSweepEngine::SlowSweepEngine(DeviceSettings* settings, RbwWindow* rbwWindow, UsbLink* usbLink,
                                 std::unique_ptr<DeviceCorr>* corrections, FftProcessor* fftProcessor,
                                 SweepInfo* sweepInfo)
    : SweepEngine(settings, rbwWindow, usbLink, corrections, fftProcessor, sweepInfo),
      m_fftSize(rbwWindow->FftSize()),
      m_length(0),
      m_binOffset(0),
      m_bufLen(fftProcessor->BufferLength()),
      m_sampleRate(kStreamSampleRate),
      m_scaledCenter(0)
{
    if (fftProcessor->SkipsFirst256()) throw std::invalid_argument("slow sweep processor takes whole captures");
    const DeviceCorr* model = corrections->get();
    const double tb = TimebaseFactor();
    m_scaledCenter = settings->m_centerFreq / tb;
    m_band = model != nullptr ? model->BandIndex(m_scaledCenter) : 0;

    const double spur = std::fabs(m_scaledCenter / kClockSpurSpacingHz - std::floor(m_scaledCenter / kClockSpurSpacingHz + 0.5)) *
                        kClockSpurSpacingHz;
    m_altClock = spur <= kAlternateClockWithinHz && m_scaledCenter >= kAlternateClockFromHz &&
                 m_scaledCenter <= kAlternateClockToHz;
    if (m_altClock) m_sampleRate = kAlternateSampleRate;

    m_binSize = m_sampleRate / m_fftSize;
    // The span holds at most 0.43 fs, so the trace fits the FFT for every N the RBW range gives;
    // the limit only keeps the indices inside the spectra.
    m_length = std::min(static_cast<int>(std::floor(settings->m_span / m_binSize + 0.5)) + 2, m_fftSize);
    m_binOffset = (m_fftSize - m_length) / 2;
    m_fftProcessor->KeepBins(m_binOffset, m_length);
    const double labelStart = settings->m_centerFreq - (m_length / 2) * m_binSize;
    m_scaledLabelStart = labelStart / tb;

    // Plans: the first always on the first IF, the second normally on the second IF.
    m_second.lowIf = !(m_scaledCenter <= kSecondIfCentreAboveHz || settings->m_refLevel > kSecondIfRefLevelUpToDbm);
    const double firstIf = m_altClock ? kFirstIfAlternateHz : kFirstIfNormalHz;
    const double secondIf = m_second.lowIf ? (m_altClock ? kSecondIfAlternateHz : kSecondIfNormalHz) : firstIf;
    FrequencyPlanner& planner = usbLink->Planner();
    FrequencyPlan plan1;
    FrequencyPlan plan2;
    if (planner.m_largeModel) {
        plan1.m_frontEndMode = FirstFrontEndMode(m_band);
        plan2.m_frontEndMode = SecondFrontEndMode(m_band);
    }
    const double error1 = planner.Plan(m_scaledCenter, firstIf, true, -1, plan1, m_band);
    const double error2 = planner.Plan(m_scaledCenter, secondIf, true, plan1.m_modulus, plan2, m_band);
    if (!std::isfinite(error1) || !std::isfinite(error2)) throw std::invalid_argument("slow sweep centre unreachable");
    // The input at baseband 0: the plan's error lies on the input side, mirrored through a fixed
    // first LO above the input.
    const bool inverted = planner.m_largeModel && InvertedBand(m_band);
    m_first.plan = plan1;
    m_first.tunedHz = inverted ? m_scaledCenter + error1 : m_scaledCenter - error1;
    m_first.conjugate = inverted != m_altClock;
    m_second.plan = plan2;
    m_second.tunedHz = inverted ? m_scaledCenter + error2 : m_scaledCenter - error2;
    m_second.conjugate = inverted != (m_altClock && !m_second.lowIf);

    m_iqBuffer.Allocate(static_cast<uint64_t>(m_bufLen) + kStreamBlock);
    for (AlignedArray<double>* spectrum : {&m_min1, &m_max1, &m_min2, &m_max2}) {
        spectrum->Allocate(static_cast<uint64_t>(m_fftSize));
        std::fill(spectrum->begin(), spectrum->end(), kEmptyTraceDbm);
    }
    for (AlignedArray<double>* trace : {&m_outMin, &m_outMax, &m_corr1, &m_corr2}) {
        trace->Allocate(static_cast<uint64_t>(m_length));
        std::fill(trace->begin(), trace->end(), 0.0);
    }
    std::fill(m_outMin.begin(), m_outMin.end(), kEmptyTraceDbm);
    std::fill(m_outMax.begin(), m_outMax.end(), kEmptyTraceDbm);

    m_sweepInfo->m_sweepLength = m_length;
    m_sweepInfo->m_binSize = m_binSize;
    m_sweepInfo->m_startFreq = labelStart;
    // The captures are planned for the alternate clock: without it every one lands elsewhere.
    if (m_altClock && !m_usbLink->SetSampleClock(true)) SetUsbError();
    StartThread(m_thread, "vz slow sweep", [this] { SweepThread(); });
}

SlowSweepEngine::~SlowSweepEngine()
{
    StopThreads();
    // Restoring after the measurement is best effort: no getter is left to report a failed write,
    // and the next measurement programs what it needs and examines its own writes.
    if (m_altClock) (void)m_usbLink->SetSampleClock(false);
    (void)m_usbLink->LoadSynthModulus();
    m_usbLink->ForgetFrontEndMode();
    if (m_usbLink->LinkDeviceType() == vzDeviceTypeK9Ocxo) {
        (void)m_usbLink->SendZ3(0);
    }
}

void SlowSweepEngine::WakeWaiters()
{
    m_requestEvent.Set();
    m_doneEvent.Set();
}

double SlowSweepEngine::ToneOffsetOf(const Acquisition& acquisition) const noexcept
{
    // Trace bin i is FFT bin m_binOffset + i, i.e. (i - h) bins from the block's centre; it must
    // hold the labelled frequency m_scaledLabelStart + i x bin. Upright, an input f sits at
    // f - tuned before the mixing; inverted, the conjugation after the mixing mirrors it.
    const double h = m_fftSize / 2 - m_binOffset;
    const double offset = acquisition.tunedHz - m_scaledLabelStart - h * m_binSize;
    return acquisition.conjugate ? -offset : offset;
}

double SlowSweepEngine::BasebandOffsetOf(const Acquisition& acquisition, double inputHz) noexcept
{
    return acquisition.conjugate ? acquisition.tunedHz - inputHz : inputHz - acquisition.tunedHz;
}

void SlowSweepEngine::SweepThread()
{
    if (!m_usbLink->SetPreamp(m_settings->m_preamp)) SetUsbError();
    // At the narrowest RBW each tone holds 2^24 samples and the corrections millions of bins:
    // seconds of set-up, which a stop ends at the next piece.
    const auto running = [this] { return IsRunning(); };
    const ToneBuffer tone1(m_bufLen, ToneOffsetOf(m_first) / m_sampleRate, 0.0, running);
    if (!tone1.Complete()) return;
    const ToneBuffer tone2(m_settings->m_imageReject ? m_bufLen : 0, ToneOffsetOf(m_second) / m_sampleRate, 0.0,
                           running);
    if (!tone2.Complete()) return;
    DeviceSettings& settings = *m_settings;
    if (!(TakeManualAttenGain(settings) ? BuildCorrections() : AutoGainAtten())) return;
    if (!m_usbLink->SetPreamp(settings.m_preamp)) SetUsbError();
    Configure(m_first, settings.m_attenIndex, settings.m_gainIndex);
    while (IsRunning()) {
        m_requestEvent.Wait();
        if (!IsRunning()) break;
        if (!Acquire()) {
            EndOnUsbError();
            return;
        }
        // A stop during the capture ended it early; nothing of it is published.
        if (!IsRunning()) break;
        MultiplyElementwise(m_iqBuffer.data(), tone1.Data(), m_iqBuffer.data(), m_bufLen);
        m_fftProcessor->Process(m_iqBuffer.data(), m_min1.data(), m_max1.data(), m_first.conjugate);
        const bool imageReject = settings.m_imageReject;
        if (imageReject) {
            // A stop must not wait for the image side's capture as well.
            if (!IsRunning()) break;
            Configure(m_second, settings.m_attenIndex2, settings.m_gainIndex2);
            const bool acquired = Acquire();
            if (acquired && !IsRunning()) break;
            if (acquired) {
                MultiplyElementwise(m_iqBuffer.data(), tone2.Data(), m_iqBuffer.data(), m_bufLen);
                m_fftProcessor->Process(m_iqBuffer.data(), m_min2.data(), m_max2.data(), m_second.conjugate);
            }
            Configure(m_first, settings.m_attenIndex, settings.m_gainIndex);
            if (!acquired) {
                EndOnUsbError();
                return;
            }
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const int o = m_binOffset;
            for (int i = 0; i < m_length; ++i) {
                const double first[2] = {m_min1[o + i] + m_corr1[i], m_max1[o + i] + m_corr1[i]};
                if (!imageReject) {
                    m_outMin[i] = first[0];
                    m_outMax[i] = first[1];
                    continue;
                }
                // The first acquisition only where it is at least 1 dB below the image side.
                const double second[2] = {m_min2[o + i] + m_corr2[i], m_max2[o + i] + m_corr2[i]};
                m_outMin[i] = first[0] > second[0] - kImageMarginDb ? second[0] : first[0];
                m_outMax[i] = first[1] > second[1] - kImageMarginDb ? second[1] : first[1];
            }
        }
        m_doneEvent.Set();
    }
}

bool SlowSweepEngine::Acquire()
{
    if (m_bufLen <= kMaxReadIqSamples) {
        const auto timeoutMs = static_cast<uint32_t>(m_bufLen / kReadIqMsDivisor + kReadIqExtraMs);
        return m_usbLink->ReadIQ(reinterpret_cast<double*>(m_iqBuffer.data()), m_bufLen, timeoutMs) ==
               UsbLink::kReadIqDone;
    }
    const int count = (m_bufLen + kStreamBlock - 1) / kStreamBlock * kStreamBlock;
    const int result = m_usbLink->CaptureStream(reinterpret_cast<double*>(m_iqBuffer.data()), count, m_running);
    return result == 0 || result == UsbLink::kCaptureStopped;
}

bool SlowSweepEngine::BuildCorrections()
{
    DeviceCorr* model = PrepareCorrectionModel(*m_usbLink, m_corrections->get(), m_settings->m_preamp);
    if (model == nullptr) return IsRunning();
    const DeviceSettings& settings = *m_settings;
    const auto correct = [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const double d = (i - m_length / 2) * m_binSize;
            const double f = m_scaledCenter + d;
            m_corr1[i] = model->AmplitudeCorrection(f, settings.m_attenIndex, settings.m_gainIndex, 1,
                                                    BasebandOffsetOf(m_first, f), m_band);
            m_corr2[i] = model->AmplitudeCorrection(f, settings.m_attenIndex2, settings.m_gainIndex2,
                                                    m_second.lowIf ? 0 : 1, BasebandOffsetOf(m_second, f), m_band);
        }
    };
    return RunInPieces(m_length, kCorrectionPieceBins, [this] { return IsRunning(); }, correct) == m_length;
}

bool SlowSweepEngine::AutoGainAtten()
{
    DeviceSettings& settings = *m_settings;
    settings.m_preamp = AutomaticPreamp(settings.m_refLevel) && settings.m_startFreq >= kPreampStartFromHz;
    settings.m_attenIndex = settings.m_attenIndex2 = kProbeAttenIndex;
    settings.m_gainIndex = settings.m_gainIndex2 = kProbeGainIndex;
    if (!BuildCorrections()) return false;
    if (DeviceCorr* model = m_corrections->get(); model != nullptr) {
        const double c1 = SmallestCorrection(m_corr1.data(), m_length);
        const double c2 = SmallestCorrection(m_corr2.data(), m_length);
        model->ChooseAttenGain(c1, settings.m_refLevel, &settings.m_attenIndex, &settings.m_gainIndex);
        model->ChooseAttenGain(c2, settings.m_refLevel, &settings.m_attenIndex2, &settings.m_gainIndex2);
    }
    return BuildCorrections();
}

void SlowSweepEngine::Configure(const Acquisition& acquisition, int attenIndex, int gainIndex)
{
    const FrequencyPlan& plan = acquisition.plan;
    const int type = m_usbLink->LinkDeviceType();
    bool written = true;
    if (type == vzDeviceTypeK9Basic || type == vzDeviceTypeK9Ocxo) {
        written = m_usbLink->SetFrontEndMode(plan.m_frontEndMode);
    }
    // The plans were checked reachable: a tuning that did not go out (refused or not written)
    // leaves the capture at another frequency, as does any other set-up frame that was lost.
    written = m_usbLink->TunePlan(plan, m_band == 0) == TuneResult::kTuned && written;
    written = m_usbLink->SelectPath(acquisition.lowIf ? 1 : 0, m_band) && written;
    written = SetGainAndAttenuation(*m_usbLink, gainIndex, attenIndex) && written;
    if (!written) SetUsbError();
}

bool SlowSweepEngine::AwaitSweep(int* status)
{
    if (!MayWaitForMeasurement(status)) return false;
    m_requestEvent.Set();
    m_doneEvent.Wait();
    return MayWaitForMeasurement(status);
}

int SlowSweepEngine::GetSweep64f(double* min, double* max)
{
    int status = vzStatusNoError;
    if (!AwaitSweep(&status)) return status;
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::copy(m_outMin.begin(), m_outMin.end(), min);
    std::copy(m_outMax.begin(), m_outMax.end(), max);
    return GetterStatus();
}

int SlowSweepEngine::GetSweep32f(float* min, float* max)
{
    int status = vzStatusNoError;
    if (!AwaitSweep(&status)) return status;
    const std::lock_guard<std::mutex> lock(m_mutex);
    ConvertTraceToFloat(m_outMin.data(), min, m_length);
    ConvertTraceToFloat(m_outMax.data(), max, m_length);
    return GetterStatus();
}

int SlowSweepEngine::GetPartialSweep64f(double* min, double* max, int* start, int* stop)
{
    return WholeTracePartial64f(min, max, start, stop, m_length);
}

int SlowSweepEngine::GetPartialSweep32f(float* min, float* max, int* start, int* stop)
{
    return WholeTracePartial32f(min, max, start, stop, m_length);
}
