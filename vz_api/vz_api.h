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

/* vzConfigAcquisition: what the two traces of a sweep hold. */
typedef enum vzDetector {
    vzDetectorMinMax = 0, /* minimum and maximum */
    vzDetectorAverage = 1 /* both traces are the average */
} vzDetector;

/* vzConfigAcquisition: units of the returned traces. The two alternates behave as their plain
 * forms. */
typedef enum vzScale {
    vzScaleLog = 0,        /* dBm */
    vzScaleLinear = 1,     /* millivolts */
    vzScaleLogAlt = 2,     /* as vzScaleLog */
    vzScaleLinearAlt = 3   /* as vzScaleLinear */
} vzScale;

/* vzConfigRBWShape: window of the resolution filter. */
typedef enum vzRbwShape {
    vzRbwShapeLowpassDesign = 1,
    vzRbwShapeConfinedGaussian = 2
} vzRbwShape;

/* vzConfigProcUnits: how successive FFTs of one point are combined. */
typedef enum vzProcUnits {
    vzProcUnitsAverageDb = 0,      /* each FFT converted to dB, then averaged */
    vzProcUnitsAverageVoltage = 1, /* magnitudes averaged */
    vzProcUnitsAveragePower = 2,   /* powers averaged */
    vzProcUnitsSingleFft = 3       /* one FFT, no averaging or hold */
} vzProcUnits;

/* vzConfigAudio: demodulation. */
typedef enum vzAudioType {
    vzAudioTypeAM = 0,
    vzAudioTypeFM = 1,
    vzAudioTypeUSB = 2,
    vzAudioTypeLSB = 3,
    vzAudioTypeCW = 4
} vzAudioType;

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

/* Measurement settings. Each stores into the handle's settings record only; nothing reaches the
 * instrument before the next vzInitiate. A warning (vzStatusParameterClamped) means a clamped value
 * was stored; an error stores nothing. Non-finite values (NaN, infinities) are refused with
 * vzStatusInvalidParameter. An open resets the record to its defaults and the model's frequency
 * limits. */

/* detector: a vzDetector; scale: a vzScale. */
VZ_API int vzConfigAcquisition(int handle, int detector, int scale);
/* Hz. Span at least 1 Hz; start and stop within the model's frequency range. */
VZ_API int vzConfigCenterSpan(int handle, double center, double span);
/* dBm, at most 20 (clamped). Attenuation, gain and preamplifier return to automatic/off. */
VZ_API int vzConfigLevel(int handle, double refLevel);
/* Indices: atten 0 to 3, gain 0 to 2 (clamped); negative values select automatic. */
VZ_API int vzConfigGainAtten(int handle, int atten, int gain, bool preamp);
/* Hz, 0.1 to 6e6; a vbw above rbw is lowered to rbw (warning). */
VZ_API int vzConfigSweepCoupling(int handle, double rbw, double vbw, bool imageReject);
/* shape: a vzRbwShape. */
VZ_API int vzConfigRBWShape(int handle, int shape);
/* units: a vzProcUnits. */
VZ_API int vzConfigProcUnits(int handle, int units);
/* decimation: 1, 2, 4, ..., 128; bandwidth in Hz, limited silently to 100 Hz up to the
 * decimation's maximum. */
VZ_API int vzConfigIQ(int handle, int decimation, double bandwidth);
/* audioType: a vzAudioType; frequencies in Hz, de-emphasis in microseconds. The centre must lie
 * within the model's frequency range; bandwidths, cut-offs and the time constant must be
 * positive. */
VZ_API int vzConfigAudio(int handle, int audioType, double centerFreq, double ifBandwidth, double lowPassFreq,
                         double highPassFreq, double fmDeemphasis);
/* frameScale 10 to 200, frameRate 4 to 30 frames per second (clamped). */
VZ_API int vzConfigRealTime(int handle, double frameScale, int frameRate);
/* Advance between FFTs as a fraction of the FFT length, 0.125 to 10 (clamped). */
VZ_API int vzConfigRealTimeOverlap(int handle, double advance);
/* points 10 to 1024, limited silently. */
VZ_API int vzConfigTgSweep(int handle, int points, bool highDynamicRange, bool highSensitivity);

#ifdef __cplusplus
}
#endif

#endif /* VZ_API_H */
