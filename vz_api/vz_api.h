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

/* vzInitiate: the measurement mode. */
typedef enum vzMode {
    vzModeIdle = -1,    /* stop only */
    vzModeSweep = 0,
    vzModeRealTime = 1,
    vzModeIQ = 2,
    vzModeAudio = 3,
    vzModeTgSweep = 4
} vzMode;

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

/* Stops whatever runs, takes the handle's configuration and starts the mode (a vzMode; -1 only
 * stops). vzStatusBandwidthClamped: the measurement runs with a limited RBW or video ratio.
 * vzStatusInvalidParameter: mode outside -1 to 4 (the device is left idle). This version measures
 * swept spectra with the fast sweep engine only: spans of 99 MHz and more, any span of 201 kHz and
 * more on device type 1, starts below 16 MHz with image reject, and starts above 4 GHz on device
 * type 3; and it demodulates audio. Every other sweep (spans below 201 kHz, RBW above 300 kHz over
 * wide spans above 200 MHz, the midrange spans) and the real-time, IQ and tracking-generator modes
 * return vzStatusNotConfigured and leave the device idle. vzStatusUnexpectedError: the measurement
 * could not be allocated or started; the device is idle. */
VZ_API int vzInitiate(int handle, int mode);
/* Stops the running measurement; a getter waiting on another thread returns
 * vzStatusNotConfigured. Always 0 on an open handle. */
VZ_API int vzAbort(int handle);

/* Geometry of the running sweep: points per trace, frequency of point 0 and bin size (Hz).
 * vzStatusNotConfigured while idle and in IQ mode. */
VZ_API int vzQuerySweepInfo(int handle, int* sweepLength, double* startFreq, double* binSize);
/* IQ mode only (else vzStatusNotConfigured); each pointer may be null: block length (samples),
 * filter bandwidth (Hz) and sample rate (samples per second). */
VZ_API int vzQueryStreamInfo(int handle, int* blockLength, double* bandwidth, double* sampleRate);
/* Real-time mode only (else vzStatusNotConfigured); each pointer may be null. */
VZ_API int vzQueryRealTimeFrameInfo(int handle, int* frameWidth, int* frameHeight);
/* Real-time mode only (else vzStatusNotConfigured): probability-of-intercept time, seconds. */
VZ_API int vzQueryRealTimePoi(int handle, double* poi);

/* A complete new sweep: minimum and maximum traces of sweepLength points each (vzQuerySweepInfo),
 * in dBm, or in millivolts unless the scale is logarithmic. Blocks until the sweep is complete.
 * vzStatusNotConfigured while idle or when the measurement is stopped meanwhile;
 * vzStatusWrongMode in the real-time, IQ and audio modes; vzStatusUsbError once a read from the
 * instrument failed (until the next vzInitiate). */
VZ_API int vzGetSweep_32f(int handle, float* min, float* max);
VZ_API int vzGetSweep_64f(int handle, double* min, double* max);
/* The traces of the running sweep as far as it has come: *stop points of the current sweep are
 * published, those from *start on are new since the previous call (points beyond *stop hold the
 * previous sweep). A call that finds the previous sweep complete starts the next one. Waits for
 * progress (the 32-bit variant at most 3 s). The arrays are written (and converted to millivolts)
 * only when the result is 0. Status codes as for the full sweep, except that the IQ and audio
 * modes belong to their engines. */
VZ_API int vzGetPartialSweep_32f(int handle, float* min, float* max, int* start, int* stop);
VZ_API int vzGetPartialSweep_64f(int handle, double* min, double* max, int* start, int* stop);

/* Audio mode: the next 4096 demodulated samples (30381.94 samples per second) into audio, oldest
 * unread first; blocks until a block is ready. When 48 blocks (6.5 s) have gone unread they are
 * dropped and the call returns the block written next. vzStatusNotConfigured while not in audio
 * mode or when the measurement is stopped meanwhile. vzStatusUsbError once a read from the
 * instrument failed (until the next vzInitiate): the samples are still delivered when a block is
 * ready, otherwise the call returns at once and writes nothing. */
VZ_API int vzGetAudio(int handle, float* audio);

/* Degrees Celsius. Reads the instrument while idle; while a measurement runs, the last idle
 * reading (0 if there was none). Device type 1 has no sensor and reads 0. */
VZ_API int vzQueryTemperature(int handle, float* celsius);
/* Supply voltage, only while idle (else vzStatusDeviceActive). 5.0 V on instruments without supply
 * readings and when the instrument did not answer. */
VZ_API int vzQueryDiagnostics(int handle, float* volts);

#ifdef __cplusplus
}
#endif

#endif /* VZ_API_H */
