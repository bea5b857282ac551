// The analyzer's command and data link: interface A carries the sample streams, interface B the
// commands and the instrument's short replies. One UsbLink is embedded in every Device and lives
// for the whole process.
//
// The methods are grouped by concern, each group in its own source file:
//   usb_link.cpp          discovery and pairing, open and close, framing, stop, version
//   usb_link_tuning.cpp   synthesizer, front-end and reference commands
//   usb_link_streams.cpp  sample streams and segment sweeps
//   usb_link_queries.cpp  instrument queries, calibration memory and IF output
//
// The link has no lock: one thread at a time uses it (the engine's threads while a measurement
// runs, otherwise the caller's thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "link/d2xx.h"
#include "link/frequency_planner.h"
#include "link/tg_interface.h"

// Up to this many analyzers are discovered and paired.
inline constexpr int kMaxAnalyzers = 8;

// Serial number of a serial text: the decimal value of the leading digits among its first 8
// characters, 0 when it starts with none.
int SerialNumberFromText(const char* text);

// Outcome of a synthesizer tuning. Refused: the setting is outside what the synthesizer takes and
// nothing was sent (the LO stays where it was: a target it cannot reach, not a fault). Not written:
// a frame did not reach the instrument (it is gone).
enum class TuneResult { kTuned, kRefused, kNotWritten };

// Outcome of the external-reference selection: selected, no external reference found, or a frame
// that did not reach the instrument (nothing marked).
enum class ReferenceSelection { kSelected, kAbsent, kNotWritten };

// Receive buffer of a link: replies and stream data, 64-byte aligned for the signal-processing
// primitives.
struct alignas(64) LinkIoBuffer {
    static constexpr uint32_t kSize = 65536;
    uint8_t bytes[kSize];
};

class UsbLink {
public:
    // Command letter plus at most four argument bytes.
    static constexpr int kMaxCommandLength = 5;
    static constexpr int kCommandDelayMs = 5;

    UsbLink();
    ~UsbLink();
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    // Discovery and pairing over the driver's last built list of `listCount` entries (call only when
    // it has at least 2). Records the A entries ("Quorvane A", not open) in list order, pairs them
    // with B entries ("Quorvane B", open or not) of the same serial number and moves the paired ones
    // to the front. *pairCount must be 0 on entry and receives the number of paired analyzers; only
    // the first *pairCount entries of the arrays are meaningful.
    static void EnumerateAnalyzers(int serials[kMaxAnalyzers], int dataIndex[kMaxAnalyzers],
                                   int commandIndex[kMaxAnalyzers], int* pairCount, uint32_t listCount);

    // Opens A (list entry dataIndex, 10 attempts 250 ms apart) and B (commandIndex, one attempt),
    // configures both, stops any stream and sends the start-up register word. Returns 1 when the
    // link is open (also when it already was; nothing is sent then), -1 on failure with nothing open.
    [[nodiscard]] int Open(int dataIndex, int commandIndex);

    // Closes A, then B; clears the open and reference-selected flags. No effect on a closed link.
    void Close();

    // Port cycle: the instrument drops off the bus and re-joins. Callers close the link afterwards
    // and wait 2500 ms before the instrument is opened again.
    void CycleDataPort();

    // Frames the first `length` bytes of m_command and writes the frame to `target` (interface B when
    // null), then sleeps the command pause unless noDelay. False when the frame was not written
    // (no link, or the driver failed: the instrument is gone).
    [[nodiscard]] bool SendCommand(int length, D2xxHandle target = nullptr, bool noDelay = false);

    // Copies `bytes` (letter and 0 to 4 arguments) into m_command and sends them as SendCommand does.
    [[nodiscard]] bool SendChecked(std::initializer_list<uint8_t> bytes, D2xxHandle target = nullptr,
                                   bool noDelay = false);
    // SendChecked for the commands whose failure shows elsewhere (a reply or the data that do not
    // come).
    void Send(std::initializer_list<uint8_t> bytes, D2xxHandle target = nullptr, bool noDelay = false);

    // Reads a reply of up to `length` bytes (at most LinkIoBuffer::kSize) from `source` (interface B
    // when null) into IoBuffer(). The first `length` bytes are zeroed first, so bytes that did not
    // arrive read as 0. Returns the number of bytes received; judge the reply by it.
    [[nodiscard]] uint32_t ReadReply(uint32_t length, D2xxHandle source = nullptr);

