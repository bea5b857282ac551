// A chip on the simulated USB bus: its interfaces as the driver lists them, the bytes each
// interface holds for the host, its EEPROM user area and the faults a test can inject. Concrete
// instruments (the analyzer, later the tracking generator) derive from it and react to the bytes
// the host writes.
//
// Every member is guarded by the bus mutex (recursive), so a test may change a device while
// library threads use it, and the instrument hooks may call back into these members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "virtual_time.h"

class SimUsbDevice {
public:
    struct Interface {
        std::string description;  // as listed, e.g. "Quorvane A"
        std::string serial;       // as listed, e.g. "12345678A"
    };

    SimUsbDevice(std::vector<Interface> interfaces, std::size_t userAreaSize);
    virtual ~SimUsbDevice() = default;
    SimUsbDevice(const SimUsbDevice&) = delete;
    SimUsbDevice& operator=(const SimUsbDevice&) = delete;

    [[nodiscard]] const std::vector<Interface>& Interfaces() const { return m_interfaces; }

    // Device-to-host bytes on interface `index`.
    void QueueToHost(int index, std::span<const uint8_t> bytes);
    [[nodiscard]] std::size_t QueuedToHost(int index) const;
    std::size_t TakeFromHost(int index, uint8_t* out, std::size_t maxBytes);
    void DiscardToHost(int index);
    // Rewrites every chunk the device queues for the host (the fuzz targets' byte source); runs
    // under the bus mutex. Empty: bytes are queued as sent.
    using ToHostFilter = std::function<void(int index, std::vector<uint8_t>& bytes)>;
    void SetToHostFilter(ToHostFilter filter);

    // Faults.
    // The next `count` opens of interface `index` fail.
    void FailNextOpens(int index, int count);
    // Marks interface `index` as open by another process: listed with the open flag, cannot be opened.
    void SetOpenElsewhere(int index, bool openElsewhere);
    // Virtual time the device stays off the bus after a port cycle (default 1000 ms).
    void SetReenumerateDelayMs(uint64_t ms);
    // Unplugged: not listed, reads deliver nothing, writes fail, queues stay empty.
    void Unplug();
    void Replug();
    [[nodiscard]] bool Unplugged() const;
    // The device-info query of an open interface fails.
    void FailDeviceInfoQuery(bool fail);
    // The next queued-bytes query on interface `index` is answered, then the device's time runs on
    // by `ms`: the host's thread lost the processor right after asking.
    void PauseAfterNextQueuedQuery(int index, uint64_t ms);
    // The next `count` writes (-1: every one) on interface `index` whose first byte is `letter` (a
    // command frame's letter) fail, after `skip` such writes that succeed. Delivered: the bytes
    // still reach the device, as when a driver reports a failure after sending them; else they
    // are lost.
    void FailWrites(int index, uint8_t letter, int count, bool delivered, int skip = 0);
    // User-area writes fail, leaving the area as it was.
    void FailUserAreaWrites(bool fail);

    // EEPROM user area (16 bytes on the analyzer, 8 on a tracking generator).
    [[nodiscard]] std::vector<uint8_t> UserArea() const;
    void SetUserArea(const std::vector<uint8_t>& bytes);
    // User-area reads deliver at most this many bytes; negative: no limit.
    void LimitUserAreaReads(int maxBytes);

    // Number of port cycles so far.
    [[nodiscard]] int Reenumerations() const;

    // The virtual time the device lives in: the shared time, or one of its own once UseOwnTime
    // was called (before the device is opened), for an instrument measured beside another.
    void UseOwnTime();
    [[nodiscard]] std::shared_ptr<VirtualTime> Time() const;

protected:
    // Host wrote `length` bytes on interface `index` at virtual time `timeMs`.
    virtual void OnWrite(int index, const uint8_t* data, std::size_t length, uint64_t timeMs) = 0;
    // The host is about to look at the receive queues: produce what the device has sent by `timeMs`
    // (streams grow with virtual time).
    virtual void OnAdvance(uint64_t timeMs);
    // The device re-joined the bus after a port cycle, its link freshly reset (queues are already
    // empty). State that a port cycle does not touch (an oven's warm-up) stays.
    virtual void OnReset();

private:
    friend class SimUsbBus;

    std::vector<Interface> m_interfaces;
    std::vector<std::deque<uint8_t>> m_toHost;
    ToHostFilter m_toHostFilter;
    std::vector<int> m_openFailures;
    std::vector<bool> m_openElsewhere;
    std::vector<uint8_t> m_userArea;
    int m_userAreaReadLimit = -1;
    bool m_unplugged = false;
    bool m_deviceInfoFails = false;
    struct WriteFault {
        int index = -1;
        uint8_t letter = 0;
        int count = 0;
        bool delivered = false;
        int skip = 0;
    };
    WriteFault m_writeFault;
    int m_pauseAfterQueuedIndex = -1;
    uint64_t m_pauseAfterQueuedMs = 0;
    bool m_userAreaWritesFail = false;
    uint64_t m_reenumerateDelayMs = 1000;
    uint64_t m_absentUntilMs = 0;
    int m_generation = 0;  // port cycles; handles of older generations are dead
    std::shared_ptr<VirtualTime> m_time;
};
