// UsbLink: synthesizer, front-end, attenuator, gain, sample-clock and reference commands.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/clock.h"
#include "link/command_frame.h"
#include "link/usb_link.h"

namespace {

// TuneLo splits the doubled LO into a whole count of this reference (the INT field) and a
// remainder. For example, 1.234 GHz doubles once to 2.468 GHz, which gives INT 246 and a remainder
// of 8 MHz.
constexpr double kSynthReferenceHz = 10e6;
constexpr double kSynthLowestHz = 2.2e9;      // the wanted LO is doubled until it reaches this
// 10 MHz / 100 kHz = 100, the modulus, so FRAC counts 100 kHz steps within one reference period.
// In the 2.468 GHz example the 8 MHz remainder becomes FRAC 80 of 100.
constexpr double kTuneLoFractionStepHz = 100e3;
constexpr int kTuneLoModulus = 100;
constexpr double kTuneLoLowBandLimitHz = 149.9e6;  // at or below: the low-band divider split

constexpr int kMaxIntPart = 511;       // R0's INT field: bits 15 to 23
constexpr int kMaxFieldValue = 4095;   // FRAC and MOD: 12-bit fields
constexpr int kMinModulus = 2;
constexpr int kMaxOutputDivider = 7;   // R4's 3-bit divider field
constexpr int kDirectDividerSelect = 4;  // 'D' 04: the low-band divider is bypassed
constexpr int kMaxLowBandDividerSelect = 3;
// The low-band split gives a total division of 2^doublings only from 2^4 on; the largest total is
// 'D' 03 (2^6) times R4's 2^7.
constexpr int kMinLowBandDoublings = 4;
// 3 + 3 + 7 = 13 doublings. A wanted LO that still lies below kSynthLowestHz after 13 doublings is
// refused.
constexpr int kMaxLowBandDoublings = kMaxLowBandDividerSelect + 3 + kMaxOutputDivider;

constexpr uint32_t kR1Base = 0x08008001;  // R1 without MOD: 08 00 80 01
constexpr uint32_t kR4Base = 0x008641BC;  // R4 without the divider: 00 86 41 BC
constexpr int kFieldShift = 3;            // INT above FRAC and MOD sit above the register bits
constexpr int kIntShift = 15;
constexpr int kOutputDividerShift = 20;

constexpr uint32_t kInitRegisterPauseMs = 150;
constexpr uint32_t kPreampSettleMs = 50;
constexpr uint32_t kFrontEndSettleMs = 50;
constexpr uint32_t kSampleClockSettleMs = 250;
constexpr uint32_t kReferenceSettleMs = 250;
constexpr double kPreampAttenuationDb = 10.0;
constexpr int kMaxAttenuatorCode = 30;

constexpr int kFrontEndModes = 4;
constexpr int kFrontEndModeSentNever = -1;

constexpr uint8_t kClockAlternate = 0x08;
constexpr uint8_t kClockNormal = 0x09;
constexpr uint8_t kReferenceProbe = 0x02;
constexpr uint8_t kReferenceSmallModel = 0x01;  // external reference on types 1 and 2
constexpr uint8_t kReferenceLargeModel = 0x03;  // external reference on types 3 and 4
constexpr uint8_t kReferenceAlternate = 0x01;

// The initialisation sequence of the instrument's registers: (register, value) pairs.
constexpr uint8_t kInitRegisterWrites[][2] = {{0x00, 0x75}, {0x38, 0x03}, {0x00, 0x74}, {0x00, 0x70}, {0x38, 0x00}};

// Field ranges of the synthesizer words: INT 0..511, FRAC 0..4095 and MOD 2..4095. Values outside
// them would spill into neighbouring bits once shifted.
bool SynthFieldsValid(int intPart, int fracPart, int modulus)
{
    return intPart >= 0 && intPart <= kMaxIntPart && fracPart >= 0 && fracPart <= kMaxFieldValue &&
           modulus >= kMinModulus && modulus <= kMaxFieldValue;
}

bool IsLargeModel(int deviceType) { return deviceType == 3 || deviceType == 4; }

// A synthesizer register word, most significant byte first.
bool SendSynthWord(UsbLink& link, uint32_t word)
{
    return link.SendChecked({'L', static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
               static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)});
}

// R4 with the output divider 2^outputDivider, the 'D' divider selection, R1 with the modulus,
// then R0, which makes the instrument take the new setting.
// Every frame is sent even after one failed.
TuneResult SendSynthSetting(UsbLink& link, int intPart, int fracPart, int modulus, int outputDivider,
                            int dividerSelect)
{
    // Each later write is placed before `&& written`, so the frame is sent even when an earlier
    // one failed.
    bool written = SendSynthWord(link, kR4Base + (static_cast<uint32_t>(outputDivider) << kOutputDividerShift));
    written = link.SendChecked({'D', LowByte(dividerSelect)}) && written;
    written = SendSynthWord(link, kR1Base | (static_cast<uint32_t>(modulus) << kFieldShift)) && written;
    written = SendSynthWord(link, (static_cast<uint32_t>(intPart) << kIntShift) |
                                      (static_cast<uint32_t>(fracPart) << kFieldShift)) &&
              written;
    return written ? TuneResult::kTuned : TuneResult::kNotWritten;
}

}  // namespace

