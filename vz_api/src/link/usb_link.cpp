// UsbLink: discovery and pairing, open and close, command framing, stream stop and version.
#include "link/usb_link.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "link/command_frame.h"

namespace {

// Matching compares only the length of these names, so any description that begins with one of
// them (say one with a suffix after "Quorvane A") counts as that interface.
constexpr char kDataInterfaceName[] = "Quorvane A";
constexpr char kCommandInterfaceName[] = "Quorvane B";

// Ten tries with a 250 ms sleep after each failure, the last included, so a data interface that
// never opens costs 2500 ms before Open gives up.
constexpr int kDataOpenAttempts = 10;
constexpr uint32_t kDataOpenRetryMs = 250;
constexpr uint32_t kCommandLinkRate = 46667;
constexpr uint32_t kCommandTimeoutMs = 5000;
constexpr uint32_t kVersionTimeoutMs = 500;
constexpr uint32_t kDataTimeoutMs = 1000;
constexpr uint8_t kCommandLatencyMs = 2;
constexpr uint8_t kDataLatencyMs = 16;
constexpr uint32_t kSettleAfterOpenMs = 50;

// StopStream spends at most 3 cycles x 5 polls x 12 ms = 180 ms sleeping, plus the command pause
// and driver reads.
constexpr int kStopCycles = 3;
constexpr int kDrainPolls = 5;
constexpr uint32_t kDrainPollMs = 12;
constexpr uint32_t kDrainChunk = 16384;

constexpr uint32_t kVersionLength = 16;

// A list entry as discovery needs it; a failed entry read yields an entry that matches nothing.
struct ListedInterface {
    uint32_t flags = 0;
    char serial[16] = {};
    char description[64] = {};
};

ListedInterface ReadListEntry(uint32_t index)
{
    ListedInterface entry;
    if (D2xxListEntry(index, &entry.flags, nullptr, nullptr, nullptr, entry.serial, entry.description, nullptr) !=
        kD2xxOk) {
        return ListedInterface{};
    }
    // The driver may fill a field to its last byte; forcing the final byte to NUL keeps the prefix
    // compare and the digit scan inside the buffer.
    entry.serial[sizeof entry.serial - 1] = '\0';
    entry.description[sizeof entry.description - 1] = '\0';
    return entry;
}

bool DescriptionMatches(const char* description, const char* name)
{
    return std::strncmp(description, name, std::strlen(name)) == 0;
}

}  // namespace

