/*
 * Runs one analyzer slot: the open and close sequence and the measurement that runs on it. Open
 * pairs the instrument, retries once after a port cycle when its model is not recognised, runs the
 * start-up checks, loads corrections and resets the caller's settings record before the slot reads
 * open. Initiate stops any running measurement, copies the record into the working settings and
 * builds the engine for the mode, installing it with Run under m_engineMutex. Getters enter a
 * GetterScope, check m_mode and call the engine; StopMeasurement sets idle, wakes them, waits for
 * m_gettersInside to reach zero and only then destroys the engine, window and processor.
 */
#include "device/device.h"

#include <malloc.h>

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "base/clock.h"
#include "base/little_endian.h"
#include "calibration/correction_loader.h"
#include "calibration/tg_cal_store.h"
#include "dsp/aligned_array.h"
#include "dsp/dbm_conversion.h"
#include "engines/engine_broadband_sweep.h"
#include "engines/engine_audio.h"
#include "engines/engine_fast_sweep.h"
#include "engines/engine_midrange_sweep.h"
#include "engines/engine_slow_sweep.h"
#include "engines/engine_realtime_image.h"
#include "engines/engine_tg_sweep.h"
#include "engines/engine_iq.h"
#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "engines/sweep_engine_choice.h"
#include "vz_api.h"

namespace {

constexpr uint32_t kPortCycleWaitMs = 2500;
constexpr double kTimebaseFactorTolerance = 1e-3;
// Start-up checks of the larger model.
constexpr uint32_t kOvenSettleMs = 3000;
constexpr int kOvenWarmAtMost = 193;   // oscillator monitor reading of a warm oven
constexpr float kMonitorAtLeast = 30.0f;
constexpr uint32_t kMonitorRetryMs = 1000;

// Real-time limits.
constexpr double kRealTimeMinRbwHz = 100.0;
// Real-time RBW outside 100 Hz to 10 kHz is clamped into that range, with a clamped status.
constexpr double kRealTimeMaxRbwHz = 10000.0;
// A real-time span outside these bounds is refused rather than clamped.
constexpr double kRealTimeMinSpanHz = 1000.0;
constexpr double kRealTimeMaxSpanHz = 250000.0;
// Added to the centre frequency for the LO pre-tunes of the stream modes.
constexpr double kFirstIfHz = 10.7e6;

// Result of an open attempt whose version string names no known model.
constexpr int kModelUnrecognised = 1;

// What the IQ and audio starts announce in the sweep information (no sweep is measured there).
constexpr int kStreamSweepLength = 512;
constexpr double kStreamBinSizeHz = 390.625;

// Device type of a version string of `received` bytes, 0 when the model is not recognised. A reply
// too short to hold the revision character names no model.
int DeviceTypeFromVersion(const char firmware[16], uint32_t received)
{
    if (received <= 10) {
        return 0;
    }
    // firmware[8] chooses the model; for digit 3 the revision character [10] picks the basic or
    // the oven type.
    switch (firmware[8]) {
    case '1': return vzDeviceTypeK7Basic;
    case '2': return vzDeviceTypeK7Preamp;
    case '3': return firmware[10] == '0' ? vzDeviceTypeK9Basic : vzDeviceTypeK9Ocxo;
    default: return 0;
    }
}

bool SupplyReadingsAvailable(int deviceType, const char firmware[16])
{
    // Supply readings exist on the oven model always and on the preamp model only when its
    // revision character is '1'.
    return deviceType == vzDeviceTypeK9Ocxo || (deviceType == vzDeviceTypeK7Preamp && firmware[10] == '1');
}

}  // namespace

bool IsPlausibleTimebaseFactor(double factor)
{
    // Strict bound: 0.9995 passes, 0.998 fails, and NaN or infinity fails before the bound is
    // tested.
    return std::isfinite(factor) && std::fabs(factor - 1.0) < kTimebaseFactorTolerance;
}

