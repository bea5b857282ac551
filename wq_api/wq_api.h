/* Quorvane signal-generator library: flat C interface.
 *
 * Every function but the two text getters returns a wqStatus: 0 success, 1 a setting was
 * clamped, negative values are errors. Generators are addressed by handles 0 to 15. A call that
 * runs out of memory returns wqStatusNoDeviceFound; an open that does leaves no handle behind.
 *
 * No function locks: the caller must not run an open or a close concurrently with any other
 * call, nor two calls on one handle at once. Calls on different handles may run on different
 * threads. Every call that talks to a generator blocks for its serial exchanges.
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

/* Modulating shape of the AM and FM setups (any other value acts as wqShapeRamp). */
typedef enum wqShape {
    wqShapeSine = 0,
    wqShapeTriangle = 1,
    wqShapeSquare = 2,
    wqShapeRamp = 3
} wqShape;

/* Pulse-shaping filter of the symbol setups (any other value acts as wqFilterRectangular). */
typedef enum wqFilter {
    wqFilterRaisedCosine = 0,
    wqFilterRootRaisedCosine = 1,
    wqFilterGaussian = 2,
    wqFilterRectangular = 3
} wqFilter;

/* Tone phases of the multitone setup (any other value acts as wqPhaseModeRandom). */
typedef enum wqPhaseMode {
    wqPhaseModeNewman = 0,
    wqPhaseModeRandom = 1,
    wqPhaseModeRandomFixedSeed = 2,
    wqPhaseModeZero = 3
} wqPhaseMode;

typedef enum wqPskModulation {
    wqPskModulationBPSK = 0,
    wqPskModulationDBPSK = 1,
    wqPskModulationQPSK = 2,
    wqPskModulationDQPSK = 3,
    wqPskModulationOQPSK = 4,
    wqPskModulationPi4DQPSK = 5,
    wqPskModulation8PSK = 6,
    wqPskModulationD8PSK = 7,
    wqPskModulation16PSK = 8,
    wqPskModulation16QAM = 9,
    wqPskModulation64QAM = 10,
    wqPskModulation256QAM = 11
} wqPskModulation;

/* Serial numbers of the attached generators that are not open yet: serials needs room for 16;
 * *count receives the number written. Generators without a serial (erased calibration) are left
 * out. */
WQ_API int wqGetDeviceList(int* serials, int* count);

/* Opens the first attached generator that is not open yet and reads its calibration image.
 * *handle receives the handle, or -1 with -4 (none found) or -5 (16 generators already open). */
WQ_API int wqOpenDevice(int* handle);

/* As wqOpenDevice, for the generator with this serial number (serial >= 0, else -6). */
WQ_API int wqOpenDeviceBySerial(int* handle, int serial);

/* Switches RF off and releases the handle; the handle may be handed out again by a later open. */
WQ_API int wqCloseDevice(int handle);

/* Serial number from the calibration image read at open (-1 when erased); no device I/O. */
WQ_API int wqGetSerialNumber(int handle, int* serial);

/* Tunes the carrier (Hz, 80e6..2.55e9) and sets the attenuator for the level (dBm, -80..+13);
 * values outside are clamped and reported as 1. The level word stays 0 until wqSetCW or a
 * modulation setup sends it. A generator that refuses the carrier is closed: -4, and the handle
 * is invalid from then on. Non-finite values: -6. */
WQ_API int wqSetFrequencyAmplitude(int handle, double frequency, double amplitude);

/* Switches the RF output off; the generator's answer is not looked at. */
WQ_API int wqRFOff(int handle);

/* Unmodulated carrier at the level last set: 0, or -4 when the generator does not acknowledge. */
WQ_API int wqSetCW(int handle);

/* Modulation setups. Each replaces what the generator played before and returns 0, or 1 when a
 * setting was limited (or table samples saturated at 16 bits); -6 for arguments outside their
 * range or not finite. The carrier and level set by wqSetFrequencyAmplitude stay the settings:
 * a setup that shifts the carrier or level for its own needs does so on the generator only, so
 * repeating a call repeats the output. A generator that does not take one of a setup's commands
 * ends the setup there with its RF output switched off (the status stays that of the arguments,
 * and the queries below read 0); the next setup or wqSetCW switches it on again. */

