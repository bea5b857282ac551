/* Quorvane signal-generator library: flat C interface.
 *
 * Every function but the two text getters returns a wqStatus: 0 success, 1 a setting was
 * limited (only the limits that a call's comment says are reported; the others are applied
 * silently, with 0), negative values are errors. Generators are addressed by handles 0 to 15. No
 * function lets an exception out: a call that runs out of memory returns wqStatusNoDeviceFound,
 * and an open that does leaves no handle behind.
 *
 * Threads: the PSK/QAM, 8-VSB and multitone setups plan FFTs (estimated, a few ms each) under
 * FFTW's planner lock, which serves the whole process (the library installs it when it loads),
 * and under the library's own lock of its plans; random-phase multitone also takes a lock of its
 * own. A first setup of a table length can therefore wait for another thread's planning, the
 * host's or the analyzer library's included. No other function locks. The caller must not run
 * an open or a close concurrently with any other call, nor two calls on one handle at once; calls
 * on different handles may run on different threads. No function is async-signal-safe: call
 * none from a signal handler. A host that stops the output on a signal notes it in the handler
 * and calls wqRFOff from a thread once no other call runs on that handle.
 *
 * Waits: every call that talks to a generator blocks its thread for its serial exchanges. An
 * exchange is one 64-byte request and its 64-byte reply, in up to 3 attempts; an attempt writes
 * (time-out 314 ms), reads (time-out 314 ms, or 150 ms after the last byte that came) and, after
 * an incomplete reply, drops input until 150 ms pass without any (at most 314 ms). An exchange
 * therefore ends within 2.83 s (3 x 942 ms); with a generator that no longer answers at all it
 * takes about 1.4 s (3 x (314 + 150) ms). Each call below gives its number of exchanges; its
 * longest wait is that number times 2.83 s. The durations in this header are estimates worked out
 * from these time-outs, for a port that takes each write at once and a generator that answers
 * within them, in part or not at all; none of them is measured.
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
 * out. 2 exchanges for each attached generator's port that opens: a silent one costs about 2.8 s,
 * one that answers only in part up to about 3.8 s (5.7 s when every write also runs into its
 * time-out). */
WQ_API int wqGetDeviceList(int* serials, int* count);

/* Opens the first attached generator that is not open yet and reads its calibration image.
 * *handle receives the handle, or -1 with -4 (none found) or -5 (16 generators already open).
 * 128 exchanges (each calibration page twice), also when the generator does not answer: it then
 * opens as uncalibrated with serial -1, after about 3 minutes (at most 6). */
WQ_API int wqOpenDevice(int* handle);

/* As wqOpenDevice, for the generator with this serial number (serial >= 0, else -6). Each
 * attached port is probed first (2 exchanges each) until the serial is found. */
WQ_API int wqOpenDeviceBySerial(int* handle, int serial);

/* Switches RF off (1 exchange, its answer not looked at) and releases the handle: 0. The handle
 * may be handed out again by a later open. */
WQ_API int wqCloseDevice(int handle);

/* Serial number from the calibration image read at open (-1 when erased); no device I/O. */
WQ_API int wqGetSerialNumber(int handle, int* serial);

/* Tunes the carrier (Hz, 80e6..2.55e9) and sets the attenuator for the level (dBm, -80..+13);
 * values outside are clamped and reported as 1. Sends the level word 0, the IQ trims and the
 * carrier (3 exchanges); the level word stays 0 until wqSetCW or a modulation setup sends it.
 * Only the carrier's answer decides the status: level or trims not taken are sent again by the
 * next wqSetCW or setup. A generator that does not take the carrier is closed (RF off, 1 more
 * exchange): -4, and the handle is invalid from then on, unlike wqSetCW's -4. Non-finite
 * values: -6. */
WQ_API int wqSetFrequencyAmplitude(int handle, double frequency, double amplitude);

/* Switches the RF output off (1 exchange): 0, also when the generator does not answer. The
 * generator switches its output on again only with a carrier command: the next wqSetCW or
 * modulation setup tunes the carrier and level last set again first (3 more exchanges), and
 * wqSetFrequencyAmplitude tunes a carrier whose level word stays 0 until one of them. */