std::optional<double> TimebaseFactorFromUserArea(const uint8_t* userArea, uint32_t received)
{
    if (received != kUserAreaSize) {
        return std::nullopt;
    }
    // Read as little-endian whatever the host byte order.
    const double factor = LoadF64Le(userArea + kUserAreaFactorOffset);
    if (!IsPlausibleTimebaseFactor(factor)) {
        return std::nullopt;
    }
    return factor;
}

// The IQ block length starts at the full input block until StartIQ applies a decimation.
Device::Device() : m_iqBlockLength(IQEngine::kInputBlock) { m_settings.SetDefaults(); }

Device::~Device()
{
    // Abort runs even on a closed slot so that a running engine is stopped; the link is closed
    // only when open.
    Abort();
    if (m_open) {
        m_usbLink.Close();
        m_open = false;
    }
}

int Device::Open(int serialNumber, DeviceSettings& record)
{
    int rc = OpenAttempt(serialNumber);
    // A first attempt that read an unknown model leaves the link open; it is cycled and closed,
    // and 2500 ms pass before one more try.
    if (rc == kModelUnrecognised) {
        m_usbLink.CycleDataPort();
        m_usbLink.Close();
        ClockSleepMs(kPortCycleWaitMs);
        rc = OpenAttempt(serialNumber);
        if (rc == kModelUnrecognised) {
            m_usbLink.Close();
            return vzStatusDeviceNotFound;
        }
    }
    if (rc != vzStatusNoError) {
        return rc;
    }

    // --- start-up checks of the larger model and the corrections ---
    if (const int check = CheckStartupMonitors(); check != vzStatusNoError) {
        return check;
    }
    // The link is configured only now, once the type is known.
    m_usbLink.ConfigureForDevice(m_deviceType, SupplyReadingsAvailable(m_deviceType, m_firmware));
    m_settings.SetDefaults();
    rc = LoadCorrections(m_calibration, CalIdentity{m_serialNumber, m_calInFlash, m_deviceType}, m_usbLink);
    // The user-area factor overrides the one the tables carry, whatever the load gave.
    ApplyUserAreaTimebase();
    // The factor was applied before this test, yet a failed load still stops the slot, closes the
    // link and leaves it closed.
    if (rc < 0) {
        Abort();
        m_usbLink.Close();
        m_open = false;
        return rc;
    }
    // A call on this handle from another thread may come as soon as the slot reads open.
    record.SetDefaults();
    // The record's frequency limits follow the device type decided above.
    record.SetFrequencyLimits(m_deviceType);
    m_open = true;
    return rc;
}

int Device::CheckStartupMonitors()
{
    if (m_deviceType == vzDeviceTypeK9Ocxo) {
        ClockSleepMs(kOvenSettleMs);
        int oscillator = 0;
        // A failed oscillator read lets the open go on; only a reading above 193 counts as still
        // warming.
        if (m_usbLink.ReadOscillatorMonitor(&oscillator) && oscillator > kOvenWarmAtMost) {
            m_usbLink.CycleDataPort();
            m_usbLink.Close();
            ClockSleepMs(kPortCycleWaitMs);
            return vzStatusOcxoWarmingUp;
        }
    }
    if (m_deviceType == vzDeviceTypeK9Basic || m_deviceType == vzDeviceTypeK9Ocxo) {
        m_usbLink.ReadMonitorJ();
        // Below 30 after the first J read, J is read again after 1 s and A checked once more; a
        // second low reading closes the link.
        if (m_usbLink.ReadMonitorA() < kMonitorAtLeast) {
            ClockSleepMs(kMonitorRetryMs);
            m_usbLink.ReadMonitorJ();
        }
        if (m_usbLink.ReadMonitorA() < kMonitorAtLeast) {
            m_usbLink.Close();
            return vzStatusStartupCheckFailed;
        }
    }
    return vzStatusNoError;
}

