// Sample streams, step ranges, segment sweeps, tracking-generator sync and the broadband scan of
// the analyzer link.
#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "link/command_frame.h"
#include "link/usb_link.h"

namespace {

constexpr uint8_t kCaptureHeader[4] = {0xA5, 0x5A, 0xF0, 0x0F};
constexpr uint8_t kSegmentMark[2] = {0xE1, 0x1E};
constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kBytesPerSample = 4;
constexpr uint32_t kStreamBlockBytes = UsbLink::kStreamBlockSamples * kBytesPerSample;
constexpr uint32_t kStepBlockBytes = UsbLink::kStepBlockSamples * kBytesPerSample;
constexpr uint32_t kResyncChunkBytes = 2048;
constexpr uint32_t kDrainReadBytes = 16384;
constexpr uint32_t kCapturePollMs = 5;
constexpr uint32_t kBlockPollMs = 1;
constexpr uint32_t kStreamBlockTimeoutMs = 275;
constexpr uint32_t kStepBlockTimeoutMs = 100;
constexpr uint32_t kCaptureStopWaitMs = 10;
constexpr uint32_t kCaptureDrainWaitMs = 25;
constexpr uint32_t kTgSyncSettleMs = 25;
constexpr double kStepHz = 200e3;
constexpr double kSampleScale = 1.0 / 32768.0;
constexpr int kSegmentCountScale = 10000;
constexpr int kZ3DeviceType = 4;
constexpr int kZ3LastStepAbove = 20000;
constexpr int kZ3FirstStepBelow = 42500;
constexpr int kZ3StepsPerSegment = 107;
constexpr uint8_t kZ3Even = 3;
constexpr uint8_t kZ3Odd = 0;
constexpr int kMaxScanCode = 65535;
constexpr int kMaxByte = 255;

// Little-endian int16 words into doubles scaled to full scale 1.0.
void ConvertSamples(const uint8_t* bytes, std::size_t words, double* out)
{
    for (std::size_t i = 0; i < words; ++i) {
        int16_t word;
        std::memcpy(&word, bytes + 2 * i, sizeof word);
        out[i] = word * kSampleScale;
    }
}

// Polls A until `bytes` are queued: true then; false once more than timeoutMs passed, or at once
// when the driver fails (the instrument is gone).
bool WaitForQueued(D2xxHandle data, uint32_t bytes, uint32_t timeoutMs, uint32_t pollMs)
{
    const uint64_t start = ClockTickMs();
    for (;;) {
        // The clock is read before the queue, so that the last look at the queue comes after the
        // time-out: bytes that came while this thread was kept from running still count.
        const uint64_t now = ClockTickMs();
        uint32_t queued = 0;
        if (D2xxQueuedBytes(data, &queued) != kD2xxOk) {
            return false;
        }
        if (queued >= bytes) {
            return true;
        }
        if (now - start > timeoutMs) {
            return false;
        }
        ClockSleepMs(pollMs);
    }
}

// Reads up to `length` bytes from A; returns the bytes received (0 when the driver failed).
uint32_t ReadData(D2xxHandle data, uint8_t* buffer, uint32_t length)
{
    uint32_t got = 0;
    if (D2xxRead(data, buffer, length, &got) != kD2xxOk) {
        return 0;
    }
    return std::min(got, length);
}

// Reads and drops `bytes` from A through the staging buffer. False when A stopped delivering first.
bool DropData(D2xxHandle data, uint8_t* staging, uint64_t bytes)
{
    while (bytes > 0) {
        const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(bytes, kDrainReadBytes));
        const uint32_t got = ReadData(data, staging, wanted);
        if (got == 0) {
            return false;
        }
        bytes -= got;
    }
    return true;
}

}  // namespace

