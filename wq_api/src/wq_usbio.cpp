/*
 * Turns generator commands into 64-byte request frames and runs the request/reply protocol on one
 * serial port. RequestPacket collects a little-endian payload from byte 4, and Bytes stamps the
 * length and checksum onto a copy. Each builder of UsbInterface fills a request and calls Command,
 * which hands it to Exchange and then checks the reply's acknowledge byte. Exchange writes and
 * reads up to three times, and every transfer passes through TransferDone, which keeps the last
 * error code and text. Table uploads are split into fixed-size waveform requests and stop at the
 * first request that is not acknowledged.
 */
#include "wq_usbio.h"

#include "wq_assert.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Bytes 0..3 hold the command, tag, length and a reserved byte, so the payload starts at byte 4.
constexpr size_t kPayloadOffset = 4;
// 64 - 4 - 1 = 59 payload bytes, because byte 63 is reserved for the checksum.
constexpr size_t kPayloadCapacity = kPacketSize - kPayloadOffset - 1;
// 24 samples fill 48 bytes, plus 4 bytes of start and count, giving 52 of the 59 payload bytes.
constexpr size_t kWaveformSlots = 24;
// 2048 / 16 = 128 requests per table, so an IQ upload is 256 requests.
constexpr size_t kIqSamplesPerRequest = 16;
// A read of one reply gives up after this long at most.
constexpr int kReplyTimeoutMs =
    kGeneratorTimeouts.readTotalPerByteMs * static_cast<int>(kPacketSize) + kGeneratorTimeouts.readTotalConstantMs;

}  // namespace

// m_bytes is zero-initialised, so the tag, the reserved byte and any unused payload bytes go out
// as 0.
RequestPacket::RequestPacket(CommandCode command) { m_bytes[0] = command; }

RequestPacket& RequestPacket::Add8(uint8_t value)
{
    // The check comes before the write, so a full payload can never reach the checksum byte.
    WQ_ASSERT(m_length < kPayloadCapacity);
    m_bytes[kPayloadOffset + m_length++] = value;
    return *this;
}

RequestPacket& RequestPacket::Add16(uint16_t value)
{
    // Low byte first: 0x1234 is sent as 0x34 then 0x12.
    return Add8(static_cast<uint8_t>(value)).Add8(static_cast<uint8_t>(value >> 8));
}

RequestPacket& RequestPacket::Add32(uint32_t value)
{
    // Low half first, so 0xA55AAA55 is sent as 55 AA 5A A5.
    return Add16(static_cast<uint16_t>(value)).Add16(static_cast<uint16_t>(value >> 16));
}

RequestPacket& RequestPacket::AddBytes(std::span<const uint8_t> data)
{
    for (const uint8_t byte : data) Add8(byte);
    return *this;
}

std::array<uint8_t, kPacketSize> RequestPacket::Bytes() const
{
    // Works on a copy so Bytes stays const; Exchange can resend the same frame on every attempt.
    auto bytes = m_bytes;
    bytes[2] = static_cast<uint8_t>(m_length);
    // Example: an RfOff request (command 2, length 0) sums to 2, so byte 63 is 2. Page reads skip
    // the checksum and keep 0 there.
    if (bytes[0] != CmdReadCalPage) {
        unsigned sum = 0;
        for (size_t i = 0; i + 1 < kPacketSize; ++i) sum += bytes[i];
        bytes[kPacketSize - 1] = static_cast<uint8_t>(sum);
    }
    return bytes;
}

UsbInterface::UsbInterface(SerialPort port) : m_port(std::move(port)) { m_port.SetTimeouts(kGeneratorTimeouts); }

bool UsbInterface::TransferDone(const SerialTransfer& transfer, const char* shortText)
{
    // The system's text goes into m_systemErrorText, so reporting the error needs no allocation.
    if (transfer.error != 0) {
        m_lastError = transfer.error;
        m_lastErrorText = SystemErrorText(transfer.error, m_systemErrorText);
        return false;
    }
    // A short transfer changes only the text; m_lastError keeps its previous value.
    if (transfer.count < kPacketSize) {
        m_lastErrorText = shortText;
        return false;
    }
    m_lastError = 0;
    m_lastErrorText = "No Error";
    return true;
}

bool UsbInterface::WritePacket(const std::array<uint8_t, kPacketSize>& packet)
{
    return TransferDone(m_port.Write(packet.data(), packet.size()), "Didn't write enough bytes");
}

bool UsbInterface::ReadPacket(std::array<uint8_t, kPacketSize>& packet)
{
    return TransferDone(m_port.Read(packet.data(), packet.size()), "Didn't read enough bytes");
}

bool UsbInterface::Exchange(const RequestPacket& request, ReplyPacket& reply)
{
    const auto bytes = request.Bytes();
    for (int attempt = 0; attempt < kExchangeAttempts; ++attempt) {
        m_port.DiscardInput();
        // A failed write goes straight to the next attempt, with no read and no drain.
        if (!WritePacket(bytes)) continue;
        if (ReadPacket(reply.bytes)) return true;
        // The rest of this reply may still be on its way: read as the head of the next reply it
        // would shift every byte of that one.
        m_port.DrainInput(kReplyTimeoutMs);
    }
    // All attempts failed; `reply` may hold bytes from a partial read.
    return false;
}

bool UsbInterface::Command(const RequestPacket& request)
{
    ReplyPacket reply;
    // The acknowledge is byte 2 of the reply being WQ_ACK (1).
    return Exchange(request, reply) && reply.Acknowledged();
}

bool UsbInterface::RfOff() { return Command(RequestPacket(CmdRfOff)); }

