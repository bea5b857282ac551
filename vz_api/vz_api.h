/* Quorvane analyzer library: flat C interface.
 *
 * STATUS. Every function but the three text getters returns a vzStatus: 0 success, positive
 * values are warnings (the call did its work with a changed value), negative values are errors
 * (the call changed nothing more than its comment says). Instruments are addressed by handles 0
 * to 7.
 * - Warnings returned: vzStatusParameterClamped (3) by vzConfigLevel, vzConfigGainAtten,
 *   vzConfigSweepCoupling (a VBW above the RBW), vzConfigRealTime, vzConfigRealTimeOverlap,
 *   vzConfigIFOutput and vzSetTg; vzStatusBandwidthClamped (4) by vzInitiate.
 *   vzStatusNoCorrections (1) and vzStatusCompression (2) are defined, with their texts, and never
 *   returned.
 * - Limits applied without a warning (status 0): the IQ bandwidth (vzConfigIQ), the
 *   tracking-generator points (vzConfigTgSweep); at the audio start, an IF bandwidth below 1 Hz
 *   acts as 1 Hz, a high-pass cut-off below 3 Hz as 3 Hz, an FM de-emphasis above 1e7 us as
 *   1e7 us, and a filter whose cut-off reaches half its sample rate is left out (IF bandwidth
 *   from about 486111 Hz, low-pass from 243056 Hz, high-pass from 15191 Hz, de-emphasis of
 *   0.655 us or less); the fast engine with the confined-Gaussian shape at an RBW of about
 *   9.986 kHz or below, which measures with an RBW of about 5.03 kHz (SWEEP ENGINES below); a
 *   tracking-generator sweep starting below 250 kHz, which runs with high sensitivity off
 *   (vzConfigTgSweep).
 * - Settings a mode does not use are ignored silently. The sweep engines: the engine table
 *   below. Real time: the RBW shape, the processing units, the VBW and the image reject. Audio:
 *   the reference level and vzConfigGainAtten's attenuation and gain (it programs the
 *   attenuation and gain that the handle's previous measurement chose, indices 0 before
 *   any). Tracking generator: the RBW, the VBW, the detector, the RBW shape, the image
 *   reject, the reference level and a manual attenuation and gain (it always chooses them
 *   itself); its preamplifier follows high sensitivity (vzConfigTgSweep), not vzConfigGainAtten.
 * - vzStatusInvalidRbw (-91) comes only from vzConfigSweepCoupling (an RBW outside 0.1 Hz to
 *   6 MHz, or a VBW below 0.1 Hz), vzStatusInvalidScale (-94) and vzStatusInvalidDetector (-95)
 *   only from vzConfigAcquisition, vzStatusSpanOutOfRange (-99) only from vzConfigCenterSpan.
 *
 * MODELS. Device types 1 and 2 (K7) tune 1 Hz to 4.4 GHz; types 3 and 4 (K9) 100 kHz to 13 GHz.
 * Start and stop (centre -/+ half the span) and the audio centre must lie within this range.
 *
 * SETTINGS. Defaults, which an open restores (all but the audio centre, 0 Hz until the first
 * vzConfigAudio and kept across opens): min/max detector, dBm; centre 900 MHz, span 2 MHz;
 * reference level -20 dBm, attenuation and gain automatic, preamplifier off; RBW and VBW 3 kHz,
 * no image reject, low-pass-design RBW shape, dB averaging; IQ decimation 2 with a 250 kHz
 * bandwidth (as stored: vzConfigIQ limits it); AM audio, IF bandwidth 120 kHz, low-pass
 * 100 kHz, high-pass 8 kHz, de-emphasis 75 us; real-time frame scale 100, 30 frames/s, advance
 * 0.125; tracking-generator sweeps of 200 points, high dynamic range and high sensitivity on.
 *
 * SWEEP ENGINES. vzInitiate(vzModeSweep) chooses by the stored settings, in this order:
 *   broadband  RBW above 300 kHz, start at least 200 MHz and span at least 200 MHz (every type);
 *              fixed 1 MHz bins: the RBW value, VBW, detector, shape, units and image reject do
 *              not matter, and no limit applies.
 *   slow       span below 201 kHz. RBW 0.1 Hz to 120 kHz.
 *   fast       span of 99 MHz or more; device type 1 (any span from 201 kHz); a start below
 *              16 MHz with image reject; device type 3 with a start above 4 GHz.
 *              RBW 6.5 kHz to 250 kHz.
 *   midrange   every other case. RBW 30 Hz to 250 kHz (39.31 Hz with the confined-Gaussian
 *              shape).
 * An RBW outside the engine's range is limited to it, with vzStatusBandwidthClamped (4). So is
 * the video ratio r = floor(RBW / VBW + 0.5) (after the RBW limit), capped at 256 / N on the
 * fast engine and 65536 / N on the midrange engine (at least 1; the slow engine has no cap),
 * where N is the FFT size of the RBW: 1 above 210 kHz with either shape; below, with the
 * low-pass design 2^ceil(log2(1555555.6 / RBW)), with the confined-Gaussian shape twice the
 * power of two at or above floor(1288194.4 / RBW) (the window's length). The fast engine's N is
 * at most 256: with the confined-Gaussian shape the cap starts where the window reaches 129
 * samples, at an RBW of about 9.986 kHz (1288194.4 / 129), and makes the window 256 samples long,
 * so that every RBW from 6.5 to 9.986 kHz measures with about 5.03 kHz, with status 0; from about
 * 9.987 to 10.06 kHz the window is 128 samples long and measures about 10.06 kHz. For a fast
 * sweep, configure a span of at least 99 MHz with an RBW of 6.5 to 250 kHz and a VBW equal to
 * the RBW.
 * Without a cap, the slow engine captures about N x r samples a sweep (twice with image
 * reject), up to about 3.1e6 / VBW (5.2e6 / VBW with the confined-Gaussian shape) at 486111 per
 * second: at a VBW of 0.1 Hz up to about 70 s (110 s) of capture a sweep and 2 to 3 GB of memory
 * (more with that shape); when the memory cannot be had, vzInitiate returns
 * vzStatusUnexpectedError.
 * Only the fast sweep bounds the wait of vzGetPartialSweep_32f (3 s); on every other engine it
 * waits for the pass it asked for, however long the settings make it.
 *
 * THREADS. Calls on different handles are independent, except vzSetCalFilePath, whose folder
 * serves the whole process, and the planning of FFTs. FFTW's planner serves the whole process
 * one plan at a time, the host's and the generator library's plans included: the library
 * installs FFTW's planner lock when it loads. Each plan of this library holds it briefly (see
 * vzInitiate), so a start waits at most about 0.1 s for another handle's planning, and a stop
 * never waits for it. The library changes none of FFTW's other process-wide settings (time limit,
 * wisdom). The measurements' threads run at the lowest real-time priority (SCHED_RR) when the
 * process may raise them (CAP_SYS_NICE, as root, or an RLIMIT_RTPRIO above 0), otherwise at
 * normal priority: in a host with that right a busy measurement thread can keep the host's own
 * threads off a core. On one handle, every call that takes a handle runs one at a time with the
 * others (each waits for the one under way), except the data getters (vzGetSweep_*,
 * vzGetPartialSweep_*, vzGetRealTimeFrame, the IQ getters, vzGetAudio), the identity getters and
 * vzGetTimebaseCorrection. So the settings calls and the queries, too, wait while a start, a
 * stop, a self test, a close (with its 2.5 s port cycle), a tracking-generator attach or another
 * instrument call runs on the handle. A getter of the running measurement may wait on one thread
 * while another thread calls vzAbort, which first releases the getter (it returns) and then
 * stops the measurement. A getter never sees a measurement freed under it: a start, stop or
 * close beside it makes it return vzStatusNotConfigured (or data of the new measurement). One
 * getter at a time per handle. Do not call on a handle while another thread opens it; a call
 * that follows a close on another thread returns vzStatusDeviceNotOpen. No call is
 * async-signal-safe: stop a measurement from a thread (vzAbort), never from a signal handler.
 *
 * WAITS. Each command to an analyzer is followed by a 5 ms pause (6 ms to a tracking
 * generator), some by a longer settling pause; the times given with each call hold while the
 * instrument answers. The usual times are estimates from the library's own pauses and time-outs
 * and an assumed instrument latency of a few ms a reply, not measurements on instruments; the
 * "at most" times follow from the time-outs alone. An instrument that stops taking commands or
 * answering makes each command wait up to its write time-out and each expected reply up to its
 * read time-out before the call goes on: 5 s each on the analyzer's command interface, 1 s on
 * its data interface and on a tracking generator, 5 s for a transfer to the chip's memory (its
 * user area). An unplugged instrument fails at once. "At most" below counts these time-outs.
 * A stop (vzAbort, and first thing in vzInitiate, the close calls, vzSetTimebase,
 * vzConfigIFOutput and vzSelfTest) returns after the measurement's threads have ended and its
 * stop commands have gone out. Each thread ends within the read under way (a block's time, a
 * capture of at most 0.14 s), or that read's time-out when the data do not come (about 1 s for
 * samples, 5 s for a broadband scan reply). The stop commands take up to about 0.2 s to stop and
 * drain a stream (up to about 0.32 s for a midrange sweep, which also parks the LO: a command and
 * up to 0.1 s for the parked block, and on type 4 a further command), about 1 s more when a slow
 * sweep switches the sample clock back, and 0.26 s to switch off an IF output. A
 * tracking-generator sweep of a span above 101 kHz that is stopped within a pass then reads away
 * the rest of that pass block by block, as long as the instrument sends it, up to the pass's
 * points plus its extra blocks (one block of 512 samples, about 1.05 ms, a point): a fraction of a
 * second for a few hundred points, a few seconds at most, plus 0.1 s for the block that no longer
 * comes. Each block is waited for up to 0.1 s, so an instrument that sends the rest slowly holds
 * the stop up to 0.1 s a block.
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
 * library's buffered samples first; samples still in the driver's receive ring or in the block
 * being decimated can predate the call: normally up to about one input block of 16384 samples,
 * 33.7 ms, more while the stream thread lags). Out:
 * m_samplesRemaining (samples still buffered), m_samplesLost (1 when samples were discarded because
 * the buffer overflowed since the previous read or purge), and the time stamp of the first sample
 * delivered: m_timeSeconds (seconds since 1970-01-01 00:00 UTC, low 32 bits) and
 * m_timeMilliseconds (0 to 999). The stamp is taken once, for a block written into an empty
 * buffer: the time of day just after the library decimated it, given to the block's first
 * sample (which had come about one input block, 33.7 ms, earlier). Later samples are stamped by
 * extrapolation from it, by the count of samples read at the nominal sample rate, until the
 * buffer runs empty and the next block is stamped anew. */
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
 * are written to the folder, so later opens read them. The handle's settings return to their
 * defaults and the model's frequency range.
 * When the version string names no known model, the analyzer is reset on the bus (its data
 * port cycled) and opened a second time; a type-4 oven still warming up is reset as well.
 * Waits, on an instrument that answers: about 1 s (the link's start-up commands); 3 s more on
 * device type 4 while its oven settles; 1 s more when a start-up monitor of types 3 and 4 reads
 * low; 2.5 s for each reset on the bus; on an open that must fetch correction files, the
 * instrument's flash (under 1 s) or EEPROM (some 2000 commands, 10 to 20 s), or a download (at
 * most 15 s to connect, 2 minutes in all). A data interface that will not open costs 2.5 s (ten
 * attempts); a silent instrument adds 0.5 s for its version string, 5 s for each monitor reading
 * and 20 s for an EEPROM read.
 * Returns 0, or vzStatusDeviceNotFound (no free analyzer attached, or it could not be opened or
 * did not name its model in two attempts), vzStatusNullParameter (handle null; with no analyzer
 * attached vzStatusDeviceNotFound comes first), vzStatusNoFreeSlot (8 analyzers open),
 * vzStatusOcxoWarmingUp (device type 4: the oven is still warming up; the analyzer is reset on
 * the bus, open it again later), vzStatusStartupCheckFailed (device types 3 and 4: a start-up
 * check of the instrument failed), vzStatusCalDownloadFailed (the correction tables could be
 * neither read nor obtained), vzStatusUsbError (the instrument did not take its calibration
 * settings: it is gone), vzStatusUnexpectedError (memory ran out). */
