// One analyzer slot: the identity of the instrument opened in it, its link, the working copy of
// the measurement settings, the sweep geometry and the calibration holder. The library holds eight
// of them for the whole life of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "calibration/calibration_data.h"
#include "settings/settings.h"
#include "settings/sweep_info.h"
#include "link/usb_link.h"
#include "vz_api.h"

struct vzIQDataBlock;
class FftProcessor;
class RbwWindow;
class SweepEngine;

class Device {
public:
    // Builds a closed, idle slot. Touches no USB device.
    Device();
    // Stops and closes an open slot; the claim is left as it is.
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Pairs and opens the instrument with this serial number, decides its type, runs the larger
    // model's start-up checks, loads the corrections and takes over its user-area timebase factor.
    // On success the slot's settings record is reset (defaults and the model's frequency limits)
    // before the slot is marked open. Called on a claimed slot, outside the table lock. Returns 0,
    // or with the link closed and the record untouched: -8 (not found, interfaces failed to open,
    // model not recognised in two attempts), -20 (oven still warming up), -21 (start-up monitor
    // check failed), -12 (corrections could not be fetched).
    [[nodiscard]] int Open(int serialNumber, DeviceSettings& record);

    // Stops the measurement: the mode becomes idle, the engine is deleted (its threads joined, its
    // stop commands sent), then the processor, then the window, and the memory the measurement
    // freed goes back to the system; an active IF output is switched off. A getter waiting inside
    // the engine on another thread returns (vzStatusNotConfigured) before the engine is deleted.
    void Abort();

    // Serialises the calls that replace the engine, change the settings or use the link: the
    // exports hold it around every call on an open device but the data getters, the identity and
    // the timebase-factor reading. The getters never take it, so a getter waiting for data never
    // holds up a stop; they rely on the mode and the count of getters inside instead.
    [[nodiscard]] std::unique_lock<std::mutex> LockControl() { return std::unique_lock<std::mutex>(m_controlMutex); }

    // Safe without the control lock and beside any call: the running engine's threads are
    // stopped and joined, so that a getter waiting inside it returns (vzStatusNotConfigured). The
    // mode and the engine stay for Abort: until its stop commands are sent the instrument still
    // streams, and a call holding the lock must not take the device for idle.
    void ReleaseGetters();

    // Stops, copies the settings record into the working copy and starts the mode: -1 only stops;
    // 0 a sweep (StartSweep); 1 real time (StartRealTime); 2 the IQ stream (StartIQ); 3 audio
    // (StartAudio); 4 a tracking-generator sweep (StartTgSweep); anything else
    // vzStatusInvalidParameter. Returns 0, or
    // vzStatusBandwidthClamped when the RBW or the video ratio was limited. A failure to allocate
    // or to start a thread leaves the device idle and returns vzStatusUnexpectedError.
    [[nodiscard]] int Initiate(int mode, const DeviceSettings& record);

    // Getters of the running measurement (mode checks, then the engine). Full sweeps loop the
    // engine's partial getter until a whole sweep arrived; traces are converted to millivolts
    // unless the scale is logarithmic, and only when the engine wrote them.
    [[nodiscard]] int GetSweep32f(float* min, float* max);
    [[nodiscard]] int GetSweep64f(double* min, double* max);
    [[nodiscard]] int GetPartialSweep32f(float* min, float* max, int* start, int* stop);
    [[nodiscard]] int GetPartialSweep64f(double* min, double* max, int* start, int* stop);
    // Real-time mode: the next frame of the engine (each output skipped when null). Idle:
    // vzStatusNotConfigured; other modes: vzStatusWrongMode.
    [[nodiscard]] int GetRealTimeFrame(float* minSweep, float* maxSweep, float* hitDensity, float* persistence);
    // IQ samples of the running IQ measurement (IQEngine::ReadIQ). GetIQ32f reads count samples
    // (2 x count floats), dropping the record's outputs; GetIQ64f one block of IQBlockLength()
    // samples as doubles; GetIQData the caller's record. vzStatusNotConfigured while idle or with an
    // engine of another kind; vzStatusWrongMode in the other modes.
    [[nodiscard]] int GetIQ32f(float* out, int count, int purge);
    [[nodiscard]] int GetIQ64f(double* out);
    [[nodiscard]] int GetIQData(vzIQDataBlock* block);
    // Samples per IQ block of the last IQ start: 16384 >> the decimation's log2 (16384 before the
    // first). Safe beside a start on another thread.
    [[nodiscard]] int IQBlockLength() const;
    // Audio mode only (else vzStatusNotConfigured): the engine's next 4096 audio samples.
    [[nodiscard]] int GetAudio(float* audio);
    // IQ mode only (else vzStatusNotConfigured): block length 16384 >> decimation, the IQ
    // bandwidth and the decimated sample rate, each written when its pointer is not null.
    [[nodiscard]] int QueryStreamInfo(int* blockLength, double* bandwidth, double* sampleRate) const;
    // Idle: reads the instrument and keeps the reading; running: the last idle reading (0 if none).
    [[nodiscard]] float QueryTemperature();
    // Supply voltage, only while idle: vzStatusDeviceActive otherwise.
    [[nodiscard]] int QueryDiagnostics(float* volts);