void UsbLink::QuietDataBeforeStart()
{
    // Whatever waits on A would be read where the new stream's header belongs.
    uint32_t queued = 0;
    const bool waiting = D2xxQueuedBytes(m_dataHandle, &queued) == kD2xxOk && queued > 0;
    if (m_streamMayRun || waiting) {
        StopStream();
        // A stream that ran on unread for a while has left more than the stop's drain reads.
        (void)D2xxDiscard(m_dataHandle, kD2xxDiscardRx);
    }
}

int UsbLink::ReadIQ(double* out, int count, uint32_t timeoutMs)
{
    if (m_dataHandle == nullptr || out == nullptr || count < kStepBlockSamples || count > kMaxReadIqSamples ||
        count % kStepBlockSamples != 0) {
        return kReadIqTimeout;
    }
    QuietDataBeforeStart();
    Send({'S', static_cast<uint8_t>(count / kStepBlockSamples)});
    std::memset(m_streamHeader, 0, sizeof m_streamHeader);
    const uint32_t got = ReadData(m_dataHandle, m_streamHeader, kHeaderBytes);
    if (got < kHeaderBytes || std::memcmp(m_streamHeader, kCaptureHeader, kHeaderBytes) != 0) {
        // What was read may belong to another stream, which would go on after the discard.
        (void)D2xxDiscard(m_dataHandle, kD2xxDiscardRx);
        m_streamMayRun = true;
        return kReadIqBadHeader;
    }
    for (int remaining = count; remaining > 0;) {
        const int samples = std::min(remaining, kStreamBlockSamples);
        const auto bytes = static_cast<uint32_t>(samples) * kBytesPerSample;
        if (!WaitForQueued(m_dataHandle, bytes, timeoutMs, kCapturePollMs) ||
            ReadData(m_dataHandle, m_ioBuffer->bytes, bytes) < bytes) {
            // The rest of a late capture may still come.
            (void)D2xxDiscard(m_dataHandle, kD2xxDiscardRx);
            m_streamMayRun = true;
            return kReadIqTimeout;
        }
        ConvertSamples(m_ioBuffer->bytes, 2 * static_cast<std::size_t>(samples), out);
        out += 2 * static_cast<std::size_t>(samples);
        remaining -= samples;
    }
    return kReadIqDone;
}

int UsbLink::StartStream()
{
    if (m_dataHandle == nullptr) {
        return -1;
    }
    QuietDataBeforeStart();
    Send({'T'});
    std::memset(m_streamHeader, 0, sizeof m_streamHeader);
    return ReadData(m_dataHandle, m_streamHeader, kHeaderBytes) == kHeaderBytes ? 0 : -1;
}

int UsbLink::ReadStreamBlock(double* out)
{
    if (m_dataHandle == nullptr) {
        return -1;
    }
    if (!WaitForQueued(m_dataHandle, kStreamBlockBytes, kStreamBlockTimeoutMs, kBlockPollMs) ||
        ReadData(m_dataHandle, m_ioBuffer->bytes, kStreamBlockBytes) < kStreamBlockBytes) {
        (void)D2xxDiscard(m_dataHandle, kD2xxDiscardRx);
        return -1;
    }
    ConvertSamples(m_ioBuffer->bytes, 2 * kStreamBlockSamples, out);
    return 0;
}

int UsbLink::CaptureStream(double* out, int count, const std::atomic<bool>& running)
{
    if (m_dataHandle == nullptr) {
        return -1;
    }
    // The header is not examined: a stream without one fails at its first block.
    (void)StartStream();
    int result = 0;
    for (int block = 0; block < count / kStreamBlockSamples && result == 0; ++block) {
        if (!running.load()) {
            result = kCaptureStopped;
        } else if (ReadStreamBlock(out + 2 * static_cast<std::size_t>(block) * kStreamBlockSamples) != 0) {
            result = -1;
        }
    }
    if (!SendChecked({'3'})) {
        m_streamMayRun = true;
    }
    ClockSleepMs(kCaptureStopWaitMs);
    ClockSleepMs(kCaptureDrainWaitMs);
    uint32_t queued = 0;
    (void)D2xxQueuedBytes(m_dataHandle, &queued);
    (void)D2xxDiscard(m_dataHandle, kD2xxDiscardRx);
    return result;
}