    // Sends 'V' and reads the version string (up to 16 bytes) into out, NUL-terminated at
    // min(received, 15); out[received..15] are zero. Returns the number of bytes received.
    [[nodiscard]] uint32_t ReadVersion(char out[16]);

    // Stops any running sample stream and empties interface A. When no stop reached the
    // instrument, its stream may still run: the next stream start stops it again first.
    void StopStream();

    // Serial text of interface B as the driver names it (16 bytes, NUL-terminated). Returns false
    // when the driver query failed; out is then all zeros.
    [[nodiscard]] bool ReadCommandSerial(char out[16]);

    // Reads up to `size` bytes of the user area of B's chip EEPROM; returns the bytes received.
    [[nodiscard]] uint32_t ReadUserArea(void* buffer, uint32_t size);
    // Writes `size` bytes to that user area; true when the chip took them. Safe while an engine
    // thread uses B.
    [[nodiscard]] bool WriteUserArea(const void* buffer, uint32_t size);

    // ---- Synthesizer, front-end and reference commands (usb_link_tuning.cpp) ----
    // Each sends its frames with the command pause plus the waits named here; none waits for a
    // reply except the external-reference probe. Argument bytes are the low 8 bits of the values.
    // Those returning bool return false only when a frame was not written (every frame is sent
    // all the same); a command with nothing to send returns true.
    //
    // Synthesizer words go out with 'L', most significant byte first. The synthesizer runs at
    // (INT + FRAC / MOD) x 10 MHz; R4's output divider divides by 2^e, and the divider selected
    // with 'D' i (i = 0 to 3) by a further 2^(i + 3); 'D' 04 bypasses it.

    // R1 with MOD 100: 'L' 08 00 83 21.
    [[nodiscard]] bool LoadSynthModulus();
    // R4 (e = doublings), 'D' 04, R1 (MOD = modulus), R0 (INT, FRAC): the LO is the synthesizer
    // divided by 2^doublings. Refused (nothing sent) unless INT is 0 to 511, FRAC 0 to 4095, MOD 2
    // to 4095 and doublings 0 to 7.
    [[nodiscard]] TuneResult TuneSynth(int intPart, int fracPart, int modulus, int doublings);
    // As TuneSynth, with the doublings split between R4's divider e and the 'D' i divider
    // (s = max(1, doublings - 3), i = min(s - 1, 3), e = s - i), for LOs below 150 MHz. Refused
    // (nothing sent) unless doublings is 4 to 13 (fewer would divide by 16 all the same, more do
    // not fit the dividers) and the other fields are as for TuneSynth.
    [[nodiscard]] TuneResult TuneSynthLowBand(int intPart, int fracPart, int modulus, int doublings);
    // The plan's setting: TuneSynthLowBand when lowBand (LOs below 150 MHz), else TuneSynth.
    [[nodiscard]] TuneResult TunePlan(const FrequencyPlan& plan, bool lowBand);
    // Fixed-modulus tuning of the LO to freq (Hz), truncated to a multiple of 100 kHz / 2^n:
    // TuneSynth above 149.9 MHz, TuneSynthLowBand at or below. Refused (nothing sent) for LOs that
    // are not finite, below 268.5546875 kHz (more than 13 doublings) or at 5.12 GHz and above (INT
    // beyond 9 bits).
    [[nodiscard]] TuneResult TuneLo(double freq);
    // 'D' 04: the LO is the synthesizer's output divider alone.
    [[nodiscard]] bool ResetDivider();
    // 'I' reg value.
    [[nodiscard]] bool WriteRegister(int reg, int value);
    // 'I' 00 75; 'I' 38 03; 'I' 00 74; 'I' 00 70; 'I' 38 00, 150 ms after each (about 775 ms).
    [[nodiscard]] bool InitRegisters();
    // 'I' 06 reg6Value; 'I' 0C reg12Value. Gain index 0: (128, 0); 1: (0, 0); 2: (0, 128).
    [[nodiscard]] bool SetGainRegisters(int reg6Value, int reg12Value);
    // 'A' code, code = floor(dB / AttenStep() + 0.5) (halves up), limited to the attenuator codes
    // 0 to 30: the byte values above them select other settings (IF-output gain, front-end mode).
    // A non-finite dB sends nothing.
    [[nodiscard]] bool SetAttenuation(double dB);
    // Device type 2 only (the others send nothing): 'M' 01 or 'M' 00; when on, 50 ms, then
    // SetAttenuation(10.0).
    [[nodiscard]] bool SetPreamp(bool on);
    // 'O' 01 (the internal test signal) or 'O' 00.
    [[nodiscard]] bool SetTestSignal(bool on);
    // The IF path: 'F' path on device types 1 and 2, SelectPathWide(band, path) on 3 and 4.
    [[nodiscard]] bool SelectPath(int path, int band);
    // 'F' (path x 16 + 8 + code); code = band for bands 0 and 1, 2 for bands 2 and 3 (fixed first
    // LO above the input), 3 for band 4 and up (fixed first LO below). A negative band counts as 0.
    [[nodiscard]] bool SelectPathWide(int band, int path);
    // 'A' 131, 135, 138 or 142 for mode 0 to 3, then 50 ms; nothing when mode was the last one sent
    // since open or since ForgetFrontEndMode, or when it is not 0 to 3. A mode whose frame was not
    // written is not remembered as sent.
    [[nodiscard]] bool SetFrontEndMode(int mode);
    // Makes the next SetFrontEndMode send whatever the mode (a sweep engine stopped).
    void ForgetFrontEndMode();
    // 'C' 08 (alternate clock, 468750 samples/s) or 'C' 09 (normal, 486111.1 samples/s); 250 ms;
    // InitRegisters. As with 'M' and 'O', the switched-on value is the first of the pair.
    [[nodiscard]] bool SetSampleClock(bool alternate);
    // 'Z' '3' value.
    [[nodiscard]] bool SendZ3(int value);
    // Once a reference was selected since open: kSelected, nothing sent. Otherwise probes with
    // 'C' 02 (1-byte reply); a non-zero reply switches to the external 10 MHz reference ('C' 01 on
    // types 1 and 2, 'C' 03 on 3 and 4, then 250 ms) and marks the selection. No reply counts as
    // no external reference (kAbsent); a probe or switch that was not written gives kNotWritten,
    // with no reply awaited and nothing marked.
    [[nodiscard]] ReferenceSelection SelectExternalReference();
    // Once a reference was selected since open: 0, nothing sent. Otherwise 'C' 01, 250 ms, marks
    // the selection and returns 1; -1, nothing marked, when the command was not written.
    [[nodiscard]] int SelectReferenceAlt();

