// Instrument queries, calibration memory and IF output of the analyzer link.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/clock.h"
#include "link/command_frame.h"
#include "base/correction_files.h"
#include "link/usb_link.h"

namespace {

constexpr uint32_t kMonitorSettleMs = 25;
constexpr uint32_t kReferenceTrimSettleMs = 100;
constexpr uint32_t kIfOutputOffSettleMs = 250;
constexpr uint32_t kEepromRereadPauseMs = 10;
constexpr uint32_t kTwoByteReply = 2;
constexpr std::size_t kEepromWord = 4;
constexpr std::size_t kEepromSize = cal_layout::kSmallImageSize;
constexpr float kNoSupplyReading = 5.0f;
constexpr int kOvenOscillatorAbove = 65;
constexpr int kIfOutputGainBase = 65;
constexpr int kMaxIfOutputGain = 60;
constexpr int kMaxIfOutputInputAtten = 30;
constexpr int kIfOutputPath = 3;
// TuneSynth reaches the LO through R4's output divider alone.
constexpr int kMaxDirectDoublings = 7;

}  // namespace

// Device type 1 is never queried and reads 0.0. Otherwise the two reply bytes form a 13-bit
// two's-complement count of sixteenths. For example, 0x1F,0xF0 gives 0x1FF0 = 8176; bit 0x1000 is
// set, so 8176 − 8192 = −16, which returns −1.0.
float UsbLink::ReadTemperature()
{
    if (m_linkDeviceType == 1) {
        return 0.0f;
    }
    Send({'K', 0x00});
    (void)ReadReply(kTwoByteReply);
    const uint8_t* reply = m_ioBuffer->bytes;
    int raw = ((reply[0] & 0x1F) << 8) | reply[1];
    if ((raw & 0x1000) != 0) {
        raw -= 0x2000;
    }
    return static_cast<float>(raw) / 16.0f;
}

// Without diagnostics support, or on a reply shorter than two bytes, the result is
// kNoSupplyReading. Device type 4 takes a different query. The big-endian count is scaled by
// 6.6/1024, so a count of 512 gives 3.3.
float UsbLink::ReadSupplyVoltage()
{
    if (!m_diagnosticsSupported) {
        return kNoSupplyReading;
    }
    if (m_linkDeviceType == 4) {
        Send({'R', 'u'});
    } else {
        Send({'U', 0x00});
    }
    if (ReadReply(kTwoByteReply) < kTwoByteReply) {
        return kNoSupplyReading;
    }
    const uint8_t* reply = m_ioBuffer->bytes;
    return static_cast<float>(reply[0] * 256 + reply[1]) / 1024.0f * 3.3f * 2.0f;
}

// The reply is read and its value dropped; nothing is returned to the caller.
void UsbLink::ReadMonitorJ()
{
    Send({'R', 'j'});
    ClockSleepMs(kMonitorSettleMs);
    (void)ReadReply(kTwoByteReply);
}

// A short reply reads 0.0. Otherwise the result is the big-endian count times 0.1611, so a count
// of 1000 gives 161.1.
float UsbLink::ReadMonitorA()
{
    Send({'R', 'a'});
    ClockSleepMs(kMonitorSettleMs);
    if (ReadReply(kTwoByteReply) < kTwoByteReply) {
        return 0.0f;
    }
    const uint8_t* reply = m_ioBuffer->bytes;
    return static_cast<float>((reply[0] * 256 + reply[1]) * 0.1611);
}

// Stores the big-endian count in *value, or 0 on a short reply, so value must not be null. Returns
// true only when the count exceeds kOvenOscillatorAbove, which makes exactly 65 false.
bool UsbLink::ReadOscillatorMonitor(int* value)
{
    Send({'R', 'x'});
    ClockSleepMs(kMonitorSettleMs);
    if (ReadReply(kTwoByteReply) < kTwoByteReply) {
        *value = 0;
        return false;
    }
    const uint8_t* reply = m_ioBuffer->bytes;
    *value = reply[0] * 256 + reply[1];
    return *value > kOvenOscillatorAbove;
}

// The value goes low byte first, and the settle pause runs whether or not the write succeeded.
bool UsbLink::WriteReferenceTrim(int value)
{
    const bool written = SendChecked({'R', 'f', LowByte(value), HighByte(value)});
    ClockSleepMs(kReferenceTrimSettleMs);
    return written;
}

bool UsbLink::SetCrossover(int code) { return SendChecked({'Z', '2', LowByte(code), HighByte(code)}); }

// dest is written only when a full four-byte word arrived; after a shorter reply it keeps what it
// held. The caller sees the byte count received.
uint32_t UsbLink::ReadEepromWord(std::size_t offset, uint8_t* dest, uint32_t extraPauseMs)
{
    const auto at = static_cast<int>(offset);
    Send({'E', 0xFF, 0x01, LowByte(at), HighByte(at)});
    if (extraPauseMs > 0) {
        ClockSleepMs(extraPauseMs);
    }
    const uint32_t got = ReadReply(kEepromWord);
    if (got == kEepromWord) {
        std::memcpy(dest, m_ioBuffer->bytes, kEepromWord);
    }
    return got;
}