VZ_API int vzOpenDevice(int* handle);

/* Opens the analyzer with this serial number, as vzOpenDevice; vzStatusDeviceNotFound also when
 * no free analyzer has this serial number. */
VZ_API int vzOpenDeviceBySerialNumber(int* handle, int serialNumber);
/* The same function as vzOpenDeviceBySerialNumber under another name: despite the name, it too
 * resets the analyzer on the bus (cycles its port, 2.5 s) when the version string names no known
 * model, and when a type-4 oven is still warming up. */
VZ_API int vzOpenDeviceBySerialNumberWithoutCycle(int* handle, int serialNumber);

/* Stops the measurement (as vzAbort) and closes the analyzer; the handle is free afterwards. An
 * attached tracking generator stays attached for the next open; the settings do not stay: every
 * open restores their defaults and keeps only the audio centre (SETTINGS above). Waits for the
 * stop only. Always 0 on an open handle. */
VZ_API int vzCloseDevice(int handle);

/* As vzCloseDevice, but the analyzer is reset on the USB bus (its data port cycled) before its
 * interfaces are closed, and the call then waits 2500 ms for it to come back. The same function
 * as vzPreset. */
VZ_API int vzCloseDeviceWithCycle(int handle);
/* Resets the analyzer on the USB bus, waits 2.5 s and frees the handle: the same function as
 * vzCloseDeviceWithCycle (it stops the measurement first). The handle is closed afterwards and
 * its settings are not reset; open the analyzer again, which restores the default settings.
 * Always 0 on an open handle. */