    // Sets the model-dependent link state at open: device type (1 to 4), the attenuator step
    // (10 dB on the larger model, 5 dB on the smaller one), the planner's model and whether supply
    // readings are available.
    void ConfigureForDevice(int deviceType, bool diagnosticsSupported);

    // ---- Sample streams and segment sweeps (usb_link_streams.cpp) ----
    // Samples arrive on A as pairs of little-endian int16 (I, then Q) and are delivered as pairs of
    // doubles scaled by 2^-15. LO steps are 200 kHz each. Every command gets the command pause. Data
    // is judged by the number of bytes received; a driver failure on A (the instrument unplugged)
    // counts as data that did not arrive. No operation here waits longer than its own timeout
    // (plus A's 1000 ms read timeout per drain read), and every drain stops at the first read that
    // delivers nothing.

    // Results of ReadIQ; any non-zero result is a failed read.
    static constexpr int kReadIqDone = 0;
    static constexpr int kReadIqTimeout = 5;
    static constexpr int kReadIqBadHeader = 6;
    // Samples per stream block (ReadStreamBlock) and per step block (ReadSegmentBlock).
    static constexpr int kStreamBlockSamples = 4096;
    static constexpr int kStepBlockSamples = 512;
    static constexpr int kMaxReadIqSamples = 65536;
    // Resync gives up after this many 2048-byte chunks without a segment header.
    static constexpr int kResyncChunkLimit = 2560;
    // ReadSegment: a header was found but a block of the segment did not arrive.
    static constexpr int kSegmentBlocksMissing = -2;

    // Stream starts (ReadIQ, StartStream and so CaptureStream) begin from a quiet link: when bytes
    // wait on A, a stop was not written, or the last block capture failed (its stream may still be
    // coming), they first stop and drain as StopStream does ('3' three times, up to 180 ms) and
    // discard what A still holds. A lost stop then costs no measurement, and a capture that failed
    // for another reason at most itself. On a quiet link nothing more is sent.

