// FTDI driver operations used by the analyzer library: the seam between the library and the
// USB layer. The shipped library implements it over libftdi1 (platform/d2xx_libftdi.cpp); the
// tests implement it with a simulated USB bus. Every operation returns 0 on success and a
// non-zero value on failure; callers only ever test for zero.
#pragma once

#include <cstdint>

// Opaque handle of one open chip interface.
struct D2xxDevice;
using D2xxHandle = D2xxDevice*;

using D2xxStatus = int;
inline constexpr D2xxStatus kD2xxOk = 0;

// List-entry flag: the interface is already open (in this process, or detectably elsewhere).
inline constexpr uint32_t kD2xxFlagOpened = 1;

// Discard masks.
inline constexpr uint32_t kD2xxDiscardRx = 1;
inline constexpr uint32_t kD2xxDiscardRxTx = 3;

// Builds the list of attached interfaces (one entry per interface of a multi-interface chip) and
// reports its length. Later ListEntry and OpenByIndex calls refer to this list.
D2xxStatus D2xxBuildDeviceList(uint32_t* count);

// Reads one entry of the last built list. Any output pointer may be null. serial and
// description receive NUL-terminated texts (at most 15 and 63 characters). A two-interface chip
// is listed as two entries whose descriptions end in " A" and " B" and whose serials end in "A"
// and "B"; single-interface chips are listed under their plain strings.
D2xxStatus D2xxListEntry(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id, uint32_t* location,
                         char serial[16], char description[64], D2xxHandle* handle);

// Opens entry `index` of the last built list. Fails when the entry is gone or already open.
D2xxStatus D2xxOpenByIndex(uint32_t index, D2xxHandle* out);

// Closes an interface; the handle is invalid afterwards. Null handles are ignored.
D2xxStatus D2xxClose(D2xxHandle handle);

// Blocks until `length` bytes arrived or the read timeout ran out; *got = bytes delivered (0
// after a silent timeout, in which case the buffer is untouched).
D2xxStatus D2xxRead(D2xxHandle handle, void* buffer, uint32_t length, uint32_t* got);

// Writes `length` bytes within the write timeout; *written = bytes accepted (may be null).
D2xxStatus D2xxWrite(D2xxHandle handle, const void* buffer, uint32_t length, uint32_t* written);

D2xxStatus D2xxSetLinkRate(D2xxHandle handle, uint32_t rate);

// kD2xxDiscardRx drops unread received data; kD2xxDiscardRxTx also drops pending transmit data.
D2xxStatus D2xxDiscard(D2xxHandle handle, uint32_t mask);

D2xxStatus D2xxSetIoTimeouts(D2xxHandle handle, uint32_t readMs, uint32_t writeMs);

// Received bytes waiting to be read; cheap (no USB transaction), polled every few milliseconds.
D2xxStatus D2xxQueuedBytes(D2xxHandle handle, uint32_t* count);

D2xxStatus D2xxSetLatency(D2xxHandle handle, uint8_t ms);

// The chip EEPROM's user area (16 bytes on the analyzer's command chip, 8 on the tracking
// generator). *got = bytes read. Safe to call while another thread writes on the same handle.
D2xxStatus D2xxReadUserArea(D2xxHandle handle, void* buffer, uint32_t size, uint32_t* got);
D2xxStatus D2xxWriteUserArea(D2xxHandle handle, const void* buffer, uint32_t size);

// Serial and description of an open interface, named as in the list. Any output may be null.
D2xxStatus D2xxQueryOpenDevice(D2xxHandle handle, uint32_t* type, uint32_t* id, char serial[16],
                               char description[64]);

// Makes the device drop off the bus and re-join (port cycle). The caller closes its interfaces
// afterwards and waits before it opens the device again.
D2xxStatus D2xxReenumerate(D2xxHandle handle);
