// Exported functions of the analyzer library: handle and argument checks, then one call into
// the device, settings or calibration code.
#include "vz_api.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "calibration/cal_folder.h"
#include "api/device_table.h"

namespace {

// The handle rules of an export that runs one at a time with the others of its device that
// replace the engine, change the settings or use the link: the range first, then the device's
// control lock, then the open flag and the required pointers, looked at under the lock because a
// close on another thread may have run meanwhile. The lock is held for the guard's life.
class DeviceControl {
public:
    // The device's control lock is taken only for a handle in 0..7, so an out-of-range handle
    // yields -2 without locking anything; for a valid handle the lock is taken before CheckHandle
    // reads the open flag, so a close cannot slip in between the check and the caller's use of the
    // slot.
    template <class... Pointer>
    explicit DeviceControl(int handle, const Pointer*... required)
    {
        if (static_cast<unsigned>(handle) < static_cast<unsigned>(kDeviceSlots)) {
            m_lock = g_deviceTable[handle].LockControl();
        }
        // Runs CheckHandle's full rule order (range, open flag, then each required pointer) and
        // stores the result, because a constructor cannot return it; callers read it through
        // Status.
        m_status = CheckHandle(handle, required...);
    }

    [[nodiscard]] int Status() const { return m_status; }

private:
    // Stays empty for an out-of-range handle; otherwise it owns the device's control lock and
    // unlocks it when the guard is destroyed at the end of the export.
    std::unique_lock<std::mutex> m_lock;
    int m_status;
};

// Lets a getter that waits on another thread return before a stop waits for the control lock,
// which another export may hold for a while (a start, a self test, a close with port cycle).
void ReleaseWaitingGetters(int handle)
{
    // Checked without the control lock because the point is to act before waiting for it; a slot
    // that is closed or out of range is skipped.
    if (CheckHandle(handle) == vzStatusNoError) {
        g_deviceTable[handle].ReleaseGetters();
    }
}

// The close exports: a getter waiting on another thread is released first.
int CloseDevice(int handle, bool cyclePort)
{
    // Getters take no control lock, so a getter blocked on another thread is woken first; only
    // then does the close queue for the control lock, which a start or self test may be holding.
    ReleaseWaitingGetters(handle);
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    // Runs while the guard still holds the control lock, so no other locked export of this device
    // can run during the close or the optional port cycle.
    g_deviceTable[handle].Close(cyclePort);
    return vzStatusNoError;
}

}  // namespace