bool UsbLink::LoadSynthModulus()
{
    // Writes only R1 with modulus 100, the modulus TuneLo always uses.
    return SendSynthWord(*this, kR1Base | (static_cast<uint32_t>(kTuneLoModulus) << kFieldShift));
}

TuneResult UsbLink::TuneSynth(int intPart, int fracPart, int modulus, int doublings)
{
    // The direct path allows only R4's output divider, so at most 7 doublings.
    if (!SynthFieldsValid(intPart, fracPart, modulus) || doublings < 0 || doublings > kMaxOutputDivider) {
        return TuneResult::kRefused;
    }
    return SendSynthSetting(*this, intPart, fracPart, modulus, doublings, kDirectDividerSelect);
}

TuneResult UsbLink::TuneSynthLowBand(int intPart, int fracPart, int modulus, int doublings)
{
    if (!SynthFieldsValid(intPart, fracPart, modulus) || doublings < kMinLowBandDoublings ||
        doublings > kMaxLowBandDoublings) {
        return TuneResult::kRefused;
    }
    // Example with 13 doublings: split 10, dividerSelect 3, R4 divider 7. With 5 doublings: split
    // 2, dividerSelect 1, R4 divider 1.
    const int split = std::max(1, doublings - 3);
    const int dividerSelect = std::min(split - 1, kMaxLowBandDividerSelect);
    return SendSynthSetting(*this, intPart, fracPart, modulus, split - dividerSelect, dividerSelect);
}

TuneResult UsbLink::TunePlan(const FrequencyPlan& plan, bool lowBand)
{
    return lowBand ? TuneSynthLowBand(plan.m_intPart, plan.m_fracPart, plan.m_modulus, plan.m_doublings)
                   : TuneSynth(plan.m_intPart, plan.m_fracPart, plan.m_modulus, plan.m_doublings);
}

// Non-finite and non-positive frequencies are refused before any frame goes out.
TuneResult UsbLink::TuneLo(double freq)
{
    if (!std::isfinite(freq) || freq <= 0.0) {
        return TuneResult::kRefused;
    }
    double synth = freq;
    int doublings = 0;
    // Doubles until the synthesizer range is reached, so the lowest accepted frequency is 2.2 GHz
    // / 2^13.
    while (synth < kSynthLowestHz) {
        if (doublings == kMaxLowBandDoublings) {
            return TuneResult::kRefused;
        }
        synth *= 2.0;
        ++doublings;
    }
    const double intFloor = std::floor(synth / kSynthReferenceHz);
    // With no doubling, anything from 5.12 GHz up gives INT 512 or more and is refused.
    if (intFloor > kMaxIntPart) {
        return TuneResult::kRefused;
    }
    const int intPart = static_cast<int>(intFloor);
    const int fracPart = static_cast<int>(std::floor((synth - intFloor * kSynthReferenceHz) / kTuneLoFractionStepHz));
    // A frequency above 149.9 MHz reaches 2.2 GHz within 4 doublings, so TuneSynth's limit of 7
    // holds. Frequencies at or below the limit take the low-band split.
    if (freq > kTuneLoLowBandLimitHz) {
        return TuneSynth(intPart, fracPart, kTuneLoModulus, doublings);
    }
    return TuneSynthLowBand(intPart, fracPart, kTuneLoModulus, doublings);
}

bool UsbLink::ResetDivider() { return SendChecked({'D', kDirectDividerSelect}); }

bool UsbLink::WriteRegister(int reg, int value) { return SendChecked({'I', LowByte(reg), LowByte(value)}); }

bool UsbLink::InitRegisters()
{
    bool written = true;
    // All five writes are attempted even after a failure. Each is followed by a 150 ms pause, so
    // the sequence takes 750 ms.
    for (const auto& write : kInitRegisterWrites) {
        written = WriteRegister(write[0], write[1]) && written;
        ClockSleepMs(kInitRegisterPauseMs);
    }
    return written;
}

bool UsbLink::SetGainRegisters(int reg6Value, int reg12Value)
{
    // Register 0x0C is written even if the write to 0x06 failed.
    const bool written = WriteRegister(0x06, reg6Value);
    return WriteRegister(0x0C, reg12Value) && written;
}