    // Block capture: 'S' (count / 512), header A5 5A F0 0F, then count samples into out (2 x count
    // doubles), polled every 5 ms in chunks of 4096 samples with timeoutMs per chunk. Returns 0;
    // kReadIqBadHeader (6) when the header is wrong or missing; kReadIqTimeout (5) when a chunk did
    // not arrive in time, and at once (nothing sent) unless count is a multiple of 512 from 512 to
    // 65536. Both failures discard what A has received.
    [[nodiscard]] int ReadIQ(double* out, int count, uint32_t timeoutMs);
    // Continuous stream: 'T', then the 4-byte header into m_streamHeader (content not examined).
    // Returns 0, or -1 when the header did not arrive (the stream is still started; StopStream ends
    // it).
    [[nodiscard]] int StartStream();
    // 4096 samples (16384 bytes) of the running stream into out, polled every 1 ms. Returns 0, or -1
    // (A's received data discarded) when they did not arrive within 275 ms.
    [[nodiscard]] int ReadStreamBlock(double* out);
    // StartStream, count / 4096 blocks into out (stopping at the first failure, and before the next
    // block once `running` is clear, so that a stopping engine waits for one block at most), '3',
    // 35 ms, then A's received data discarded. Returns 0 when every block arrived,
    // kCaptureStopped when `running` ended it first, else -1.
    [[nodiscard]] int CaptureStream(double* out, int count, const std::atomic<bool>& running);
    static constexpr int kCaptureStopped = 1;
    // 512 samples (2048 bytes) of a step range or segment into out, polled every 1 ms. Returns 1, or
    // 0 when they did not arrive within 100 ms (nothing discarded).
    [[nodiscard]] int ReadSegmentBlock(double* out);
    // 'Y' index countMinusOne first.lo first.hi: segment `index` covers LO steps firstStep to
    // firstStep + countMinusOne. False when the frame was not written.
    [[nodiscard]] bool DefineSweepSegment(int index, int firstStep, int countMinusOne);
    // 'X' segmentCount blocksPerStep: the instrument sends the defined segments in turn, repeating,
    // until '3'. blocksPerStep becomes the multiplier of the following segment reads. Both travel in
    // one byte: false, with nothing sent, unless segmentCount is 0 to 255 and blocksPerStep 1 to 255.
    [[nodiscard]] bool StartSegmentSweep(int segmentCount, int blocksPerStep);
    static constexpr int kMaxBlocksPerStep = 255;
    // One segment of the running segment sweep into out (expectedSamples samples). Reads the 4-byte
    // header E1 1E seg cnt (resynchronising when it is not one); the segment holds (cnt + 1) x
    // multiplier blocks of 512 samples. Returns the segment number seg of the header; -1 when no
    // header was found; kSegmentBlocksMissing when a block did not arrive (the stream is then
    // misaligned and the next read resynchronises); -d - (expectedSamples / 512) x 10000 when the
    // segment's d blocks are not the expected number (the segment is read and dropped);
    // kSegmentStopped when `running` was clear before one of its blocks (a segment can last
    // seconds: a stopping engine waits for one block at most; the caller then ends the stream).
    // The caller also treats a segment number above its segment count as a failed read.
    [[nodiscard]] int ReadSegment(double* out, int expectedSamples, const std::atomic<bool>& running);
    static constexpr int kSegmentStopped = -3;
    // Skips to the next segment header (E1 1E at an even offset of a 2048-byte chunk), drops the
    // rest of that segment and reads the following header into m_streamHeader. Returns 0, or -1
    // when no header came within kResyncChunkLimit chunks, A stopped delivering, or the dropped
    // segment did not arrive in full.
    [[nodiscard]] int ResyncSegmentStream();
    // The fast sweep's step range: type 1 tunes its LO to firstStep x 200 kHz first; type 4 switches
    // 'Z' '3' by the range (03 or 00 by the parity of firstStep / 107 when lastStep > 20000 and
    // firstStep < 42500; else 00 once after such a range, remembered per link); then 'N' first.lo
    // first.hi last.lo last.hi (sent even after one of the others failed). Returns 1, or -1 when a
    // frame was not written. The instrument then sends one 512-sample block per step.
    [[nodiscard]] int SetSweepRange(int firstStep, int lastStep);
    // 'N' first.lo first.hi last.lo last.hi alone (the tracking-generator sweep). Returns 0, or -1
    // when it was not written.
    [[nodiscard]] int SetLoStepRange(int firstStep, int lastStep);
    // Tracking-generator sync: 'O' 02 ('O' 00 when pointsPerStep is 0), 25 ms, 'G' pointsPerStep.lo
    // .hi offset.lo .hi. Returns 0, or -1 when a command was not written.
    [[nodiscard]] int ConfigureTgSync(int pointsPerStep, int offset);
    // 'O' 00, 25 ms, 'G' 00 00 00 00, then A discarded in both directions. Returns 0.
    [[nodiscard]] int StopTgSync();
    // Drops what A has received (the tracking-generator sweep after each list).
    void DiscardReceivedData();
    // Broadband detector gain before the first and the second pass: 'A' 55 / 'A' 41 on device type
    // 4, 'A' 69 / 'A' 4B on the others. False when the frame was not written.
    [[nodiscard]] bool SetBroadbandFirstPass();
    [[nodiscard]] bool SetBroadbandSecondPass();
    // 'B' first.lo first.hi last.lo last.hi, then ((last - first) / 3) x 2 bytes on B into out: one
    // detector code per 3 steps, most significant byte first. Bytes that did not arrive read as 0.
    // Returns the number of bytes received; nothing is sent and 0 returned unless
    // 0 <= first <= last <= 65535.
    [[nodiscard]] uint32_t ReadBroadbandScan(int first, int last, uint8_t* out);
    // The value SetSweepRange last sent with 'Z' '3' on this link (0 at first). The midrange engine
    // clears it before it sends 'Z' '3' 00 itself.
    [[nodiscard]] int LastZ3Value() const { return m_lastZ3Value; }
    void ClearLastZ3Value() { m_lastZ3Value = 0; }
    // Header of the last stream or segment read (4 bytes).
    [[nodiscard]] const uint8_t* StreamHeader() const { return m_streamHeader; }
    // Empties both directions of interface A (before a segment sweep starts).
    void DiscardDataInterface();