extern "C" {

int vzGetSerialNumberList(int serials[8], int* count)
{
    // Both outputs are checked here because ListAnalyzers writes through count before doing
    // anything else.
    if (serials == nullptr || count == nullptr) {
        return vzStatusNullParameter;
    }
    // With fewer than two list entries this returns 0 with count 0 and serials left as the caller
    // passed them.
    return ListAnalyzers(serials, count);
}

// Picks the first serial in list order; with no paired analyzer the result is -8, and nothing is
// written through handle.
int vzOpenDevice(int* handle) { return OpenFirstAnalyzer(handle); }

int vzOpenDeviceBySerialNumber(int* handle, int serialNumber) { return OpenDeviceBySerial(handle, serialNumber); }
// The alias attribute makes this export the same function as vzOpenDeviceBySerialNumber, so both
// behave identically.
int vzOpenDeviceBySerialNumberWithoutCycle(int* handle, int serialNumber)
    __attribute__((alias("vzOpenDeviceBySerialNumber")));

// The non-cycling close; the slot becomes free for the next open.
int vzCloseDevice(int handle) { return CloseDevice(handle, false); }

int vzCloseDeviceWithCycle(int handle) { return CloseDevice(handle, true); }
// As an alias of vzCloseDeviceWithCycle, a preset closes the device with a port cycle, so the
// caller must open it again before any further export succeeds on the handle.
int vzPreset(int handle) __attribute__((alias("vzCloseDeviceWithCycle")));

int vzSetCalFilePath(const char* folder)
{
    try {
        // A null folder is passed as an empty string; building the string is the only step that
        // can throw, and in that case the folder setting is left unchanged.
        SetCalFileFolder(folder != nullptr ? std::string(folder) : std::string());
    } catch (const std::exception&) {
        // No room for the text: the folder stays what it was.
        return vzStatusUnexpectedError;
    }
    return vzStatusNoError;
}

// Read without the control lock: CheckHandle only confirms the slot is open at the moment of the
// check.
int vzGetSerialNumber(int handle, int* serial)
{
    if (const int rc = CheckHandle(handle, serial); rc != vzStatusNoError) {
        return rc;
    }
    *serial = g_deviceTable[handle].SerialNumber();
    return vzStatusNoError;
}

int vzGetFirmwareString(int handle, char* firmware)
{
    if (const int rc = CheckHandle(handle, firmware); rc != vzStatusNoError) {
        return rc;
    }
    const char* text = g_deviceTable[handle].Firmware();
    // The caller's buffer must hold up to 16 bytes: strnlen caps the length at 15 characters, and
    // one more byte is copied after them.
    std::memcpy(firmware, text, strnlen(text, 15) + 1);
    return vzStatusNoError;
}

int vzGetDeviceType(int handle, int* type)
{
    if (const int rc = CheckHandle(handle, type); rc != vzStatusNoError) {
        return rc;
    }
    *type = g_deviceTable[handle].DeviceType();
    return vzStatusNoError;
}

// The returned text has static storage, so the caller must not free it.
const char* vzGetAPIVersion(void) { return "3.2.0"; }

const char* vzGetProductID(void) { return "7158-2096"; }

const char* vzGetErrorString(int status)
{
    // Codes the switch does not know, including positive ones, get the default text rather than an
    // empty string; every returned string is static.
    switch (status) {
    case vzStatusNoError: return "No error";
    case vzStatusNoCorrections: return "No corrections found on device, data will be uncalibrated";
    case vzStatusCompression: return "Device in compression. IF Overload";
    case vzStatusParameterClamped:
        return "Supplied parameter clamped/limited to a set of known values or to within an accepted range "
               "of operating values";
    case vzStatusBandwidthClamped: return "Supplied bandwidth limited to within an accepted range of operating values";
    case vzStatusNullParameter: return "One or more parameters are NULL";
    case vzStatusInvalidDevice: return "Invalid device number provided";
    case vzStatusDeviceNotOpen: return "Device specified is not open";
    case vzStatusInvalidParameter: return "Invalid parameter provided";
    case vzStatusNoFreeSlot: return "Unable to open any more devices";
    case vzStatusNotConfigured: return "The device is not properly configured";
    case vzStatusWrongMode: return "Cannot perform the requested operation in this mode of operation";
    case vzStatusDeviceNotFound: return "Device not found";
    case vzStatusDeviceActive: return "Cannot perform requested operation while the device is active";
    case vzStatusTgNotFound: return "Tracking generator not found";
    case vzStatusUsbError: return "USB communications error";
    case vzStatusCalDownloadFailed:
        return "Unable to connect to the internet or unable to find the necessary calibration file on the "
               "internet during initialization. Ensure your PC has an internet connection and try again. If it "
               "is connected to the internet and you are still receiving this message, please contact Quorvane.";
    case vzStatusOcxoWarmingUp: return "Please wait 60 seconds for the 10 MHz OCXO to warm-up and try again";
    case vzStatusStartupCheckFailed: return "Device failed its start-up check";
    case vzStatusExternalRefNotFound: return "External Reference Not Found. Will continue to use internal reference.";
    case vzStatusInvalidRbw: return "Resolution bandwidth must be between 0.1 Hz and 6 MHz";
    case vzStatusInvalidScale: return "Invalid scale provided";
    case vzStatusInvalidDetector: return "Invalid detector value provided";
    case vzStatusSpanOutOfRange: return "Span outside frequency range";
    case vzStatusUnexpectedError: return "Unknown error/unexpected error. Contact Quorvane";
    default: return "Invalid Status Code";
    }
}

// Every Config export follows the same pattern: the device's control lock is taken, then only the
// settings record in the same slot is changed, and the device itself is not touched. The new
// values take effect only when a later vzInitiate passes that record to the device.
int vzConfigAcquisition(int handle, int detector, int scale)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigAcquisition(detector, scale);
}