VZ_API int vzPreset(int handle);

/* Calibration folder of every analyzer, used as the prefix of the file names (so it ends in '/').
 * NULL or "" selects the default folder, $XDG_DATA_HOME/Quorvane/cal_files/ (without
 * XDG_DATA_HOME, ~/.local/share/Quorvane/cal_files/), which an open creates when it is missing.
 * A folder given here is not created: unless it exists, the files an open fetches from the
 * instrument or the server are not stored, and the next open fetches them again. One setting
 * for the whole process; it serves the opens that follow. vzStatusUnexpectedError, the folder
 * unchanged, when memory ran out. */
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
 * instrument before the next vzInitiate, and a running measurement goes on unchanged. They may be
 * called whatever runs, but wait while another call holds the handle (THREADS above). A warning
 * (vzStatusParameterClamped) means a clamped value was stored; an error stores nothing.
 * Non-finite values (NaN, infinities) are refused with vzStatusInvalidParameter. Defaults: see
 * SETTINGS above. */

/* detector: a vzDetector (else vzStatusInvalidDetector); scale: a vzScale (else
 * vzStatusInvalidScale). */
VZ_API int vzConfigAcquisition(int handle, int detector, int scale);
/* Hz. Span at least 1 Hz; start and stop within the model's frequency range (MODELS above); else
 * vzStatusSpanOutOfRange. */
