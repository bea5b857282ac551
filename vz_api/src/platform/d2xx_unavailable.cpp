// FTDI driver seam for a build without a USB layer: the bus is always empty and every operation on
// an interface fails. Replaced by the libftdi1 implementation.
#include "d2xx.h"

namespace {

// Failure status returned by each call that would need an opened interface. Only the list build
// and Close report kD2xxOk.
constexpr D2xxStatus kUnavailable = 1;

}  // namespace

// The list build succeeds with zero entries, so discovery finds no analyzers instead of reporting
// an error. A null count is tolerated.
D2xxStatus D2xxBuildDeviceList(uint32_t* count)
{
    if (count != nullptr) {
        *count = 0;
    }
    return kD2xxOk;
}

// No entry can be described because the list is always empty. The output pointers are left
// untouched.
D2xxStatus D2xxListEntry(uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, char*, char*, D2xxHandle*)
{
    return kUnavailable;
}

// Opening always fails and writes no handle, so the handle-taking calls below never receive one
// from here.
D2xxStatus D2xxOpenByIndex(uint32_t, D2xxHandle*) { return kUnavailable; }
// Close succeeds, so shutdown code that closes unconditionally sees no error.
D2xxStatus D2xxClose(D2xxHandle) { return kD2xxOk; }
// The received count is zeroed before the failure is returned, so a caller that reads it sees no
// bytes moved.
D2xxStatus D2xxRead(D2xxHandle, void*, uint32_t, uint32_t* got)
{
    if (got != nullptr) {
        *got = 0;
    }
    return kUnavailable;
}
D2xxStatus D2xxWrite(D2xxHandle, const void*, uint32_t, uint32_t* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    return kUnavailable;
}
D2xxStatus D2xxSetLinkRate(D2xxHandle, uint32_t) { return kUnavailable; }
D2xxStatus D2xxDiscard(D2xxHandle, uint32_t) { return kUnavailable; }
D2xxStatus D2xxSetIoTimeouts(D2xxHandle, uint32_t, uint32_t) { return kUnavailable; }
D2xxStatus D2xxQueuedBytes(D2xxHandle, uint32_t* count)
{
    if (count != nullptr) {
        *count = 0;
    }
    return kUnavailable;
}
D2xxStatus D2xxSetLatency(D2xxHandle, uint8_t) { return kUnavailable; }
D2xxStatus D2xxReadUserArea(D2xxHandle, void*, uint32_t, uint32_t* got)
{
    if (got != nullptr) {
        *got = 0;
    }
    return kUnavailable;
}
D2xxStatus D2xxWriteUserArea(D2xxHandle, const void*, uint32_t) { return kUnavailable; }
D2xxStatus D2xxQueryOpenDevice(D2xxHandle, uint32_t*, uint32_t*, char*, char*) { return kUnavailable; }
D2xxStatus D2xxReenumerate(D2xxHandle) { return kUnavailable; }
