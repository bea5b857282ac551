#include "engines/engine_iq.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "calibration/device_corr.h"
#include "dsp/fft_planner.h"
#include "engines/engine_front_end.h"
#include "link/usb_link.h"
#include "settings/settings.h"

namespace {

constexpr double kFirstIfBelowHz = 10000000.0;
constexpr double kFirstIfAboveRefDbm = 0.01;
// IF correction bins 512..1535 (offsets of 512 bins and more) lie outside the IF filter's
// table: they take the correction at the centre.
constexpr int kOuterBinsFirst = 512;
constexpr int kOuterBinsLast = 1535;
// A correction of -3 dB leaves the filter as designed (the table carries the filter's -3 dB).
constexpr double kNeutralCorrectionDb = -3.0;
constexpr int kReadsPerBlock = IQEngine::kInputBlock / UsbLink::kStreamBlockSamples;
// The sweep slots' count of blocks waits for at most a ring's worth, and the destructor's value
// releases any slot waiting.
constexpr int32_t kBlocksReadyWrap = IQEngine::kRingBlocks;
constexpr int32_t kBlocksReadyRelease = 16;

}  // namespace

IQEngine::IQEngine(DeviceSettings* settings, RbwWindow*, UsbLink* usbLink, std::unique_ptr<DeviceCorr>* corrections,
                   FftProcessor*, SweepInfo* sweepInfo)
    : SweepEngine(settings, nullptr, usbLink, corrections, nullptr, sweepInfo),
      m_decimationLog2(std::clamp(settings->m_iqDecimationLog2, 0, IQDecimator::kMaxDecimationLog2)),
      m_blockLength(kInputBlock >> m_decimationLog2),
      m_tunedCenter(settings->m_centerFreq / TimebaseFactor()),
      m_ifPath(m_tunedCenter < kFirstIfBelowHz || settings->m_refLevel > kFirstIfAboveRefDbm ? 1 : 0),
      m_floatBlock(static_cast<uint64_t>(m_blockLength)),
      m_ifCorrection(kCorrectionBins)
{
    m_buffer.Resize(kRingBlocks * m_blockLength);
    StartThread(m_thread, "vz iq stream", [this] { StreamThread(); });
}

IQEngine::~IQEngine()
{
    StopThreads();
    m_usbLink->StopStream();
}

void IQEngine::WakeWaiters()
{
    m_blocksReady.store(kBlocksReadyRelease);
    // One for each host thread that may wait: a read and a sweep slot.
    m_blockEvent.Set();
    m_blockEvent.Set();
}

std::unique_ptr<IQDecimator> IQEngine::MakeDecimator()
{
    // Another handle may be planning its FFTs: a stop ends the wait for the planner. The filter's
    // own planning takes the lock held here again, without waiting.
    const PlannerLock planner([this] { return IsRunning(); });
    if (!planner.Held()) return nullptr;
    // The tuning error is known once the device is tuned: the decimator mixes it away.
    auto decimator = std::make_unique<IQDecimator>(m_decimationLog2, m_settings->m_iqBandwidth / kStreamSampleRate,
                                                   -m_tuningError / kStreamSampleRate);
    decimator->ApplyIfCorrection(m_ifCorrection.data());
    return decimator;
}

void IQEngine::StreamThread()
{
    ChooseStreamAttenGain(*m_settings, m_corrections->get(), m_ifCorrection.data(), kCorrectionBins,
                          [this] { BuildIfCorrection(); });
    ConfigureDevice();
    const std::unique_ptr<IQDecimator> decimator = MakeDecimator();
    if (!decimator || !IsRunning()) return;

    AlignedArray<std::complex<double>> block(kInputBlock);
    AlignedArray<std::complex<double>> read(UsbLink::kStreamBlockSamples);
    std::fill(read.begin(), read.end(), std::complex<double>());
    // A stream whose header did not come may deliver nothing, or blocks at a wrong offset: the
    // blocks go on, and the getters report it as after a failed read.
    if (m_usbLink->StartStream() != 0) SetUsbError();

    while (IsRunning()) {
        for (int k = 0; k < kReadsPerBlock; ++k) {
            // A failed read leaves the previous samples in the read array; they are processed all
            // the same, so that the stream keeps its length and timing. A driver that fails at once
            // (instrument unplugged) must not make the thread spin: a failed read takes at least
            // the time of the block it stands for.
            if (m_usbLink->ReadStreamBlock(reinterpret_cast<double*>(read.data())) < 0) {
                SetUsbError();
                ClockSleepMs(kFailedStreamReadPauseMs);
            }
            std::copy(read.begin(), read.end(), block.begin() + k * UsbLink::kStreamBlockSamples);
            if (!IsRunning()) return;
        }
        decimator->Decimate(block.data(), block.data());
        const ClockTimeOfDay now = ClockNow();
        // An inverted band arrives conjugated; negating the rounded float is exact.
        const float imagSign = m_invertSpectrum ? -1.0f : 1.0f;
        for (int i = 0; i < m_blockLength; ++i) {
            m_floatBlock[i] = {static_cast<float>(block[i].real()), imagSign * static_cast<float>(block[i].imag())};
        }
        m_buffer.Write(m_floatBlock.data(), m_blockLength, static_cast<uint32_t>(now.seconds), now.milliseconds);
        if (m_blocksReady.fetch_add(1) + 1 >= kBlocksReadyWrap) m_blocksReady.store(0);
        m_blockEvent.Set();
    }
}

