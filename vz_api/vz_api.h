/* Quorvane analyzer library: flat C interface.
 *
 * Every function but the three text getters returns a vzStatus: 0 success, positive values are
 * warnings (the call did its work with a changed value), negative values are errors.
 * Instruments are addressed by handles 0 to 7.
 *
 * Threads: calls on different handles are independent, except vzSetCalFilePath, whose folder
 * serves the whole process. On one handle, the calls that replace the measurement or talk to the
 * instrument (vzInitiate, vzAbort, vzCloseDevice and vzPreset, vzConfigIFOutput, the timebase and
 * reference calls, vzSelfTest, vzQueryDiagnostics, vzQueryTemperature and the tracking-generator
 * calls) run one at a time: each waits for the one under way. A getter of the running
 * measurement may wait on one thread while another thread calls vzAbort, which first releases
 * the getter (it returns) and then stops the measurement. The settings calls that only store
 * values (vzConfigAcquisition to vzConfigTgSweep below) may be called at any time; they take
 * effect at the next vzInitiate. A getter never sees a measurement freed under it: a start, stop
 * or close beside it makes it return vzStatusNotConfigured (or data of the new measurement). One
 * getter at a time per handle. Do not call on a handle while another thread opens it; a call that
 * follows a close on another thread returns vzStatusDeviceNotOpen.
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

/* vzSetTimebase: the frequency reference. */
typedef enum vzTimebase {
    vzTimebaseInternalAlt = 1, /* the alternative internal reference, device types 3 and 4 */
    vzTimebaseExternal = 2     /* an external 10 MHz reference, when one is present */
} vzTimebase;

/* vzSelfTest: per measurement, whether its level (dB; the third relative to the second) lay
 * within its window. 48 bytes: five bools, three padding bytes, five doubles. */
typedef struct vzSelfTestResult {
    bool m_pass[5];
    double m_level[5];
} vzSelfTestResult;

/* vzSetTgReference: the tracking generator's frequency reference. */
typedef enum vzTgReference {
    vzTgReferenceInternal = 0,
    vzTgReferenceExternal = 1,
    vzTgReferenceInternalAlt = 2  /* high-band generators only */
} vzTgReference;

/* vzStoreTgThru flags. */
#define VZ_TG_THRU 1      /* the thru connection is in place */
#define VZ_TG_THRU_PAD 2  /* a 20 dB pad is in the thru path (high sensitivity only) */

/* The record of vzGetIQData (32 bytes). In: m_samples (2 x m_sampleCount floats, I and Q
 * interleaved), m_sampleCount (complex samples wanted, at least 1), m_purge (non-zero: discard the
 * buffered samples first, so that every sample delivered was taken after the call began). Out:
 * m_samplesRemaining (samples still buffered), m_samplesLost (1 when samples were discarded because
 * the buffer overflowed since the previous read or purge), and the time stamp of the first sample
 * delivered: m_timeSeconds (seconds since 1970-01-01 00:00 UTC, low 32 bits) and
 * m_timeMilliseconds (0 to 999). The stamp is the time at which the library received the sample's
 * block, advanced by the duration of the samples before it. */
typedef struct vzIQDataBlock {
    float* m_samples;
    int m_sampleCount;
    int m_purge;
    int m_samplesRemaining;
    int m_samplesLost;
    int m_timeSeconds;
    int m_timeMilliseconds;
} vzIQDataBlock;

/* Serial numbers of the attached analyzers that can be opened (at most 8) and their count. Only
 * the first *count entries are meaningful. 0, or vzStatusUnexpectedError when memory ran out. */
VZ_API int vzGetSerialNumberList(int serials[8], int* count);

