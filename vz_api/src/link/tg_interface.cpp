/*
 * Drives a tracking generator through a D2xx device handle. Attach finds the first list entry
 * whose description starts with the generator name, then opens and configures it. It resets
 * per-generator state and loads a calibration image from the store or, failing that, word by word
 * from the generator. From that image come the band model and a frequency factor, which a
 * plausible factor in the EEPROM user area overrides. The setters send short letter-prefixed
 * commands through Send, and a failed write marks the generator gone until Detach closes the
 * handle.
 */
#include "link/tg_interface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/clock.h"
#include "link/command_frame.h"
#include "link/usb_link.h"
#include "vz_api.h"

namespace {

constexpr char kGeneratorName[] = "QuorvaneTG";
// Status of a command that was not written: no generator attached, or a short write.
constexpr D2xxStatus kNotWritten = -1;
constexpr uint32_t kLinkRate = 25000;
constexpr uint32_t kTimeoutMs = 1000;
constexpr uint8_t kLatencyMs = 2;
// Eight bytes, the size of the double read from the user area.
constexpr uint32_t kUserAreaSize = 8;
// Each memory read returns four bytes.
constexpr uint32_t kWordBytes = 4;
// A user-area factor is taken only when it is a plausible timebase correction: an erased EEPROM
// reads as a NaN, and an absurd factor would send wild frequencies.
constexpr double kUserFactorTolerance = 1e-3;

// Image header.
constexpr std::size_t kModelWord = 0;
constexpr std::size_t kFrequencyWord = 2;
constexpr std::size_t kPresenceByte = 4;
constexpr uint8_t kEmptyByte = 0x80;
constexpr int16_t kHighBandModel = 2;
constexpr int kFactorWordCentre = 32768;
constexpr int kFactorWordSpan = 4000;

constexpr double kLowBandMinHz = 10.0, kLowBandMaxHz = 4.4e9;
constexpr double kHighBandMinHz = 100e3, kHighBandMaxHz = 12.4e9;
constexpr double kMinLevelDbm = -30.0, kMaxLevelDbm = -10.0;
constexpr double kPreviousCodeBonusDb = 0.7;
constexpr uint8_t kLowBandOffCode = 0x1E;
constexpr uint8_t kHighBandOffCode = 0x3C;

// Low-band level tables: int16 entries of 0.01 dB, index floor((f - origin) / width + bias).
struct LowBandRange {
    double upToHz;  // exclusive, except the last range, which holds its end as well
    std::size_t offset;
    int entries;
    double originHz;
    double widthHz;
    double bias;
};
// Ranges are searched in order for the first upToHz above f. 100 MHz falls in the second, with
// index floor((100e6 - 30e6) / 5e6 + 0.5) = 14, read at 0x7C + 2 * 14.
constexpr LowBandRange kLowBandRanges[] = {
    {28e6, 0x44, 28, 0.0, 1e6, -0.5},       {140e6, 0x7C, 22, 30e6, 5e6, 0.5},
    {275e6, 0xA8, 14, 140e6, 10e6, 0.5},    {550e6, 0xC4, 28, 280e6, 10e6, 0.5},
    {1.1e9, 0xFC, 56, 550e6, 10e6, 0.5},    {2.2e9, 0x16C, 112, 1.1e9, 10e6, 0.5},
    {kLowBandMaxHz, 0x24C, 222, 2.2e9, 10e6, 0.5},
};
// Five step tables, one per bit of a low-band code, each indexed by floor(f / 20 MHz).
constexpr std::size_t kLowBandStepTables[] = {0x408, 0x5C4, 0x780, 0x93C, 0xAF8};
constexpr double kLowBandStepWidthHz = 20e6;
constexpr double kLowBandRolloffFromHz = 28e6;
constexpr int kLowBandCodes = 32;

// High-band level tables: uint8 entries of -0.1 dB at position (f - origin) / width - bias.
struct HighBandRange {
    double upToHz;
    std::size_t offset;
    int entries;
    double originHz;
    double widthHz;
    double bias;
};
constexpr HighBandRange kHighBandRanges[] = {
    {16e6, 0x44, 16, 0.0, 1e6, 0.999999},    {140e6, 0x54, 24, 20e6, 5e6, 0.0},
    {275e6, 0x6C, 14, 140e6, 10e6, 0.0},     {550e6, 0x7A, 28, 280e6, 10e6, 0.0},
    {1.1e9, 0x96, 56, 550e6, 10e6, 0.0},     {2.2e9, 0xCE, 112, 1.1e9, 10e6, 0.0},
    {4.0e9, 0x13E, 182, 2.2e9, 10e6, 0.0},   {7.2e9, 0x1F4, 322, 4.0e9, 10e6, 0.0},
    {kHighBandMaxHz, 0x336, 582, 7.2e9, 10e6, 0.0},
};
constexpr std::size_t kHighBandCorrections = 0x57C;
constexpr std::size_t kHighBandCorrectionRecord = 16;
constexpr double kHighBandCorrectionBandHz = 100e6;
constexpr int kHighBandCodes = 64;

// Held to [lo, hi]; a NaN becomes lo.
double HoldTo(double value, double lo, double hi) { return value >= lo ? std::min(value, hi) : lo; }

int16_t Int16At(const uint8_t* image, std::size_t offset)
{
    return static_cast<int16_t>(static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8)));
}

