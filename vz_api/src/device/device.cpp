#include "device/device.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "base/clock.h"
#include "calibration/correction_loader.h"
#include "dsp/dbm_conversion.h"
#include "engines/engine_audio.h"
#include "engines/engine_fast_sweep.h"
#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "engines/sweep_engine_choice.h"
#include "vz_api.h"

namespace {

constexpr uint32_t kPortCycleWaitMs = 2500;
constexpr uint32_t kUserAreaSize = 16;
constexpr double kTimebaseFactorTolerance = 1e-3;
// Start-up checks of the larger model.
constexpr uint32_t kOvenSettleMs = 3000;
constexpr int kOvenWarmAtMost = 193;   // oscillator monitor reading of a warm oven
constexpr float kMonitorAtLeast = 30.0f;
constexpr uint32_t kMonitorRetryMs = 1000;

// Result of an open attempt whose version string names no known model.
constexpr int kModelUnrecognised = 1;

// Status of a start whose engine this library does not hold: the device stays idle.
constexpr int kEngineNotAvailable = vzStatusNotConfigured;

// Sweep information of the streaming modes, and the first IF of the pre-tuning.
constexpr int kStreamSweepLength = 512;
constexpr double kStreamBinSizeHz = 390.625;
constexpr double kFirstIfHz = 10.7e6;

// Device type of a version string of `received` bytes, 0 when the model is not recognised. A reply
// too short to hold the revision character names no model.
int DeviceTypeFromVersion(const char firmware[16], uint32_t received)
{
    if (received <= 10) {
        return 0;
    }
    switch (firmware[8]) {
    case '1': return vzDeviceTypeK7Basic;
    case '2': return vzDeviceTypeK7Preamp;
    case '3': return firmware[10] == '0' ? vzDeviceTypeK9Basic : vzDeviceTypeK9Ocxo;
    default: return 0;
    }
}

bool SupplyReadingsAvailable(int deviceType, const char firmware[16])
{
    return deviceType == vzDeviceTypeK9Ocxo || (deviceType == vzDeviceTypeK7Preamp && firmware[10] == '1');
}

}  // namespace

std::optional<double> TimebaseFactorFromUserArea(const uint8_t* userArea, uint32_t received)
{
    if (received != kUserAreaSize) {
        return std::nullopt;
    }
    double factor = 0.0;
    std::memcpy(&factor, userArea + 8, sizeof factor);
    if (!std::isfinite(factor) || std::fabs(factor - 1.0) >= kTimebaseFactorTolerance) {
        return std::nullopt;
    }
    return factor;
}

Device::Device() { m_settings.SetDefaults(); }

Device::~Device()
{
    Abort();
    if (m_open) {
        m_usbLink.Close();
        m_open = false;
    }
}

int Device::Open(int serialNumber)
{
    int rc = OpenAttempt(serialNumber);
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
    m_usbLink.ConfigureForDevice(m_deviceType, SupplyReadingsAvailable(m_deviceType, m_firmware));
    m_settings.SetDefaults();
    rc = LoadCorrections(m_calibration, CalIdentity{m_serialNumber, m_calInFlash, m_deviceType}, m_usbLink);
    // The user-area factor overrides the one the tables carry, whatever the load gave.
    ApplyUserAreaTimebase();
    if (rc < 0) {
        Abort();
        m_usbLink.Close();
        m_open = false;
        return rc;
    }
    m_open = true;
    return rc;
}