    // ---- Reference, timebase correction, IF output and self test (device_timebase.cpp,
    // device_self_test.cpp) ----
    // The reference (vzTimebase), called after Abort. Once one was selected since open: 0 and
    // nothing sent, whatever the argument. External: probes ('C' 02) and switches to it, the
    // correction becomes 1.0; -89 when there is none, -2 on device type 3. Internal alternative:
    // types 3 and 4 only (-2 otherwise). Other values -4.
    [[nodiscard]] int SetTimebase(int timebase);
    // The correction model's factor; may run while an engine measures. Set refuses factors that
    // are not plausible (IsPlausibleTimebaseFactor) with -4. Get gives 1.0 before the first open.
    [[nodiscard]] int SetTimebaseCorrection(double factor);
    [[nodiscard]] double TimebaseCorrection() const;
    // Stores factor in bytes 8 to 15 of B's user area (bytes 0 to 7 kept as read; nothing written
    // unless all 16 bytes were read) and, unless it is 0, applies it at once. -4, with nothing
    // done, for factors that are not plausible (IsPlausibleTimebaseFactor), 0 apart; -11 when the
    // write of the user area failed (the factor still applies); else 0 (also when the user area
    // could not be read, and so nothing was written). May run while an engine measures.
    [[nodiscard]] int AdjustTimebase(double factor);
    // Device types 3 and 4: clamps the arguments (3), stops and programs the IF output for the
    // input frequency's band. -2 on the other types and -4 for non-finite frequencies, nothing
    // stopped; -4 also when no synthesizer setting reaches the output frequency (the output off).
    [[nodiscard]] int ConfigIFOutput(double inputFreq, double outputFreq, int inputAtten, int outputGain);
    // Device types 2 and 4, called after Abort: five captures of the internal test signal, their
    // levels and verdicts in *result. 0, also when measurements failed (a capture that fails
    // reads -200 dB); vzStatusUnexpectedError, with nothing sent, when no capture buffer could
    // be had.
    [[nodiscard]] int SelfTest(vzSelfTestResult* result);

    [[nodiscard]] int Mode() const { return m_mode.load(); }

    // Tracking generator of the slot (its calibration file in the calibration folder). AttachTg:
    // 0, or vzStatusTgNotFound; during a tracking-generator sweep only an attached generator
    // answers 0, else vzStatusNotConfigured. The others refuse with vzStatusNotConfigured in the mode that
    // uses the generator (StoreTgThru: in any other mode); vzStatusTgNotFound when none is attached.
    [[nodiscard]] int AttachTg();
    [[nodiscard]] int StoreTgThru(int flags);
    [[nodiscard]] int SetTg(double frequency, double amplitude);
    [[nodiscard]] int SetTgReference(int reference);
    [[nodiscard]] int GetTgFreqAmpl(double* frequency, double* amplitude);

    // The close exports: stop, optionally cycle the data port (then wait 2500 ms for the
    // instrument to re-enumerate), close both interfaces, mark the slot closed and release it.
    void Close(bool cycleDataPort);

    // Slot claim (free -> opening). TryClaim runs under the device-table lock.
    [[nodiscard]] bool TryClaim();
    void ReleaseClaim();
    [[nodiscard]] bool IsClaimed() const { return m_claimed.load(); }
    [[nodiscard]] bool IsOpen() const { return m_open.load(); }

    [[nodiscard]] int SerialNumber() const { return m_serialNumber; }
    [[nodiscard]] const char* SerialString() const { return m_serialString; }
    [[nodiscard]] const char* Firmware() const { return m_firmware; }
    [[nodiscard]] int DeviceType() const { return m_deviceType; }
    [[nodiscard]] bool CalInFlash() const { return m_calInFlash; }
    // The user-area timebase factor accepted at the last open, if any.
    [[nodiscard]] std::optional<double> UserTimebaseFactor() const { return m_userTimebaseFactor; }
    [[nodiscard]] UsbLink& Link() { return m_usbLink; }
    [[nodiscard]] CalibrationData& Calibration() { return m_calibration; }
    [[nodiscard]] DeviceSettings& Settings() { return m_settings; }
    [[nodiscard]] SweepInfo& Sweep() { return m_sweepInfo; }
    // The engine of the running measurement, null while idle.
    [[nodiscard]] SweepEngine* RunningEngine() { return m_engine.get(); }

private:
    // One attempt of the open: list and pair, open the link, identity and version. Returns 0 with
    // the link open and m_deviceType set, 1 when the model digit was not recognised (link still
    // open), or -8.
    [[nodiscard]] int OpenAttempt(int serialNumber);
    void ReadIdentity(int serialNumber);
    // Types 3 and 4: the oven check (type 4, -20 with the data port cycled) and the start-up
    // monitor check (-21); the link is closed on failure. 0 otherwise.
    [[nodiscard]] int CheckStartupMonitors();
    void ApplyUserAreaTimebase();
    // Runs a start function; an exception (allocation, thread start) leaves the device idle with
    // vzStatusUnexpectedError.
    [[nodiscard]] int StartOrStayIdle(int (Device::*start)());
    // Abort without handing the freed memory back (a start follows); true when a measurement ran.
    bool StopMeasurement();
    static void TrimFreedMemory() noexcept;
    // Makes a started engine the running one, then sets the mode.
    void Run(std::unique_ptr<SweepEngine> engine, int mode);
    // Mode 0: the engine choice, the RBW and video-ratio limits, window, processor and engine.
    [[nodiscard]] int StartSweep();
    // Mode 1: RBW limited to 100 Hz to 10 kHz, span 1 to 250 kHz (else vzStatusInvalidParameter,
    // idle), LO pre-tuned to the centre plus the first IF, window and engine.
    [[nodiscard]] int StartRealTime();
    // Mode 4: window and processor of the span's mode, and the tracking-generator engine.
    [[nodiscard]] int StartTgSweep();
    // Mode 2: the sweep information of the IQ mode, the LO pre-tuned, the IQ engine.
    [[nodiscard]] int StartIQ();
    [[nodiscard]] int ReadIQ(vzIQDataBlock* block);
    // Mode 3: 512 points of 390.625 Hz in the sweep information, the LO pre-tuned to the sweep
    // centre, the audio engine.
    [[nodiscard]] int StartAudio();

