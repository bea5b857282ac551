/*
 * Opens and closes one analyzer slot. Open makes up to two attempts, each listing the USB devices,
 * pairing the analyzer with the wanted serial number, opening its link and reading identity and
 * version; a version naming no model cycles the data port and waits before the second. It then
 * runs the start-up monitor checks, configures the link for the model, loads corrections and lets
 * the user-area timebase factor override theirs. A claim flag, taken before open and released by
 * Close, marks the slot as in use.
 */
#include "device.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "correction_loader.h"
#include "vz_api.h"

namespace {

constexpr uint32_t kPortCycleWaitMs = 2500;
constexpr uint32_t kUserAreaSize = 16;
// A factor of 0.9995 is accepted; 1.002 or 0.998 is rejected.
constexpr double kTimebaseFactorTolerance = 1e-3;
// Start-up checks of the larger model.
constexpr uint32_t kOvenSettleMs = 3000;
constexpr int kOvenWarmAtMost = 193;   // oscillator monitor reading of a warm oven
constexpr float kMonitorAtLeast = 30.0f;
constexpr uint32_t kMonitorRetryMs = 1000;

// Result of an open attempt whose version string names no known model.
constexpr int kModelUnrecognised = 1;

// Device type of a version string of `received` bytes, 0 when the model is not recognised. A reply
// too short to hold the revision character names no model.
int DeviceTypeFromVersion(const char firmware[16], uint32_t received)
{
    // Index 10 is read below, so a reply of 10 bytes or fewer is refused.
    if (received <= 10) {
        return 0;
    }
    switch (firmware[8]) {
    case '1': return vzDeviceTypeK7Basic;
    case '2': return vzDeviceTypeK7Preamp;
    // Model digit 3 covers both larger types; the revision character tells them apart.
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
    // NaN and infinity fail isfinite, and the bound is strict, so a difference of exactly 1e-3 is
    // refused.
    if (!std::isfinite(factor) || std::fabs(factor - 1.0) >= kTimebaseFactorTolerance) {
        return std::nullopt;
    }
    return factor;
}

Device::Device() { m_settings.SetDefaults(); }

Device::~Device()
{
    // Only an open slot touches the link; a closed one is left alone.
    if (m_open) {
        Abort();
        m_usbLink.Close();
        m_open = false;
    }
}

int Device::Open(int serialNumber)
{
    int rc = OpenAttempt(serialNumber);
    if (rc == kModelUnrecognised) {
        // Cycling the data port, closing and waiting gives the instrument time to re-enumerate
        // before the second attempt.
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
    // The user-area factor is applied before this test, yet a failed load still stops the slot,
    // closes the link and leaves it closed.
    if (rc < 0) {
        Abort();
        m_usbLink.Close();
        m_open = false;
        return rc;
    }
    // Marked open only after every step passed; a non-negative status from the load is returned as
    // it is.
    m_open = true;
    return rc;
}

int Device::CheckStartupMonitors()
{
    if (m_deviceType == vzDeviceTypeK9Ocxo) {
        ClockSleepMs(kOvenSettleMs);
        int oscillator = 0;
        // A failed oscillator read lets the open go on; only a reading above the limit counts as
        // still warming.
        if (m_usbLink.ReadOscillatorMonitor(&oscillator) && oscillator > kOvenWarmAtMost) {
            m_usbLink.CycleDataPort();
            m_usbLink.Close();
            ClockSleepMs(kPortCycleWaitMs);
            return vzStatusOcxoWarmingUp;
        }
    }
    if (m_deviceType == vzDeviceTypeK9Basic || m_deviceType == vzDeviceTypeK9Ocxo) {
        m_usbLink.ReadMonitorJ();
        // One retry after 1 s, reading J again before A is checked a second time; a second low
        // reading closes the link.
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
    // Each analyzer pairs a data and a command interface, so fewer than two list entries cannot
    // hold one.
    if (listCount >= 2) {
        UsbLink::EnumerateAnalyzers(serials, dataIndex, commandIndex, &pairCount, listCount);
    }
    int found = -1;
    // The first pair with a matching serial wins.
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
    // Keeps only the first 8 characters of the answer before comparing it.
    serial[8] = '\0';
    // A failed or foreign answer would name another instrument's correction files.
    if (!answered || SerialNumberFromText(serial) != serialNumber) {
        // Serial 1234 falls back to "00001234".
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
    // With no corrections loaded the factor is only recorded for UserTimebaseFactor.
    if (m_userTimebaseFactor && m_calibration.m_corrections) {
        m_calibration.m_corrections->m_timebaseCorrection = *m_userTimebaseFactor;
    }
}

void Device::Abort() { m_mode = -1; }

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
    // Check and set are separate steps; the table lock held around TryClaim keeps two openers from
    // both succeeding.
    if (m_claimed.load()) {
        return false;
    }
    m_claimed.store(true);
    return true;
}

void Device::ReleaseClaim()
{
    // Releasing a slot that is not claimed trips the assertion in debug builds.
    assert(m_claimed.load());
    m_claimed.store(false);
}