int Device::OpenAttempt(int serialNumber)
{
    int serials[kMaxAnalyzers] = {};
    int dataIndex[kMaxAnalyzers] = {};
    int commandIndex[kMaxAnalyzers] = {};
    int pairCount = 0;
    uint32_t listCount = 0;
    // A failed list build counts as an empty list, which ends in not found.
    if (D2xxBuildDeviceList(&listCount) != kD2xxOk) {
        listCount = 0;
    }
    // Each analyzer pairs a data and a command interface, so fewer than two entries cannot hold
    // one.
    if (listCount >= 2) {
        UsbLink::EnumerateAnalyzers(serials, dataIndex, commandIndex, &pairCount, listCount);
    }
    int found = -1;
    for (int i = 0; i < pairCount; ++i) {
        if (serials[i] == serialNumber) {
            found = i;
            break;
        }
    }
    if (found < 0 || m_usbLink.Open(dataIndex[found], commandIndex[found]) < 0) {
        return vzStatusDeviceNotFound;
    }

    ReadIdentity(serialNumber);
    const uint32_t received = m_usbLink.ReadVersion(m_firmware);
    // Taken from the reply before its type is checked.
    m_calInFlash = m_firmware[10] == '1';
    const int type = DeviceTypeFromVersion(m_firmware, received);
    if (type == 0) {
        return kModelUnrecognised;
    }
    m_deviceType = type;
    return vzStatusNoError;
}

void Device::ReadIdentity(int serialNumber)
{
    char serial[16] = {};
    const bool answered = m_usbLink.ReadCommandSerial(serial);
    // Cuts the answer to 8 characters before it is compared with the wanted serial.
    serial[8] = '\0';
    // A failed or foreign answer would name another instrument's correction files.
    if (!answered || SerialNumberFromText(serial) != serialNumber) {
        std::snprintf(serial, sizeof serial, "%08d", serialNumber);
    }
    std::memcpy(m_serialString, serial, sizeof m_serialString);
    m_serialNumber = serialNumber;
}

void Device::ApplyUserAreaTimebase()
{
    uint8_t userArea[kUserAreaSize] = {};
    const uint32_t received = m_usbLink.ReadUserArea(userArea, kUserAreaSize);
    m_userTimebaseFactor = TimebaseFactorFromUserArea(userArea, received);
    // With no corrections loaded the factor is only recorded.
    if (m_userTimebaseFactor && m_calibration.m_corrections) {
        m_calibration.m_corrections->m_timebaseCorrection = *m_userTimebaseFactor;
    }
}

void Device::ReleaseGetters()
{
    // Under the engine lock, so Run cannot swap the engine while its threads are told to stop.
    const std::lock_guard<std::mutex> lock(m_engineMutex);
    if (m_engine) {
        m_engine->StopThreads();
    }
}

void Device::Run(std::unique_ptr<SweepEngine> engine, int mode)
{
    const std::lock_guard<std::mutex> lock(m_engineMutex);
    // The engine is stored before the mode, so a getter that sees the new mode finds this engine
    // in place.
    m_engine = std::move(engine);
    m_mode.store(mode);
}

// Returns whether an engine was running. The mode goes idle first so new getters refuse,
// ReleaseGetters wakes those waiting, the loop waits for getters already inside, and only then is
// the engine destroyed.
bool Device::StopMeasurement()
{
    // Only a call holding the device makes it idle: until then the engine owns the link.
    m_mode.store(vzModeIdle);
    ReleaseGetters();
    const bool measuring = m_engine != nullptr;
    if (measuring) {
        // A getter that passed the mode check before it changed is woken by now; the engine
        // lives until it has left.
        while (m_gettersInside.load() != 0) {
            std::this_thread::yield();
        }
        std::unique_ptr<SweepEngine> stopped;
        {
            const std::lock_guard<std::mutex> lock(m_engineMutex);
            stopped = std::move(m_engine);
        }
        // Its stop commands go out here, without keeping ReleaseGetters waiting.
        stopped.reset();
    }
    // Reset after the engine is gone, since it was handed raw pointers to both.
    m_fftProcessor.reset();
    m_rbwWindow.reset();
    // An IF output left on by the measurement is switched off for the idle slot.
    if (m_usbLink.IfOutputActive()) {
        m_usbLink.EndIFOutput();
    }
    return measuring;
}

