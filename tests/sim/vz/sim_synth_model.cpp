/*
 * Decodes the analyzer's command frames into a SimSynthState, and derives from that state the LO,
 * sample rate, IF centre, baseband landing and level chain. OnFrame accepts only its own letters,
 * and 'Z' only with '3'. Before decoding it refreshes deviceType from the analyzer's version
 * string, and it rejects a frame of the wrong length as a protocol error. Otherwise it dispatches
 * to the Decode helpers, which change m_state. R1 and R4 fill pending fields that only the next R0
 * latches. The 'A' decoder keeps a flag so that the byte after an IF-output gain is read as an
 * attenuation. State and the setters take the bus's recursive mutex.
 */
#include "sim_synth_model.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "sim_usb_bus.h"

namespace {

std::unique_lock<std::recursive_mutex> BusLock() { return std::unique_lock(SimUsbBus::Instance().Mutex()); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// These are the bits R1 must carry outside its 12-bit modulus field (bits 3 to 14).
constexpr uint32_t kR1Fixed = 0x08008001;
constexpr uint32_t kR2Word = 0x00004C42;
// These are the bits R4 must carry outside its output-divider field (bits 20 to 22).
constexpr uint32_t kR4Fixed = 0x008641BC;
constexpr uint32_t kFieldMask12 = 0xFFF;
constexpr uint32_t kR0IntMask = 0x1FF;

constexpr uint8_t kInitSequence[][2] = {{0x00, 0x75}, {0x38, 0x03}, {0x00, 0x74}, {0x00, 0x70}, {0x38, 0x00}};
constexpr int kInitSequenceLength = 5;

constexpr int kMaxAttenuatorCode = 30;
constexpr int kIfOutputGainBase = 65;
constexpr int kIfOutputGainTop = 125;
constexpr int kIfOutputPath = 3;
// These are the 'A' bytes that select front-end modes 0 to 3; the index is the mode.
constexpr int kFrontEndModeBytes[4] = {131, 135, 138, 142};

// Device type named by a version string: [8] model digit, [10] revision; 0 when none.
int DeviceTypeOfVersion(const std::string& version)
{
    // Indices 8 and 10 must exist, so a string of 10 characters or fewer names no model. The model
    // digit '3' splits into type 3 or 4 by the revision character.
    if (version.size() <= 10) {
        return 0;
    }
    switch (version[8]) {
    case '1': return 1;
    case '2': return 2;
    case '3': return version[10] == '0' ? 3 : 4;
    default: return 0;
    }
}

// Arguments each letter of this concern takes.
int ArgumentCount(uint8_t letter)
{
    // 'L' carries four bytes of a 32-bit word, 'I' a register and a value, and 'Z' the '3' and a
    // value.
    switch (letter) {
    case 'L': return 4;
    case 'I': return 2;
    case 'Z': return 2;
    default: return 1;
    }
}

}  // namespace

SimSynthState::SimSynthState()
{
    for (int& value : registers) {
        value = 0;
    }
}

int SimSynthState::Path() const
{
    // The broadband byte is checked first; otherwise a large model would read 0x41 as path 4.
    if (pathByte < 0 || BroadbandDetector()) {
        return -1;
    }
    // On a large model, 0x1A gives path 1, and BandCode gives 2.
    return LargeModel() ? pathByte >> 4 : pathByte;
}

int SimSynthState::BandCode() const { return LargeModel() && pathByte >= 0 ? pathByte & 0x7 : 0; }

double SimSynthState::LoHz() const
{
    if (r0Writes == 0 || modulus <= 0 || dividerSelect < 0 || dividerSelect > kDirectDivider) {
        return kNaN;
    }
    const double synth = (intPart + static_cast<double>(fracPart) / modulus) * kSynthReferenceHz;
    const int extraDivision = dividerSelect == kDirectDivider ? 0 : dividerSelect + 3;
    // ldexp divides by the power of two exactly. With INT 100, FRAC 0 and e 1, the direct divider
    // gives 500 MHz and 'D' 00 gives 1e9 / 2^4 = 62.5 MHz.
    return std::ldexp(synth, -(outputDivider + extraDivision));
}

double SimSynthState::SampleRate() const { return alternateClock ? kAlternateSampleRate : kNormalSampleRate; }

double SimSynthState::IfHz() const
{
    const int path = Path();
    // A NaN IF centre makes every baseband NaN, so Render contributes no tones on other paths.
    if (path != 0 && path != 1) {
        return kNaN;
    }
    return alternateClock ? kAlternateIfHz[path] : kNormalIfHz[path];
}

bool SimSynthState::Inverted() const { return alternateClock && Path() == 0; }

double SimSynthState::FixedLoHz() const
{
    return frontEndMode >= 0 && frontEndMode < 4 ? kFixedLoHz[static_cast<std::size_t>(frontEndMode)] : kNaN;
}

double SimSynthState::FirstIfHz(double rfHz) const
{
    switch (BandCode()) {
    case 2: return FixedLoHz() - rfHz;
    case 3: return rfHz - FixedLoHz();
    default: return rfHz;
    }
}

double SimSynthState::BasebandHz(double rfHz) const { return BasebandHz(rfHz, LoHz()); }

double SimSynthState::BasebandHz(double rfHz, double loHz) const
{
    const double sign = Inverted() ? -1.0 : 1.0;
    // The absolute value makes both sides of the LO land on the same b. With LO at 100 MHz on path
    // 0 at the normal clock, RF = LO - IF0 + 100 kHz and RF = LO + IF0 - 100 kHz both give b =
    // +100 kHz.
    return sign * (IfHz() - std::fabs(FirstIfHz(rfHz) - loHz));
}

SimLanding SimSynthState::Landing(double basebandHz) const { return Landing(basebandHz, LoHz()); }

SimLanding SimSynthState::Landing(double basebandHz, double loHz) const
{
    // This undoes the sign first, then places the two inputs at |f1 - LO| = offset on either side.
    const double offset = IfHz() - (Inverted() ? -basebandHz : basebandHz);
    const double below = loHz - offset;
    const double above = loHz + offset;
    // Inverse of FirstIfHz.
    auto rfOf = [this](double firstIf) {
        switch (BandCode()) {
        case 2: return FixedLoHz() - firstIf;
        case 3: return FixedLoHz() + firstIf;
        default: return firstIf;
        }
    };
    return SimLanding{rfOf(below), rfOf(above)};
}

double SimSynthState::TunedRfHz() const { return Landing(0.0).firstIfBelowLoRfHz; }

SimSynthState SimSynthState::StepTuned() const
{
    SimSynthState stepped = *this;
    if (stepped.LargeModel() && stepped.pathByte >= 0 && !stepped.BroadbandDetector()) {
        // Clearing the band code makes FirstIfHz return the input itself, while the path nibble
        // and bit 3 stay. The broadband byte is left alone, so it keeps its meaning.
        stepped.pathByte &= ~0x7;
    }
    return stepped;
}

int SimSynthState::GainIndex() const
{
    const int reg6 = registers[0x06];
    const int reg12 = registers[0x0C];
    // Only these exact pairs are known; for example 'I' 06 80 with 'I' 0C 00 gives index 0.
    if (reg6 == 128 && reg12 == 0) return 0;
    if (reg6 == 0 && reg12 == 0) return 1;
    if (reg6 == 0 && reg12 == 128) return 2;
    return -1;
}

double SimSynthState::AttenStepDb() const { return LargeModel() ? 10.0 : 5.0; }

double SimSynthState::AttenuationDb() const { return attenCode * AttenStepDb(); }

// 'M' 01 sent to any type other than 2 adds no gain.
bool SimSynthState::PreampOn() const { return deviceType == 2 && preampCommand; }

double SimSynthState::ChainGainDb(const SimGainModel& gains) const
{
    const int index = GainIndex();
    if (index < 0) {
        return kNaN;
    }
    const int path = Path();
    const double pathDb = path == 0 || path == 1 ? gains.ifPathDb[static_cast<std::size_t>(path)] : 0.0;
    // Gain index 1 (10 dB) + preamp 20 dB + path 0 dB - attenuator code 2 x 5 dB gives 20 dB.
    return gains.gainIndexDb[static_cast<std::size_t>(index)] + (PreampOn() ? gains.preampDb : 0.0) + pathDb -
           AttenuationDb();
}

SimSynthState SimSynthModel::State() const
{
    const auto lock = BusLock();
    return m_state;
}

void SimSynthModel::SetExternalReferencePresent(bool present)
{
    const auto lock = BusLock();
    m_externalReferencePresent = present;
}

void SimSynthModel::SetProbeReplies(bool replies)
{
    const auto lock = BusLock();
    m_probeReplies = replies;
}

bool SimSynthModel::OnFrame(SimAnalyzer& analyzer, const SimFrame& frame)
{
    const uint8_t letter = frame.Letter();
    switch (letter) {
    case 'L':
    case 'D':
    case 'I':
    case 'A':
    case 'M':
    case 'O':
    case 'F':
    case 'C': break;
    case 'Z':
        // Other 'Z' frames return false, so the frame is not consumed here.
        if (frame.bytes.size() < 2 || frame.bytes[1] != '3') {
            return false;
        }
        break;
    default: return false;
    }
    m_state.deviceType = DeviceTypeOfVersion(analyzer.Identity().Version());
    // A frame of the wrong length is still consumed, but it changes nothing except the error
    // count.
    if (static_cast<int>(frame.bytes.size()) != 1 + ArgumentCount(letter)) {
        ++m_state.protocolErrors;
        return true;
    }
    const uint8_t value = frame.bytes[1];
    switch (letter) {
    case 'L': DecodeSynthWord(frame); break;
    case 'D':
        // The byte is stored even when out of range, which makes LoHz NaN.
        m_state.dividerSelect = value;
        if (value > SimSynthState::kDirectDivider) {
            ++m_state.protocolErrors;
        }
        break;
    case 'I': DecodeRegisterWrite(frame.bytes[1], frame.bytes[2]); break;
    case 'A': DecodeAttenuatorByte(value); break;
    case 'M': m_state.preampCommand = value == 0x01; break;
    case 'O': m_state.testMode = value; break;
    case 'F':
        m_state.pathByte = value;
        // The byte is kept even when bit 3 is missing on a large model; only the error is counted.
        if (m_state.LargeModel() && (value & 0x08) == 0 && !m_state.BroadbandDetector()) {
            ++m_state.protocolErrors;
        }
        break;
    case 'C': DecodeClockByte(analyzer, value); break;
    case 'Z': m_state.z3 = frame.bytes[2]; break;
    default: break;
    }
    return true;
}

void SimSynthModel::DecodeSynthWord(const SimFrame& frame)
{
    const uint32_t word = (uint32_t{frame.bytes[1]} << 24) | (uint32_t{frame.bytes[2]} << 16) |
                          (uint32_t{frame.bytes[3]} << 8) | uint32_t{frame.bytes[4]};
    switch (word & 0x7) {
    case 0:
        if ((word >> 24) != 0) {
            ++m_state.protocolErrors;
            return;
        }
        m_state.intPart = static_cast<int>((word >> 15) & kR0IntMask);
        m_state.fracPart = static_cast<int>((word >> 3) & kFieldMask12);
        // If R1 or R4 never came, the -1 latched here is counted as an error, and a non-positive
        // modulus keeps LoHz NaN.
        m_state.modulus = m_state.pendingModulus;
        m_state.outputDivider = m_state.pendingOutputDivider;
        ++m_state.r0Writes;
        if (m_state.modulus <= 0 || m_state.outputDivider < 0) {
            ++m_state.protocolErrors;
        }
        return;
    case 1:
        // With the modulus field masked out, the rest must equal the fixed bits, and a zero
        // modulus is rejected.
        if ((word & ~(kFieldMask12 << 3)) != kR1Fixed || ((word >> 3) & kFieldMask12) == 0) {
            ++m_state.protocolErrors;
            return;
        }
        m_state.pendingModulus = static_cast<int>((word >> 3) & kFieldMask12);
        return;
    case 2:
        if (word != kR2Word) {
            ++m_state.protocolErrors;
            return;
        }
        m_state.r2Written = true;
        return;
    case 4:
        if ((word & ~(uint32_t{0x7} << 20)) != kR4Fixed) {
            ++m_state.protocolErrors;
            return;
        }
        m_state.pendingOutputDivider = static_cast<int>((word >> 20) & 0x7);
        return;
    // Registers 3, 5, 6 and 7 are protocol errors.
    default: ++m_state.protocolErrors; return;
    }
}

void SimSynthModel::DecodeRegisterWrite(uint8_t reg, uint8_t value)
{
    m_state.registers[reg] = value;
    const uint8_t* expected = kInitSequence[m_initProgress];
    if (reg == expected[0] && value == expected[1]) {
        ++m_initProgress;
    } else {
        // On a mismatch, a write equal to the first entry restarts at 1, so 00 75, 00 75, 38 03,
        // ... still completes.
        m_initProgress = reg == kInitSequence[0][0] && value == kInitSequence[0][1] ? 1 : 0;
    }
    if (m_initProgress == kInitSequenceLength) {
        ++m_state.initSequences;
        // Progress resets, so each repeated sequence is counted again.
        m_initProgress = 0;
    }
}

void SimSynthModel::DecodeAttenuatorByte(uint8_t value)
{
    if (m_expectIfInputAtten) {
        m_expectIfInputAtten = false;
        // The attenuation is stored and the IF output turned on even for an out-of-range value,
        // which only counts an error.
        m_state.ifOutputInputAttenDb = value;
        m_state.ifOutputOn = true;
        if (value > kMaxAttenuatorCode) {
            ++m_state.protocolErrors;
        }
        return;
    }
    for (int mode = 0; mode < 4; ++mode) {
        if (value == kFrontEndModeBytes[mode]) {
            m_state.frontEndMode = mode;
            return;
        }
    }
    if (value <= kMaxAttenuatorCode) {
        m_state.attenCode = value;
    } else if (value >= kIfOutputGainBase && value <= kIfOutputGainTop) {
        // The gain applies on a large model on path 3 only. For example 75 gives 10 dB, and the
        // next 'A' is then the input attenuation.
        if (m_state.LargeModel() && m_state.Path() == kIfOutputPath) {
            m_state.ifOutputGainDb = value - kIfOutputGainBase;
            m_expectIfInputAtten = true;
        } else {
            m_state.broadbandPassCode = value;
        }
    } else {
        // Values outside both ranges that are not mode bytes are protocol errors.
        ++m_state.protocolErrors;
    }
}

void SimSynthModel::DecodeClockByte(SimAnalyzer& analyzer, uint8_t value)
{
    switch (value) {
    case 0x00: m_state.ifOutputOn = false; break;
    case 0x01:
        m_state.reference = m_state.LargeModel() ? SimReference::Alternate : SimReference::External;
        break;
    case 0x02:
        // With replies suppressed the probe is ignored, and no state changes either way.
        if (m_probeReplies) {
            const uint8_t present[] = {static_cast<uint8_t>(m_externalReferencePresent ? 0x01 : 0x00)};
            analyzer.QueueReply(present);
        }
        break;
    case 0x03:
        m_state.reference = SimReference::External;
        // The external reference is still selected on a small model, but an error is counted.
        if (!m_state.LargeModel()) {
            ++m_state.protocolErrors;
        }
        break;
    // The clock choice also switches the IF centres and the inversion on path 0.
    case 0x08: m_state.alternateClock = true; break;
    case 0x09: m_state.alternateClock = false; break;
    default: ++m_state.protocolErrors; break;
    }
}
