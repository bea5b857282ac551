/*
 * Implements the d2xx seam over simulated devices. BuildDeviceList snapshots the present
 * interfaces into m_list. OpenByIndex turns a list entry into a D2xxDevice handle that the bus
 * owns in m_handles. Every other call checks the handle with Usable before acting on the
 * SimUsbDevice's fields and hooks (OnWrite, OnAdvance, TakeFromHost, the user area). Each call
 * takes the recursive mutex, makes the calling thread follow the device's virtual clock, and
 * records itself with its status. A handle stores the device generation it was opened at, so
 * Reenumerate kills every earlier handle just by bumping that generation.
 */
#include "sim_usb_bus.h"

#include <algorithm>
#include <cstring>

#include "link/d2xx.h"
#include "virtual_clock.h"

// The opaque handle the library holds. It shares ownership of its device, so a detached device
// stays alive while a handle still points at it.
struct D2xxDevice {
    std::shared_ptr<SimUsbDevice> device;
    int index = 0;
    // The device's generation at open. If it no longer matches, the handle was opened before a
    // port cycle and is dead.
    int generation = 0;
    bool open = true;
    bool closedByHost = false;  // the library gave it back: it holds the pointer no longer
    // A read that finds too few bytes advances virtual time by readTimeoutMs. writeTimeoutMs is
    // only stored here.
    uint32_t readTimeoutMs = 60000;
    uint32_t writeTimeoutMs = 60000;
};

namespace {

constexpr int kFail = 1;

// Copies at most size - 1 characters and always terminates the string; a null output is skipped. A
// 20-character serial put into 16 bytes keeps 15 characters.
void CopyText(char* out, std::size_t size, const std::string& text)
{
    if (out == nullptr) {
        return;
    }
    const std::size_t count = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
}

}  // namespace

SimUsbBus& SimUsbBus::Instance()
{
    // Initialisation of a function-local static is thread-safe, so threads that call first at the
    // same time all get one bus.
    static SimUsbBus* const bus = new SimUsbBus;
    return *bus;
}

void SimUsbBus::Reset()
{
    const std::lock_guard lock(m_mutex);
    for (const auto& handle : m_handles) {
        // Handles are marked closed, not freed, because the library may still hold their pointers;
        // every later call through them fails.
        handle->open = false;
    }
    m_devices.clear();
    m_list.clear();
    // m_recordLimit is left unchanged, which is why a limit set earlier lasts across Reset.
    m_calls.clear();
}

void SimUsbBus::ReleaseClosedHandles()
{
    const std::lock_guard lock(m_mutex);
    // Only handles the library closed are destroyed. Open handles and those killed by Reset stay.
    std::erase_if(m_handles, [](const auto& handle) { return handle->closedByHost; });
}

void SimUsbBus::Attach(std::shared_ptr<SimUsbDevice> device)
{
    const std::lock_guard lock(m_mutex);
    m_devices.push_back(std::move(device));
}

void SimUsbBus::Detach(const SimUsbDevice& device)
{
    const std::lock_guard lock(m_mutex);
    // Removes the device by address. Handles and the current list still keep it alive, but Present
    // now fails for it.
    std::erase_if(m_devices, [&](const auto& attached) { return attached.get() == &device; });
}

void SimUsbBus::SetRecordLimit(std::size_t limit)
{
    const std::lock_guard lock(m_mutex);
    // Shrinking the limit drops the oldest calls at once; raising it only affects later Record
    // calls.
    m_recordLimit = limit;
    while (m_calls.size() > m_recordLimit) m_calls.pop_front();
}

std::vector<SimCall> SimUsbBus::Calls() const
{
    const std::lock_guard lock(m_mutex);
    return {m_calls.begin(), m_calls.end()};
}

std::vector<SimCall> SimUsbBus::CallsOf(SimOp op) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<SimCall> selected;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(selected),
                 [op](const SimCall& call) { return call.op == op; });
    return selected;
}

void SimUsbBus::ClearCalls()
{
    const std::lock_guard lock(m_mutex);
    m_calls.clear();
}

int SimUsbBus::OpenInterfaceCount() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_handles.begin(), m_handles.end(), [](const auto& handle) {
        // Present is not checked here, so handles on an unplugged device still count as open.
        return handle->open && handle->device->m_generation == handle->generation;
    }));
}

bool SimUsbBus::Present(const SimUsbDevice& device) const
{
    // For example, a port cycle at 1000 ms with a 500 ms delay keeps the device absent until its
    // clock reads 1500.
    return !device.m_unplugged && device.m_time->NowMs() >= device.m_absentUntilMs &&
           std::any_of(m_devices.begin(), m_devices.end(),
                       [&](const auto& attached) { return attached.get() == &device; });
}