int vzConfigCenterSpan(int handle, double center, double span)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigCenterSpan(center, span);
}

int vzConfigLevel(int handle, double refLevel)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigLevel(refLevel);
}

int vzConfigGainAtten(int handle, int atten, int gain, bool preamp)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigGainAtten(atten, gain, preamp);
}

int vzConfigSweepCoupling(int handle, double rbw, double vbw, bool imageReject)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigSweepCoupling(rbw, vbw, imageReject);
}

int vzConfigRBWShape(int handle, int shape)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigRBWShape(shape);
}

int vzConfigProcUnits(int handle, int units)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigProcUnits(units);
}

int vzConfigIQ(int handle, int decimation, double bandwidth)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigIQ(decimation, bandwidth);
}

int vzConfigAudio(int handle, int audioType, double centerFreq, double ifBandwidth, double lowPassFreq,
                  double highPassFreq, double fmDeemphasis)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigAudio(audioType, centerFreq, ifBandwidth, lowPassFreq, highPassFreq,
                                               fmDeemphasis);
}

int vzConfigRealTime(int handle, double frameScale, int frameRate)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigRealTime(frameScale, frameRate);
}

int vzConfigRealTimeOverlap(int handle, double advance)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigRealTimeOverlap(advance);
}

int vzConfigTgSweep(int handle, int points, bool highDynamicRange, bool highSensitivity)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_settingsTable[handle].ConfigTgSweep(points, highDynamicRange, highSensitivity);
}

// The settings record with the same index as the device is passed in; the two tables share slot
// numbers, so handle 3 starts the device in slot 3 with the settings in slot 3.
int vzInitiate(int handle, int mode)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].Initiate(mode, g_settingsTable[handle]);
}

int vzAbort(int handle)
{
    // As in CloseDevice, waiting getters are released before the abort queues for the control
    // lock, so a caller that blocks in vzGetSweep on another thread returns instead of delaying
    // the abort.
    ReleaseWaitingGetters(handle);
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    g_deviceTable[handle].Abort();
    return vzStatusNoError;
}

int vzQuerySweepInfo(int handle, int* sweepLength, double* startFreq, double* binSize)
{
    // All three outputs are required; a missing one gives -1 before the mode is looked at.
    const DeviceControl control(handle, sweepLength, startFreq, binSize);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    Device& device = g_deviceTable[handle];
    // Idle and IQ streaming have no sweep geometry, so both return the not-configured status and
    // leave the outputs unwritten.
    if (device.Mode() == vzModeIdle || device.Mode() == vzModeIQ) {
        return vzStatusNotConfigured;
    }
    *sweepLength = device.Sweep().m_sweepLength;
    *startFreq = device.Sweep().m_startFreq;
    *binSize = device.Sweep().m_binSize;
    return vzStatusNoError;
}

int vzQueryStreamInfo(int handle, int* blockLength, double* bandwidth, double* sampleRate)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    // Pointer checks for the three outputs are left to the device call; only the handle and lock
    // rules are applied here.
    return g_deviceTable[handle].QueryStreamInfo(blockLength, bandwidth, sampleRate);
}

int vzQueryRealTimeFrameInfo(int handle, int* frameWidth, int* frameHeight)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    Device& device = g_deviceTable[handle];
    // Frame geometry exists only in real-time mode; any other mode gives the not-configured
    // status.
    if (device.Mode() != vzModeRealTime) {
        return vzStatusNotConfigured;
    }
    // Both outputs are optional; each is written only when it is not null, so a caller can ask for
    // the width alone.
    if (frameWidth != nullptr) *frameWidth = device.Sweep().m_frameWidth;
    if (frameHeight != nullptr) *frameHeight = device.Sweep().m_frameHeight;
    return vzStatusNoError;
}