void Device::Abort()
{
    if (StopMeasurement()) {
        // Memory is handed back only when a measurement was actually stopped.
        TrimFreedMemory();
    }
}

void Device::TrimFreedMemory() noexcept
{
    // What the measurement's threads and plans freed stays in the allocator's arenas (one per
    // engine thread) until it is handed back; an idle device should not hold it. A start that
    // follows at once reuses it instead.
    malloc_trim(0);
}

// The running measurement stops and the record is copied before the mode is checked, so even an
// unknown mode leaves the slot idle with the new settings.
int Device::Initiate(int mode, const DeviceSettings& record)
{
    const bool stopped = StopMeasurement();
    m_settings.CopyFrom(record);
    switch (mode) {
    case vzModeIdle:
        // Trimmed only for a request to go idle; a start reuses what the stopped measurement
        // freed.
        if (stopped) TrimFreedMemory();
        return vzStatusNoError;
    case vzModeSweep: return StartOrStayIdle(&Device::StartSweep);
    case vzModeRealTime: return StartOrStayIdle(&Device::StartRealTime);
    case vzModeTgSweep: return StartOrStayIdle(&Device::StartTgSweep);
    case vzModeIQ: return StartOrStayIdle(&Device::StartIQ);
    case vzModeAudio: return StartOrStayIdle(&Device::StartAudio);
    default: return vzStatusInvalidParameter;
    }
}

int Device::StartOrStayIdle(int (Device::*start)())
{
    // Anything derived from std::exception thrown while objects or threads are built ends in
    // Abort, which tears down what was half built.
    try {
        return (this->*start)();
    } catch (const std::exception&) {
        // Out of memory or no thread: nothing may leave through the C interface.
        Abort();
        return vzStatusUnexpectedError;
    }
}

int Device::StartSweep()
{
    DeviceSettings& settings = m_settings;
    // The chooser decides from RBW, frequencies, span, image reject and model; the broadband
    // engine is given no RBW window or FFT processor.
    const SweepEngineKind kind = ChooseSweepEngine(settings.m_rbw, settings.m_startFreq, settings.m_stopFreq,
                                                   settings.m_span, settings.m_imageReject, m_deviceType);
    if (kind == SweepEngineKind::kBroadband) {
        Run(std::make_unique<BroadbandSweepEngine>(&m_settings, nullptr, &m_usbLink, &m_calibration.m_corrections,
                                                   nullptr, &m_sweepInfo),
            vzModeSweep);
        return vzStatusNoError;
    }
    const bool fast = kind == SweepEngineKind::kFast;
    const bool slow = kind == SweepEngineKind::kSlow;
    // ClampRbwToEngine may change settings.m_rbw in place; the window below is built from the
    // clamped value.
    int status = ClampRbwToEngine(kind, settings.m_rbwShape, settings.m_rbw) ? vzStatusBandwidthClamped : vzStatusNoError;
    m_rbwWindow = std::make_unique<RbwWindow>(settings.m_rbw, settings.m_rbwShape, kStreamSampleRate,
                                              settings.m_procUnits, fast);
    const int fftSize = m_rbwWindow->FftSize();
    const VideoRatio video = ChooseVideoRatio(kind, settings.m_rbw, settings.m_vbw, fftSize);
    // A capped video ratio also reports clamped; status keeps either clamp.
    if (video.capped) status = vzStatusBandwidthClamped;
    m_fftProcessor = std::make_unique<FftProcessor>(m_rbwWindow.get(), settings.m_detector,
                                                    static_cast<double>(video.ratio),
                                                    ProcessorBufferLength(fftSize, video.ratio), !slow);
    std::unique_ptr<SweepEngine> engine;
    if (fast) {
        engine = std::make_unique<FastSweepEngine>(&m_settings, m_rbwWindow.get(), &m_usbLink,
                                                   &m_calibration.m_corrections, m_fftProcessor.get(), &m_sweepInfo);
    } else if (slow) {
        engine = std::make_unique<SlowSweepEngine>(&m_settings, m_rbwWindow.get(), &m_usbLink,
                                                   &m_calibration.m_corrections, m_fftProcessor.get(), &m_sweepInfo);
    } else {
        engine = std::make_unique<MidrangeSweepEngine>(&m_settings, m_rbwWindow.get(), &m_usbLink,
                                                       &m_calibration.m_corrections, m_fftProcessor.get(),
                                                       &m_sweepInfo);
    }
    Run(std::move(engine), vzModeSweep);
    return status;
}

