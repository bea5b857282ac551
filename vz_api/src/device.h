// One analyzer slot: the identity of the instrument opened in it, its link, the working copy of
// the measurement settings, the sweep geometry and the calibration holder. The library holds eight
// of them for the whole life of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "calibration_data.h"
#include "settings.h"
#include "sweep_info.h"
#include "usb_link.h"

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
    // Called on a claimed slot, outside the table lock. Returns 0, or with the link closed: -8 (not
    // found, interfaces failed to open, model not recognised in two attempts), -20 (oven still
    // warming up), -21 (start-up monitor check failed), -12 (corrections could not be fetched).
    [[nodiscard]] int Open(int serialNumber);

    // Stops whatever the slot runs. Nothing runs yet outside an open, so this has no effect on the
    // instrument; close paths call it first.
    void Abort();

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

    std::atomic<bool> m_open{false};
    std::atomic<bool> m_claimed{false};
    int32_t m_mode = -1;           // vzMode; -1 idle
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
};

// Timebase factor stored in a 16-byte user area (bytes 8 to 15, a little-endian IEEE double), or
// none when fewer than 16 bytes were read or the value is not a plausible factor. Only finite
// values within 1e-3 of 1 are taken: an erased EEPROM reads as a NaN, and NaN, zero or absurd
// factors wreck every later frequency computation.
std::optional<double> TimebaseFactorFromUserArea(const uint8_t* userArea, uint32_t received);
