/* Quorvane signal-generator library: flat C interface.
 *
 * Every function but the two text getters returns a wqStatus: 0 success, 1 a setting was
 * clamped, negative values are errors. Generators are addressed by handles 0 to 15.
 */
#ifndef WQ_API_H
#define WQ_API_H

#if defined(WQ_API_BUILDING)
#define WQ_API __attribute__((visibility("default")))
#else
#define WQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum wqStatus {
    wqStatusInvalidParameter = -6,
    wqStatusMaxDevicesOpen = -5,
    wqStatusNoDeviceFound = -4,
    wqStatusInvalidDeviceHandle = -3,
    wqStatusNullPointer = -1,
    wqStatusNoError = 0,
    wqStatusSettingClamped = 1
} wqStatus;

/* Texts: constants of the library, never null, never freed by the caller. */
WQ_API const char* wqGetStatusString(int status);
WQ_API const char* wqGetAPIVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* WQ_API_H */