int Device::StartRealTime()
{
    DeviceSettings& settings = m_settings;
    double rbw = settings.m_rbw;
    // Written as a negated test so a NaN RBW also takes the minimum: 50 Hz becomes 100 Hz and 20
    // kHz becomes 10 kHz, each with a clamped status.
    if (!(rbw >= kRealTimeMinRbwHz)) {
        rbw = kRealTimeMinRbwHz;
    } else if (rbw > kRealTimeMaxRbwHz) {
        rbw = kRealTimeMaxRbwHz;
    }
    const int status = rbw != settings.m_rbw ? vzStatusBandwidthClamped : vzStatusNoError;
    // Stored before the span test, so a refused span still leaves the clamped RBW in the working
    // settings.
    settings.m_rbw = rbw;
    // A NaN span fails both comparisons and is refused.
    if (!(settings.m_span >= kRealTimeMinSpanHz && settings.m_span <= kRealTimeMaxSpanHz)) {
        return vzStatusInvalidParameter;
    }
    // A pre-tune only: the engine programs its own plan before the stream starts.
    (void)m_usbLink.TuneLo(settings.m_centerFreq + kFirstIfHz);
    m_rbwWindow = std::make_unique<RbwWindow>(settings.m_rbw, 1, kStreamSampleRate, 0, false);
    // Each real-time sweep is one FFT long.
    m_sweepInfo.m_sweepLength = m_rbwWindow->FftSize();
    Run(std::make_unique<RealTimeImageEngine>(&m_settings, m_rbwWindow.get(), &m_usbLink,
                                              &m_calibration.m_corrections, nullptr, &m_sweepInfo),
        vzModeRealTime);
    return status;
}

int Device::GetRealTimeFrame(float* minSweep, float* maxSweep, float* hitDensity, float* persistence)
{
    const GetterScope scope(*this);
    const int mode = m_mode.load();
    if (mode == vzModeIdle) return vzStatusNotConfigured;
    if (mode != vzModeRealTime) return vzStatusWrongMode;
    auto* engine = dynamic_cast<RealTimeImageEngine*>(m_engine.get());
    // The cast is null when the running engine is of another type; that answers not configured,
    // and a missing engine answers unexpected error.
    if (engine == nullptr) return m_engine ? vzStatusNotConfigured : vzStatusUnexpectedError;
    return engine->GetFrame(minSweep, maxSweep, hitDensity, persistence);
}

int Device::StartTgSweep()
{
    // Nothing would drive the device under test: every point would read the analyzer's noise.
    if (!m_usbLink.Tg().IsAttached()) return vzStatusTgNotFound;
    DeviceSettings& settings = m_settings;
    // Spans above kTgNarrowSpanHz take the wide RBW, a 512-sample buffer and a ratio of 2.0 for
    // the processor.
    const bool wide = settings.m_span > kTgNarrowSpanHz;
    m_rbwWindow = std::make_unique<RbwWindow>(wide ? kTgWideRbwHz : kTgNarrowRbwHz, 1, kStreamSampleRate,
                                              settings.m_procUnits, false);
    const int fftSize = m_rbwWindow->FftSize();
    // Narrow case: the smallest multiple of 512 that is at least fftSize + 256; fftSize 1024 gives
    // 1791 / 512 * 512 = 1536.
    const int bufferLength = wide ? 512 : (fftSize + 767) / 512 * 512;
    m_fftProcessor = std::make_unique<FftProcessor>(m_rbwWindow.get(), 1, wide ? 2.0 : 1.0, bufferLength, wide);
    Run(std::make_unique<TgSweepEngine>(&m_settings, m_rbwWindow.get(), &m_usbLink, &m_calibration.m_corrections,
                                        m_fftProcessor.get(), &m_sweepInfo),
        vzModeTgSweep);
    return vzStatusNoError;
}

