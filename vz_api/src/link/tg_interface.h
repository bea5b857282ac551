// The tracking generator: an optional USB device of its own (one FTDI interface) that an analyzer
// slot can have attached. It is found and opened once, its 4096-byte calibration image is taken
// from the calibration folder or read from its memory, and it stays attached until the library is
// unloaded (the destructor switches its output down and closes it).
//
// Commands are framed as the analyzer's and each is followed by 6 ms; nothing is acknowledged, so a
// failed write is the only sign of a generator that is gone: from then on it counts as detached
// (commands fail at once) until Attach finds it again.
// Frequencies go in 10 Hz units, little-endian; run lengths of the sweep lists go most
// significant byte first.
//
// Level model: the attenuator code of a wanted level is predicted from the image's level and step
// tables (low-band generator: 10 Hz to 4.4 GHz, 32 codes; high-band: 100 kHz to 12.4 GHz, 64
// codes). Without a valid image the code is trunc(-5 - level).
//
// Used by one thread at a time: the caller's (the exports refuse during a tracking-generator
// sweep) or the tracking-generator engine's.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "link/d2xx.h"

// Where a generator's calibration image is kept between attaches (the ".tg" file of its serial
// number in the calibration folder).
class TgCalibrationStore {
public:
    virtual ~TgCalibrationStore() = default;
    // Fills image (4096 bytes) from the stored copy; false, with image unchanged, when there is no
    // complete copy.
    [[nodiscard]] virtual bool Read(int serialNumber, uint8_t* image) = 0;
    // Stores a complete image; failures are ignored.
    virtual void Write(int serialNumber, const uint8_t* image) = 0;
};

class TgInterface {
public:
    static constexpr std::size_t kImageSize = 4096;
    static constexpr int kMaxRuns = 64;
    static constexpr int kLists = 2;
    static constexpr uint32_t kCommandDelayMs = 6;
    // Values of SetReference.
    static constexpr int kReferenceInternal = 0;
    static constexpr int kReferenceExternal = 1;
    static constexpr int kReferenceInternalAlt = 2;

    TgInterface();
    // Detach.
    ~TgInterface();
    TgInterface(const TgInterface&) = delete;
    TgInterface& operator=(const TgInterface&) = delete;

    // Opens the first list entry whose description begins "QuorvaneTG" (link rate 25000, timeouts
    // 1000 ms, latency 2 ms) and loads its calibration. True when a generator is (or already was)
    // attached. A generator that is gone is closed first and looked for again; the one found then
    // starts afresh (last output values 0, internal reference, low-band and factor 1 until its
    // calibration says otherwise).
    [[nodiscard]] bool Attach(TgCalibrationStore& store);
    // Attached, and no command to it has failed since. Any thread may ask.
    [[nodiscard]] bool IsAttached() const { return m_tgHandle != nullptr && !m_gone.load(); }
    // 'F' 0 and the highest attenuation (not to a generator that is gone), then close. No effect
    // when no generator is open.
    void Detach();

    // The calibration image: the stored copy when complete, else the generator's memory word by
    // word ('E' FF 01 lo hi, one retry per word), stored when every word arrived and the image is
    // not empty. Then the model flag, the frequency factor of the image and the user-area factor.
    // Returns whether the image is valid.
    [[nodiscard]] bool LoadCalibration(TgCalibrationStore& store);

    // vzStatus: -10 when not attached, -4 for an unknown reference (or 2 on a low-band generator),
    // -11 when the command could not be written (the reference flag then stays).
    [[nodiscard]] int SetReference(int reference);
    // 'F' floor(factor x freq / 10 + 0.5), saturated to 32 bits; factor 1 on an external reference.
    // Returns the write's driver status (non-zero when not attached).
    [[nodiscard]] D2xxStatus SetFrequency(double freq);
    // Frequency clamped to the model's range, level to -30 to -10 dBm; 'F', then 'A' with the
    // chosen code. vzStatus: -10 when not attached, -11 when a command could not be written (the
    // last output values then stay), 3 when anything was clamped, else 0.
    [[nodiscard]] int SetOutput(double freq, double ampl);
    // 'S' trunc(start / 10), 'T' trunc(step / 10) (no frequency factor), 'G' points. Returns the
    // driver status of the first write that failed (the rest are not sent), else 0.
    [[nodiscard]] D2xxStatus ConfigureSweep(double start, double step, int points);