VZ_API int vzConfigCenterSpan(int handle, double center, double span);
/* dBm, at most 20 (clamped). Attenuation, gain and preamplifier return to automatic/off. */
VZ_API int vzConfigLevel(int handle, double refLevel);
/* Indices: atten 0 to 3, gain 0 to 2 (clamped); negative values select automatic. */
VZ_API int vzConfigGainAtten(int handle, int atten, int gain, bool preamp);
/* Hz, 0.1 to 6e6, else vzStatusInvalidRbw (for a VBW below 0.1 Hz too); a vbw above rbw is
 * lowered to rbw first (warning). The sweep engine then takes the RBW within its own range (SWEEP
 * ENGINES above). */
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
 * positive. The values are stored as given; the audio start limits some of them silently (STATUS
 * above): an IF bandwidth below 1 Hz acts as 1 Hz, a high-pass cut-off below 3 Hz as 3 Hz, a
 * de-emphasis above 1e7 us as 1e7 us. */
VZ_API int vzConfigAudio(int handle, int audioType, double centerFreq, double ifBandwidth, double lowPassFreq,
                         double highPassFreq, double fmDeemphasis);
/* frameScale 10 to 200, frameRate 4 to 30 frames per second (clamped). */
VZ_API int vzConfigRealTime(int handle, double frameScale, int frameRate);
/* Advance between FFTs as a fraction of the FFT length, 0.125 to 10 (clamped). */
VZ_API int vzConfigRealTimeOverlap(int handle, double advance);
/* points 10 to 1024, limited silently. A tracking-generator sweep that starts below 250 kHz runs
 * with high sensitivity off, silently; the stored setting is kept for the next start. */