// Integer part of a value already held to the 32-bit range.
uint32_t Saturated32(double value)
{
    // The negated comparison catches NaN and negative values alike.
    if (!(value >= 0.0)) return 0;
    if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

// Offset of the frequency-dependent level of the high-band model, dB.
double HighBandFrequencyOffset(double f)
{
    if (f >= 7.2e9) return -0.7;
    if (f >= 3.2e9) return -0.3;
    // Between 2.2 and 3.2 GHz the offset runs linearly from -0.7 to -0.3 dB, e.g. -0.5 dB at 2.7
    // GHz.
    if (f >= 2.2e9) return -(0.3 + 0.4 * (3.2e9 - f) / 1e9);
    if (f >= 16e6) return -0.7;
    if (f >= 250e3) return 0.0;
    if (f >= 150e3) return 0.2;
    return 0.4;
}

}  // namespace

TgInterface::TgInterface()
{
    // The image starts as all kEmptyByte, the value LoadCalibration treats as no data.
    m_calImage.fill(kEmptyByte);
    ResetGeneratorState();
}

TgInterface::~TgInterface() { Detach(); }

bool TgInterface::Attach(TgCalibrationStore& store)
{
    // When already attached it returns at once. Otherwise Detach closes any handle whose generator
    // has gone before the list is searched again.
    if (IsAttached()) return true;
    Detach();
    uint32_t count = 0;
    if (D2xxBuildDeviceList(&count) != kD2xxOk) return false;
    for (uint32_t index = 0; index < count; ++index) {
        char serial[16] = {};
        char description[64] = {};
        if (D2xxListEntry(index, nullptr, nullptr, nullptr, nullptr, serial, description, nullptr) != kD2xxOk) {
            continue;
        }
        // The description is forced to end within its buffer before the prefix compare. The
        // compare leaves out the name's NUL, so longer descriptions also match.
        description[sizeof description - 1] = '\0';
        if (std::strncmp(description, kGeneratorName, sizeof kGeneratorName - 1) != 0) continue;
        D2xxHandle handle = nullptr;
        // Only the first matching entry is tried: if it fails to open, no later entry is.
        if (D2xxOpenByIndex(index, &handle) != kD2xxOk) return false;
        m_tgHandle = handle;
        (void)D2xxSetLinkRate(m_tgHandle, kLinkRate);
        (void)D2xxSetIoTimeouts(m_tgHandle, kTimeoutMs, kTimeoutMs);
        (void)D2xxSetLatency(m_tgHandle, kLatencyMs);
        std::memcpy(m_tgSerialText, serial, sizeof m_tgSerialText - 1);
        m_tgSerialText[sizeof m_tgSerialText - 1] = '\0';
        m_tgSerialNumber = SerialNumberFromText(m_tgSerialText);
        // A generator attached again after it was gone is back in its power-on state, and it may
        // be another one: nothing of the one before may be reported or applied to it.
        ResetGeneratorState();
        (void)LoadCalibration(store);
        // The memory reads are its first commands: it may be gone already.
        return IsAttached();
    }
    return false;
}