/* Opens the first attached analyzer; *handle receives its handle (0 to 7), and is written only on
 * success. An open reads the analyzer's correction files from the calibration folder
 * (vzSetCalFilePath): <serial>.kqr and D<serial>.bin, the serial number as 8 digits. When one is
 * missing it takes them from the instrument, except the table of device types 2 to 4 that do not
 * keep it in flash: that one is downloaded over HTTP or HTTPS from the calibration server the
 * library was built with (build setting VZ_CAL_SERVER_URL; path
 * /custdata/P<first 4 digits>/D<serial>.bin). Without a server the open fails. The files obtained
 * are written to the folder, so later opens read them.
 * Blocks for the instrument's start-up: up to a few seconds (3 s more on device type 4 while its
 * oven settles, 2.5 s more when the analyzer is reset on the bus), plus a download when one is
 * needed (at most 15 s to connect, 2 minutes in all).
 * Returns 0, or vzStatusDeviceNotFound (no free analyzer attached, or it could not be opened or
 * did not name its model), vzStatusNullParameter (handle null; with no analyzer attached
 * vzStatusDeviceNotFound comes first), vzStatusNoFreeSlot (8 analyzers open),
 * vzStatusOcxoWarmingUp (device type 4: the oven is still warming up; the analyzer is reset on
 * the bus, open it again later), vzStatusStartupCheckFailed (device types 3 and 4: a start-up
 * check of the instrument failed), vzStatusCalDownloadFailed (the correction tables could be
 * neither read nor obtained), vzStatusUsbError (the instrument did not take its calibration
 * settings: it is gone), vzStatusUnexpectedError (memory ran out). */
VZ_API int vzOpenDevice(int* handle);

/* Opens the analyzer with this serial number, as vzOpenDevice; vzStatusDeviceNotFound also when
 * no free analyzer has this serial number. The two names are one function. */
VZ_API int vzOpenDeviceBySerialNumber(int* handle, int serialNumber);
VZ_API int vzOpenDeviceBySerialNumberWithoutCycle(int* handle, int serialNumber);

/* Stops the measurement (as vzAbort) and closes the analyzer; the handle is free afterwards. */
VZ_API int vzCloseDevice(int handle);

/* As vzCloseDevice, but the analyzer is reset on the USB bus first and the call waits 2500 ms for
 * it to come back. The two names are one function. */
VZ_API int vzCloseDeviceWithCycle(int handle);
VZ_API int vzPreset(int handle);

/* Calibration folder of every analyzer, used as the prefix of the file names (so it ends in '/').
 * NULL or "" selects the default folder, $XDG_DATA_HOME/Quorvane/cal_files/ (without
 * XDG_DATA_HOME, ~/.local/share/Quorvane/cal_files/). One setting for the whole process; it
 * serves the opens that follow. vzStatusUnexpectedError, the folder unchanged, when memory ran
 * out. */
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
 * decimation's maximum. IQ mode then delivers 486111.1 / decimation complex samples per second
 * in blocks of 16384 / decimation samples (one every 33.7 ms), filtered to the bandwidth (full
 * width, centred on the centre frequency), whose maximum is:
 *   decimation      1       2       4      8      16     32     64    128
 *   samples/s  486111  243056  121528  60764  30382  15191   7595   3798
 *   bandwidth  250000  225000  100000  50000  20000  12000   5000   3000 Hz */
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

/* Stops whatever runs (as vzAbort), takes the handle's configuration and starts the mode (a
 * vzMode; -1 only stops). vzStatusBandwidthClamped: the measurement runs with a limited RBW or video ratio.
 * vzStatusInvalidParameter: mode outside -1 to 4 (the device is left idle). Sweeps run on the
 * engine that the span, RBW, start frequency, image reject and device type call for (fast,
 * midrange, slow or broadband), each with its own RBW limits. Real-time mode limits the RBW to
 * 100 Hz to 10 kHz (vzStatusBandwidthClamped) and takes spans of 1 to 250 kHz (else
 * vzStatusInvalidParameter, idle). The IQ mode streams at the configured centre
 * (vzConfigCenterSpan), decimation and bandwidth (vzConfigIQ); the audio mode demodulates as
 * vzConfigAudio says; the tracking-generator mode sweeps with the attached generator
 * (vzConfigTgSweep), and without one is refused with vzStatusTgNotFound (idle).
 * vzStatusUnexpectedError: the measurement could not be allocated or started; the device is
 * idle. */
VZ_API int vzInitiate(int handle, int mode);
/* Stops the running measurement; a getter waiting on another thread returns
 * vzStatusNotConfigured. Blocks until the measurement's threads have ended, which finish the
 * instrument read under way (about a second at most). Always 0 on an open handle. */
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
 * in dBm, or in millivolts unless the scale is logarithmic. Blocks until the sweep is complete,
 * however long the settings make it: there is no time limit.
 * vzStatusNotConfigured while idle or when the measurement is stopped meanwhile;
 * vzStatusWrongMode in the real-time, IQ and audio modes; vzStatusUsbError once a read from the
 * instrument failed (until the next vzInitiate): while the measurement goes on, each call still
 * waits for its sweep and delivers it with that status; only a measurement that has ended on the
 * failure answers at once, writing nothing. */