int vzQueryRealTimePoi(int handle, double* poi)
{
    const DeviceControl control(handle, poi);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    Device& device = g_deviceTable[handle];
    if (device.Mode() != vzModeRealTime) {
        return vzStatusNotConfigured;
    }
    *poi = device.Sweep().m_poiSeconds;
    return vzStatusNoError;
}

int vzGetRealTimeFrame(int handle, float* minSweep, float* maxSweep, float* hitDensity, float* persistence)
{
    // The data getters take no control lock so that vzAbort and the close exports can release them
    // while they wait; the output pointers are checked by the device call.
    if (const int rc = CheckHandle(handle); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].GetRealTimeFrame(minSweep, maxSweep, hitDensity, persistence);
}

int vzGetSweep_32f(int handle, float* min, float* max)
{
    // Both min and max are required; a null in either gives -1 before the device is asked for
    // data.
    if (const int rc = CheckHandle(handle, min, max); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].GetSweep32f(min, max);
}

int vzGetSweep_64f(int handle, double* min, double* max)
{
    if (const int rc = CheckHandle(handle, min, max); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].GetSweep64f(min, max);
}

int vzGetPartialSweep_32f(int handle, float* min, float* max, int* start, int* stop)
{
    // All four pointers are required, including start and stop, which the device call fills in as
    // bin indices.
    if (const int rc = CheckHandle(handle, min, max, start, stop); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].GetPartialSweep32f(min, max, start, stop);
}

int vzGetPartialSweep_64f(int handle, double* min, double* max, int* start, int* stop)
{
    if (const int rc = CheckHandle(handle, min, max, start, stop); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].GetPartialSweep64f(min, max, start, stop);
}

int vzGetIQ_32f(int handle, float* iq)
{
    if (const int rc = CheckHandle(handle, iq); rc != vzStatusNoError) {
        return rc;
    }
    Device& device = g_deviceTable[handle];
    // Reads exactly one block of the device's current IQ block length with purge 0; the caller's
    // buffer must hold that many samples.
    return device.GetIQ32f(iq, device.IQBlockLength(), 0);
}

int vzGetIQ_64f(int handle, double* iq)
{
    if (const int rc = CheckHandle(handle, iq); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].GetIQ64f(iq);
}

int vzGetIQ(int handle, float* iq, int count, int purge)
{
    if (const int rc = CheckHandle(handle, iq); rc != vzStatusNoError) {
        return rc;
    }
    // Checked after the handle rules, so a closed slot reports -3 even when count is also invalid.
    if (count <= 0) {
        return vzStatusInvalidParameter;
    }
    return g_deviceTable[handle].GetIQ32f(iq, count, purge);
}

int vzGetIQData(int handle, vzIQDataBlock* block)
{
    if (const int rc = CheckHandle(handle, block); rc != vzStatusNoError) {
        return rc;
    }
    // The order of checks is handle, then the block pointer, then its sample buffer (-1), then its
    // sample count (-4 for zero or negative).
    if (block->m_samples == nullptr) {
        return vzStatusNullParameter;
    }
    if (block->m_sampleCount <= 0) {
        return vzStatusInvalidParameter;
    }
    return g_deviceTable[handle].GetIQData(block);
}

int vzGetIQDataUnpacked(int handle, float* iq, int count, int purge, int* remaining, int* lost, int* seconds,
                        int* milliseconds)
{
    // Zeroed, so that the outputs copied after a refused call are defined.
    vzIQDataBlock block{};
    block.m_samples = iq;
    block.m_sampleCount = count;
    block.m_purge = purge;
    const int rc = vzGetIQData(handle, &block);
    // The four status outputs are optional; each is copied only when its pointer is not null,
    // whatever the result code.
    if (remaining != nullptr) *remaining = block.m_samplesRemaining;
    if (lost != nullptr) *lost = block.m_samplesLost;
    if (seconds != nullptr) *seconds = block.m_timeSeconds;
    if (milliseconds != nullptr) *milliseconds = block.m_timeMilliseconds;
    return rc;
}