    // Attenuator code whose predicted level at freq is closest to ampl dBm, the code in use
    // (previous, -1 for none) preferred by 0.7 dB, the lower code on a tie. freq is held to the
    // model's range, so the tables are never read past their end.
    [[nodiscard]] int SelectAttenuation(double freq, double ampl, int previous) const;
    [[nodiscard]] int SelectAttenuationHighBand(double freq, double ampl, int previous) const;
    // List `list` (0 or 1) of runs of equal codes for the points start + j x step, j < points, at
    // ampl dBm: at most 64 runs, the last one a point longer (the generator takes one step more).
    // Returns 0, or -1 with the list unchanged when list or points is out of range.
    [[nodiscard]] int BuildList(int list, double ampl, double start, double step, int points);
    // 'L' r code len.hi len.lo for every run of the list. Returns the driver status of the first
    // write that failed (the rest are not sent), else 0 (also for a list out of range).
    [[nodiscard]] D2xxStatus UploadList(int list);

    [[nodiscard]] double LastFreq() const { return m_lastFreq; }
    [[nodiscard]] double LastAmpl() const { return m_lastAmpl; }
    [[nodiscard]] double FreqFactor() const { return m_freqFactor; }
    [[nodiscard]] bool HighBand() const { return m_highBand; }
    [[nodiscard]] bool CalValid() const { return m_calValid; }
    [[nodiscard]] bool ExternalReference() const { return m_externalRef; }
    [[nodiscard]] int SerialNumber() const { return m_tgSerialNumber; }
    [[nodiscard]] const uint8_t* CalImage() const { return m_calImage.data(); }
    [[nodiscard]] int RunCount(int list) const { return m_runCount[list]; }
    [[nodiscard]] int RunLength(int list, int run) const { return m_runLength[list][run]; }
    [[nodiscard]] int RunCode(int list, int run) const { return m_runCode[list][run]; }
    [[nodiscard]] int ListPoints(int list) const { return m_listPoints[list]; }

private:
    // Writes one command and pauses delayMs. A failed or short write marks the generator gone and
    // skips the pause; nothing is written to a generator that is not attached.
    D2xxStatus Send(std::initializer_list<uint8_t> bytes, uint32_t delayMs = kCommandDelayMs);
    // One memory word into m_calImage at offset; false unless all 4 bytes arrived.
    [[nodiscard]] bool ReadMemoryWord(std::size_t offset);
    [[nodiscard]] bool ReadMemory();
    void ApplyUserAreaFactor();
    // The state before any generator: no calibration, low-band, factor 1, internal reference,
    // last output values 0.
    void ResetGeneratorState();

    D2xxHandle m_tgHandle = nullptr;
    std::atomic<bool> m_gone{false};  // a write to m_tgHandle failed
    char m_tgSerialText[9] = {};
    int m_tgSerialNumber = 0;
    std::array<uint8_t, kImageSize> m_calImage{};
    int m_listPoints[kLists] = {};
    int m_runCount[kLists] = {};
    int m_runLength[kLists][kMaxRuns] = {};
    int m_runCode[kLists][kMaxRuns] = {};
    // What belongs to the generator attached, set by ResetGeneratorState.
    bool m_highBand;
    double m_freqFactor;
    bool m_calValid;
    double m_lastFreq;  // Hz, of the last SetOutput (clamped)
    double m_lastAmpl;  // dBm, of the last SetOutput (clamped)
    bool m_externalRef;
};
