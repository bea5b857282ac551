// Simulated analyzer: the synthesizer, the front end, the level chain, the sample clock and the
// reference, decoded from the command frames; and the one model of which RF frequency lands where
// in the digitised band. Sample producers and measurement tests take their frequencies and gains
// from here and from nowhere else.
//
// Decoding
// - 'L' w3 w2 w1 w0: a synthesizer word, most significant byte first; register = word AND 7.
//   R0: INT = bits 15 to 23 (9 bits), FRAC = bits 3 to 14. R1: MOD = bits 3 to 14, the other bits
//   08 00 80 01. R2: exactly 00 00 4C 42. R4: output divider e = bits 20 to 22, the other bits
//   00 86 41 BC. Anything else (other registers, other fixed bits, MOD 0) is a protocol error.
//   The synthesizer is double-buffered: R1 and R4 take effect with the next R0, which latches
//   INT, FRAC, MOD and e together.
// - 'D' i: the divider after the synthesizer. 'D' 04 bypasses it; 'D' i with i = 0 to 3 divides
//   by a further 2^(i + 3) (the only reading under which the library's low-band split divides by
//   2^n for every n of 4 and more). It acts at once. Power-up state: bypassed.
// - LO = (INT + FRAC / MOD) x 10 MHz / 2^e / (the 'D' division); no LO before the first R0.
//   The synthesizer reference is exactly 10 MHz, whatever reference is selected.
// - 'I' reg value: instrument registers. 'I' 06 and 'I' 0C are the gain registers (power-up 0):
//   (128, 0) is gain index 0, (0, 0) index 1, (0, 128) index 2, any other pair no known gain. The
//   sequence 'I' 00 75, 38 03, 00 74, 00 70, 38 00 is the register initialisation and is counted.
// - 'F' v: the IF path. Device types 1 and 2: v is the path. Types 3 and 4: v = path x 16 + 8 +
//   band code (bit 3 clear is an error); band codes 0 and 1 feed the input to the IF stages
//   directly, 2 and 3 through the fixed first LO. On both models 'F' 41 selects the broadband
//   detector, which delivers no samples.
// - 'A' v, by value: 131, 135, 138, 142 are front-end modes 0 to 3 (the fixed first LO 7.80,
//   7.84, 8.76, 8.80 GHz); 65 to 125 are, while path 3 (the IF output) is selected, the IF-output
//   gain + 65, and the next 'A' is then the IF output's input attenuation in dB (0 to 30);
//   otherwise 65 to 125 are broadband pass codes (recorded); 0 to 30 are attenuator codes (5 dB
//   steps on types 1 and 2, 10 dB on 3 and 4). Other values are protocol errors.
// - 'M' 01 / 00: preamplifier; only device type 2 has one. 'O' v: 00 normal, 01 the internal
//   test signal (a tone of kTestSignalDbm at kTestSignalHz on the input), 02 tracking-generator
//   sync; the test signal's level may be set per scene (SimScene::SetTestSignalDbm). 'Z' '3' v:
//   recorded.
// - 'C' v: 08 selects the alternate sample clock and 09 the normal one (the library's reading of
//   "'C' 08 or 'C' 09", true first as in the neighbouring commands); 02 is the external-reference
//   probe, answered with 1 byte (01 present, 00 absent; a test may suppress the reply); 01 selects
//   the external reference on types 1 and 2 and the alternate reference on 3 and 4; 03 the
//   external reference on 3 and 4; 00 switches the IF output off.
// - Frames with the wrong number of arguments are protocol errors and change nothing. A port cycle
//   resets the USB chip only: everything here survives it.
//
// Which RF lands where
// - Sample rate fs: 70 MHz / 144 = 486111.11 samples/s, or 468750 with the alternate clock.
// - IF centre IF0: path 0 (first IF) 22 fs = 10694444.44 Hz, path 1 (second IF) 6 fs =
//   2916666.67 Hz; with the alternate clock 10687500 Hz and 2812500 Hz. Other paths are not
//   digitised.
// - First IF f1 of an input at RF: band codes 0 and 1 (and every path of types 1 and 2): f1 = RF.
//   Band code 2: f1 = L - RF (fixed first LO L above the input, spectrum inverted). Band code 3:
//   f1 = RF - L (L below). L is set by the front-end mode. This holds for what the library tunes
//   itself ('S', 'T'); the stepped modes ('N', 'X') tune in input-frequency terms on every band
//   (the firmware programs the front end for each step): f1 = RF there (StepTuned).
// - Complex baseband b = s x (IF0 - |f1 - LO|): s = +1 (not inverted), except s = -1 on path 0
//   with the alternate clock. Both sides of the LO land: f1 = LO - IF0 + s b (below the LO, the
//   wanted side of a high-side LO) and f1 = LO + IF0 - s b (above it, the image). Only |b| below
//   fs / 2 is seen. So a high-side plan puts its tuned frequency at b = 0 and a tone at the
//   planner's target at b = the plan's error.
// - Level: a tone of P dBm on the input arrives with the complex amplitude A where
//   20 log10(A) + 3.0103 = P + the chain gain (a bin reads 20 log10(A) + 3.0103 dB). The chain
//   gain is the gain index's gain, plus the preamplifier's when on, plus the IF path's, minus
//   code x step of the attenuator; the gains are SimGainModel's (defaults 0, 10, 20 dB, 20 dB and
//   0 dB on both paths), which calibration fixtures pair with their tables.
#pragma once

