// The generator's serial link: 64-byte requests, each answered by a 64-byte reply, and one
// builder per command.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "serial_port.h"

inline constexpr size_t kPacketSize = 64;
inline constexpr uint8_t WQ_ACK = 1;
inline constexpr int kExchangeAttempts = 3;
inline constexpr size_t kCalPageSize = 32;
inline constexpr size_t kIqTableLength = 2048;  // entries of table A and of table B
inline constexpr size_t kFmTableLength = 4096;

// Payload bytes 4..7 of the erase request: the generator erases its calibration flash only when
// they hold this word (little-endian).
inline constexpr uint32_t kCalFlashEraseGuard = 0xA55AAA55u;

enum CommandCode : uint8_t {
    CmdRfOff = 2,
    CmdSetCarrier = 3,
    CmdSetSampleClock = 10,
    CmdConfigureIQPlayback = 11,
    CmdSetLevel = 12,
    CmdConfigureFmPlayback = 14,
    CmdWriteWaveform = 15,
    CmdTrimIQOffset = 16,
    CmdEraseCalFlash = 21,
    CmdWriteCalPage = 22,
    CmdReadCalPage = 23,
    CmdWriteRegister = 254,
};

// Carrier synthesizer words and attenuator.
struct LoSettings {
    int32_t integer = 0;    // N
    int32_t fraction = 0;   // 25 bits, 0..2^25-1
    int32_t band = 0;       // divider exponent 0..4: the synthesizer runs at 2^band x carrier
    int32_t attenuator = 0; // 1 dB steps, 0..47
};

// Sample-clock synthesizer words.
struct ClockSettings {
    int16_t multiplier = 0;
    int16_t shift = 0;
    int16_t quotient = 0;
    int16_t remainder = 0;
    int16_t vcoRange = 0;  // 0..3
    int16_t outputDivider = 0;
};

// IQ playback. Fields are 16-bit words on the wire; unsigned because the pulse setup sends values
// above 32767.
struct PlaybackConfig {
    uint16_t sampleDivider = 0;
    uint16_t tableLength = 0;
    uint16_t periodCount = 0;
    uint16_t periodDivider = 0;
};

struct FmPlaybackConfig {
    int16_t rateDivider = 0;
    int16_t tableLength = 0;
    int16_t deviationShift = 0;
};

// A request as sent: command, tag (0), payload length, a reserved 0, the little-endian payload
// from byte 4, and the sum of bytes 0..62 modulo 256 in byte 63 (page reads carry 0 there).
class RequestPacket {
public:
    explicit RequestPacket(CommandCode command);

    RequestPacket& Add8(uint8_t value);
    RequestPacket& Add16(uint16_t value);
    RequestPacket& Add32(uint32_t value);
    RequestPacket& AddBytes(std::span<const uint8_t> data);

    // The 64 bytes with the length and checksum filled in.
    std::array<uint8_t, kPacketSize> Bytes() const;

private:
    std::array<uint8_t, kPacketSize> m_bytes{};
    size_t m_length = 0;
};

struct ReplyPacket {
    std::array<uint8_t, kPacketSize> bytes{};

    bool Acknowledged() const { return bytes[2] == WQ_ACK; }
    std::span<const uint8_t, kCalPageSize> PageData() const
    {
        return std::span<const uint8_t, kCalPageSize>(bytes.data() + 4, kCalPageSize);
    }
};

// One open port and the request/acknowledge protocol on it. Shared by the opening code and the
// device; the last holder closes the port. Not thread-safe: one request is outstanding at a time.
// Every builder returns true when the request was acknowledged.
class UsbInterface {
public:
    explicit UsbInterface(SerialPort port);
    UsbInterface(const UsbInterface&) = delete;
    UsbInterface& operator=(const UsbInterface&) = delete;

    // Up to kExchangeAttempts attempts, each a write and, if that completed, a read; the first
    // attempt with both complete ends it. Bytes left over from an earlier reply are dropped before
    // each write, and after an incomplete read the input is drained until it has been quiet for
    // longer than the read gap (at most one read time-out), so that a late reply tail never
    // passes for the start of the next reply. True when a complete reply came; `reply` then
    // holds it.
    [[nodiscard]] bool Exchange(const RequestPacket& request, ReplyPacket& reply);
    // Exchange and true only when the complete reply acknowledges.
    [[nodiscard]] bool Command(const RequestPacket& request);

    [[nodiscard]] bool RfOff();
    [[nodiscard]] bool SetCarrier(const LoSettings& settings);
    [[nodiscard]] bool SetSampleClock(const ClockSettings& settings);
    [[nodiscard]] bool ConfigureIQPlayback(const PlaybackConfig& config);
    // Level word = trunc(scale x 16384), saturated to 0..32767.
    [[nodiscard]] bool SetLevel(double scale);
    [[nodiscard]] bool ConfigureFmPlayback(const FmPlaybackConfig& config);
    // Sets the level word to 0 (acknowledge ignored), then sends the trims; true when the trim
    // request was acknowledged.
    [[nodiscard]] bool TrimIQ(int16_t trimA, int16_t trimB);
    // The trim request alone, for callers that send the level word themselves.
    [[nodiscard]] bool SetIQTrims(int16_t trimA, int16_t trimB);
    [[nodiscard]] bool WriteCalPage(uint32_t page, std::span<const uint8_t, kCalPageSize> data);
    // Copies the page out of a complete reply, acknowledged or not; true when one came, false
    // (and `data` unchanged) when none did.
    [[nodiscard]] bool ReadCalPage(uint32_t page, std::span<uint8_t, kCalPageSize> data);
    [[nodiscard]] bool WriteRegister(int32_t reg, int32_t value);
    // Waveform RAM 0..2047 is table A, 2048..4095 table B. 256 requests of 16 samples, A and B
    // alternating; stops at the first one not acknowledged.
    [[nodiscard]] bool WriteIQTables(std::span<const int16_t, kIqTableLength> tableA,
                                     std::span<const int16_t, kIqTableLength> tableB);
    // One table over the whole waveform RAM: 171 requests of up to 24 samples.
    [[nodiscard]] bool WriteFmTable(std::span<const int16_t, kFmTableLength> table);

    // Outcome of the last transfer, for inspection only: errno of a failed transfer (0 after a
    // complete one) and "No Error", "Didn't read enough bytes", "Didn't write enough bytes" or the
    // system's text. Kept without allocating, so that a failed transfer cannot fail for memory.
    int LastError() const { return m_lastError; }
    const char* LastErrorText() const { return m_lastErrorText; }

private:
    [[nodiscard]] bool WritePacket(const std::array<uint8_t, kPacketSize>& packet);
    [[nodiscard]] bool ReadPacket(std::array<uint8_t, kPacketSize>& packet);
    [[nodiscard]] bool TransferDone(const SerialTransfer& transfer, const char* shortText);
    [[nodiscard]] bool WriteWaveform(uint16_t start, std::span<const int16_t> samples);

    SerialPort m_port;
    int m_lastError = 0;
    const char* m_lastErrorText = "No Error";   // a constant text or m_systemErrorText
    std::array<char, 256> m_systemErrorText{};  // the system's text of m_lastError
};

// Link time-outs of a generator port: read gap 150 ms, read and write 1 ms per byte + 250 ms.
inline constexpr SerialTimeouts kGeneratorTimeouts{};