bool SimUsbBus::IsOpenHere(const SimUsbDevice& device, int index) const
{
    return std::any_of(m_handles.begin(), m_handles.end(), [&](const auto& handle) {
        // Dead or stale-generation handles do not count, so they never block reopening the
        // interface.
        return handle->open && handle->device.get() == &device && handle->index == index &&
               handle->generation == device.m_generation;
    });
}

void SimUsbBus::FollowTimeOf(const D2xxDevice* handle)
{
    if (handle != nullptr) VirtualClock::Follow(handle->device->m_time);
}

bool SimUsbBus::Usable(const D2xxDevice* handle) const
{
    return handle != nullptr && handle->open && handle->generation == handle->device->m_generation &&
           Present(*handle->device);
}

void SimUsbBus::Record(SimOp op, const D2xxDevice* handle, uint32_t arg0, uint32_t arg1, int status,
                       std::span<const uint8_t> data)
{
    // With a limit of 0, the call returns before anything is built or copied.
    if (m_recordLimit == 0) return;
    SimCall call;
    // List-wide calls have no device, so they take the calling thread's clock.
    call.timeMs = handle != nullptr ? handle->device->m_time->NowMs() : VirtualClock::NowMs();
    call.op = op;
    if (handle != nullptr) {
        call.serial = handle->device->m_interfaces[static_cast<std::size_t>(handle->index)].serial;
    }
    call.arg0 = arg0;
    call.arg1 = arg1;
    call.status = status;
    // Only reads are cut short; writes are recorded in full.
    if (op == SimOp::Read && data.size() > kRecordedReadBytes) data = data.first(kRecordedReadBytes);
    call.data.assign(data.begin(), data.end());
    while (m_calls.size() >= m_recordLimit) m_calls.pop_front();
    // The loop above drops the oldest calls until one slot is free, so a limit of 1 keeps only the
    // newest call.
    m_calls.push_back(std::move(call));
}

int SimUsbBus::BuildDeviceList(uint32_t* count)
{
    const std::lock_guard lock(m_mutex);
    // The list is rebuilt on every call, so an index from an older list may now name a different
    // interface.
    m_list.clear();
    for (const auto& device : m_devices) {
        if (!Present(*device)) {
            continue;
        }
        for (std::size_t i = 0; i < device->m_interfaces.size(); ++i) {
            m_list.push_back(ListedInterface{device, static_cast<int>(i)});
        }
    }
    // A null count fails, but the list is still rebuilt and the call is still recorded.
    const int status = count != nullptr ? kD2xxOk : kFail;
    if (count != nullptr) {
        *count = static_cast<uint32_t>(m_list.size());
    }
    Record(SimOp::BuildList, nullptr, static_cast<uint32_t>(m_list.size()), 0, status);
    return status;
}

int SimUsbBus::ListEntry(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id, uint32_t* location,
                         char* serial, char* description)
{
    const std::lock_guard lock(m_mutex);
    if (index >= m_list.size()) {
        Record(SimOp::ListEntry, nullptr, index, 0, kFail);
        return kFail;
    }
    const ListedInterface& entry = m_list[index];
    const SimUsbDevice& device = *entry.device;
    const SimUsbDevice::Interface& listed = device.m_interfaces[static_cast<std::size_t>(entry.index)];
    if (flags != nullptr) {
        const bool opened =
            IsOpenHere(device, entry.index) || device.m_openElsewhere[static_cast<std::size_t>(entry.index)];
        *flags = opened ? kD2xxFlagOpened : 0;
    }
    if (type != nullptr) {
        *type = kSimChipType;
    }
    if (id != nullptr) {
        *id = kSimChipId;
    }
    if (location != nullptr) {
        *location = index;
    }
    // The output buffers are taken as 16 and 64 bytes, so at most 15 and 63 characters are copied.
    CopyText(serial, 16, listed.serial);
    CopyText(description, 64, listed.description);
    Record(SimOp::ListEntry, nullptr, index, 0, kD2xxOk);
    return kD2xxOk;
}

int SimUsbBus::OpenByIndex(uint32_t index, D2xxDevice** out)
{
    const std::lock_guard lock(m_mutex);
    if (out == nullptr || index >= m_list.size()) {
        Record(SimOp::Open, nullptr, index, 0, kFail);
        return kFail;
    }
    const ListedInterface& entry = m_list[index];
    SimUsbDevice& device = *entry.device;
    VirtualClock::Follow(device.m_time);
    const auto slot = static_cast<std::size_t>(entry.index);
    auto handle = std::make_unique<D2xxDevice>();
    handle->device = entry.device;
    handle->index = entry.index;
    handle->generation = device.m_generation;
    int status = kD2xxOk;
    // Injected open failures are used up only when the open would otherwise succeed. With
    // m_openFailures at 2, the third eligible open succeeds.
    if (!Present(device) || IsOpenHere(device, entry.index) || device.m_openElsewhere[slot]) {
        status = kFail;
    } else if (device.m_openFailures[slot] > 0) {
        --device.m_openFailures[slot];
        status = kFail;
    }
    if (status != kD2xxOk) {
        // The failed handle is recorded and then freed with the unique_ptr when the function
        // returns; *out is left untouched.
        handle->open = false;
        Record(SimOp::Open, handle.get(), index, 0, status);
        return status;
    }
    *out = handle.get();
    Record(SimOp::Open, handle.get(), index, 0, status);
    m_handles.push_back(std::move(handle));
    return kD2xxOk;
}