VZ_API int vzConfigTgSweep(int handle, int points, bool highDynamicRange, bool highSensitivity);

/* Stops whatever runs (as vzAbort), takes the handle's settings and starts the mode (a vzMode;
 * -1 only stops). Sweeps run on the engine of the SWEEP ENGINES table above. Real-time mode
 * limits the RBW to 100 Hz to 10 kHz and takes spans of 1 to 250 kHz (else
 * vzStatusInvalidParameter, idle). The IQ mode streams at the configured centre
 * (vzConfigCenterSpan), decimation and bandwidth (vzConfigIQ); the audio mode demodulates as
 * vzConfigAudio says (before any vzConfigAudio on the handle, AM at 0 Hz); the
 * tracking-generator mode sweeps with the attached generator (vzConfigTgSweep) with a fixed RBW
 * of 20 kHz (span above 101 kHz) or 100 Hz, averaging, and without one is refused with
 * vzStatusTgNotFound (idle).
 * Returns 0; vzStatusBandwidthClamped when the measurement runs with a limited RBW or video ratio
 * (a sweep's RBW outside its engine's range or a video ratio above its cap, a real-time RBW
 * outside 100 Hz to 10 kHz); vzStatusInvalidParameter for a mode outside -1 to 4 (the device is
 * left idle); vzStatusUnexpectedError when the measurement could not be allocated or started
 * (idle).
 * Waits for the stop (WAITS above), then for the start: a few ms for the stream modes (the LO is
 * pre-tuned with 4 commands, at most 20 s), about 0.1 to 0.3 s for a midrange sweep's set-up
 * (up to 16 segment commands, one or two temperature queries of a command and a reply each,
 * the LO parked with up to 2 commands and up to 0.1 s for a block, up to 6 front-end commands;
 * at most about 135 s; the call also allocates and fills about 140 bytes of memory a sweep point,
 * which takes seconds for a sweep of millions of points: at an RBW of 30 Hz over a 98 MHz span,
 * 13.2 million points, about 1.9 GB and 8 to 11 s measured in a Release build),
 * about 1 s for a slow sweep that switches to the alternative sample clock (6 commands and
 * their pauses, at most 31 s). A sweep's RBW window and FFT processor are built in the call too:
 * milliseconds at most RBWs, seconds at the slow sweep's narrowest (FFTs of 2^21 points at 1 Hz,
 * 2^24 at 0.1 Hz; 2^22 and 2^25 with the confined-Gaussian shape). The FFTs are planned in the
 * call, except the IQ filter's, which its stream thread plans: the first start in the process
 * that plans a sweep's size measures its plans where that is quick (up to 256 points, up to about
 * 0.1 s a plan), later starts reuse the measurement, and every other plan (the audio mode's
 * included) is estimated in a few ms.
 * Each plan may first wait for another handle's (THREADS). The measurement's own set-up runs on
 * its threads after the call; the getters wait for it. */
VZ_API int vzInitiate(int handle, int mode);
/* Stops the running measurement; a getter waiting on another thread returns
 * vzStatusNotConfigured. Returns after the measurement's threads have ended and its stop
 * commands have gone out (WAITS above: within a block's time, plus the stop commands). Always 0
 * on an open handle. */
VZ_API int vzAbort(int handle);

/* Geometry of the running measurement: points per trace, frequency of point 0 and bin size
 * (Hz); in audio mode 512 points of 390.625 Hz (no sweep is measured) from the previous
 * measurement's start frequency (0 before any since the library was loaded). vzStatusNotConfigured
 * while idle and in IQ mode. */
VZ_API int vzQuerySweepInfo(int handle, int* sweepLength, double* startFreq, double* binSize);
/* IQ mode only (else vzStatusNotConfigured); each pointer may be null: block length (samples),
 * filter bandwidth (Hz) and sample rate (samples per second). */
