/* Quorvane analyzer library: flat C interface.
 *
 * Every function but the three text getters returns a vzStatus: 0 success, positive values are
 * warnings (the call did its work with a changed value), negative values are errors.
 * Instruments are addressed by handles 0 to 7.
 */
#ifndef VZ_API_H
#define VZ_API_H

#include <stdbool.h>

#if defined(VZ_API_BUILDING)
#define VZ_API __attribute__((visibility("default")))
#else
#define VZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vzStatus {
    vzStatusUnexpectedError = -666,
    vzStatusSpanOutOfRange = -99,
    vzStatusInvalidDetector = -95,
    vzStatusInvalidScale = -94,
    vzStatusInvalidRbw = -91,
    vzStatusExternalRefNotFound = -89,
    vzStatusStartupCheckFailed = -21,
    vzStatusOcxoWarmingUp = -20,
    vzStatusCalDownloadFailed = -12,
    vzStatusUsbError = -11,
    vzStatusTgNotFound = -10,
    vzStatusDeviceActive = -9,
    vzStatusDeviceNotFound = -8,
    vzStatusWrongMode = -7,
    vzStatusNotConfigured = -6,
    vzStatusNoFreeSlot = -5,
    vzStatusInvalidParameter = -4,
    vzStatusDeviceNotOpen = -3,
    vzStatusInvalidDevice = -2,
    vzStatusNullParameter = -1,
    vzStatusNoError = 0,
    vzStatusNoCorrections = 1,
    vzStatusCompression = 2,
    vzStatusParameterClamped = 3,
    vzStatusBandwidthClamped = 4
} vzStatus;

/* Model of an opened analyzer, from its version string. */
typedef enum vzDeviceType {
    vzDeviceTypeK7Basic = 1,
    vzDeviceTypeK7Preamp = 2,
    vzDeviceTypeK9Basic = 3,
    vzDeviceTypeK9Ocxo = 4
} vzDeviceType;

/* Serial numbers of the attached analyzers that can be opened (at most 8) and their count. Only
 * the first *count entries are meaningful. */
VZ_API int vzGetSerialNumberList(int serials[8], int* count);

/* Opens the first attached analyzer; *handle receives its handle (0 to 7). */
VZ_API int vzOpenDevice(int* handle);

/* Opens the analyzer with this serial number. The two names are one function. */
VZ_API int vzOpenDeviceBySerialNumber(int* handle, int serialNumber);
VZ_API int vzOpenDeviceBySerialNumberWithoutCycle(int* handle, int serialNumber);

/* Stops the measurement and closes the analyzer; the handle is free afterwards. */
VZ_API int vzCloseDevice(int handle);

/* As vzCloseDevice, but the analyzer is reset on the USB bus first and the call waits 2500 ms for
 * it to come back. The two names are one function. */
VZ_API int vzCloseDeviceWithCycle(int handle);
VZ_API int vzPreset(int handle);

/* Calibration folder of every analyzer, used as the prefix of the file names (so it ends in '/').
 * NULL or "" selects the default folder. */
VZ_API int vzSetCalFilePath(const char* folder);

/* Identity of an open analyzer. vzGetFirmwareString writes the version string with its terminating
 * zero byte: the caller's buffer must hold 16 bytes. *type is a vzDeviceType. */
VZ_API int vzGetSerialNumber(int handle, int* serial);
VZ_API int vzGetFirmwareString(int handle, char* firmware);
VZ_API int vzGetDeviceType(int handle, int* type);

/* Texts: constants of the library, never freed by the caller. */
VZ_API const char* vzGetAPIVersion(void);
VZ_API const char* vzGetProductID(void);
VZ_API const char* vzGetErrorString(int status);

#ifdef __cplusplus
}
#endif

#endif /* VZ_API_H */