int SimUsbBus::Close(D2xxDevice* handle)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    // Closing a null handle succeeds and is not recorded.
    if (handle == nullptr) {
        return kD2xxOk;
    }
    // A handle from before a port cycle still has open set, so closing it succeeds. A second
    // close, or a close after Reset, fails but still marks the handle for release.
    const int status = handle->open ? kD2xxOk : kFail;
    handle->open = false;
    handle->closedByHost = true;
    Record(SimOp::Close, handle, 0, 0, status);
    return status;
}

int SimUsbBus::Read(D2xxDevice* handle, void* buffer, uint32_t length, uint32_t* got)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    if (got != nullptr) {
        *got = 0;
    }
    if (!Usable(handle) || buffer == nullptr || got == nullptr) {
        Record(SimOp::Read, handle, length, 0, kFail);
        return kFail;
    }
    SimUsbDevice& device = *handle->device;
    // Catches the device up first, so that replies due by now are already queued.
    device.OnAdvance(device.m_time->NowMs());
    if (device.m_toHost[static_cast<std::size_t>(handle->index)].size() < length) {
        // When fewer bytes than asked are queued, the clock always advances by the full timeout; a
        // short read still returns OK. For example, asking for 4 bytes with 2 queued and a 500 ms
        // timeout moves the clock 500 ms.
        device.m_time->AdvanceMs(handle->readTimeoutMs);
        device.OnAdvance(device.m_time->NowMs());
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    *got = static_cast<uint32_t>(device.TakeFromHost(handle->index, bytes, length));
    Record(SimOp::Read, handle, length, *got, kD2xxOk, {bytes, *got});
    return kD2xxOk;
}

int SimUsbBus::Write(D2xxDevice* handle, const void* buffer, uint32_t length, uint32_t* written)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    if (written != nullptr) {
        *written = 0;
    }
    if (!Usable(handle) || buffer == nullptr) {
        Record(SimOp::Write, handle, length, 0, kFail);
        return kFail;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    SimUsbDevice::WriteFault& fault = handle->device->m_writeFault;
    // The fault matches by interface and first byte. A count of 0 disables it, and a negative
    // count is never decremented, so it fails for ever. With skip 1 and count 2, the first
    // matching write passes, the next two fail, and later ones pass.
    const bool matches = fault.count != 0 && fault.index == handle->index && length > 0 && bytes[0] == fault.letter;
    if (matches && fault.skip > 0) {
        --fault.skip;
    } else if (matches) {
        if (fault.count > 0) --fault.count;
        Record(SimOp::Write, handle, length, 0, kFail);
        // With delivered set, the device still acts on the bytes although the host sees a failure
        // and 0 written.
        if (fault.delivered) handle->device->OnWrite(handle->index, bytes, length, handle->device->m_time->NowMs());
        return kFail;
    }
    Record(SimOp::Write, handle, length, length, kD2xxOk, {bytes, length});
    handle->device->OnWrite(handle->index, bytes, length, handle->device->m_time->NowMs());
    if (written != nullptr) {
        *written = length;
    }
    return kD2xxOk;
}

int SimUsbBus::SetLinkRate(D2xxDevice* handle, uint32_t rate)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    const int status = Usable(handle) ? kD2xxOk : kFail;
    // The rate is only checked for a usable handle and recorded.
    Record(SimOp::SetLinkRate, handle, rate, 0, status);
    return status;
}

int SimUsbBus::Discard(D2xxDevice* handle, uint32_t mask)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    const int status = Usable(handle) ? kD2xxOk : kFail;
    // Only the receive bit drops queued replies, after the device catches up so replies due by now
    // go too. Other bits are only recorded.
    if (status == kD2xxOk && (mask & kD2xxDiscardRx) != 0) {
        handle->device->OnAdvance(handle->device->m_time->NowMs());
        handle->device->DiscardToHost(handle->index);
    }
    Record(SimOp::Discard, handle, mask, 0, status);
    return status;
}