VZ_API int vzQueryStreamInfo(int handle, int* blockLength, double* bandwidth, double* sampleRate);
/* Real-time mode only (else vzStatusNotConfigured); each pointer may be null. */
VZ_API int vzQueryRealTimeFrameInfo(int handle, int* frameWidth, int* frameHeight);
/* Real-time mode only (else vzStatusNotConfigured): probability-of-intercept time, seconds. */
VZ_API int vzQueryRealTimePoi(int handle, double* poi);

/* A complete new sweep: minimum and maximum traces of sweepLength points each (vzQuerySweepInfo),
 * in dBm, or in millivolts unless the scale is logarithmic. Tracking-generator traces are dB
 * relative to the stored thru (before one is stored, to the generator's -30 dBm); with a linear
 * scale these relative values go through the same conversion as dBm, x dB reading as
 * 10^((x + 46.9897) / 20) mV (0 dB as 223.6 mV). Blocks until the sweep is complete,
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
 * progress: on the fast engine the 32-bit variant at most 3 s (then *stop may be unchanged), the
 * 64-bit one without limit. The midrange, slow and broadband engines and the tracking-generator
 * mode wait without limit in both variants, for a whole new sweep (*start = 0, *stop = the sweep
 * length), or for the next measured point in a tracking-generator sweep of a narrow span (up to
 * 101 kHz). The arrays are written (and converted to millivolts) when the result is 0, and
 * with vzStatusUsbError by a measurement that goes on after the failed read. Status codes as for
 * the full sweep, except that the IQ and audio modes belong to their engines. In IQ mode a call
 * writes nothing but *start = *stop = 0 and counts the IQ blocks the stream delivered: it returns
 * at once while blocks remain that no call has counted (up to 31; the count starts from 0 again
 * at 32), else it waits for the next block; a stop meanwhile makes it return 0 (vzStatusUsbError
 * after a failed read). In audio mode it returns 0 at once and writes nothing, not even *start
 * and *stop. */
VZ_API int vzGetPartialSweep_32f(int handle, float* min, float* max, int* start, int* stop);
VZ_API int vzGetPartialSweep_64f(int handle, double* min, double* max, int* start, int* stop);

/* Real-time mode: the next frame in order, waiting while it is being built (about one frame
 * period, 1 / frameRate, while the instrument streams); each pointer may be
 * null and is then skipped. minSweep and maxSweep: sweepLength floats each (vzQuerySweepInfo), in
 * dBm whatever the scale (both the average with the average detector). hitDensity and
 * persistence: frameHeight rows of frameWidth floats (vzQueryRealTimeFrameInfo), row 0 at the
 * bottom of the display, the top row at the reference level. With the log scale row 0 stands for
 * the reference level minus the frame scale; with the linear scale the rows run linearly from
 * 0 mV to the reference level's millivolts and the frame scale is not used. Density: the share
 * of the column's FFT points that hit the pixel over the last 39 frames, divided by 40 (a column
 * adds up to 0.975 at most). Persistence: 1 where this frame hit the pixel, decaying by
 * 0.015^0.025 per frame without a hit, 0 once the 39 frames hold none. A host slower than the
 * frame rate reads older frames, which are overwritten in turn (32 are kept).
 * vzStatusNotConfigured while idle or when the measurement is stopped meanwhile (nothing
 * written); vzStatusWrongMode in the other modes; vzStatusUsbError once a read from the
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
 * unread first; blocks until a block is ready (one comes every 135 ms), with no time limit. When
 * 48 blocks (6.5 s) have gone unread they are dropped and the call returns the block written
 * next. vzStatusNotConfigured while not in audio mode or when the measurement is stopped
 * meanwhile. vzStatusUsbError once a read from the instrument failed (until the next
 * vzInitiate): the measurement goes on with the samples it has, and each call still waits for
 * its block and delivers it with that status; only a measurement whose thread has ended answers
 * at once, writing nothing. */
VZ_API int vzGetAudio(int handle, float* audio);

/* Degrees Celsius. Reads the instrument while idle (a few ms, at most 10 s); while a measurement
 * runs, the last idle reading (0 if there was none), without waiting for the instrument. Device
 * type 1 has no sensor and reads 0. */