#include <array>
#include <cstdint>

#include "sim_analyzer.h"

// Gains of the simulated level chain, dB.
struct SimGainModel {
    std::array<double, 3> gainIndexDb = {0.0, 10.0, 20.0};
    double preampDb = 20.0;
    // Of the first and the second IF (paths 0 and 1); a dead path is a very low gain.
    std::array<double, 2> ifPathDb = {0.0, 0.0};
};

// Which input frequencies land on one baseband frequency: the one whose first IF lies below the
// LO (the wanted side of a high-side LO) and the one whose first IF lies above it (its image).
struct SimLanding {
    double firstIfBelowLoRfHz = 0.0;
    double firstIfAboveLoRfHz = 0.0;
};

enum class SimReference { Internal, External, Alternate };

// What the instrument is set to, as decoded from the frames so far. Fields are -1 until their
// command was seen, unless they say otherwise.
struct SimSynthState {
    static constexpr double kSynthReferenceHz = 10e6;
    static constexpr double kNormalSampleRate = 70e6 / 144.0;
    static constexpr double kAlternateSampleRate = 468750.0;
    static constexpr std::array<double, 2> kNormalIfHz = {22.0 * kNormalSampleRate, 6.0 * kNormalSampleRate};
    static constexpr std::array<double, 2> kAlternateIfHz = {10687500.0, 2812500.0};
    static constexpr std::array<double, 4> kFixedLoHz = {7.80e9, 7.84e9, 8.76e9, 8.80e9};
    static constexpr double kTestSignalHz = 140e6;
    static constexpr double kTestSignalDbm = -25.0;
    static constexpr int kDirectDivider = 4;
    static constexpr int kBroadbandPathByte = 0x41;

    int deviceType = 0;  // from the version string; 0 while it names no model

    // Synthesizer as the last R0 latched it.
    int intPart = -1;
    int fracPart = -1;
    int modulus = -1;
    int outputDivider = -1;  // e
    int r0Writes = 0;        // LO updates
    // Written but not yet latched.
    int pendingModulus = -1;
    int pendingOutputDivider = -1;
    bool r2Written = false;
    int dividerSelect = kDirectDivider;  // last 'D' byte

    int registers[256];  // last 'I' value per register, 0 at power-up
    int initSequences = 0;