void TgInterface::ResetGeneratorState()
{
    m_calValid = false;
    m_highBand = false;
    m_freqFactor = 1.0;
    m_externalRef = false;
    m_lastFreq = 0.0;
    m_lastAmpl = 0.0;
}

void TgInterface::Detach()
{
    if (m_tgHandle == nullptr) return;
    if (IsAttached()) {
        (void)SetFrequency(0.0);
        (void)Send({'A', m_highBand ? kHighBandOffCode : kLowBandOffCode});
    }
    (void)D2xxClose(m_tgHandle);
    m_tgHandle = nullptr;
    // Clearing m_gone lets a later Attach work with a newly opened handle.
    m_gone.store(false);
}

D2xxStatus TgInterface::Send(std::initializer_list<uint8_t> bytes, uint32_t delayMs)
{
    if (!IsAttached()) return kNotWritten;
    uint8_t command[UsbLink::kMaxCommandLength] = {};
    // Bytes beyond the command length limit are dropped.
    const std::size_t length = std::min<std::size_t>(bytes.size(), UsbLink::kMaxCommandLength);
    std::copy_n(bytes.begin(), length, command);
    uint8_t frame[kMaxFrameLength];
    const std::size_t frameLength = FrameCommand(command, length, frame);
    uint32_t written = 0;
    D2xxStatus status = D2xxWrite(m_tgHandle, frame, static_cast<uint32_t>(frameLength), &written);
    // A short write counts as a failure, like a driver error. Either one marks the generator gone,
    // so later commands return kNotWritten.
    if (status == kD2xxOk && written != frameLength) status = kNotWritten;
    if (status != kD2xxOk) {
        m_gone.store(true);
        return status;
    }
    if (delayMs > 0) ClockSleepMs(delayMs);
    return status;
}

bool TgInterface::ReadMemoryWord(std::size_t offset)
{
    // Bytes of an earlier, late reply would shift this word and every later one.
    uint32_t queued = 0;
    if (D2xxQueuedBytes(m_tgHandle, &queued) == kD2xxOk && queued > 0) {
        (void)D2xxDiscard(m_tgHandle, kD2xxDiscardRx);
    }
    if (Send({'E', 0xFF, 0x01, LowByte(static_cast<int>(offset)), HighByte(static_cast<int>(offset))}, 0) !=
        kD2xxOk) {
        return false;
    }
    uint8_t word[kWordBytes] = {};
    uint32_t got = 0;
    // The reply must be exactly four bytes; it is copied into the image at the requested offset.
    if (D2xxRead(m_tgHandle, word, kWordBytes, &got) != kD2xxOk || got != kWordBytes) return false;
    std::memcpy(&m_calImage[offset], word, kWordBytes);
    return true;
}

bool TgInterface::ReadMemory()
{
    for (std::size_t offset = 0; offset < kImageSize; offset += kWordBytes) {
        // Each word gets one retry; a second failure abandons the whole read.
        if (!ReadMemoryWord(offset) && !ReadMemoryWord(offset)) return false;
    }
    return true;
}