VZ_API int vzQueryTemperature(int handle, float* celsius);
/* Supply voltage, only while idle (else vzStatusDeviceActive): a few ms, at most 10 s. 5.0 V on
 * instruments without supply readings and when the instrument did not answer. */
VZ_API int vzQueryDiagnostics(int handle, float* volts);

/* Stops the measurement and selects the reference (a vzTimebase). vzTimebaseExternal probes for
 * the external reference and switches to it (the timebase correction becomes 1.0);
 * vzStatusExternalRefNotFound when there is none, and a later call probes again. Once a reference
 * was selected, every call returns 0 and selects nothing until the analyzer is closed; it still
 * stops the measurement and switches an IF output off.
 * vzStatusInvalidDevice: vzTimebaseInternalAlt on device types 1 and 2, vzTimebaseExternal on type
 * 3; vzStatusInvalidParameter for other values. vzStatusUsbError when a command to the instrument
 * (the probe or the switch) could not be sent.
 * Waits for the stop, then about 0.26 s to switch (a 250 ms settling pause), 10 ms to find no
 * external reference; at most 15.3 s (external: two commands and a reply) or 5.3 s
 * (alternative). */
VZ_API int vzSetTimebase(int handle, int timebase);

/* Device types 3 and 4 (else vzStatusInvalidDevice, nothing stopped): stops the measurement and
 * puts inputFreq (Hz, 125e6 to 13e9) out on the IF output at outputFreq (Hz; type 3 34e6 to 38e6,
 * type 4 61e6 to 65e6; negative for an inverted spectrum, from an inputFreq of 201e6 on), with the
 * input attenuation (dB, 0 to 30) and output gain (dB, 0 to 60). Values outside are clamped
 * (vzStatusParameterClamped; an inverted output below 201e6 becomes upright, also with that
 * status). Non-finite frequencies are refused with vzStatusInvalidParameter, nothing stopped;
 * after the stop, vzStatusInvalidParameter also when no synthesizer setting reaches the output
 * frequency (the output stays off), and vzStatusUsbError when a command could not be sent.
 * The output stays on until the next call that stops the measurement.
 * Waits for the stop, then about 0.1 s (up to 8 commands and a 50 ms settling pause; at most
 * 40 s). */
VZ_API int vzConfigIFOutput(int handle, double inputFreq, double outputFreq, int inputAtten, int outputGain);

/* Device types 2 and 4: stops the measurement and measures the internal test signal through five
 * paths; the verdicts are in *result. A failed measurement reads -200 dB and fails.
 * vzStatusInvalidDevice on types 1 and 3 (the measurement is stopped all the same);
 * vzStatusUsbError, the levels written all the same, when a command could not be sent;
 * vzStatusUnexpectedError, nothing sent, when memory ran out.
 * Waits for the stop, then about 0.5 s (40 to 45 commands, two 100 ms settling pauses and five
 * captures of 4096 samples); at most about 4 minutes when every command and capture runs into
 * its time-out. */
VZ_API int vzSelfTest(int handle, vzSelfTestResult* result);

/* Tracking generator. The first generator in the bus's list is attached to the handle's slot,
 * whether it is open elsewhere (attached to another handle, or used by another program) or not:
 * when it cannot be opened, vzStatusTgNotFound, even with another generator free. It stays
 * attached, across close and open, until the library is unloaded or a command to it fails (it is
 * gone: vzStatusUsbError from the call that met the failure, and from the getters of a
 * tracking-generator sweep until the next vzInitiate, which refuses that mode until vzAttachTg
 * finds the generator again once it is back). A low-band generator covers 10 Hz to 4.4 GHz, a
 * high-band one 100 kHz to 12.4 GHz.
 * vzStatusTgNotFound when none is found or it cannot be opened; vzStatusNotConfigured when none
 * is attached during a tracking-generator sweep; vzStatusUnexpectedError, none attached, when
 * memory ran out. 0 at once when one is attached already.
 * A generator whose memory does not answer is still attached (0), without calibration: it is
 * handled as a low-band generator (a high-band one is then limited to 4.4 GHz, refuses
 * vzTgReferenceInternalAlt and is sent no reference command), its levels follow the uncalibrated
 * attenuator codes (code = trunc(-5 - level)), no calibration file is written, and each later
 * attach (after the generator was gone) reads its memory again.
 * A generator attached again after it was gone starts afresh: internal reference, and
 * vzGetTgFreqAmpl reads 0 until the next vzSetTg.
 * Waits: tens of ms with the generator's calibration file (<serial>.tg) in the calibration
 * folder; without it the generator's 4096-byte memory is read word by word, several seconds (a
 * word that does not come is asked for twice, then the reading stops: about 2 s more). */
