#include "api/device_table.h"

#include <exception>

#include "vz_api.h"

std::array<DeviceSettings, kDeviceSlots> g_settingsTable = [] {
    std::array<DeviceSettings, kDeviceSlots> table;
    for (DeviceSettings& settings : table) {
        settings.SetDefaults();
    }
    return table;
}();
std::array<Device, kDeviceSlots> g_deviceTable;
std::mutex g_deviceTableMutex;

namespace {

// The interfaces of the paired analyzers; their serial numbers go to the caller's array.
struct PairedAnalyzers {
    int dataIndex[kMaxAnalyzers] = {};
    int commandIndex[kMaxAnalyzers] = {};
    int count = 0;
};

// Returns false when the list holds fewer than 2 entries (no enumeration was run).
bool FindPairedAnalyzers(int serials[kMaxAnalyzers], PairedAnalyzers& found)
{
    uint32_t listCount = 0;
    if (D2xxBuildDeviceList(&listCount) != kD2xxOk || listCount < 2) {
        return false;
    }
    UsbLink::EnumerateAnalyzers(serials, found.dataIndex, found.commandIndex, &found.count, listCount);
    return true;
}

int ClaimFreeSlot()
{
    const std::lock_guard<std::mutex> lock(g_deviceTableMutex);
    for (int slot = 0; slot < kDeviceSlots; ++slot) {
        if (g_deviceTable[slot].TryClaim()) {
            return slot;
        }
    }
    return -1;
}

}  // namespace

int CheckHandle(int handle)
{
    if (static_cast<unsigned>(handle) >= static_cast<unsigned>(kDeviceSlots)) {
        return vzStatusInvalidDevice;
    }
    return g_deviceTable[handle].IsOpen() ? vzStatusNoError : vzStatusDeviceNotOpen;
}

int ListAnalyzers(int serials[kMaxAnalyzers], int* count)
{
    *count = 0;
    PairedAnalyzers found;
    try {
        if (FindPairedAnalyzers(serials, found)) {
            *count = found.count;
        }
    } catch (const std::exception&) {
        // Out of memory while listing: nothing may leave through the C interface.
        return vzStatusUnexpectedError;
    }
    return vzStatusNoError;
}

int OpenFirstAnalyzer(int* handle)
{
    int serials[kMaxAnalyzers] = {};
    int count = 0;
    if (const int rc = ListAnalyzers(serials, &count); rc != vzStatusNoError) {
        return rc;
    }
    if (count <= 0) {
        return vzStatusDeviceNotFound;
    }
    return OpenDeviceBySerial(handle, serials[0]);
}

int OpenDeviceBySerial(int* handle, int serialNumber)
{
    if (handle == nullptr) {
        return vzStatusNullParameter;
    }
    const int slot = ClaimFreeSlot();
    if (slot < 0) {
        return vzStatusNoFreeSlot;
    }
    Device& device = g_deviceTable[slot];
    int rc = vzStatusNoError;
    try {
        rc = device.Open(serialNumber, g_settingsTable[slot]);
    } catch (const std::exception&) {
        // Out of memory: the open fails as a status, and the instrument stays openable (an open
        // interface stays flagged in the list).
        device.Link().Close();
        device.ReleaseClaim();
        return vzStatusUnexpectedError;
    }
    if (rc != vzStatusNoError) {
        device.ReleaseClaim();
        return rc;
    }
    *handle = slot;
    return vzStatusNoError;
}