    // Counts a getter inside the device's engine, so that Abort deletes the engine only after it
    // left. The mode is read after the count is raised.
    class GetterScope {
    public:
        explicit GetterScope(Device& device) : m_device(device) { m_device.m_gettersInside.fetch_add(1); }
        ~GetterScope() { m_device.m_gettersInside.fetch_sub(1); }
        GetterScope(const GetterScope&) = delete;
        GetterScope& operator=(const GetterScope&) = delete;

    private:
        Device& m_device;
    };
    // Mode checks of the sweep getters: 0 when the engine may be asked, else the status.
    [[nodiscard]] int CheckSweepMode(bool partial) const;
    template <typename Value, typename Convert, typename Partial>
    int CollectSweep(Value* min, Value* max, Convert convert, Partial partial);
    template <typename Value, typename Convert, typename Partial>
    int OnePartialSweep(Value* min, Value* max, int* start, int* stop, Convert convert, Partial partial);

    std::atomic<bool> m_open{false};
    std::atomic<bool> m_claimed{false};
    std::atomic<int32_t> m_mode{-1};  // vzMode; -1 idle
    char m_serialString[16] = {};  // serial text of interface B, cut after 8 characters
    char m_firmware[16] = {};      // version string; [8] model digit, [10] revision character
    int32_t m_serialNumber = 0;
    bool m_calInFlash = false;
    int32_t m_deviceType = 0;      // vzDeviceType, 1 to 4 once opened
    float m_temperature = 0.0f;    // degrees Celsius, last idle reading
    UsbLink m_usbLink;
    DeviceSettings m_settings;
    SweepInfo m_sweepInfo;
    CalibrationData m_calibration;
    std::optional<double> m_userTimebaseFactor;
    // The running measurement. Abort deletes the engine, then the processor, then the window (the
    // engine's threads use both); declared in the reverse order so that destruction keeps it too.
    std::unique_ptr<RbwWindow> m_rbwWindow;
    std::unique_ptr<FftProcessor> m_fftProcessor;
    std::unique_ptr<SweepEngine> m_engine;
    std::atomic<int> m_gettersInside{0};
    std::atomic<int> m_iqBlockLength;
    std::mutex m_controlMutex;
    // Guards m_engine against ReleaseGetters: held while it is replaced and while ReleaseGetters
    // stops it. Taken after m_controlMutex, never before.
    std::mutex m_engineMutex;
};

// B's chip user area: 16 bytes, the timebase factor at bytes 8 to 15 (0: none).
inline constexpr uint32_t kUserAreaSize = 16;
inline constexpr uint32_t kUserAreaFactorOffset = 8;

// A timebase factor every frequency computation can live with: finite and within 1e-3 of 1. An
// erased EEPROM reads as a NaN, and NaN, zero or absurd factors tune every step outside its band.
[[nodiscard]] bool IsPlausibleTimebaseFactor(double factor);

// Timebase factor stored in a 16-byte user area (bytes 8 to 15, a little-endian IEEE double), or
// none when fewer than 16 bytes were read or the value is not a plausible factor.
std::optional<double> TimebaseFactorFromUserArea(const uint8_t* userArea, uint32_t received);

// The windows of the self test: m_pass[i] = lower < m_level[i] < upper, with device type 2's
// windows on type 2 and type 4's on every other type.
void JudgeSelfTest(int deviceType, vzSelfTestResult& result);

// Mean of |x|^2 over the complex samples 1024 to 4095 of a 4096-sample capture (I, Q pairs): the
// first 1024 are the settling of the new setting.
double SelfTestMeanPower(const double* iq);