int SimUsbBus::SetTimeouts(D2xxDevice* handle, uint32_t readMs, uint32_t writeMs)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    const int status = Usable(handle) ? kD2xxOk : kFail;
    if (status == kD2xxOk) {
        handle->readTimeoutMs = readMs;
        handle->writeTimeoutMs = writeMs;
    }
    Record(SimOp::SetTimeouts, handle, readMs, writeMs, status);
    return status;
}

int SimUsbBus::QueuedBytes(D2xxDevice* handle, uint32_t* count)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    if (count != nullptr) {
        *count = 0;
    }
    const int status = Usable(handle) && count != nullptr ? kD2xxOk : kFail;
    if (status == kD2xxOk) {
        handle->device->OnAdvance(handle->device->m_time->NowMs());
        *count = static_cast<uint32_t>(handle->device->QueuedToHost(handle->index));
    }
    Record(SimOp::QueuedBytes, handle, count != nullptr ? *count : 0, 0, status);
    // The pause is one-shot and comes after the count is taken, so the caller sees the queue as it
    // was before the clock jumps.
    if (status == kD2xxOk && handle->device->m_pauseAfterQueuedIndex == handle->index) {
        SimUsbDevice& device = *handle->device;
        device.m_pauseAfterQueuedIndex = -1;
        device.m_time->AdvanceMs(device.m_pauseAfterQueuedMs);
    }
    return status;
}

int SimUsbBus::SetLatency(D2xxDevice* handle, uint8_t ms)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    const int status = Usable(handle) ? kD2xxOk : kFail;
    Record(SimOp::SetLatency, handle, ms, 0, status);
    return status;
}

int SimUsbBus::ReadUserArea(D2xxDevice* handle, void* buffer, uint32_t size, uint32_t* got)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    if (got != nullptr) {
        *got = 0;
    }
    if (!Usable(handle) || buffer == nullptr || got == nullptr) {
        Record(SimOp::ReadUserArea, handle, size, 0, kFail);
        return kFail;
    }
    const SimUsbDevice& device = *handle->device;
    std::size_t count = std::min<std::size_t>(size, device.m_userArea.size());
    // A negative limit means no limit. For example, asking for 8 bytes with a limit of 3 returns 3
    // bytes and OK.
    if (device.m_userAreaReadLimit >= 0) {
        count = std::min(count, static_cast<std::size_t>(device.m_userAreaReadLimit));
    }
    std::memcpy(buffer, device.m_userArea.data(), count);
    *got = static_cast<uint32_t>(count);
    Record(SimOp::ReadUserArea, handle, size, *got, kD2xxOk);
    return kD2xxOk;
}

int SimUsbBus::WriteUserArea(D2xxDevice* handle, const void* buffer, uint32_t size)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    // A write longer than the area fails whole; a shorter one overwrites only the start.
    if (!Usable(handle) || buffer == nullptr || size > handle->device->m_userArea.size() ||
        handle->device->m_userAreaWritesFail) {
        Record(SimOp::WriteUserArea, handle, size, 0, kFail);
        return kFail;
    }
    std::memcpy(handle->device->m_userArea.data(), buffer, size);
    Record(SimOp::WriteUserArea, handle, size, 0, kD2xxOk);
    return kD2xxOk;
}

int SimUsbBus::QueryOpenDevice(D2xxDevice* handle, char* serial, char* description)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    // m_deviceInfoFails makes the query fail even on a usable handle.
    if (!Usable(handle) || handle->device->m_deviceInfoFails) {
        Record(SimOp::QueryOpenDevice, handle, 0, 0, kFail);
        return kFail;
    }
    const SimUsbDevice::Interface& listed = handle->device->m_interfaces[static_cast<std::size_t>(handle->index)];
    CopyText(serial, 16, listed.serial);
    CopyText(description, 64, listed.description);
    Record(SimOp::QueryOpenDevice, handle, 0, 0, kD2xxOk);
    return kD2xxOk;
}

int SimUsbBus::Reenumerate(D2xxDevice* handle)
{
    const std::lock_guard lock(m_mutex);
    FollowTimeOf(handle);
    if (!Usable(handle)) {
        Record(SimOp::Reenumerate, handle, 0, 0, kFail);
        return kFail;
    }
    SimUsbDevice& device = *handle->device;
    Record(SimOp::Reenumerate, handle, 0, 0, kD2xxOk);
    // Bumping the generation also kills the handle that made this call.
    ++device.m_generation;
    // For example, a call at 2000 ms with a 300 ms delay hides the device until 2300 ms.
    device.m_absentUntilMs = device.m_time->NowMs() + device.m_reenumerateDelayMs;
    for (std::size_t i = 0; i < device.m_toHost.size(); ++i) {
        // Replies still queued toward the host are lost in the cycle.
        device.m_toHost[i].clear();
    }
    device.OnReset();
    return kD2xxOk;
}