/* AM at rate 30..5e7 Hz (above 4.5e7 played at 4.5e7), depth 1..99 %. */
WQ_API int wqSetAM(int handle, double rate, double depth, int shape);
/* FM at rate (Hz, limited to 30..4.5e7) with peak deviation > 0 Hz (limited to 0.42 of the
 * sample clock, reported as 1). */
WQ_API int wqSetFM(int handle, double rate, double deviation, int shape);
/* Pulse of width (s, 6e-9..0.025) every period (s); width <= period. */
WQ_API int wqSetPulse(int handle, double period, double width);
/* Rising frequency ramp over span > 0 Hz around the carrier, repeated every sweep time > 0 s. */
WQ_API int wqSetSweep(int handle, double sweepTime, double span);
/* Comb of 2..1023 tones spaced 1e3..1e7 Hz around the carrier, the tones within notchWidth / 2
 * of the carrier left out. Returns 1 when the tone count had to be limited to the band the
 * table can play, or the peak had to be clipped. */
WQ_API int wqSetMultitone(int handle, int toneCount, double spacing, double notchWidth, int phaseMode);
/* Keyed modulations of bitCount >= 2 bits (bit 0 of each element), symbol rate 4000..4.5e7.
 * filterParameter: roll-off 0..1 for the raised-cosine filters, bandwidth-time product > 0 for
 * the Gaussian. ASK keys between (1 - depth) and (1 + depth) of the carrier; FSK puts mark and
 * space at +-index x rate / 2 around the carrier (index > 0). */
WQ_API int wqSetASK(int handle, double symbolRate, int filter, double filterParameter, double depth, const int* bits,
                    int bitCount);
WQ_API int wqSetFSK(int handle, double symbolRate, int filter, double filterParameter, double modulationIndex,
                    const int* bits, int bitCount);
/* PSK/QAM of symbolCount >= 2 symbols (wqPskModulation 0..11); filters as for ASK, except that
 * wqFilterRectangular (and any value other than 0..2) leaves each symbol a single impulse, where
 * ASK and FSK hold it over the symbol. */
WQ_API int wqSetPSK(int handle, double symbolRate, int modulation, int filter, double filterParameter, const int* symbols,
                    int symbolCount);
/* 8-VSB of symbolCount >= 2 levels 0..7. Also writes the shaped samples to "sig.csv" in the
 * current directory, replacing any earlier file; a directory that cannot take it is skipped. */
WQ_API int wqSetVSB(int handle, double symbolRate, const int* symbols, int symbolCount);
/* Plays count (1..2048) samples at sampleRate (53334..1.8e8 Hz): first as the in-phase (table B)
 * and second as the quadrature (table A) part, each scaled so that 1.0 is full level; values
 * beyond the 16-bit range saturate (1). period goes to the generator as the period count. */
WQ_API int wqSetCustomIQ(int handle, double sampleRate, const double* first, const double* second, int count,
                         int period);

/* Results of the last setups: pulse period and width (s), symbol or modulation rate (Hz), relative
 * error of the achieved sample clock. No device I/O. */
WQ_API int wqQueryPulse(int handle, double* period, double* width);
WQ_API int wqQuerySymbolClockRate(int handle, double* rate);
WQ_API int wqQueryClockError(int handle, double* error);

/* Texts: constants of the library, never null, never freed by the caller. */
WQ_API const char* wqGetStatusString(int status);
WQ_API const char* wqGetAPIVersion(void);

/* Offsets added to the table A and table B samples of the later IQ setups; no device I/O. */
WQ_API int wqSetIQNullValue(int handle, int nullA, int nullB);

#ifdef __cplusplus
}

/* IQ DC-offset trims, sent x16 (saturated to 16 bits); the level word is set to 0 first. The
 * generator's answer is not looked at. */
WQ_API wqStatus wqTrimIQ(int handle, int trimA, int trimB);

/* Writes one 32-byte page of the calibration flash. The image cached at open is not updated. */
WQ_API wqStatus wqSetCalFlash(int handle, unsigned int page, const void* data);

/* Reads one 32-byte page of the calibration flash from the generator: 0, or -4 when no complete
 * reply came (data is then left unchanged). */
WQ_API wqStatus wqGetCalFlash(int handle, unsigned int page, void* data);

/* Erases the calibration flash: 0, or -1 when the generator does not acknowledge (the cached
 * image is then kept). */
WQ_API wqStatus wqEraseCalFlash(int handle);
#endif

#endif /* WQ_API_H */