void IQEngine::BuildIfCorrection()
{
    const float temperature = m_usbLink->ReadTemperature();
    DeviceCorr* model = m_corrections->get();
    if (model == nullptr) {
        std::fill(m_ifCorrection.begin(), m_ifCorrection.end(), kNeutralCorrectionDb);
        return;
    }
    model->m_temperature = temperature;
    model->m_preamp = m_settings->m_preamp;
    const int atten = m_settings->m_attenIndex;
    const int gain = m_settings->m_gainIndex;
    for (int i = 0; i < kCorrectionBins; ++i) {
        const double offset = (i <= kCorrectionBins / 2 ? i : i - kCorrectionBins) * kCorrectionBinHz;
        const bool outer = i >= kOuterBinsFirst && i <= kOuterBinsLast;
        const double freq = outer ? m_tunedCenter : m_tunedCenter + offset;
        m_ifCorrection[i] = model->AmplitudeCorrection(freq, atten, gain, m_ifPath, outer ? 0.0 : offset, -1);
    }
}

void IQEngine::ConfigureDevice()
{
    const DeviceCorr* model = m_corrections->get();
    const int band = model != nullptr ? model->BandIndex(m_tunedCenter) : 0;
    const double ifHz = m_ifPath == 1 ? kFirstIfHz : kSecondIfHz;
    FrequencyPlanner& planner = m_usbLink->Planner();
    if (planner.m_largeModel) planner.m_plan.m_frontEndMode = band == 2 || band == 4 ? 0 : 3;
    const double error = planner.Plan(m_tunedCenter, ifHz, true, -1, planner.m_plan, band);
    m_invertSpectrum = band == 2 || band == 3;
    const StreamSetup setup = ConfigureStreamDevice(*m_usbLink, *m_settings, planner.m_plan, std::isfinite(error),
                                                    m_tunedCenter, m_ifPath == 0 ? 1 : 0, band);
    // A frame that did not go out: the stream would come from another frequency or set-up.
    if (!setup.written) SetUsbError();
    // An unreachable centre, or a plan the synthesizer refuses, leaves the LO where the start put
    // it; mixing by an infinite error would turn the whole stream into NaN.
    m_tuningError = setup.tuned ? error : 0.0;
}

int IQEngine::ReadIQ(vzIQDataBlock* block)
{
    block->m_samplesRemaining = 0;
    block->m_samplesLost = 0;
    block->m_timeSeconds = 0;
    block->m_timeMilliseconds = 0;
    if (!IsRunning()) return vzStatusNotConfigured;
    if (block->m_purge != 0) m_buffer.Purge();

    auto* out = reinterpret_cast<std::complex<float>*>(block->m_samples);
    const int decimation = 1 << m_decimationLog2;
    int left = block->m_sampleCount;
    size_t delivered = 0;
    bool lost = false;
    while (IsRunning() && left > 0) {
        if (m_buffer.StoredCount() == 0) {
            // A thread that ended by an exception writes no more blocks.
            if (ThreadFailed()) break;
            m_blockEvent.Wait();
        }
        IQStamp stamp;
        bool lostBefore = false;
        const int taken = m_buffer.Read(out + delivered, left, decimation, &stamp, &lostBefore);
        lost = lost || lostBefore;
        if (delivered == 0) {
            block->m_timeSeconds = static_cast<int32_t>(stamp.seconds);
            block->m_timeMilliseconds = stamp.milliseconds;
        }
        left -= taken;
        delivered += static_cast<size_t>(taken);
    }
    block->m_samplesRemaining = m_buffer.StoredCount();
    block->m_samplesLost = lost ? 1 : 0;
    if (left > 0 && !ThreadFailed()) return vzStatusNotConfigured;
    return GetterStatus();
}

int IQEngine::WaitForBlock()
{
    if (!IsRunning()) return GetterStatus();
    while (IsRunning() && !ThreadFailed() && m_blocksReady.load() <= 0) m_blockEvent.Wait();
    m_blocksReady.fetch_sub(1);
    return GetterStatus();
}

int IQEngine::GetSweep64f(double*, double*) { return WaitForBlock(); }

int IQEngine::GetSweep32f(float*, float*) { return WaitForBlock(); }

int IQEngine::GetPartialSweep64f(double*, double*, int* start, int* stop)
{
    *start = 0;
    *stop = 0;
    return WaitForBlock();
}

int IQEngine::GetPartialSweep32f(float*, float*, int* start, int* stop)
{
    *start = 0;
    *stop = 0;
    return WaitForBlock();
}