bool TgInterface::LoadCalibration(TgCalibrationStore& store)
{
    // The store is keyed by serial number, so a known generator's memory is not read again.
    if (store.Read(m_tgSerialNumber, m_calImage.data())) {
        m_calValid = true;
    } else {
        m_calImage.fill(kEmptyByte);
        const bool complete = ReadMemory();
        // kPresenceByte still at kEmptyByte after a full read means the generator holds no
        // calibration.
        m_calValid = complete && m_calImage[kPresenceByte] != kEmptyByte;
        if (m_calValid) {
            store.Write(m_tgSerialNumber, m_calImage.data());
        } else {
            // A partial image must not be mistaken for data.
            m_calImage.fill(kEmptyByte);
        }
    }
    if (m_calValid) {
        m_highBand = Int16At(m_calImage.data(), kModelWord) == kHighBandModel;
        const int w = static_cast<uint16_t>(Int16At(m_calImage.data(), kFrequencyWord));
        // Only words within 4000 of 32768 count: 33768 gives 1.000001, while 40000 gives 1.0.
        m_freqFactor = std::abs(w - kFactorWordCentre) <= kFactorWordSpan ? 1.0 + (w - kFactorWordCentre) * 1e-9 : 1.0;
    }
    // This runs even without calibration, and after the image factor, so a valid user-area value
    // takes precedence.
    ApplyUserAreaFactor();
    return m_calValid;
}

void TgInterface::ApplyUserAreaFactor()
{
    uint8_t area[kUserAreaSize] = {};
    uint32_t got = 0;
    if (D2xxReadUserArea(m_tgHandle, area, kUserAreaSize, &got) != kD2xxOk || got != kUserAreaSize) return;
    double factor = 0.0;
    // The eight bytes are taken as a double in host byte order. A factor of 1.0002 is accepted,
    // and 1.01 is rejected.
    std::memcpy(&factor, area, sizeof factor);
    if (std::isfinite(factor) && std::fabs(factor - 1.0) <= kUserFactorTolerance) {
        m_freqFactor = factor;
    }
}

int TgInterface::SetReference(int reference)
{
    if (!IsAttached()) return vzStatusTgNotFound;
    // On the low band nothing is sent and the choice is only recorded; kReferenceInternalAlt is
    // accepted only on the high band.
    if (!m_highBand) {
        if (reference != kReferenceInternal && reference != kReferenceExternal) return vzStatusInvalidParameter;
        m_externalRef = reference == kReferenceExternal;
        return vzStatusNoError;
    }
    uint8_t value = 0;
    switch (reference) {
    case kReferenceInternal: value = 0x00; break;
    case kReferenceExternal: value = 0x02; break;
    case kReferenceInternalAlt: value = 0x01; break;
    default: return vzStatusInvalidParameter;
    }
    if (Send({'R', value}) != kD2xxOk) return vzStatusUsbError;
    // m_externalRef changes only after the command has gone out.
    m_externalRef = reference == kReferenceExternal;
    return vzStatusNoError;
}

D2xxStatus TgInterface::SetFrequency(double freq)
{
    // With an external reference the stored factor is skipped.
    const double factor = m_externalRef ? 1.0 : m_freqFactor;
    // The frequency is sent in units of 10 Hz, rounded: 1 GHz with factor 1.000001 gives
    // 100000100, sent low byte first.
    const uint32_t v = Saturated32(std::floor(factor * freq * 0.1 + 0.5));
    return Send({'F', LowByte(static_cast<int>(v & 0xFF)), LowByte(static_cast<int>((v >> 8) & 0xFF)),
                 LowByte(static_cast<int>((v >> 16) & 0xFF)), LowByte(static_cast<int>(v >> 24))});
}

int TgInterface::SetOutput(double freq, double ampl)
{
    if (!IsAttached()) return vzStatusTgNotFound;
    const double minHz = m_highBand ? kHighBandMinHz : kLowBandMinHz;
    const double maxHz = m_highBand ? kHighBandMaxHz : kLowBandMaxHz;
    const double f = HoldTo(freq, minHz, maxHz);
    const double a = HoldTo(ampl, kMinLevelDbm, kMaxLevelDbm);
    // A NaN input comes back as the low limit, so it always counts as clamped, since NaN compares
    // equal to nothing.
    const bool clamped = !(f == freq && a == ampl);
    // A previous code of -1 matches no code, so no hysteresis bonus applies to a single output.
    if (SetFrequency(f) != kD2xxOk || Send({'A', LowByte(SelectAttenuation(f, a, -1))}) != kD2xxOk) {
        return vzStatusUsbError;
    }
    // The last values are kept only when both commands succeeded.
    m_lastFreq = f;
    m_lastAmpl = a;
    return clamped ? vzStatusParameterClamped : vzStatusNoError;
}