int Device::AttachTg()
{
    TgInterface& tg = m_usbLink.Tg();
    // Attaching an already attached generator succeeds without doing anything.
    if (tg.IsAttached()) return vzStatusNoError;
    // The sweep's thread uses the generator: attaching one under it would race with it.
    if (m_mode.load() == vzModeTgSweep) return vzStatusNotConfigured;
    TgCalFolderStore store;
    try {
        return tg.Attach(store) ? vzStatusNoError : vzStatusTgNotFound;
    } catch (const std::exception&) {
        // Out of memory while its tables were read: a generator without them would drive levels
        // it cannot correct, so it is let go and can be attached again.
        tg.Detach();
        return vzStatusUnexpectedError;
    }
}

int Device::StoreTgThru(int flags)
{
    const GetterScope scope(*this);
    // Only a TG sweep engine can store a thru; any other mode answers not configured.
    if (m_mode.load() != vzModeTgSweep) return vzStatusNotConfigured;
    if (!m_engine) return vzStatusUnexpectedError;
    return m_engine->StoreThru(flags);
}

int Device::SetTg(double frequency, double amplitude)
{
    // Refused while a TG sweep runs, since that sweep's thread uses the generator.
    if (m_mode.load() == vzModeTgSweep) return vzStatusNotConfigured;
    return m_usbLink.Tg().SetOutput(frequency, amplitude);
}

int Device::SetTgReference(int reference)
{
    if (m_mode.load() == vzModeTgSweep) return vzStatusNotConfigured;
    return m_usbLink.Tg().SetReference(reference);
}

int Device::GetTgFreqAmpl(double* frequency, double* amplitude)
{
    if (m_mode.load() == vzModeTgSweep) return vzStatusNotConfigured;
    const TgInterface& tg = m_usbLink.Tg();
    if (!tg.IsAttached()) return vzStatusTgNotFound;
    // Either pointer may be null and is then skipped.
    if (frequency != nullptr) *frequency = tg.LastFreq();
    if (amplitude != nullptr) *amplitude = tg.LastAmpl();
    return vzStatusNoError;
}

int Device::StartIQ()
{
    // Stored before Run so QueryStreamInfo and GetIQ64f see the decimated length: with
    // m_iqDecimationLog2 = 2 the block is a quarter of kInputBlock.
    m_iqBlockLength.store(IQEngine::kInputBlock >> m_settings.m_iqDecimationLog2);
    m_sweepInfo.m_sweepLength = kStreamSweepLength;
    m_sweepInfo.m_binSize = kStreamBinSizeHz;
    // A pre-tune only: the engine's own tuning and reads report an instrument that is gone.
    (void)m_usbLink.TuneLo(m_settings.m_centerFreq + kFirstIfHz);
    Run(std::make_unique<IQEngine>(&m_settings, nullptr, &m_usbLink, &m_calibration.m_corrections, nullptr,
                                   &m_sweepInfo),
        vzModeIQ);
    return vzStatusNoError;
}

int Device::StartAudio()
{
    m_sweepInfo.m_sweepLength = kStreamSweepLength;
    m_sweepInfo.m_binSize = kStreamBinSizeHz;
    // The engine's thread tunes to the audio centre; this pre-tuning to the sweep centre is only
    // what the instrument holds meanwhile.
    (void)m_usbLink.TuneLo(m_settings.m_centerFreq + kFirstIfHz);
    Run(std::make_unique<AudioEngine>(&m_settings, nullptr, &m_usbLink, &m_calibration.m_corrections, nullptr,
                                      &m_sweepInfo),
        vzModeAudio);
    return vzStatusNoError;
}