VZ_API int vzGetSweep_32f(int handle, float* min, float* max);
VZ_API int vzGetSweep_64f(int handle, double* min, double* max);
/* The traces of the running sweep as far as it has come: *stop points of the current sweep are
 * published, those from *start on are new since the previous call (points beyond *stop hold the
 * previous sweep). A call that finds the previous sweep complete starts the next one. Waits for
 * progress: in the fast regime the 32-bit variant at most 3 s (then *stop may be unchanged), the
 * 64-bit one without limit. The midrange, slow and broadband regimes and the tracking-generator
 * mode wait without limit in both variants, for a whole new sweep (*start = 0, *stop = the sweep
 * length), or for the next measured point in a tracking-generator sweep of a narrow span (up to
 * 101 kHz). The arrays are written (and converted to millivolts) when the result is 0, and
 * with vzStatusUsbError by a measurement that goes on after the failed read. Status codes as for
 * the full sweep, except that the IQ and audio modes belong to their engines: in IQ mode a call
 * waits for the next IQ block and writes nothing (*start = *stop = 0). */
VZ_API int vzGetPartialSweep_32f(int handle, float* min, float* max, int* start, int* stop);
VZ_API int vzGetPartialSweep_64f(int handle, double* min, double* max, int* start, int* stop);

/* Real-time mode: the next frame in order, waiting while it is being built (about one frame
 * period, 1 / frameRate, while the instrument streams); each pointer may be
 * null and is then skipped. minSweep and maxSweep: sweepLength floats each (vzQuerySweepInfo), in
 * dBm whatever the scale (both the average with the average detector). hitDensity and
 * persistence: frameHeight rows of frameWidth floats (vzQueryRealTimeFrameInfo), row 0 at the
 * bottom of the display (the reference level minus the frame scale), the top row at the
 * reference level. Density: the share of the column's FFT points that hit the pixel over the
 * last 39 frames, divided by 40 (a column adds up to 0.975 at most). Persistence: 1 where this
 * frame hit the pixel, decaying by 0.015^0.025 per frame without a hit, 0 once the 39 frames
 * hold none. A host slower than the frame rate reads older frames, which are overwritten in turn
 * (32 are kept). vzStatusNotConfigured while idle or when the measurement is stopped meanwhile
 * (nothing written); vzStatusWrongMode in the other modes; vzStatusUsbError once a read from the
 * instrument failed (frames keep coming). */
VZ_API int vzGetRealTimeFrame(int handle, float* minSweep, float* maxSweep, float* hitDensity, float* persistence);

/* IQ samples of the running IQ measurement, waiting until enough have arrived: count samples
 * take count / sample rate (vzConfigIQ), with no time limit. Samples are complex, I and Q in
 * units of the square root of a milliwatt at the analyzer's input, as its correction tables
 * make it: a tone of P dBm within the bandwidth reads |I + jQ| = 10^(P / 20), so amplitude 1.0
 * is 0 dBm and I^2 + Q^2 is the power in milliwatts. About one second
 * of samples is buffered (31 blocks); a host that reads more slowly loses them, which the next
 * vzGetIQData reports. vzStatusNotConfigured while idle, and when the measurement is stopped
 * before the count was delivered; vzStatusWrongMode in the other modes; vzStatusUsbError once a
 * read from the instrument failed (samples are delivered all the same, until the next
 * vzInitiate). */
/* One block: blockLength samples (vzQueryStreamInfo) as 2 x blockLength floats or doubles. */
VZ_API int vzGetIQ_32f(int handle, float* iq);
VZ_API int vzGetIQ_64f(int handle, double* iq);
/* count samples (2 x count floats); purge non-zero discards the buffered samples first.
 * vzStatusInvalidParameter for a count below 1. */
VZ_API int vzGetIQ(int handle, float* iq, int count, int purge);
/* As vzGetIQ with the record's fields; also reports loss and the time stamp. */
VZ_API int vzGetIQData(int handle, vzIQDataBlock* block);
/* vzGetIQData with the record spread over the arguments; each non-null output pointer is written
 * whatever the result (zeros when nothing was read). */
VZ_API int vzGetIQDataUnpacked(int handle, float* iq, int count, int purge, int* remaining, int* lost, int* seconds,
                               int* milliseconds);