bool UsbLink::SetAttenuation(double dB)
{
    // Rounds to the nearest attenuator step: 10 dB at a step of 2.0 gives floor(5.5) = 5. A
    // non-finite code, from a step of zero for example, sends nothing and reports success.
    const double code = std::floor(dB / m_attenStep + 0.5);
    if (!std::isfinite(code)) {
        return true;
    }
    // Codes outside the range are clamped to 0..30 instead of refused.
    return SendChecked({'A', static_cast<uint8_t>(std::clamp(code, 0.0, static_cast<double>(kMaxAttenuatorCode)))});
}

bool UsbLink::SetPreamp(bool on)
{
    // Only device type 2 takes this command. Every other type reports success without sending.
    if (m_linkDeviceType != 2) {
        return true;
    }
    const bool written = SendChecked({'M', static_cast<uint8_t>(on ? 0x01 : 0x00)});
    if (!on) {
        return written;
    }
    // After switching on, the preamp settles for 50 ms and then gets a fixed 10 dB of attenuation.
    ClockSleepMs(kPreampSettleMs);
    return SetAttenuation(kPreampAttenuationDb) && written;
}

bool UsbLink::SetTestSignal(bool on) { return SendChecked({'O', static_cast<uint8_t>(on ? 0x01 : 0x00)}); }

bool UsbLink::SelectPath(int path, int band)
{
    // Note the swapped argument order: SelectPathWide takes the band first.
    if (IsLargeModel(m_linkDeviceType)) {
        return SelectPathWide(band, path);
    }
    return SendChecked({'F', LowByte(path)});
}

bool UsbLink::SelectPathWide(int band, int path)
{
    // Band 1 or below maps to max(band, 0), bands 2 and 3 map to 2, and higher bands map to 3. For
    // example, path 1 with band 2 sends 1*16 + 8 + 2 = 26.
    int code = 3;
    if (band <= 1) {
        code = std::max(band, 0);
    } else if (band <= 3) {
        code = 2;
    }
    return SendChecked(
        {'F', static_cast<uint8_t>((static_cast<unsigned>(path) * 16u + 8u + static_cast<unsigned>(code)) & 0xFFu)});
}

bool UsbLink::SetFrontEndMode(int mode)
{
    // A repeated or out-of-range mode sends nothing. The cached mode is only updated on a
    // successful write, so a failed mode is retried on the next call.
    if (mode < 0 || mode >= kFrontEndModes || mode == m_sentFrontEndMode) {
        return true;
    }
    // Gives mode 0 → 131, 1 → 135, 2 → 138 and 3 → 142, sent as an attenuator ('A') frame.
    const int value = ((mode & 2) != 0 ? 138 : 131) + ((mode & 1) != 0 ? 4 : 0);
    const bool written = SendChecked({'A', LowByte(value)});
    ClockSleepMs(kFrontEndSettleMs);
    if (written) {
        m_sentFrontEndMode = mode;
    }
    return written;
}

// -1 never equals a valid mode, so the next SetFrontEndMode always sends.
void UsbLink::ForgetFrontEndMode() { m_sentFrontEndMode = kFrontEndModeSentNever; }

bool UsbLink::SetSampleClock(bool alternate)
{
    const bool written = SendChecked({'C', alternate ? kClockAlternate : kClockNormal});
    ClockSleepMs(kSampleClockSettleMs);
    // The clock switch settles for 250 ms, then the full register initialisation runs again
    // (another 750 ms).
    return InitRegisters() && written;
}

bool UsbLink::SendZ3(int value) { return SendChecked({'Z', '3', LowByte(value)}); }

ReferenceSelection UsbLink::SelectExternalReference()
{
    // m_referenceSet latches after the first success, and SelectReferenceAlt shares it. Neither
    // method clears it.
    if (m_referenceSet) {
        return ReferenceSelection::kSelected;
    }
    if (!SendChecked({'C', kReferenceProbe})) {
        return ReferenceSelection::kNotWritten;
    }
    // A missing reply byte or a zero reply means no external reference. The latch stays clear, so
    // a later call probes again.
    if (ReadReply(1) != 1 || IoBuffer()[0] == 0) {
        return ReferenceSelection::kAbsent;
    }
    const bool written = SendChecked({'C', IsLargeModel(m_linkDeviceType) ? kReferenceLargeModel : kReferenceSmallModel});
    ClockSleepMs(kReferenceSettleMs);
    if (!written) {
        return ReferenceSelection::kNotWritten;
    }
    m_referenceSet = true;
    return ReferenceSelection::kSelected;
}

// Returns 0 when a reference was already set, -1 when the write failed and 1 after setting it.
int UsbLink::SelectReferenceAlt()
{
    if (m_referenceSet) {
        return 0;
    }
    if (!SendChecked({'C', kReferenceAlternate})) {
        return -1;
    }
    ClockSleepMs(kReferenceSettleMs);
    m_referenceSet = true;
    return 1;
}