    // --- Instrument queries, calibration memory and IF output (usb_link_queries.cpp) ---
    // Replies are judged by the number of bytes received; none of these takes values from a reply
    // that did not come.

    // 'K' 00, 2-byte reply: signed 13-bit reading in 1/16 degrees Celsius (bits 5-7 of the first
    // byte ignored); missing bytes read as 0. Device type 1: 0.0 and nothing is sent.
    [[nodiscard]] float ReadTemperature();
    // 'R' 'u' (type 4) or 'U' 00, 2-byte reply: raw / 1024 x 6.6 V. 5.0 when fewer than 2 bytes
    // arrived, and 5.0 with nothing sent when the instrument has no supply readings.
    [[nodiscard]] float ReadSupplyVoltage();
    // 'R' 'j', 25 ms, 2-byte reply that is not used (it prepares the 'R' 'a' reading).
    void ReadMonitorJ();
    // 'R' 'a', 25 ms, 2-byte reply: raw x 0.1611. 0.0 when the reply is short or missing.
    [[nodiscard]] float ReadMonitorA();
    // 'R' 'x', 25 ms, 2-byte reply into *value; true when it is above 65 (an oven oscillator is
    // fitted). A short or missing reply gives *value 0 and false.
    [[nodiscard]] bool ReadOscillatorMonitor(int* value);
    // 'R' 'f' lo hi, then 100 ms. False when the frame was not written.
    [[nodiscard]] bool WriteReferenceTrim(int value);
    // 'Z' '2' lo hi. False when the frame was not written.
    [[nodiscard]] bool SetCrossover(int code);
    // Reads the 4096-byte calibration EEPROM in 4-byte words ('E' FF 01 lo hi), twice, and a
    // third time every word whose two readings differ. Returns true when every word of out comes
    // from a complete reply. Stops early, returning false, after kEepromSilentLimit replies in a
    // row brought nothing: an instrument that does not answer would otherwise cost 5 s per word.
    [[nodiscard]] bool ReadCalEeprom(uint8_t out[4096]);
    static constexpr int kEepromSilentLimit = 4;
    // 'E' F1 A5 03 n (n = 114 pages, 141 on the larger model), then 4 + n x 4096 bytes on A. On a
    // complete transfer the table receives the bytes after the header (after the small image on
    // the smaller model, which fills image) and true is returned. A short transfer changes
    // neither buffer and returns false.
    [[nodiscard]] bool ReadCalFlash(uint8_t image[4096], uint8_t* table, bool largeModel);
    // The larger model's IF output: plans inputFreq (Hz) onto outputFreq (Hz) in the planner's first
    // plan (high-side LO for bands 2 and 3, front-end mode 0 for bands 2 and 4, else 3), sets that
    // mode (types 3 and 4), tunes the synthesizer, selects IF path 3 for the band, then 'A'
    // (outputGain + 65) and 'A' inputAtten. Returns 0 with the output marked active; -1, with
    // nothing sent, when outputGain is not 0 to 60, inputAtten not 0 to 30, or the plan is
    // unreachable or needs more doublings (7) than TuneSynth's direct divider undoes;
    // kIfOutputNotWritten, with the output marked active, when a frame was not written.
    [[nodiscard]] int ConfigureIFOutput(double inputFreq, double outputFreq, int inputAtten, int outputGain, int band);
    static constexpr int kIfOutputNotWritten = -2;
    // 'C' 00, then 250 ms: the IF output off and no longer marked active. Best effort: it runs on
    // the stop paths, which have no caller to report to, and an instrument that is gone has no
    // output left on.
    void EndIFOutput();

