// Simulated USB bus: implements the library's FTDI driver seam (d2xx.h) over in-memory devices.
//
// - The list holds one entry per interface of every attached, present device, in attach order.
//   Flag bit 0 is set for interfaces open in this process and for those a test marks as open
//   elsewhere.
// - Reads wait on the virtual clock: when fewer bytes than asked are queued, the clock advances by
//   the handle's read timeout and the read delivers what arrived by then (nothing written to the
//   buffer when nothing arrived).
// - A port cycle takes the device off the list for its re-enumeration delay; it comes back reset,
//   and handles opened before the cycle are dead (every call but close fails).
// - Every driver call is recorded with its virtual time.
//
// The bus is one process-wide object that is never destroyed, so the library's static slots can
// still close their handles at exit. Handles are not freed either (unless closed by the library and
// released by the caller): a stale handle fails cleanly.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim_usb_device.h"

enum class SimOp {
    BuildList,
    ListEntry,
    Open,
    Close,
    Read,
    Write,
    SetLinkRate,
    Discard,
    SetTimeouts,
    QueuedBytes,
    SetLatency,
    ReadUserArea,
    WriteUserArea,
    QueryOpenDevice,
    Reenumerate,
};

struct SimCall {
    uint64_t timeMs = 0;
    SimOp op = SimOp::BuildList;
    std::string serial;          // listed serial of the interface ("" for list-wide calls)
    uint32_t arg0 = 0;           // rate, mask, read timeout, latency, length asked, list index
    uint32_t arg1 = 0;           // write timeout; bytes delivered/accepted
    int status = 0;              // what the call returned
    std::vector<uint8_t> data;   // bytes written (Write), or the first kRecordedReadBytes delivered (Read)
};

// The record stays bounded however long a test or benchmark streams: reads keep only the start of
// what they delivered, and beyond kMaxRecordedCalls the oldest calls are dropped.
inline constexpr std::size_t kRecordedReadBytes = 64;
inline constexpr std::size_t kMaxRecordedCalls = 100000;

// Chip type and id the bus reports for every interface: a dual-interface chip.
inline constexpr uint32_t kSimChipType = 6;
inline constexpr uint32_t kSimChipId = 0x04036010;

class SimUsbBus {
public:
    static SimUsbBus& Instance();

    // Detaches every device and forgets the list and the record. Handles still held by the library
    // become dead.
    void Reset();
    // Frees the handles the library has closed, and with them their hold on their devices, so that
    // a process opening and closing for ever (a fuzzer) keeps a bounded heap. Only for callers
    // that trust the library never to use a handle after closing it.
    void ReleaseClosedHandles();
    void Attach(std::shared_ptr<SimUsbDevice> device);
    void Detach(const SimUsbDevice& device);

    // Keeps the newest `limit` calls from now on (kMaxRecordedCalls until set; 0 keeps none, for a
    // fuzzer that never looks at the record). Lasts across Reset.
    void SetRecordLimit(std::size_t limit);
    [[nodiscard]] std::vector<SimCall> Calls() const;
    [[nodiscard]] std::vector<SimCall> CallsOf(SimOp op) const;
    void ClearCalls();
    // Interfaces currently open in this process.
    [[nodiscard]] int OpenInterfaceCount() const;

    [[nodiscard]] std::recursive_mutex& Mutex() const { return m_mutex; }

    // Driver operations (d2xx.h forwards here).
    int BuildDeviceList(uint32_t* count);
    int ListEntry(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id, uint32_t* location, char* serial,
                  char* description);
    int OpenByIndex(uint32_t index, struct D2xxDevice** out);
    int Close(struct D2xxDevice* handle);
    int Read(struct D2xxDevice* handle, void* buffer, uint32_t length, uint32_t* got);
    int Write(struct D2xxDevice* handle, const void* buffer, uint32_t length, uint32_t* written);
    int SetLinkRate(struct D2xxDevice* handle, uint32_t rate);
    int Discard(struct D2xxDevice* handle, uint32_t mask);
    int SetTimeouts(struct D2xxDevice* handle, uint32_t readMs, uint32_t writeMs);
    int QueuedBytes(struct D2xxDevice* handle, uint32_t* count);
    int SetLatency(struct D2xxDevice* handle, uint8_t ms);
    int ReadUserArea(struct D2xxDevice* handle, void* buffer, uint32_t size, uint32_t* got);
    int WriteUserArea(struct D2xxDevice* handle, const void* buffer, uint32_t size);
    int QueryOpenDevice(struct D2xxDevice* handle, char* serial, char* description);
    int Reenumerate(struct D2xxDevice* handle);

private:
    struct ListedInterface {
        std::shared_ptr<SimUsbDevice> device;
        int index = 0;
    };

    SimUsbBus() = default;
    [[nodiscard]] bool Present(const SimUsbDevice& device) const;
    [[nodiscard]] bool IsOpenHere(const SimUsbDevice& device, int index) const;
    // The handle is open and its device present and of the handle's generation.
    [[nodiscard]] bool Usable(const struct D2xxDevice* handle) const;
    // The calling thread (a library thread talking to the device) follows the device's time.
    static void FollowTimeOf(const struct D2xxDevice* handle);
    void Record(SimOp op, const struct D2xxDevice* handle, uint32_t arg0, uint32_t arg1, int status,
                std::span<const uint8_t> data = {});

    mutable std::recursive_mutex m_mutex;
    std::vector<std::shared_ptr<SimUsbDevice>> m_devices;
    std::vector<ListedInterface> m_list;
    std::deque<std::unique_ptr<struct D2xxDevice>> m_handles;
    std::deque<SimCall> m_calls;
    std::size_t m_recordLimit = kMaxRecordedCalls;
};