int Device::CheckStartupMonitors()
{
    if (m_deviceType == vzDeviceTypeK9Ocxo) {
        ClockSleepMs(kOvenSettleMs);
        int oscillator = 0;
        if (m_usbLink.ReadOscillatorMonitor(&oscillator) && oscillator > kOvenWarmAtMost) {
            m_usbLink.CycleDataPort();
            m_usbLink.Close();
            ClockSleepMs(kPortCycleWaitMs);
            return vzStatusOcxoWarmingUp;
        }
    }
    if (m_deviceType == vzDeviceTypeK9Basic || m_deviceType == vzDeviceTypeK9Ocxo) {
        m_usbLink.ReadMonitorJ();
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
    if (D2xxBuildDeviceList(&listCount) != kD2xxOk) {
        listCount = 0;
    }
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
    if (m_userTimebaseFactor && m_calibration.m_corrections) {
        m_calibration.m_corrections->m_timebaseCorrection = *m_userTimebaseFactor;
    }
}

void Device::Abort()
{
    m_mode.store(-1);
    if (m_engine) {
        m_engine->StopThreads();
        // A getter that passed the mode check before it changed is woken by now; the engine
        // lives until it has left.
        while (m_gettersInside.load() != 0) {
            std::this_thread::yield();
        }
        m_engine.reset();
    }
    m_fftProcessor.reset();
    m_rbwWindow.reset();
    if (m_usbLink.IfOutputActive()) {
        m_usbLink.EndIFOutput();
    }
}

int Device::Initiate(int mode, const DeviceSettings& record)
{
    Abort();
    m_settings.CopyFrom(record);
    switch (mode) {
    case vzModeIdle: return vzStatusNoError;
    case vzModeSweep: return GuardedStart(&Device::StartSweep);
    case vzModeAudio: return GuardedStart(&Device::StartAudio);
    case vzModeRealTime:
    case vzModeIQ:
    case vzModeTgSweep: return kEngineNotAvailable;
    default: return vzStatusInvalidParameter;
    }
}

int Device::GuardedStart(int (Device::*start)())
{
    try {
        return (this->*start)();
    } catch (const std::exception&) {
        // Out of memory or no thread.
        Abort();
        return vzStatusUnexpectedError;
    }
}

int Device::StartSweep()
{
    DeviceSettings& settings = m_settings;
    const SweepEngineKind kind = ChooseSweepEngine(settings.m_rbw, settings.m_startFreq, settings.m_stopFreq,
                                                   settings.m_span, settings.m_imageReject, m_deviceType);
    if (kind != SweepEngineKind::kFast) {
        return kEngineNotAvailable;
    }
    int status = ClampRbwToEngine(kind, settings.m_rbw) ? vzStatusBandwidthClamped : vzStatusNoError;
    m_rbwWindow = std::make_unique<RbwWindow>(settings.m_rbw, settings.m_rbwShape, kStreamSampleRate,
                                              settings.m_procUnits, true);
    const int fftSize = m_rbwWindow->FftSize();
    const VideoRatio video = ChooseVideoRatio(kind, settings.m_rbw, settings.m_vbw, fftSize);
    if (video.capped) status = vzStatusBandwidthClamped;
    m_fftProcessor = std::make_unique<FftProcessor>(m_rbwWindow.get(), settings.m_detector,
                                                    static_cast<double>(video.ratio),
                                                    ProcessorBufferLength(fftSize, video.ratio), true);
    m_engine = std::make_unique<FastSweepEngine>(&m_settings, m_rbwWindow.get(), &m_usbLink,
                                                 &m_calibration.m_corrections, m_fftProcessor.get(), &m_sweepInfo);
    m_mode.store(vzModeSweep);
    return status;
}

int Device::StartAudio()
{
    m_sweepInfo.m_sweepLength = kStreamSweepLength;
    m_sweepInfo.m_binSize = kStreamBinSizeHz;
    // The engine's thread tunes to the audio centre; this pre-tuning to the sweep centre is only
    // what the instrument holds meanwhile.
    (void)m_usbLink.TuneLo(m_settings.m_centerFreq + kFirstIfHz);
    m_engine = std::make_unique<AudioEngine>(&m_settings, nullptr, &m_usbLink, &m_calibration.m_corrections, nullptr,
                                             &m_sweepInfo);
    m_mode.store(vzModeAudio);
    return vzStatusNoError;
}

int Device::GetAudio(float* audio)
{
    const GetterScope scope(*this);
    if (m_mode.load() != vzModeAudio) return vzStatusNotConfigured;
    if (!m_engine) return vzStatusUnexpectedError;
    return m_engine->GetSweep32f(audio, audio);
}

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
    const int rc = CollectWholeSweep(m_sweepInfo.m_sweepLength, [&](int* start, int* stop) {
        return partial(*m_engine, min, max, start, stop);
    });
    if (rc < 0) return rc;
    if (!m_settings.m_logScale) {
        convert(min, m_sweepInfo.m_sweepLength);
        convert(max, m_sweepInfo.m_sweepLength);
    }
    return vzStatusNoError;
}

template <typename Value, typename Convert, typename Partial>
int Device::OnePartialSweep(Value* min, Value* max, int* start, int* stop, Convert convert, Partial partial)
{
    const GetterScope scope(*this);
    if (const int rc = CheckSweepMode(true); rc != vzStatusNoError) return rc;
    const int rc = partial(*m_engine, min, max, start, stop);
    // Only a sweep engine that answered 0 wrote the traces; anything else leaves the caller's
    // arrays as they were, and converting them again would corrupt them.
    const int mode = m_mode.load();
    if (rc == vzStatusNoError && !m_settings.m_logScale && (mode == vzModeSweep || mode == vzModeTgSweep)) {
        convert(min, m_sweepInfo.m_sweepLength);
        convert(max, m_sweepInfo.m_sweepLength);
    }
    return rc;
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
    ReleaseClaim();
}

bool Device::TryClaim()
{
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
    if (m_mode.load() == vzModeIdle) {
        m_temperature = m_usbLink.ReadTemperature();
    }
    return m_temperature;
}

int Device::QueryDiagnostics(float* volts)
{
    if (m_mode.load() != vzModeIdle) return vzStatusDeviceActive;
    *volts = m_usbLink.ReadSupplyVoltage();
    return vzStatusNoError;
}

int Device::QueryStreamInfo(int* blockLength, double* bandwidth, double* sampleRate) const
{
    if (m_mode.load() != vzModeIQ) return vzStatusNotConfigured;
    const int decimationLog2 = m_settings.m_iqDecimationLog2;
    if (blockLength != nullptr) *blockLength = 16384 >> decimationLog2;
    if (bandwidth != nullptr) *bandwidth = m_settings.m_iqBandwidth;
    if (sampleRate != nullptr) *sampleRate = kStreamSampleRate / static_cast<double>(1 << decimationLog2);
    return vzStatusNoError;
}