int Device::GetAudio(float* audio)
{
    const GetterScope scope(*this);
    if (m_mode.load() != vzModeAudio) return vzStatusNotConfigured;
    if (!m_engine) return vzStatusUnexpectedError;
    // The same buffer goes in as min and max; the audio arrives through it.
    return m_engine->GetSweep32f(audio, audio);
}

// Whole sweeps need the sweep or TG sweep mode; a partial read accepts the stream modes too. Idle
// answers not configured before any other mode is tested.
int Device::CheckSweepMode(bool partial) const
{
    const int mode = m_mode.load();
    if (mode == vzModeIdle) return vzStatusNotConfigured;
    // Real-time data comes only as frames: its engine publishes no sweep traces.
    if (mode == vzModeRealTime) return vzStatusWrongMode;
    if (!partial && mode != vzModeSweep && mode != vzModeTgSweep) return vzStatusWrongMode;
    if (!m_engine) return vzStatusUnexpectedError;
    return vzStatusNoError;
}

template <typename Value, typename Convert, typename Partial>
int Device::CollectSweep(Value* min, Value* max, Convert convert, Partial partial)
{
    const GetterScope scope(*this);
    if (const int rc = CheckSweepMode(false); rc != vzStatusNoError) return rc;
    // CollectWholeSweep drives the engine's partial getter over m_sweepInfo.m_sweepLength points.
    const int rc = CollectWholeSweep(m_sweepInfo.m_sweepLength, [&](int* start, int* stop) {
        return partial(*m_engine, min, max, start, stop);
    });
    // Traces arrive in dBm and are converted in place to millivolts only for linear scale and only
    // when the getter wrote them.
    if (GetterWroteTraces(rc) && !m_settings.m_logScale) {
        convert(min, m_sweepInfo.m_sweepLength);
        convert(max, m_sweepInfo.m_sweepLength);
    }
    return HostGetterStatus(rc);
}

template <typename Value, typename Convert, typename Partial>
int Device::OnePartialSweep(Value* min, Value* max, int* start, int* stop, Convert convert, Partial partial)
{
    const GetterScope scope(*this);
    if (const int rc = CheckSweepMode(true); rc != vzStatusNoError) return rc;
    // The mode the getter ran in: a stop on another thread while it waits sets idle, and the traces
    // it wrote before must still be converted.
    const int mode = m_mode.load();
    const int rc = partial(*m_engine, min, max, start, stop);
    // Only traces a sweep engine wrote are converted; other arrays are the caller's as they were,
    // and converting them again would corrupt them.
    if (GetterWroteTraces(rc) && !m_settings.m_logScale && (mode == vzModeSweep || mode == vzModeTgSweep)) {
        convert(min, m_sweepInfo.m_sweepLength);
        convert(max, m_sweepInfo.m_sweepLength);
    }
    return HostGetterStatus(rc);
}

void Device::Close(bool cycleDataPort)
{
    Abort();
    if (cycleDataPort) {
        m_usbLink.CycleDataPort();
    }
    m_usbLink.Close();
    if (cycleDataPort) {
        ClockSleepMs(kPortCycleWaitMs);
    }
    m_open = false;
    // Released last; ReleaseClaim asserts the claim, so Close runs only on a claimed slot.
    ReleaseClaim();
}

bool Device::TryClaim()
{
    // Load and store are separate steps; the device-table lock held around TryClaim keeps two
    // callers from both taking the slot.
    if (m_claimed.load()) {
        return false;
    }
    m_claimed.store(true);
    return true;
}

void Device::ReleaseClaim()
{
    assert(m_claimed.load());
    m_claimed.store(false);
}

int Device::GetSweep32f(float* min, float* max)
{
    // Whole sweep of floats; in linear scale both traces go through DbmToMillivolts32f.
    return CollectSweep(min, max, DbmToMillivolts32f,
                        [](SweepEngine& engine, float* mn, float* mx, int* start, int* stop) {
                            return engine.GetPartialSweep32f(mn, mx, start, stop);
                        });
}