int SerialNumberFromText(const char* text)
{
    int value = 0;
    // Reads at most 8 leading digits, so the value stays below 100000000 and fits an int:
    // "12345678901" gives 12345678 and "42AB" gives 42.
    for (int i = 0; i < 8 && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

UsbLink::UsbLink() : m_planner(std::make_unique<FrequencyPlanner>()), m_ioBuffer(std::make_unique<LinkIoBuffer>()) {}

UsbLink::~UsbLink() { Close(); }

void UsbLink::EnumerateAnalyzers(int serials[kMaxAnalyzers], int dataIndex[kMaxAnalyzers],
                                 int commandIndex[kMaxAnalyzers], int* pairCount, uint32_t listCount)
{
    // First pass: unopened A entries in list order, up to kMaxAnalyzers. A list with more stops
    // recording at the eighth.
    int recorded = 0;
    for (uint32_t i = 0; i < listCount && recorded < kMaxAnalyzers; ++i) {
        const ListedInterface entry = ReadListEntry(i);
        if (DescriptionMatches(entry.description, kDataInterfaceName) && (entry.flags & kD2xxFlagOpened) == 0) {
            serials[recorded] = SerialNumberFromText(entry.serial);
            dataIndex[recorded] = static_cast<int>(i);
            ++recorded;
        }
    }

    // A pair is counted once however many B entries carry its serial number.
    bool paired[kMaxAnalyzers] = {};
    int pairs = 0;
    for (uint32_t i = 0; i < listCount && pairs < kMaxAnalyzers; ++i) {
        const ListedInterface entry = ReadListEntry(i);
        if (!DescriptionMatches(entry.description, kCommandInterfaceName)) {
            continue;
        }
        const int serial = SerialNumberFromText(entry.serial);
        for (int j = 0; j < recorded; ++j) {
            if (serials[j] == serial) {
                // A later B entry with the same serial overwrites the index, so the last matching
                // B entry in the list is the one used.
                commandIndex[j] = static_cast<int>(i);
                if (!paired[j]) {
                    paired[j] = true;
                    ++pairs;
                }
            }
        }
    }

    // A stable compaction keeps list order. Recorded serials 5, 7 and 9 with only 7 and 9 paired
    // end up as entries 0 and 1, with pairCount 2.
    int front = 0;
    for (int j = 0; j < recorded; ++j) {
        if (paired[j]) {
            serials[front] = serials[j];
            dataIndex[front] = dataIndex[j];
            commandIndex[front] = commandIndex[j];
            ++front;
        }
    }
    *pairCount = front;
}

int UsbLink::Open(int dataIndex, int commandIndex)
{
    if (m_linkOpen) {
        return 1;
    }
    if (dataIndex < 0 || commandIndex < 0) {
        return -1;
    }

    D2xxHandle data = nullptr;
    // data is reset after each failed try so that a value the driver may have left behind is not
    // taken for an open handle below.
    for (int attempt = 0; attempt < kDataOpenAttempts; ++attempt) {
        if (D2xxOpenByIndex(static_cast<uint32_t>(dataIndex), &data) == kD2xxOk) {
            break;
        }
        data = nullptr;
        ClockSleepMs(kDataOpenRetryMs);
    }
    if (data == nullptr) {
        return -1;
    }
    D2xxHandle command = nullptr;
    if (D2xxOpenByIndex(static_cast<uint32_t>(commandIndex), &command) != kD2xxOk) {
        (void)D2xxClose(data);
        return -1;
    }

    m_dataHandle = data;
    m_commandHandle = command;
    m_linkOpen = true;
    // The instrument may have been reset, or another one may sit in this slot now.
    m_sentFrontEndMode = -100;

    (void)D2xxSetLinkRate(m_commandHandle, kCommandLinkRate);
    (void)D2xxSetIoTimeouts(m_commandHandle, kCommandTimeoutMs, kCommandTimeoutMs);
    (void)D2xxSetIoTimeouts(m_dataHandle, kDataTimeoutMs, kDataTimeoutMs);
    (void)D2xxSetLatency(m_commandHandle, kCommandLatencyMs);
    (void)D2xxSetLatency(m_dataHandle, kDataLatencyMs);

    // The settle pause and the stop come before any command, so a stream still running from an
    // earlier session is stopped and A drained before the start-up words.
    ClockSleepMs(kSettleAfterOpenMs);
    StopStream();
    // Synthesizer register R2. The start-up words are best effort: an instrument gone right after
    // the open fails the first measurement's own commands and reads.
    Send({'L', 0x00, 0x00, 0x4C, 0x42});
    (void)InitRegisters();
    (void)LoadSynthModulus();
    return 1;
}

void UsbLink::Close()
{
    if (m_dataHandle != nullptr) {
        (void)D2xxClose(m_dataHandle);
    }
    if (m_commandHandle != nullptr) {
        (void)D2xxClose(m_commandHandle);
    }
    m_dataHandle = nullptr;
    m_commandHandle = nullptr;
    m_linkOpen = false;
    m_referenceSet = false;
}

void UsbLink::CycleDataPort()
{
    if (m_dataHandle != nullptr) {
        (void)D2xxReenumerate(m_dataHandle);
    }
}

bool UsbLink::SendCommand(int length, D2xxHandle target, bool noDelay)
{
    // A null target means interface B. Without a link both handles are null and nothing is written
    // or slept.
    const D2xxHandle destination = target != nullptr ? target : m_commandHandle;
    if (destination == nullptr) {
        return false;
    }
    uint8_t frame[kMaxFrameLength];
    // A negative length frames no bytes. More than 5 keeps only the letter and four arguments.
    const std::size_t count = std::clamp(length, 0, kMaxCommandLength);
    const std::size_t frameLength = FrameCommand(m_command, count, frame);
    const bool written = D2xxWrite(destination, frame, static_cast<uint32_t>(frameLength), nullptr) == kD2xxOk;
    // The pause is taken even when the write failed, so timing does not depend on the outcome.
    if (!noDelay) {
        ClockSleepMs(static_cast<uint32_t>(m_commandDelayMs));
    }
    return written;
}

bool UsbLink::SendChecked(std::initializer_list<uint8_t> bytes, D2xxHandle target, bool noDelay)
{
    const std::size_t count = std::min<std::size_t>(bytes.size(), kMaxCommandLength);
    std::copy_n(bytes.begin(), count, m_command);
    return SendCommand(static_cast<int>(count), target, noDelay);
}

void UsbLink::Send(std::initializer_list<uint8_t> bytes, D2xxHandle target, bool noDelay)
{
    (void)SendChecked(bytes, target, noDelay);
}

uint32_t UsbLink::ReadReply(uint32_t length, D2xxHandle source)
{
    const D2xxHandle from = source != nullptr ? source : m_commandHandle;
    // Capped at the 65536-byte buffer. Zeroing before the read means bytes that did not arrive
    // read as 0, and also covers the no-link case.
    const uint32_t wanted = std::min(length, LinkIoBuffer::kSize);
    std::memset(m_ioBuffer->bytes, 0, wanted);
    if (from == nullptr || wanted == 0) {
        return 0;
    }
    uint32_t got = 0;
    // After a driver failure, got is reset and the buffer zeroed again, so partial data from the
    // failed read is never used.
    if (D2xxRead(from, m_ioBuffer->bytes, wanted, &got) != kD2xxOk) {
        got = 0;
        std::memset(m_ioBuffer->bytes, 0, wanted);
    }
    return std::min(got, wanted);
}

uint32_t UsbLink::ReadVersion(char out[16])
{
    Send({'V'});
    (void)D2xxSetIoTimeouts(m_commandHandle, kVersionTimeoutMs, kVersionTimeoutMs);
    const uint32_t got = ReadReply(kVersionLength);
    // A 16-byte reply puts the NUL at index 15, leaving 15 characters. A 4-byte reply puts it at
    // index 4, and the rest was already zeroed by ReadReply.
    m_ioBuffer->bytes[std::min<uint32_t>(got, kVersionLength - 1)] = 0;
    std::memcpy(out, m_ioBuffer->bytes, kVersionLength);
    (void)D2xxSetIoTimeouts(m_commandHandle, kCommandTimeoutMs, kCommandTimeoutMs);
    return got;
}

void UsbLink::StopStream()
{
    if (m_dataHandle == nullptr) {
        return;
    }
    bool stopWritten = false;
    for (int cycle = 0; cycle < kStopCycles; ++cycle) {
        // The stop goes out on every cycle. stopWritten records whether any one of the three
        // writes reached B.
        stopWritten = SendChecked({'3'}) || stopWritten;
        for (int poll = 0; poll < kDrainPolls; ++poll) {
            ClockSleepMs(kDrainPollMs);
            uint32_t queued = 0;
            // Draining stops once A reports nothing queued or the query fails. Each poll reads at
            // most 16384 bytes, which are discarded.
            if (D2xxQueuedBytes(m_dataHandle, &queued) != kD2xxOk || queued == 0) {
                break;
            }
            uint32_t got = 0;
            (void)D2xxRead(m_dataHandle, m_ioBuffer->bytes, std::min(queued, kDrainChunk), &got);
        }
    }
    // The flag stays set only when none of the stops was written, which makes the next stream
    // start stop and drain again first.
    m_streamMayRun = !stopWritten;
}

bool UsbLink::ReadCommandSerial(char out[16])
{
    std::memset(out, 0, 16);
    char description[64] = {};
    // The query fills a description that is not used here. Only the serial text is returned.
    if (m_commandHandle == nullptr ||
        D2xxQueryOpenDevice(m_commandHandle, nullptr, nullptr, out, description) != kD2xxOk) {
        std::memset(out, 0, 16);
        return false;
    }
    out[15] = '\0';
    return true;
}

uint32_t UsbLink::ReadUserArea(void* buffer, uint32_t size)
{
    uint32_t got = 0;
    if (m_commandHandle == nullptr || D2xxReadUserArea(m_commandHandle, buffer, size, &got) != kD2xxOk) {
        return 0;
    }
    // The count is capped at size in case the driver reports more than was asked.
    return std::min(got, size);
}

bool UsbLink::WriteUserArea(const void* buffer, uint32_t size)
{
    return m_commandHandle != nullptr && D2xxWriteUserArea(m_commandHandle, buffer, size) == kD2xxOk;
}

void UsbLink::ConfigureForDevice(int deviceType, bool diagnosticsSupported)
{
    // Device types 3 and 4 are the larger model: 10 dB attenuator steps instead of 5 dB, and the
    // planner is switched to match.
    const bool largeModel = deviceType == 3 || deviceType == 4;
    m_linkDeviceType = deviceType;
    m_planner->m_largeModel = largeModel;
    m_attenStep = largeModel ? 10.0 : 5.0;
    m_diagnosticsSupported = diagnosticsSupported;
}