int UsbLink::ReadSegmentBlock(double* out)
{
    if (m_dataHandle == nullptr || !WaitForQueued(m_dataHandle, kStepBlockBytes, kStepBlockTimeoutMs, kBlockPollMs) ||
        ReadData(m_dataHandle, m_ioBuffer->bytes, kStepBlockBytes) < kStepBlockBytes) {
        return 0;
    }
    ConvertSamples(m_ioBuffer->bytes, 2 * kStepBlockSamples, out);
    return 1;
}

bool UsbLink::DefineSweepSegment(int index, int firstStep, int countMinusOne)
{
    return SendChecked({'Y', LowByte(index), LowByte(countMinusOne), LowByte(firstStep), HighByte(firstStep)});
}

bool UsbLink::StartSegmentSweep(int segmentCount, int blocksPerStep)
{
    // A truncated count would have the instrument send segments of another length than read.
    if (segmentCount < 0 || segmentCount > kMaxByte || blocksPerStep < 1 || blocksPerStep > kMaxBlocksPerStep) {
        return false;
    }
    Send({'X', LowByte(segmentCount), LowByte(blocksPerStep)});
    m_blockMultiplier = blocksPerStep;
    return true;
}

int UsbLink::ReadSegment(double* out, int expectedSamples, const std::atomic<bool>& running)
{
    if (m_dataHandle == nullptr) {
        return -1;
    }
    std::memset(m_streamHeader, 0, sizeof m_streamHeader);
    (void)ReadData(m_dataHandle, m_streamHeader, kHeaderBytes);
    if (std::memcmp(m_streamHeader, kSegmentMark, sizeof kSegmentMark) != 0 &&
        (ResyncSegmentStream() != 0 || std::memcmp(m_streamHeader, kSegmentMark, sizeof kSegmentMark) != 0)) {
        return -1;
    }
    m_segmentIndex = m_streamHeader[2];
    const int blocks = (m_streamHeader[3] + 1) * m_blockMultiplier;
    if (expectedSamples != kStepBlockSamples * blocks) {
        (void)DropData(m_dataHandle, m_ioBuffer->bytes, static_cast<uint64_t>(blocks) * kStepBlockBytes);
        return -blocks - (expectedSamples / kStepBlockSamples) * kSegmentCountScale;
    }
    for (m_blockCounter = 0; m_blockCounter < blocks; ++m_blockCounter) {
        if (!running.load()) {
            return kSegmentStopped;
        }
        if (ReadSegmentBlock(out + 2 * static_cast<std::size_t>(kStepBlockSamples) * m_blockCounter) == 0) {
            return kSegmentBlocksMissing;
        }
    }
    return m_segmentIndex;
}

int UsbLink::ResyncSegmentStream()
{
    if (m_dataHandle == nullptr || m_blockMultiplier < 1) {
        return -1;
    }
    uint8_t* chunk = m_ioBuffer->bytes;
    uint32_t got = 0;
    uint32_t at = 0;
    for (int chunks = 1;; ++chunks) {
        got = ReadData(m_dataHandle, chunk, kResyncChunkBytes);
        if (got == 0) {
            return -1;
        }
        at = 0;
        while (at + 1 < got && !(chunk[at] == kSegmentMark[0] && chunk[at + 1] == kSegmentMark[1])) {
            at += 2;
        }
        if (chunks > kResyncChunkLimit) {
            return -1;
        }
        if (at + 1 < got) {
            break;
        }
    }
    // A header at the end of the chunk has its number and count in the bytes that follow.
    if (at + kHeaderBytes > got) {
        const uint32_t missing = at + kHeaderBytes - got;
        if (ReadData(m_dataHandle, chunk + got, missing) < missing) {
            return -1;
        }
        got += missing;
    }
    const uint64_t segmentBytes = static_cast<uint64_t>(chunk[at + 3] + 1) * m_blockMultiplier * kStepBlockBytes;
    const uint64_t alreadyRead = got - at - kHeaderBytes;
    if (!DropData(m_dataHandle, m_ioBuffer->bytes, segmentBytes - alreadyRead)) {
        return -1;
    }
    std::memset(m_streamHeader, 0, sizeof m_streamHeader);
    return ReadData(m_dataHandle, m_streamHeader, kHeaderBytes) == kHeaderBytes ? 0 : -1;
}