int vzGetAudio(int handle, float* audio)
{
    if (const int rc = CheckHandle(handle, audio); rc != vzStatusNoError) {
        return rc;
    }
    // Like the other getters this runs without the control lock, so it can be released by a stop
    // on another thread.
    return g_deviceTable[handle].GetAudio(audio);
}

int vzQueryTemperature(int handle, float* celsius)
{
    const DeviceControl control(handle, celsius);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    *celsius = g_deviceTable[handle].QueryTemperature();
    return vzStatusNoError;
}

int vzQueryDiagnostics(int handle, float* volts)
{
    const DeviceControl control(handle, volts);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].QueryDiagnostics(volts);
}

int vzSetTimebase(int handle, int timebase)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    Device& device = g_deviceTable[handle];
    // Any running acquisition is stopped before the timebase changes; the device is left stopped
    // even when SetTimebase then rejects the value.
    device.Abort();
    return device.SetTimebase(timebase);
}

int vzConfigIFOutput(int handle, double inputFreq, double outputFreq, int inputAtten, int outputGain)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].ConfigIFOutput(inputFreq, outputFreq, inputAtten, outputGain);
}

int vzSelfTest(int handle, vzSelfTestResult* result)
{
    const DeviceControl control(handle, result);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    Device& device = g_deviceTable[handle];
    // The abort runs before the device type check, so a device type without a self test is still
    // stopped before -2 is returned.
    device.Abort();
    // Only the two device types listed here accept a self test; any other type returns the
    // invalid-device status even though the handle is open.
    if (device.DeviceType() != vzDeviceTypeK7Preamp && device.DeviceType() != vzDeviceTypeK9Ocxo) {
        return vzStatusInvalidDevice;
    }
    return device.SelfTest(result);
}

int vzAttachTg(int handle)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].AttachTg();
}

int vzIsTgAttached(int handle, bool* attached)
{
    const DeviceControl control(handle, attached);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    *attached = g_deviceTable[handle].Link().Tg().IsAttached();
    return vzStatusNoError;
}

int vzStoreTgThru(int handle, int flags)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    // Exactly one of the two flag values is accepted; any other value, including both flags
    // combined, gives the invalid-parameter status.
    if (flags != VZ_TG_THRU && flags != VZ_TG_THRU_PAD) {
        return vzStatusInvalidParameter;
    }
    return g_deviceTable[handle].StoreTgThru(flags);
}

int vzSetTg(int handle, double frequency, double amplitude)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].SetTg(frequency, amplitude);
}

int vzSetTgReference(int handle, int reference)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    return g_deviceTable[handle].SetTgReference(reference);
}

int vzGetTgFreqAmpl(int handle, double* frequency, double* amplitude)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return rc;
    }
    // The frequency and amplitude outputs are passed on unchecked; only the handle is validated
    // here.
    return g_deviceTable[handle].GetTgFreqAmpl(frequency, amplitude);
}

}  // extern "C"

// The timebase-correction exports have C++ linkage.

vzStatus vzSetTimebaseCorrection(int handle, double factor)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        // The int status from the shared checks is cast to the enum type because these exports
        // return vzStatus rather than int.
        return static_cast<vzStatus>(rc);
    }
    return static_cast<vzStatus>(g_deviceTable[handle].SetTimebaseCorrection(factor));
}

vzStatus vzGetTimebaseCorrection(int handle, double* factor)
{
    // A plain read of the stored factor, so it uses CheckHandle without taking the control lock.
    if (const int rc = CheckHandle(handle, factor); rc != vzStatusNoError) {
        return static_cast<vzStatus>(rc);
    }
    *factor = g_deviceTable[handle].TimebaseCorrection();
    return vzStatusNoError;
}

vzStatus vzAdjustTimebase(int handle, double factor)
{
    const DeviceControl control(handle);
    if (const int rc = control.Status(); rc != vzStatusNoError) {
        return static_cast<vzStatus>(rc);
    }
    // Runs under the control lock like vzSetTimebaseCorrection; the factor is passed to the device
    // unchanged, and the device's result is returned as a vzStatus.
    return static_cast<vzStatus>(g_deviceTable[handle].AdjustTimebase(factor));
}