// Reads the image into buffers prefilled with different bytes, then re-reads with a pause each
// word that was short in the second pass or differs between passes. Returns false once
// kEepromSilentLimit replies in a row were empty. Returns true only when every word arrived in
// full in the second or third pass.
bool UsbLink::ReadCalEeprom(uint8_t out[4096])
{
    constexpr std::size_t kWords = kEepromSize / kEepromWord;
    std::array<uint8_t, kEepromSize> first;
    first.fill(0x7F);
    std::memset(out, 0x80, kEepromSize);
    std::array<bool, kWords> complete{};
    int silentInRow = 0;
    const auto track = [&silentInRow](uint32_t got) {
        // Only empty replies count toward the limit; any reply with bytes, even a short one,
        // resets the run.
        silentInRow = got == 0 ? silentInRow + 1 : 0;
        return silentInRow < kEepromSilentLimit;
    };

    for (std::size_t offset = 0; offset < kEepromSize; offset += kEepromWord) {
        if (!track(ReadEepromWord(offset, first.data() + offset, 0))) {
            return false;
        }
    }
    for (std::size_t offset = 0; offset < kEepromSize; offset += kEepromWord) {
        const uint32_t got = ReadEepromWord(offset, out + offset, 0);
        complete[offset / kEepromWord] = got == kEepromWord;
        if (!track(got)) {
            return false;
        }
    }
    // A word missing from either pass differs from the other pass through the two fill values;
    // one missing from the second pass is read again even if it happens to equal the fill.
    for (std::size_t offset = 0; offset < kEepromSize; offset += kEepromWord) {
        bool& wordComplete = complete[offset / kEepromWord];
        if (wordComplete && std::memcmp(first.data() + offset, out + offset, kEepromWord) == 0) {
            continue;
        }
        const uint32_t got = ReadEepromWord(offset, out + offset, kEepromRereadPauseMs);
        wordComplete = wordComplete || got == kEepromWord;
        if (!track(got)) {
            return false;
        }
    }
    return std::all_of(complete.begin(), complete.end(), [](bool done) { return done; });
}

bool UsbLink::ReadCalFlash(uint8_t image[4096], uint8_t* table, bool largeModel)
{
    using namespace cal_layout;
    const int pages = largeModel ? kFlashPagesLarger : kFlashPagesSmaller;
    const std::size_t total = kFlashHeader + static_cast<std::size_t>(pages) * kFlashPage;
    if (m_dataHandle == nullptr) {
        return false;
    }
    std::vector<uint8_t> transfer(total, 0);
    Send({'E', 0xF1, 0xA5, 0x03, static_cast<uint8_t>(pages)}, nullptr, true);
    std::size_t received = 0;
    // Asks for at most one page per read until the header and all pages are in. A driver failure
    // or an empty read ends the loop, and the call then returns false.
    while (received < total) {
        const auto wanted = static_cast<uint32_t>(std::min(kFlashPage, total - received));
        uint32_t got = 0;
        if (D2xxRead(m_dataHandle, transfer.data() + received, wanted, &got) != kD2xxOk || got == 0) {
            break;
        }
        // Caps the count so a driver report larger than the request cannot move past the buffer
        // end.
        received += std::min(got, wanted);
    }
    if (received < total) {
        return false;
    }
    const uint8_t* body = transfer.data() + kFlashHeader;
    // The header is skipped. The large model fills only the table, leaving image untouched.
    if (largeModel) {
        std::memcpy(table, body, kFlashTableBytesLarger);
    } else {
        std::memcpy(image, body, kSmallImageSize);
        std::memcpy(table, body + kSmallImageSize, kFlashTableBytesSmaller);
    }
    return true;
}

int UsbLink::ConfigureIFOutput(double inputFreq, double outputFreq, int inputAtten, int outputGain, int band)
{
    // Gain 0–60 and attenuation 0–30 are accepted inclusive; anything else returns -1 before the
    // planner or instrument is touched.
    if (outputGain < 0 || outputGain > kMaxIfOutputGain || inputAtten < 0 || inputAtten > kMaxIfOutputInputAtten) {
        return -1;
    }
    FrequencyPlan& plan = m_planner->m_plan;
    if (m_planner->m_largeModel) {
        // On the large model, bands 2 and 4 pick front-end mode 0 and every other band picks mode
        // 3. Bands 2 and 3 plan with the LO on the high side.
        plan.m_frontEndMode = band == 2 || band == 4 ? 0 : 3;
    }
    const bool highSideLo = band == 2 || band == 3;
    // An unreachable plan, or one needing a negative count or more than kMaxDirectDoublings
    // doublings, returns -1 with nothing sent.
    if (m_planner->Plan(inputFreq, outputFreq, highSideLo, -1, plan, band) == FrequencyPlanner::kUnreachable ||
        plan.m_doublings < 0 || plan.m_doublings > kMaxDirectDoublings) {
        return -1;
    }
    bool written = true;
    if (m_linkDeviceType == 3 || m_linkDeviceType == 4) {
        written = SetFrontEndMode(plan.m_frontEndMode);
    }
    const TuneResult tuning = TuneSynth(plan.m_intPart, plan.m_fracPart, plan.m_modulus, plan.m_doublings);
    // A refused tuning returns -1 before the path and levels are written, and before
    // m_ifOutputActive is set.
    if (tuning == TuneResult::kRefused) {
        return -1;
    }
    // Each write sits on the left of &&, so it is still attempted after an earlier failure. Any
    // failure turns the result into kIfOutputNotWritten.
    written = tuning == TuneResult::kTuned && written;
    written = SelectPathWide(band, kIfOutputPath) && written;
    // Gain is offset by 65, so gains 0–60 send bytes 65–125 and never overlap the 0–30 attenuation
    // bytes sent with the same command.
    written = SendChecked({'A', static_cast<uint8_t>(outputGain + kIfOutputGainBase)}) && written;
    written = SendChecked({'A', static_cast<uint8_t>(inputAtten)}) && written;
    // Marked even after a failed write, so that ending the output still tries to switch it off.
    m_ifOutputActive = true;
    return written ? 0 : kIfOutputNotWritten;
}

void UsbLink::EndIFOutput()
{
    Send({'C', 0x00});
    // The flag is cleared after the pause whether or not the command got through.
    ClockSleepMs(kIfOutputOffSettleMs);
    m_ifOutputActive = false;
}