int UsbLink::SetSweepRange(int firstStep, int lastStep)
{
    bool written = true;
    if (m_linkDeviceType == 1) {
        // A first step below the synthesizer's range leaves the LO where it was (refused); the step
        // range itself is still sent.
        written = TuneLo(firstStep * kStepHz) != TuneResult::kNotWritten;
    }
    if (m_linkDeviceType == kZ3DeviceType && lastStep > kZ3LastStepAbove && firstStep < kZ3FirstStepBelow) {
        const uint8_t value = (firstStep / kZ3StepsPerSegment) % 2 == 1 ? kZ3Odd : kZ3Even;
        m_lastZ3Value = value;
        written = SendZ3(value) && written;
    } else if (m_lastZ3Value != 0) {
        m_lastZ3Value = 0;
        written = SendZ3(0) && written;
    }
    written = SendChecked({'N', LowByte(firstStep), HighByte(firstStep), LowByte(lastStep), HighByte(lastStep)}) &&
              written;
    return written ? 1 : -1;
}

int UsbLink::SetLoStepRange(int firstStep, int lastStep)
{
    return SendChecked({'N', LowByte(firstStep), HighByte(firstStep), LowByte(lastStep), HighByte(lastStep)}) ? 0 : -1;
}

int UsbLink::ConfigureTgSync(int pointsPerStep, int offset)
{
    const bool mode = SendChecked({'O', static_cast<uint8_t>(pointsPerStep == 0 ? 0x00 : 0x02)});
    ClockSleepMs(kTgSyncSettleMs);
    const bool sync = SendChecked({'G', LowByte(pointsPerStep), HighByte(pointsPerStep), LowByte(offset), HighByte(offset)});
    return mode && sync ? 0 : -1;
}

void UsbLink::DiscardReceivedData()
{
    if (m_dataHandle != nullptr) {
        (void)D2xxDiscard(m_dataHandle, kD2xxDiscardRx);
    }
}

int UsbLink::StopTgSync()
{
    Send({'O', 0x00});
    ClockSleepMs(kTgSyncSettleMs);
    Send({'G', 0x00, 0x00, 0x00, 0x00});
    if (m_dataHandle != nullptr) {
        (void)D2xxDiscard(m_dataHandle, kD2xxDiscardRxTx);
    }
    return 0;
}

void UsbLink::DiscardDataInterface()
{
    if (m_dataHandle != nullptr) {
        (void)D2xxDiscard(m_dataHandle, kD2xxDiscardRxTx);
    }
}

bool UsbLink::SetBroadbandFirstPass()
{
    return SendChecked({'A', static_cast<uint8_t>(m_linkDeviceType == 4 ? 0x55 : 0x69)});
}

bool UsbLink::SetBroadbandSecondPass()
{
    return SendChecked({'A', static_cast<uint8_t>(m_linkDeviceType == 4 ? 0x41 : 0x4B)});
}

uint32_t UsbLink::ReadBroadbandScan(int first, int last, uint8_t* out)
{
    if (out == nullptr || first < 0 || last < first || last > kMaxScanCode) {
        return 0;
    }
    const auto length = static_cast<uint32_t>((last - first) / 3 * 2);
    Send({'B', LowByte(first), HighByte(first), LowByte(last), HighByte(last)});
    if (length == 0) {
        return 0;
    }
    const uint32_t got = ReadReply(length);
    std::memcpy(out, m_ioBuffer->bytes, length);
    return got;
}