    int pathByte = -1;  // last 'F' byte
    int frontEndMode = -1;
    int attenCode = 0;
    bool preampCommand = false;  // last 'M' was 01
    int testMode = 0;            // last 'O' byte
    bool alternateClock = false;
    SimReference reference = SimReference::Internal;
    int z3 = -1;
    int broadbandPassCode = -1;
    bool ifOutputOn = false;
    int ifOutputGainDb = -1;
    int ifOutputInputAttenDb = -1;

    int protocolErrors = 0;

    SimSynthState();

    [[nodiscard]] bool LargeModel() const { return deviceType == 3 || deviceType == 4; }
    // The IF path (types 3 and 4: the high nibble of the 'F' byte); -1 before any 'F' and with
    // the broadband detector.
    [[nodiscard]] int Path() const;
    // 'F' 41: the broadband detector instead of an IF path.
    [[nodiscard]] bool BroadbandDetector() const { return pathByte == kBroadbandPathByte; }
    // Band code of types 3 and 4 (0 to 3); 0 on types 1 and 2.
    [[nodiscard]] int BandCode() const;
    // Hz; NaN before the first R0 or with a 'D' byte above 4.
    [[nodiscard]] double LoHz() const;
    [[nodiscard]] double SampleRate() const;
    // IF centre of the selected path, Hz; NaN when the path is not digitised.
    [[nodiscard]] double IfHz() const;
    // Path 0 with the alternate clock: baseband frequencies are mirrored.
    [[nodiscard]] bool Inverted() const;
    // Fixed first LO of the selected front-end mode, Hz; NaN before a mode was selected.
    [[nodiscard]] double FixedLoHz() const;
    // First IF of an input at rfHz (the fixed first LO applied on band codes 2 and 3).
    [[nodiscard]] double FirstIfHz(double rfHz) const;
    // Baseband frequency of an input at rfHz with the synthesizer's LO, or with loHz (the LO that
    // a step of a stepped sweep sets). May lie outside +-fs/2 (then it is not seen).
    [[nodiscard]] double BasebandHz(double rfHz) const;
    [[nodiscard]] double BasebandHz(double rfHz, double loHz) const;
    // The two inputs that land on basebandHz with the synthesizer's LO.
    [[nodiscard]] SimLanding Landing(double basebandHz) const;
    // The same with the LO at loHz.
    [[nodiscard]] SimLanding Landing(double basebandHz, double loHz) const;
    // The input that lands on baseband 0 from below the LO: what a high-side plan tunes to.
    [[nodiscard]] double TunedRfHz() const;
    // This state as a stepped mode ('N', 'X') sees it: the first IF is the input on every band.
    [[nodiscard]] SimSynthState StepTuned() const;

    [[nodiscard]] int GainIndex() const;  // 0 to 2, -1 for an unknown register pair
    [[nodiscard]] double AttenStepDb() const;
    [[nodiscard]] double AttenuationDb() const;
    [[nodiscard]] bool PreampOn() const;
    // Gain from the input to the digitised samples, dB; NaN for an unknown gain register pair.
    [[nodiscard]] double ChainGainDb(const SimGainModel& gains = SimGainModel{}) const;
};

class SimSynthModel : public SimAnalyzerPart {
public:
    // Snapshot of the decoded state (taken under the bus lock).
    [[nodiscard]] SimSynthState State() const;

    // Reply to the external-reference probe 'C' 02: present (01) or absent (00).
    void SetExternalReferencePresent(bool present);
    // Faults: the probe gets no reply at all.
    void SetProbeReplies(bool replies);

    bool OnFrame(SimAnalyzer& analyzer, const SimFrame& frame) override;

private:
    void DecodeSynthWord(const SimFrame& frame);
    void DecodeRegisterWrite(uint8_t reg, uint8_t value);
    void DecodeAttenuatorByte(uint8_t value);
    void DecodeClockByte(SimAnalyzer& analyzer, uint8_t value);

    SimSynthState m_state;
    int m_initProgress = 0;  // writes of the initialisation sequence seen in order
    bool m_expectIfInputAtten = false;
    bool m_externalReferencePresent = false;
    bool m_probeReplies = true;
};
