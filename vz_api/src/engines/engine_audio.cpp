#include "engines/engine_audio.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/fatal_assert.h"
#include "calibration/device_corr.h"
#include "engines/engine_front_end.h"
#include "link/usb_link.h"
#include "settings/settings.h"
#include "vz_api.h"

namespace {

constexpr const char* kSource = "engine_audio";
constexpr int kGetSweep64fLine = 195;
// IF of the digitised band (22 x fs), as the planner is asked for it.
constexpr double kIfHz = 10694444.444;

AudioDemodulatorSettings DemodulatorSettings(const DeviceSettings& settings)
{
    AudioDemodulatorSettings demodulator;
    demodulator.type = settings.m_audioType;
    demodulator.ifBandwidth = settings.m_audioIfBandwidth;
    demodulator.lowPassHz = settings.m_audioLowPassFreq;
    demodulator.highPassHz = settings.m_audioHighPassFreq;
    demodulator.deemphasisUs = settings.m_fmDeemphasis;
    return demodulator;
}

// The CW offset is part of the working settings before anything else reads the centre.
double TunedCenterOf(DeviceSettings& settings, double timebaseFactor)
{
    if (settings.m_audioType == vzAudioTypeCW) settings.m_audioCenterFreq += AudioEngine::kCwOffsetHz;
    return settings.m_audioCenterFreq / timebaseFactor;
}

}  // namespace

AudioEngine::AudioEngine(DeviceSettings* settings, RbwWindow*, UsbLink* usbLink,
                         std::unique_ptr<DeviceCorr>* corrections, FftProcessor*, SweepInfo* sweepInfo)
    : SweepEngine(settings, nullptr, usbLink, corrections, nullptr, sweepInfo),
      m_tunedCenter(TunedCenterOf(*settings, TimebaseFactor())),
      m_demodulator(DemodulatorSettings(*settings), kStreamSampleRate),
      m_block(AudioDemodulator::kBlockSamples),
      m_audioBlock(AudioDemodulator::kAudioSamples),
      m_ring(kRingSamples)
{
    std::fill(m_ring.begin(), m_ring.end(), 0.0f);
    StartThread(m_thread, "vz audio", [this] { AudioThread(); });
}

AudioEngine::~AudioEngine() { StopThreads(); }

void AudioEngine::WakeWaiters() { m_dataReady.Set(); }

double AudioEngine::ConfigureDevice(int band)
{
    FrequencyPlanner& planner = m_usbLink->Planner();
    FrequencyPlan& plan = planner.m_plan;
    if (planner.m_largeModel) plan.m_frontEndMode = (band == 2 || band == 4) ? 0 : 3;
    const double error = planner.Plan(m_tunedCenter, kIfHz, true, -1, plan, band);
    const StreamSetup setup =
        ConfigureStreamDevice(*m_usbLink, *m_settings, plan, std::isfinite(error), m_tunedCenter, 0, band);
    // A frame that did not go out leaves the instrument set up for something else (or gone).
    if (!setup.written) SetUsbError();
    // No setting reaches the target, or the synthesizer refused it: nothing to mix away from where
    // the LO stays.
    return setup.tuned ? error : 0.0;
}

void AudioEngine::AudioThread()
{
    const DeviceCorr* model = m_corrections->get();
    const int band = model != nullptr ? model->BandIndex(m_tunedCenter) : 0;
    const double tuningError = ConfigureDevice(band);
    m_demodulator.SetMixing(tuningError, band == 2 || band == 3);
    // A stream whose header did not come may deliver nothing, or blocks at a wrong offset: the
    // cycles go on, and the getters report it as after a failed read.
    if (m_usbLink->StartStream() != 0) SetUsbError();
    while (IsRunning()) {
        bool complete = true;
        for (int i = 0; i < AudioDemodulator::kBlocksPerCycle; ++i) {
            // Stopping ends the cycle here: abort waits at most one read, not a whole cycle.
            if (!IsRunning()) {
                complete = false;
                break;
            }
            if (m_usbLink->ReadStreamBlock(reinterpret_cast<double*>(m_block.data())) < 0) {
                // The cycle goes on with the block's previous samples. A driver that fails at once
                // (instrument unplugged) must not make the thread spin: a failed read takes at
                // least the time of the block it stands for.
                SetUsbError();
                ClockSleepMs(kFailedStreamReadPauseMs);
            }
            m_demodulator.TakeBlock(i, m_block.data());
        }
        if (!complete) break;
        m_demodulator.FinishCycle(m_audioBlock.data());
        AppendBlock(m_audioBlock.data());
    }
    m_usbLink->StopStream();
}

void AudioEngine::AppendBlock(const float* audio)
{
    {
        const std::lock_guard<std::mutex> lock(m_ringMutex);
        std::copy_n(audio, AudioDemodulator::kAudioSamples, m_ring.data() + m_writeIndex);
        m_writeIndex = (m_writeIndex + AudioDemodulator::kAudioSamples) % kRingSamples;
        // With 48 blocks unread the writer has come round to the reader: they are dropped, and the
        // reader's next block is the one written next, at its own unchanged index.
        if (m_available.fetch_add(AudioDemodulator::kAudioSamples) + AudioDemodulator::kAudioSamples >=
            kRingSamples) {
            m_available.fetch_sub(kRingSamples);
        }
    }
    m_dataReady.Set();
}

int AudioEngine::GetSweep32f(float* audio, float*)
{
    for (;;) {
        if (!IsRunning()) return vzStatusNotConfigured;
        {
            const std::lock_guard<std::mutex> lock(m_ringMutex);
            if (m_available.load() >= AudioDemodulator::kAudioSamples) {
                m_available.fetch_sub(AudioDemodulator::kAudioSamples);
                std::copy_n(m_ring.data() + m_readIndex, AudioDemodulator::kAudioSamples, audio);
                m_readIndex = (m_readIndex + AudioDemodulator::kAudioSamples) % kRingSamples;
                return GetterStatus();
            }
        }
        // Nothing waiting: the next cycle comes even after failed reads (with stale samples), but
        // never from a thread that has ended.
        if (ThreadFailed()) return vzStatusUsbError;
        m_dataReady.Wait();
    }
}

int AudioEngine::GetSweep64f(double*, double*) { FatalAssertFailed(kSource, kGetSweep64fLine, "0"); }

int AudioEngine::GetPartialSweep64f(double*, double*, int*, int*) { return vzStatusNoError; }

int AudioEngine::GetPartialSweep32f(float*, float*, int*, int*) { return vzStatusNoError; }
