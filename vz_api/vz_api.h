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

/* Texts: constants of the library, never freed by the caller. */
VZ_API const char* vzGetAPIVersion(void);
VZ_API const char* vzGetProductID(void);
VZ_API const char* vzGetErrorString(int status);

#ifdef __cplusplus
}
#endif

#endif /* VZ_API_H */
