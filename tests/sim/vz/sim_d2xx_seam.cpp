// The library's FTDI driver seam over the simulated bus. Kept apart from the bus so that the
// instruments and the bus can also run behind another driver layer (the emulated chip of
// tests/umockdev), with this seam left out of the link.
#include "link/d2xx.h"
#include "sim_driver_call.h"
#include "sim_usb_bus.h"

namespace {

// This is a per-thread nesting count. Each thread sees only its own driver calls, and nested calls
// keep the count above zero until the outermost one returns.
thread_local int t_driverCallDepth = 0;

// Marks the calling thread as inside the simulated driver for the call's life.
class DriverCall {
public:
    // The count is raised for the guard's lifetime and lowered again on every exit path, including
    // exceptions.
    DriverCall() { ++t_driverCallDepth; }
    ~DriverCall() { --t_driverCallDepth; }
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;
};

}  // namespace

// This is true only on the thread that is inside a wrapper, from guard construction until its
// destruction.
bool SimDriverCallInProgress() { return t_driverCallDepth != 0; }

D2xxStatus D2xxBuildDeviceList(uint32_t* count)
{
    // Each wrapper builds the guard before calling into the bus, so allocations made by the bus
    // happen while the depth is nonzero.
    const DriverCall call;
    return SimUsbBus::Instance().BuildDeviceList(count);
}

D2xxStatus D2xxListEntry(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id, uint32_t* location,
                         char serial[16], char description[64], D2xxHandle* handle)
{
    // The listing never hands out a handle here: when one is asked for, it is set to null.
    if (handle != nullptr) {
        *handle = nullptr;
    }
    const DriverCall call;
    return SimUsbBus::Instance().ListEntry(index, flags, type, id, location, serial, description);
}

D2xxStatus D2xxOpenByIndex(uint32_t index, D2xxHandle* out)
{
    const DriverCall call;
    return SimUsbBus::Instance().OpenByIndex(index, out);
}

D2xxStatus D2xxClose(D2xxHandle handle)
{
    const DriverCall call;
    return SimUsbBus::Instance().Close(handle);
}

D2xxStatus D2xxRead(D2xxHandle handle, void* buffer, uint32_t length, uint32_t* got)
{
    const DriverCall call;
    return SimUsbBus::Instance().Read(handle, buffer, length, got);
}

D2xxStatus D2xxWrite(D2xxHandle handle, const void* buffer, uint32_t length, uint32_t* written)
{
    const DriverCall call;
    return SimUsbBus::Instance().Write(handle, buffer, length, written);
}

D2xxStatus D2xxSetLinkRate(D2xxHandle handle, uint32_t rate)
{
    const DriverCall call;
    return SimUsbBus::Instance().SetLinkRate(handle, rate);
}

D2xxStatus D2xxDiscard(D2xxHandle handle, uint32_t mask)
{
    const DriverCall call;
    return SimUsbBus::Instance().Discard(handle, mask);
}

D2xxStatus D2xxSetIoTimeouts(D2xxHandle handle, uint32_t readMs, uint32_t writeMs)
{
    const DriverCall call;
    return SimUsbBus::Instance().SetTimeouts(handle, readMs, writeMs);
}

D2xxStatus D2xxQueuedBytes(D2xxHandle handle, uint32_t* count)
{
    const DriverCall call;
    return SimUsbBus::Instance().QueuedBytes(handle, count);
}

D2xxStatus D2xxSetLatency(D2xxHandle handle, uint8_t ms)
{
    const DriverCall call;
    return SimUsbBus::Instance().SetLatency(handle, ms);
}

D2xxStatus D2xxReadUserArea(D2xxHandle handle, void* buffer, uint32_t size, uint32_t* got)
{
    const DriverCall call;
    return SimUsbBus::Instance().ReadUserArea(handle, buffer, size, got);
}

D2xxStatus D2xxWriteUserArea(D2xxHandle handle, const void* buffer, uint32_t size)
{
    const DriverCall call;
    return SimUsbBus::Instance().WriteUserArea(handle, buffer, size);
}

D2xxStatus D2xxQueryOpenDevice(D2xxHandle handle, uint32_t* type, uint32_t* id, char serial[16], char description[64])
{
    // Type and id are constants filled without the bus, so they are set even when the handle
    // proves invalid. Only serial and description come from the open device.
    if (type != nullptr) {
        *type = kSimChipType;
    }
    if (id != nullptr) {
        *id = kSimChipId;
    }
    const DriverCall call;
    return SimUsbBus::Instance().QueryOpenDevice(handle, serial, description);
}

D2xxStatus D2xxReenumerate(D2xxHandle handle)
{
    const DriverCall call;
    return SimUsbBus::Instance().Reenumerate(handle);
}