WQ_API int wqRFOff(int handle);

/* Unmodulated carrier at the carrier and level last set, 1 GHz and -30 dBm until
 * wqSetFrequencyAmplitude sets them. Wherever the generator may not play that carrier it tunes
 * first (level 0, trims, carrier): right after an open, after wqRFOff, after a modulation setup
 * moved the carrier or level, after a tuning not taken whole. Then it sends the level: 1 to 4
 * exchanges. 0 when the generator took every command, so that the carrier plays. A command not
 * taken ends it as it ends a modulation setup: the output is switched off (1 more exchange), the
 * queries read 0, and it returns -4; the handle stays open (unlike wqSetFrequencyAmplitude's -4). */
WQ_API int wqSetCW(int handle);

/* Modulation setups. Each replaces what the generator played before and returns 0, or 1 when a
 * limit that its comment calls reported was applied; -6 for arguments outside the range that its
 * comment gives as refused, or not finite. Other limits are applied silently. The carrier and
 * level set by wqSetFrequencyAmplitude (1 GHz and -30 dBm before it is called) stay the settings:
 * a setup that shifts the carrier or level for its own needs does so on the generator only, so
 * repeating a call repeats the output. A generator that does not take one of a setup's commands
 * (its tuning's level 0, trims and carrier included) ends the setup there with its RF output
 * switched off (1 more exchange; the status stays that of the arguments, and the queries below
 * read 0); the next setup or wqSetCW switches it on again.
 * Exchanges: a tuning (level 0, trims, carrier) is 3, the sample clock 1, the level 1, an IQ
 * table upload 256, an FM table upload 171, the FM output level 4, the playback 1. IQ-table setups
 * (AM, pulse, PSK, 8-VSB, ASK, multitone, custom IQ) take up to 268 exchanges, FM-table setups
 * (FM, sweep, FSK) up to 180; a silent generator ends a setup after 2 (about 2.8 s, at most
 * 5.7 s). */

/* AM at rate 30..5e7 Hz and depth 1..99 % (else -6); rates above 4.5e7 play at 4.5e7, silently.
 * Always 0. */
WQ_API int wqSetAM(int handle, double rate, double depth, int shape);
/* FM at rate (Hz, limited silently to 30..4.5e7) with peak deviation > 0 Hz (else -6). Reported
 * as 1: a deviation above 0.42 of the table's sample clock (limited to it) or below 0.124 / 2^15
 * of it, a carrier that the deviation's offset would take below 80 MHz (80 MHz is tuned), table
 * words beyond 16 bits. */
WQ_API int wqSetFM(int handle, double rate, double deviation, int shape);
/* Pulse of width (s) every period (s); width > period: -6. The period is limited silently to
 * 1e-8..1 s. Reported as 1: a width outside 6e-9..0.025 s (limited to it), a period below width +
 * 6e-9 s or, for widths below 1.017e-6 s, above width x 983025 (limited to it), a pulse of more
 * than 2046 table entries or a frame of more than 65535 clock counts (cut), table words beyond 16
 * bits. The pulse plays 3 dB below the level set. */
WQ_API int wqSetPulse(int handle, double period, double width);
/* Rising frequency ramp over span > 0 Hz around the carrier, repeated every sweep time > 0 s (else
 * -6): FM with rate 1 / sweep time, limited silently to 30..4.5e7 Hz (sweep times 2.2e-8..0.033 s),
 * and deviation span / 2, reported as wqSetFM reports it. */
WQ_API int wqSetSweep(int handle, double sweepTime, double span);
/* Comb of toneCount tones spaced `spacing` Hz around the carrier, the tones within notchWidth / 2
 * of the carrier left out. The tone count is limited silently to 2..1023 and the spacing to
 * 1e3..1e7 Hz. Reported as 1: a tone count limited further to the band the table can play at
 * that spacing, a peak that had to be clipped. Table words beyond 16 bits are cut silently. */
