/*
 * Implements the state side of a simulated USB chip: byte queues toward the host for each
 * interface, open and write faults, an EEPROM user area and the virtual time the device runs in.
 * Every member takes the bus's recursive mutex through BusLock, so tests, the bus and instrument
 * hooks can share a device and call back into it while already holding the lock. The vectors for
 * each interface are sized once from the interface list, and indexes go through at(), so an
 * unknown index throws std::out_of_range.
 */
#include "sim_usb_device.h"

#include <algorithm>
#include <mutex>

#include "sim_usb_bus.h"
#include "virtual_clock.h"

namespace {

std::unique_lock<std::recursive_mutex> BusLock() { return std::unique_lock(SimUsbBus::Instance().Mutex()); }

}  // namespace

SimUsbDevice::SimUsbDevice(std::vector<Interface> interfaces, std::size_t userAreaSize)
    : m_interfaces(std::move(interfaces)),
      m_toHost(m_interfaces.size()),
      m_openFailures(m_interfaces.size(), 0),
      m_openElsewhere(m_interfaces.size(), false),
      m_userArea(userAreaSize, 0),
      m_time(VirtualClock::Shared())
{
}

void SimUsbDevice::QueueToHost(int index, std::span<const uint8_t> bytes)
{
    const auto lock = BusLock();
    if (m_unplugged) {
        return;
    }
    if (m_toHostFilter) {
        // The filter works on a copy and may change its length; whatever it leaves is queued, so
        // an emptied vector queues nothing.
        std::vector<uint8_t> filtered(bytes.begin(), bytes.end());
        m_toHostFilter(index, filtered);
        m_toHost.at(index).insert(m_toHost.at(index).end(), filtered.begin(), filtered.end());
        return;
    }
    m_toHost.at(index).insert(m_toHost.at(index).end(), bytes.begin(), bytes.end());
}

void SimUsbDevice::SetToHostFilter(ToHostFilter filter)
{
    const auto lock = BusLock();
    m_toHostFilter = std::move(filter);
}

void SimUsbDevice::PauseAfterNextQueuedQuery(int index, uint64_t ms)
{
    const auto lock = BusLock();
    m_pauseAfterQueuedIndex = index;
    m_pauseAfterQueuedMs = ms;
}

std::size_t SimUsbDevice::QueuedToHost(int index) const
{
    const auto lock = BusLock();
    return m_toHost.at(index).size();
}

std::size_t SimUsbDevice::TakeFromHost(int index, uint8_t* out, std::size_t maxBytes)
{
    const auto lock = BusLock();
    std::deque<uint8_t>& queue = m_toHost.at(index);
    // Takes at most maxBytes from the front: with 5 queued and maxBytes 3 it returns 3 and leaves
    // 2, and an empty queue returns 0 without writing to out.
    const std::size_t count = std::min(maxBytes, queue.size());
    std::copy_n(queue.begin(), count, out);
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

void SimUsbDevice::DiscardToHost(int index)
{
    const auto lock = BusLock();
    m_toHost.at(index).clear();
}

void SimUsbDevice::FailNextOpens(int index, int count)
{
    const auto lock = BusLock();
    // Replaces any earlier count rather than adding to it.
    m_openFailures.at(index) = count;
}

void SimUsbDevice::SetOpenElsewhere(int index, bool openElsewhere)
{
    const auto lock = BusLock();
    m_openElsewhere.at(index) = openElsewhere;
}

void SimUsbDevice::SetReenumerateDelayMs(uint64_t ms)
{
    const auto lock = BusLock();
    m_reenumerateDelayMs = ms;
}

void SimUsbDevice::Unplug()
{
    const auto lock = BusLock();
    m_unplugged = true;
    // Queued bytes are lost for good; Replug starts with empty queues.
    for (std::deque<uint8_t>& queue : m_toHost) {
        queue.clear();
    }
}

bool SimUsbDevice::Unplugged() const
{
    const auto lock = BusLock();
    return m_unplugged;
}

void SimUsbDevice::Replug()
{
    const auto lock = BusLock();
    m_unplugged = false;
}

void SimUsbDevice::FailDeviceInfoQuery(bool fail)
{
    const auto lock = BusLock();
    m_deviceInfoFails = fail;
}

std::vector<uint8_t> SimUsbDevice::UserArea() const
{
    const auto lock = BusLock();
    return m_userArea;
}

void SimUsbDevice::SetUserArea(const std::vector<uint8_t>& bytes)
{
    const auto lock = BusLock();
    // Copies only what fits: 20 bytes into a 16-byte area fill all 16, while 4 bytes overwrite the
    // first four and leave the rest as they were.
    const std::size_t count = std::min(bytes.size(), m_userArea.size());
    std::copy_n(bytes.begin(), count, m_userArea.begin());
}

void SimUsbDevice::FailWrites(int index, uint8_t letter, int count, bool delivered, int skip)
{
    const auto lock = BusLock();
    // A single fault slot: a new call replaces the previous fault, whatever interface it was on.
    m_writeFault = WriteFault{index, letter, count, delivered, skip};
}

void SimUsbDevice::FailUserAreaWrites(bool fail)
{
    const auto lock = BusLock();
    m_userAreaWritesFail = fail;
}

void SimUsbDevice::LimitUserAreaReads(int maxBytes)
{
    const auto lock = BusLock();
    m_userAreaReadLimit = maxBytes;
}

int SimUsbDevice::Reenumerations() const
{
    const auto lock = BusLock();
    return m_generation;
}

// Empty defaults: a derived device that overrides neither adds nothing when time advances or after
// a port cycle.
void SimUsbDevice::OnAdvance(uint64_t) {}

void SimUsbDevice::OnReset() {}

void SimUsbDevice::UseOwnTime()
{
    const auto lock = BusLock();
    // A fresh time starting at its own zero; Time() returns it from now on, while holders of the
    // old pointer keep the old time.
    m_time = std::make_shared<VirtualTime>();
}

std::shared_ptr<VirtualTime> SimUsbDevice::Time() const
{
    const auto lock = BusLock();
    return m_time;
}