/* Audio mode: the next 4096 demodulated samples (30381.94 samples per second) into audio, oldest
 * unread first; blocks until a block is ready (one comes every 135 ms). When 48 blocks (6.5 s) have gone unread they are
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

/* Stops the measurement and selects the reference (a vzTimebase). vzTimebaseExternal probes for
 * the external reference and switches to it (the timebase correction becomes 1.0);
 * vzStatusExternalRefNotFound when there is none, and a later call probes again. Once a reference
 * was selected, every call returns 0 and changes nothing until the analyzer is closed.
 * vzStatusInvalidDevice: vzTimebaseInternalAlt on device types 1 and 2, vzTimebaseExternal on type
 * 3. vzStatusUsbError when the command to select the alternative reference could not be sent. */
VZ_API int vzSetTimebase(int handle, int timebase);

/* Device types 3 and 4 (else vzStatusInvalidDevice, nothing stopped): stops the measurement and
 * puts inputFreq (Hz, 125e6 to 13e9) out on the IF output at outputFreq (Hz; type 3 34e6 to 38e6,
 * type 4 61e6 to 65e6; negative for an inverted spectrum, from an inputFreq of 201e6 on), with the
 * input attenuation (dB, 0 to 30) and output gain (dB, 0 to 60). Values outside are clamped
 * (vzStatusParameterClamped); non-finite frequencies are refused with vzStatusInvalidParameter. The
 * output stays on until the next call that stops the measurement. */
VZ_API int vzConfigIFOutput(int handle, double inputFreq, double outputFreq, int inputAtten, int outputGain);

/* Device types 2 and 4: stops the measurement and measures the internal test signal through five
 * paths, blocking for about half a second; the verdicts are in *result. A failed measurement reads
 * -200 dB and fails. vzStatusInvalidDevice on types 1 and 3 (the measurement is stopped all the
 * same). */
VZ_API int vzSelfTest(int handle, vzSelfTestResult* result);

/* Tracking generator. The first generator on the bus is attached to the handle's slot and stays
 * attached, across close and open, until the library is unloaded or a command to it fails (it is
 * gone: vzStatusUsbError from the call that met the failure, and from the getters of a
 * tracking-generator sweep until the next vzInitiate, which refuses that mode until vzAttachTg
 * finds the generator again once it is back).
 * vzStatusTgNotFound when none is found or it cannot be opened; vzStatusNotConfigured when none
 * is attached during a tracking-generator sweep; vzStatusUnexpectedError, none attached, when
 * memory ran out. */
VZ_API int vzAttachTg(int handle);
VZ_API int vzIsTgAttached(int handle, bool* attached);
/* Tracking-generator mode only (else vzStatusNotConfigured): the next sweep's trace becomes the
 * reference of the following ones (VZ_TG_THRU), or the high-sensitivity pad reference is
 * measured (VZ_TG_THRU_PAD). Other flags: vzStatusInvalidParameter. */
VZ_API int vzStoreTgThru(int handle, int flags);
/* Not in tracking-generator mode (vzStatusNotConfigured there): output frequency (Hz) and level
 * (-30 to -10 dBm), limited to the generator's range with vzStatusParameterClamped. */
VZ_API int vzSetTg(int handle, double frequency, double amplitude);
/* A vzTgReference; vzStatusInvalidParameter for others. */
VZ_API int vzSetTgReference(int handle, int reference);
/* The last vzSetTg values as applied (0 before any); each pointer may be null. */
VZ_API int vzGetTgFreqAmpl(int handle, double* frequency, double* amplitude);

#ifdef __cplusplus
}

/* The timebase correction: the frequency scale factor of the instrument's reference (1.0 exact),
 * by which every tuned frequency is divided. C++ linkage. */
/* Sets the factor for the following measurements; a factor that is not finite or not within
 * 1e-3 of 1 is refused with vzStatusInvalidParameter. */
VZ_API vzStatus vzSetTimebaseCorrection(int handle, double factor);
VZ_API vzStatus vzGetTimebaseCorrection(int handle, double* factor);
/* Stores the factor in the instrument, where every later open takes it over, and applies it at
 * once; the running measurement goes on. 0 clears the stored factor (the next open keeps the one
 * of the correction tables) and leaves the current one. Factors that are not finite, negative, or
 * not within 1e-3 of 1 are refused with vzStatusInvalidParameter. vzStatusUsbError when writing
 * the stored factor to the instrument failed (the factor still applies until the analyzer is
 * closed). */
VZ_API vzStatus vzAdjustTimebase(int handle, double factor);
#endif

#endif /* VZ_API_H */