bool UsbInterface::SetCarrier(const LoSettings& settings)
{
    RequestPacket request(CmdSetCarrier);
    request.Add32(static_cast<uint32_t>(settings.integer))
        .Add32(static_cast<uint32_t>(settings.fraction))
        .Add32(static_cast<uint32_t>(settings.band))
        .Add32(static_cast<uint32_t>(settings.attenuator));
    return Command(request);
}

bool UsbInterface::SetSampleClock(const ClockSettings& settings)
{
    RequestPacket request(CmdSetSampleClock);
    // Six 16-bit words in this fixed order, 12 payload bytes in all.
    for (const int16_t word : {settings.multiplier, settings.shift, settings.quotient, settings.remainder,
                               settings.vcoRange, settings.outputDivider})
        request.Add16(static_cast<uint16_t>(word));
    return Command(request);
}

bool UsbInterface::ConfigureIQPlayback(const PlaybackConfig& config)
{
    RequestPacket request(CmdConfigureIQPlayback);
    request.Add16(config.sampleDivider).Add16(config.tableLength).Add16(config.periodCount).Add16(config.periodDivider);
    return Command(request);
}

bool UsbInterface::SetLevel(double scale)
{
    // A calibrated level can ask for a scale of 2 or more; its word would wrap to a negative
    // value in 16 bits, so it saturates at full scale instead.
    const double word = scale > 0.0 ? std::min(std::trunc(scale * 16384.0), 32767.0) : 0.0;
    // Examples: a scale of 0.5 gives 8192, 2.5 saturates to 32767, and NaN fails `> 0.0` so it
    // gives 0. The second word is always 0.
    RequestPacket request(CmdSetLevel);
    request.Add16(static_cast<uint16_t>(word)).Add16(0);
    return Command(request);
}

bool UsbInterface::ConfigureFmPlayback(const FmPlaybackConfig& config)
{
    RequestPacket request(CmdConfigureFmPlayback);
    // The three settings are followed by zero padding, 14 payload bytes in all.
    request.Add16(static_cast<uint16_t>(config.rateDivider))
        .Add16(static_cast<uint16_t>(config.tableLength))
        .Add16(static_cast<uint16_t>(config.deviationShift))
        .Add16(0)
        .Add32(0);
    return Command(request);
}

bool UsbInterface::TrimIQ(int16_t trimA, int16_t trimB)
{
    (void)SetLevel(0.0);
    return SetIQTrims(trimA, trimB);
}

bool UsbInterface::SetIQTrims(int16_t trimA, int16_t trimB)
{
    RequestPacket request(CmdTrimIQOffset);
    request.Add16(static_cast<uint16_t>(trimA)).Add16(static_cast<uint16_t>(trimB));
    return Command(request);
}

bool UsbInterface::WriteCalPage(uint32_t page, std::span<const uint8_t, kCalPageSize> data)
{
    RequestPacket request(CmdWriteCalPage);
    // The page number (4 bytes) and the page (32 bytes) make 36 payload bytes.
    request.Add32(page).AddBytes(data);
    return Command(request);
}

bool UsbInterface::ReadCalPage(uint32_t page, std::span<uint8_t, kCalPageSize> data)
{
    RequestPacket request(CmdReadCalPage);
    request.Add32(page);
    ReplyPacket reply;
    // Acknowledged is not checked here; any complete reply is taken as page data.
    if (!Exchange(request, reply)) return false;
    // PageData is reply bytes 4..35.
    std::ranges::copy(reply.PageData(), data.begin());
    return true;
}

bool UsbInterface::WriteRegister(int32_t reg, int32_t value)
{
    RequestPacket request(CmdWriteRegister);
    request.Add32(static_cast<uint32_t>(reg)).Add32(static_cast<uint32_t>(value));
    return Command(request);
}

bool UsbInterface::WriteWaveform(uint16_t start, std::span<const int16_t> samples)
{
    RequestPacket request(CmdWriteWaveform);
    // The count tells the generator how many of the 24 slots are valid; the unused slots are sent
    // as 0.
    request.Add16(start).Add16(static_cast<uint16_t>(samples.size()));
    for (size_t slot = 0; slot < kWaveformSlots; ++slot)
        request.Add16(slot < samples.size() ? static_cast<uint16_t>(samples[slot]) : 0);
    return Command(request);
}

bool UsbInterface::WriteIQTables(std::span<const int16_t, kIqTableLength> tableA,
                                 std::span<const int16_t, kIqTableLength> tableB)
{
    // i runs 0, 16, …, 2032: 128 steps with one table A request and one table B request each.
    for (size_t i = 0; i < kIqTableLength; i += kIqSamplesPerRequest) {
        if (!WriteWaveform(static_cast<uint16_t>(i), tableA.subspan(i, kIqSamplesPerRequest))) return false;
        // Table B lives at waveform address 2048 + i.
        if (!WriteWaveform(static_cast<uint16_t>(i + kIqTableLength), tableB.subspan(i, kIqSamplesPerRequest)))
            return false;
    }
    return true;
}

bool UsbInterface::WriteFmTable(std::span<const int16_t, kFmTableLength> table)
{
    for (size_t start = 0; start < kFmTableLength; start += kWaveformSlots) {
        // 4096 = 170 x 24 + 16, so the final request starts at 4080 and carries 16 samples: 171
        // requests.
        const size_t count = std::min(kWaveformSlots, kFmTableLength - start);
        if (!WriteWaveform(static_cast<uint16_t>(start), table.subspan(start, count))) return false;
    }
    return true;
}
