// The process-wide instrument slots: eight Devices and their settings records, indexed by handle,
// and the lock under which an open claims a slot. Created at library load, destroyed at unload;
// nothing here touches USB during either until a slot was opened.
#pragma once

#include <array>
#include <mutex>

#include "device/device.h"
#include "settings/settings.h"
#include "vz_api.h"

inline constexpr int kDeviceSlots = 8;

extern std::array<DeviceSettings, kDeviceSlots> g_settingsTable;
extern std::array<Device, kDeviceSlots> g_deviceTable;
// Held only while an open claims a slot.
extern std::mutex g_deviceTableMutex;

// The handle rules, in their order: handle out of 0..7 (compared as unsigned) gives -2, a slot
// that is not open -3, a null required pointer -1; 0 otherwise.
[[nodiscard]] int CheckHandle(int handle);
template <class... Pointer>
[[nodiscard]] int CheckHandle(int handle, const Pointer*... required)
{
    if (const int rc = CheckHandle(handle); rc != vzStatusNoError) {
        return rc;
    }
    return ((required == nullptr) || ...) ? vzStatusNullParameter : vzStatusNoError;
}

// Serial numbers of the paired analyzers in list order (at most 8) and their count. With fewer
// than 2 list entries the count is 0 and serials is left untouched. 0, or -666 when memory ran out.
[[nodiscard]] int ListAnalyzers(int serials[kMaxAnalyzers], int* count);

// Opens the first paired analyzer of the list: -8 when there is none, else as OpenDeviceBySerial.
[[nodiscard]] int OpenFirstAnalyzer(int* handle);

// Claims the lowest free slot (-5 when none), opens the analyzer with this serial number in it and
// writes the slot index through handle on success. On failure the slot is released and nothing is
// written. Null handle: -1; memory that ran out: -666.
[[nodiscard]] int OpenDeviceBySerial(int* handle, int serialNumber);