WQ_API int wqSetMultitone(int handle, int toneCount, double spacing, double notchWidth, int phaseMode);
/* Keyed modulations of bitCount >= 2 bits (bit 0 of each element; else -6). filterParameter:
 * roll-off 0..1 for the raised-cosine filters, bandwidth-time product > 0 for the Gaussian (else
 * -6). ASK keys between (1 - depth) and (1 + depth) of the carrier; FSK puts mark and space at
 * +-index x rate / 2 around the carrier (index > 0, else -6). Limited silently: the symbol rate to
 * 4000..4.5e7, the bits to the first 512. Reported as 1: ASK keeps the first 128 bits of more
 * than 128 below 8000 symbols/s, else the first 256 of more than 256 below 16000; FSK raises the
 * rate to 8000 for more than 256 bits, keeps the carrier offset of its table above 80 MHz and
 * reports an index too small for the table's finest deviation step; both report table words beyond 16 bits. */
WQ_API int wqSetASK(int handle, double symbolRate, int filter, double filterParameter, double depth, const int* bits,
                    int bitCount);
WQ_API int wqSetFSK(int handle, double symbolRate, int filter, double filterParameter, double modulationIndex,
                    const int* bits, int bitCount);
/* PSK/QAM of symbolCount >= 2 symbols (wqPskModulation 0..11; else -6); filters as for ASK,
 * except that wqFilterRectangular (and any value other than 0..2) leaves each symbol a single
 * impulse, where ASK and FSK hold it over the symbol. Limited silently: the symbol rate to
 * 4000..4.5e7, the symbols to the first 512, the table words to 16 bits. Reported as 1: the rate
 * raised to 8000 for more than 128 symbols and to 16000 for more than 256 (counted after mapping:
 * the differential codes can lengthen the sequence). */
WQ_API int wqSetPSK(int handle, double symbolRate, int modulation, int filter, double filterParameter, const int* symbols,
                    int symbolCount);
/* 8-VSB of symbolCount >= 2 symbols (else -6), each a level 0..7. Other values are not refused:
 * they extend the same scale ((2 x symbol - 5.75) / 8.25), and the table is then normalised to the
 * level as always. Also writes the shaped samples to "sig.csv" in the current directory, replacing
 * any earlier file; a directory that cannot take it is skipped. Rate and count limits as for PSK. */
WQ_API int wqSetVSB(int handle, double symbolRate, const int* symbols, int symbolCount);
/* Plays count (1..2048) samples at sampleRate (53334..1.8e8 Hz; else -6): first as the in-phase
 * (table B) and second as the quadrature (table A) part, each scaled so that 1.0 is full level;
 * values beyond the 16-bit range saturate, reported as 1. period goes to the generator as the
 * period count, unchecked. */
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

/* Offsets added to the table A and table B samples of the later PSK/QAM, 8-VSB and multitone
 * setups; AM, pulse, ASK, FSK and custom IQ ignore them. No device I/O. */
WQ_API int wqSetIQNullValue(int handle, int nullA, int nullB);

#ifdef __cplusplus
}

/* IQ DC-offset trims, sent x16 (saturated to 16 bits); the level word is set to 0 first (2
 * exchanges). The generator's answers are not looked at: 0. */
WQ_API wqStatus wqTrimIQ(int handle, int trimA, int trimB);

/* Writes one 32-byte page of the calibration flash (1 exchange; its answer is not looked at: 0).
 * The image cached at open is not updated. */
WQ_API wqStatus wqSetCalFlash(int handle, unsigned int page, const void* data);

/* Reads one 32-byte page of the calibration flash from the generator (1 exchange): 0, or -4 when
 * no complete reply came (data is then left unchanged). */
WQ_API wqStatus wqGetCalFlash(int handle, unsigned int page, void* data);

/* Erases the calibration flash (1 exchange): 0, or -1 when the generator does not acknowledge,
 * whose text wqGetStatusString gives as "Null pointer supplied" (the cached image is then kept). */
WQ_API wqStatus wqEraseCalFlash(int handle);
#endif

#endif /* WQ_API_H */