int Device::GetSweep64f(double* min, double* max)
{
    return CollectSweep(min, max, DbmToMillivolts64f,
                        [](SweepEngine& engine, double* mn, double* mx, int* start, int* stop) {
                            return engine.GetPartialSweep64f(mn, mx, start, stop);
                        });
}

int Device::GetPartialSweep32f(float* min, float* max, int* start, int* stop)
{
    // One part only; start and stop come back from the engine.
    return OnePartialSweep(min, max, start, stop, DbmToMillivolts32f,
                           [](SweepEngine& engine, float* mn, float* mx, int* first, int* last) {
                               return engine.GetPartialSweep32f(mn, mx, first, last);
                           });
}

int Device::GetPartialSweep64f(double* min, double* max, int* start, int* stop)
{
    return OnePartialSweep(min, max, start, stop, DbmToMillivolts64f,
                           [](SweepEngine& engine, double* mn, double* mx, int* first, int* last) {
                               return engine.GetPartialSweep64f(mn, mx, first, last);
                           });
}

float Device::QueryTemperature()
{
    // The link belongs to the engine while measuring, so only an idle slot reads it; otherwise the
    // last idle reading is returned, 0 before any.
    if (m_mode.load() == vzModeIdle) {
        m_temperature = m_usbLink.ReadTemperature();
    }
    return m_temperature;
}

int Device::QueryDiagnostics(float* volts)
{
    // Refused while measuring, for the same reason the temperature is cached.
    if (m_mode.load() != vzModeIdle) return vzStatusDeviceActive;
    *volts = m_usbLink.ReadSupplyVoltage();
    return vzStatusNoError;
}

int Device::QueryStreamInfo(int* blockLength, double* bandwidth, double* sampleRate) const
{
    if (m_mode.load() != vzModeIQ) return vzStatusNotConfigured;
    const int decimationLog2 = m_settings.m_iqDecimationLog2;
    if (blockLength != nullptr) *blockLength = IQBlockLength();
    if (bandwidth != nullptr) *bandwidth = m_settings.m_iqBandwidth;
    // The rate halves per decimation step: m_iqDecimationLog2 = 3 gives kStreamSampleRate / 8.
    if (sampleRate != nullptr) *sampleRate = kStreamSampleRate / static_cast<double>(1 << decimationLog2);
    return vzStatusNoError;
}

int Device::IQBlockLength() const { return m_iqBlockLength.load(); }

int Device::ReadIQ(vzIQDataBlock* block)
{
    const GetterScope scope(*this);
    const int mode = m_mode.load();
    if (mode == vzModeIdle) return vzStatusNotConfigured;
    if (mode != vzModeIQ) return vzStatusWrongMode;
    if (!m_engine) return vzStatusUnexpectedError;
    auto* engine = dynamic_cast<IQEngine*>(m_engine.get());
    // If the running engine is not an IQ engine the read is refused as not configured.
    if (engine == nullptr) return vzStatusNotConfigured;
    return engine->ReadIQ(block);
}

int Device::GetIQ32f(float* out, int count, int purge)
{
    // Zero-initialised, so fields not set here reach ReadIQ as zero.
    vzIQDataBlock block{};
    block.m_samples = out;
    block.m_sampleCount = count;
    block.m_purge = purge;
    return ReadIQ(&block);
}

int Device::GetIQData(vzIQDataBlock* block) { return ReadIQ(block); }

int Device::GetIQ64f(double* out)
{
    const int n = IQBlockLength();
    try {
        // Two floats for each of the n block positions; out receives all 2 × n values widened to
        // double, so it must hold that many.
        AlignedArray<float> samples(2 * static_cast<uint64_t>(n));
        const int rc = GetIQ32f(samples.data(), n, 0);
        // Only a read that delivered its samples has anything to widen; the temporary is not
        // initialised otherwise.
        if (rc == vzStatusNoError || rc == vzStatusUsbError) {
            std::copy(samples.begin(), samples.end(), out);
        }
        return rc;
    } catch (const std::bad_alloc&) {
        // An allocation failure of the temporary becomes unexpected error instead of leaving
        // through the C interface.
        return vzStatusUnexpectedError;
    }
}