D2xxStatus TgInterface::ConfigureSweep(double start, double step, int points)
{
    // Unlike SetFrequency, start and step are truncated and take no frequency factor.
    const uint32_t s = Saturated32(std::trunc(start * 0.1));
    const uint32_t t = Saturated32(std::trunc(step * 0.1));
    const int g = std::clamp(points, 0, 0xFFFF);
    D2xxStatus status = Send({'S', LowByte(static_cast<int>(s & 0xFF)), LowByte(static_cast<int>((s >> 8) & 0xFF)),
                              LowByte(static_cast<int>((s >> 16) & 0xFF)), LowByte(static_cast<int>(s >> 24))});
    if (status == kD2xxOk) {
        status = Send({'T', LowByte(static_cast<int>(t & 0xFF)), LowByte(static_cast<int>((t >> 8) & 0xFF)),
                       LowByte(static_cast<int>((t >> 16) & 0xFF)), LowByte(static_cast<int>(t >> 24))});
    }
    // Each command is sent only if the one before it succeeded. The point count, held to 0 to
    // 65535, follows the start and step words.
    if (status == kD2xxOk) status = Send({'G', LowByte(g), HighByte(g)});
    return status;
}

int TgInterface::SelectAttenuation(double freq, double ampl, int previous) const
{
    if (!m_calValid) {
        // Without calibration the code is -5 minus the level, truncated: -20 dBm gives 15.
        const double code = std::trunc(-5.0 - HoldTo(ampl, -1e6, 1e6));
        return static_cast<int>(code);
    }
    if (m_highBand) return SelectAttenuationHighBand(freq, ampl, previous);

    const double f = HoldTo(freq, kLowBandMinHz, kLowBandMaxHz);
    const uint8_t* image = m_calImage.data();
    const LowBandRange* range = std::find_if(std::begin(kLowBandRanges), std::end(kLowBandRanges) - 1,
                                             [f](const LowBandRange& r) { return f < r.upToHz; });
    const int index =
        std::clamp(static_cast<int>(std::floor((f - range->originHz) / range->widthHz + range->bias)), 0,
                   range->entries - 1);
    double level = 0.01 * Int16At(image, range->offset + 2 * static_cast<std::size_t>(index));
    // From 28 MHz the level drops by 0.7 dB less 0.1 dB per GHz, e.g. by 0.6 dB at 1 GHz.
    if (f >= kLowBandRolloffFromHz) level -= 0.7 - f * 1e-10;

    // e is the column of the step tables: 70 MHz reads column 3.
    const auto e = static_cast<std::size_t>(f / kLowBandStepWidthHz);
    const double wanted = ampl - level;
    int best = 0;
    double bestScore = std::numeric_limits<double>::infinity();
    for (int k = 0; k < kLowBandCodes; ++k) {
        // Summed in the table's integer units and scaled once, so that codes whose steps add up to
        // the same attenuation score exactly alike and a tie goes to the lower code.
        int centiDb = 0;
        for (int bit = 0; bit < 5; ++bit) {
            if ((k >> bit) & 1) centiDb += Int16At(image, kLowBandStepTables[bit] + 2 * e);
        }
        double score = std::fabs(wanted - 0.01 * centiDb);
        // The previous code is favoured by 0.7 dB, so another code must come that much closer to
        // win.
        if (k == previous) score -= kPreviousCodeBonusDb;
        if (score < bestScore) {
            bestScore = score;
            best = k;
        }
    }
    return best;
}