    [[nodiscard]] bool IsOpen() const { return m_linkOpen; }
    [[nodiscard]] double AttenStep() const { return m_attenStep; }
    [[nodiscard]] int LinkDeviceType() const { return m_linkDeviceType; }
    [[nodiscard]] bool DiagnosticsSupported() const { return m_diagnosticsSupported; }
    [[nodiscard]] bool ReferenceSet() const { return m_referenceSet; }
    [[nodiscard]] bool IfOutputActive() const { return m_ifOutputActive; }
    [[nodiscard]] int SentFrontEndMode() const { return m_sentFrontEndMode; }
    [[nodiscard]] FrequencyPlanner& Planner() { return *m_planner; }
    [[nodiscard]] const FrequencyPlanner& Planner() const { return *m_planner; }
    [[nodiscard]] uint8_t* IoBuffer() { return m_ioBuffer->bytes; }
    // The tracking generator of this slot; it stays attached across close and open of the link.
    [[nodiscard]] TgInterface& Tg() { return m_tg; }
    [[nodiscard]] const TgInterface& Tg() const { return m_tg; }

private:
    // One EEPROM word at `offset` into dest; dest changes only when all 4 bytes arrived. Returns the
    // number of bytes received.
    uint32_t ReadEepromWord(std::size_t offset, uint8_t* dest, uint32_t extraPauseMs);
    // Stops and drains A before a stream start when a stream may still be coming (see the stream
    // starts above).
    void QuietDataBeforeStart();

    std::unique_ptr<FrequencyPlanner> m_planner;
    double m_attenStep = 5.0;                    // dB
    D2xxHandle m_commandHandle = nullptr;        // interface B
    D2xxHandle m_dataHandle = nullptr;           // interface A
    bool m_linkOpen = false;                     // both handles valid
    uint8_t m_command[kMaxCommandLength] = {};   // command being sent
    int m_commandDelayMs = kCommandDelayMs;      // pause after each command write, ms
    std::unique_ptr<LinkIoBuffer> m_ioBuffer;
    uint8_t m_streamHeader[4] = {};              // last stream header read from A
    bool m_streamMayRun = false;                 // a stop was lost or a capture failed since the last stop
    int m_blockMultiplier = 0;                   // blocks per step of the current segment sweep
    int m_segmentIndex = 0;                      // segment number of the last segment header
    int m_blockCounter = 0;                      // blocks read of the current segment
    int m_lastZ3Value = 0;                       // last 'Z' '3' value sent by SetSweepRange
    int m_sentFrontEndMode = -100;               // last front-end mode sent; -100 = none since open
    int m_linkDeviceType = 0;                    // 1 to 4 once a device was opened
    bool m_referenceSet = false;                 // a reference (timebase) selection was made
    bool m_ifOutputActive = false;               // the IF output is configured
    bool m_diagnosticsSupported = false;         // supply-voltage readings are available
    TgInterface m_tg;
};