VZ_API int vzAttachTg(int handle);
VZ_API int vzIsTgAttached(int handle, bool* attached);
/* Tracking-generator mode only (else vzStatusNotConfigured): the next sweep's trace becomes the
 * reference of the following ones (VZ_TG_THRU), or the high-sensitivity pad reference is
 * measured (VZ_TG_THRU_PAD). Other flags: vzStatusInvalidParameter. Returns at once. A sweep of
 * a span of 101 kHz or less serves only VZ_TG_THRU: VZ_TG_THRU_PAD returns 0 there and has no
 * effect. */
VZ_API int vzStoreTgThru(int handle, int flags);
/* Not in tracking-generator mode (vzStatusNotConfigured there): output frequency (Hz) and level
 * (-30 to -10 dBm), limited to the generator's range with vzStatusParameterClamped (a NaN
 * becomes the lower limit). vzStatusTgNotFound when none is attached. Two commands: about
 * 12 ms, at most 2 s. */
VZ_API int vzSetTg(int handle, double frequency, double amplitude);
/* Not in tracking-generator mode (vzStatusNotConfigured there): a vzTgReference;
 * vzStatusInvalidParameter for others and for vzTgReferenceInternalAlt on a low-band generator.
 * A high-band generator gets one command (6 ms, at most 1 s); a low-band one gets none. With the
 * external reference the generator's frequencies are sent without its own correction factor.
 * vzStatusTgNotFound when none is attached. */
VZ_API int vzSetTgReference(int handle, int reference);
/* Not in tracking-generator mode (vzStatusNotConfigured there): the generator's last output
 * values as applied, each pointer may be null: those of the last vzSetTg (0 after an attach and
 * before any), or, after a tracking-generator sweep of a span of 101 kHz or less, which sets the
 * generator point by point, the frequency of the last point it set (limited to the generator's
 * range) and -30 dBm. vzStatusTgNotFound when none is attached. */
VZ_API int vzGetTgFreqAmpl(int handle, double* frequency, double* amplitude);

#ifdef __cplusplus
}

/* The timebase correction: the frequency scale factor of the instrument's reference (1.0 exact),
 * by which every tuned frequency is divided. C++ linkage. */
/* Sets the factor for the following measurements, without talking to the instrument; a factor
 * that is not finite or not within 1e-3 of 1 is refused with vzStatusInvalidParameter. Reading it
 * (vzGetTimebaseCorrection) never waits. */
VZ_API vzStatus vzSetTimebaseCorrection(int handle, double factor);
VZ_API vzStatus vzGetTimebaseCorrection(int handle, double* factor);
/* Stores the factor in the chip's user area, where every later open takes it over, and makes it
 * the factor of the measurements started from then on; a running measurement goes on with the
 * factor it was started with. Writing the user area resets the command interface's port first
 * (as the chip's own programming sequence does), which drops what that interface holds: a
 * command or reply of a running measurement under way then can be lost (a lost reply reads as a
 * failed read, a lost command leaves the instrument as it was); stop the measurement first
 * (vzAbort) where that matters. 0 clears the stored factor (the next open keeps the
 * one of the correction tables) and leaves the current one. Factors that are not finite,
 * negative, or not within 1e-3 of 1 are refused with vzStatusInvalidParameter, nothing done.
 * vzStatusUsbError when writing the stored factor to the chip failed (the factor still applies
 * until the analyzer is closed). When the user area cannot be read whole, nothing is stored and
 * the call still returns 0 (the factor applies until the analyzer is closed).
 * Waits for a read of the chip's EEPROM and, when the stored bytes change, a write of the changed
 * words and a read-back: well under a second. Each USB transfer to the chip gives up after 5 s,
 * and the first that fails ends the read or the write. */
VZ_API vzStatus vzAdjustTimebase(int handle, double factor);
#endif

#endif /* VZ_API_H */