int TgInterface::SelectAttenuationHighBand(double freq, double ampl, int previous) const
{
    const double f = HoldTo(freq, kHighBandMinHz, kHighBandMaxHz);
    const uint8_t* image = m_calImage.data();
    const HighBandRange* range = std::find_if(std::begin(kHighBandRanges), std::end(kHighBandRanges) - 1,
                                              [f](const HighBandRange& r) { return f < r.upToHz; });
    // x is computed in float. Positions between entries are interpolated: x = 2.3 takes 70 % of
    // entry 2 and 30 % of entry 3, and the last entry pairs with itself.
    const auto x = static_cast<float>((f - range->originHz) / range->widthHz - range->bias);
    const int i = std::clamp(static_cast<int>(std::floor(x)), 0, range->entries - 1);
    const int j = std::min(i + 1, range->entries - 1);
    const float t = x - static_cast<float>(i);
    const float interpolated = static_cast<float>(image[range->offset + static_cast<std::size_t>(i)]) * (1.0f - t) +
                               static_cast<float>(image[range->offset + static_cast<std::size_t>(j)]) * t;
    const double level = -0.1 * interpolated + HighBandFrequencyOffset(f);

    // There is one 16-byte correction record per 100 MHz, of which the first nine bytes are used;
    // a byte of 128 gives a correction of 0.
    const uint8_t* record =
        image + kHighBandCorrections +
        kHighBandCorrectionRecord * static_cast<std::size_t>(std::floor(f / kHighBandCorrectionBandHz));
    double c[9];
    for (int m = 0; m < 9; ++m) c[m] = record[m] * 0.02 - 2.56;
    auto correction = [&c](int k) {
        if (k == 0) return c[0];
        // Codes 1 to 7 blend c[1] into c[2], and codes from 24 take c[4] to c[8], one per eight
        // codes.
        if (k <= 7) return c[1] * (7 - k) / 6.0 + c[2] * (k - 1) / 6.0;
        if (k <= 15) return c[3];
        // Codes 16 to 23 restart from 0: the generator's correction record defines it so.
        if (k <= 23) return c[3] * (k - 16) / 7.0;
        return c[4 + (k - 24) / 8];
    };
    int best = 0;
    // The starting score of 100 keeps code 0 if no code comes within 100 dB.
    double bestScore = 100.0;
    for (int k = 0; k < kHighBandCodes; ++k) {
        // Each code step lowers the predicted level by 0.5 dB from level + 8.
        const double predicted = level + 8.0 - 0.5 * k + correction(k);
        double score = std::fabs(predicted - ampl);
        if (k == previous) score -= kPreviousCodeBonusDb;
        if (score < bestScore) {
            bestScore = score;
            best = k;
        }
    }
    return best;
}

int TgInterface::BuildList(int list, double ampl, double start, double step, int points)
{
    // An invalid list number or point count returns -1 and leaves the stored runs unchanged.
    if (list < 0 || list >= kLists || points < 1) return -1;
    int run = -1;
    int code = -1;
    int n = 0;
    int c = 0;
    for (int j = 0; j < points; ++j) {
        // Passing the previous code keeps runs long through the hysteresis bonus.
        c = SelectAttenuation(start + j * step, ampl, code);
        // Once kMaxRuns - 1 runs are open, every further point is added to the last run, whatever
        // its code.
        if (c == code || run == kMaxRuns - 1) {
            ++n;
            continue;
        }
        // A run is stored only when the next one starts; the last run is stored after the loop.
        if (run >= 0) {
            m_runLength[list][run] = n;
            m_runCode[list][run] = code;
        }
        ++run;
        n = 1;
        code = c;
    }
    m_runLength[list][run] = n + 1;
    m_runCode[list][run] = c;
    m_runCount[list] = run + 1;
    m_listPoints[list] = points;
    return 0;
}

D2xxStatus TgInterface::UploadList(int list)
{
    D2xxStatus status = kD2xxOk;
    // A bad list number sends nothing and reports success.
    if (list < 0 || list >= kLists) return status;
    for (int r = 0; r < m_runCount[list] && status == kD2xxOk; ++r) {
        const int length = m_runLength[list][r];
        // Each run goes out as its index, its code and a 16-bit length, with the length's upper
        // byte before its lower byte.
        status = Send({'L', LowByte(r), LowByte(m_runCode[list][r]), LowByte(length >> 8), LowByte(length)});
    }
    return status;
}
