/*
 * Tests the tuning and front-end commands of UsbLink against a simulated synthesizer behind the
 * analyzer. The TuningTest fixture opens a device of a given type through Open. Each test then
 * drives a link command and checks three things: the decoded frames from SentFrames or
 * m_analyzer->Frames(), the state the simulated instrument reached through Instrument(), and the
 * time spent on the virtual clock. A refused command sends no frame and lets no time pass. Slots
 * are closed and the bus reset between cases that need a different device type.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tuning_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Non-finite inputs, used to check that tuning refuses them and that attenuation sends nothing for
// them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The five register writes that follow the R2 word at open and that are repeated after every
// sample clock switch.
const Bytes kInitWrites[] = {{'I', 0x00, 0x75}, {'I', 0x38, 0x03}, {'I', 0x00, 0x74}, {'I', 0x00, 0x70},
                             {'I', 0x38, 0x00}};

TEST_F(TuningTest, OpenInitialisesTheRegistersWithTheirPausesThenLoadsTheModulus)
{
    m_analyzer = AddAnalyzer("12345678");
    int handle = -1;
    ASSERT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusNoError);

    const std::vector<SimFrame> frames = m_analyzer->Frames();
    std::size_t r2 = 0;
    // Skips the stop cycles to find the R2 word, since the timing below is measured from it.
    while (r2 < frames.size() && frames[r2].bytes != Bytes{'L', 0x00, 0x00, 0x4C, 0x42}) {
        ++r2;
    }
    ASSERT_LT(r2 + 6, frames.size()) << "R2, five register writes and R1 expected at open";
    uint64_t previous = frames[r2].timeMs;
    // The first register write follows R2 by just the 5 ms send time; each later one comes 5 ms
    // plus a 150 ms pause after the one before.
    EXPECT_EQ(frames[r2 + 1].timeMs - previous, 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const SimFrame& frame = frames[r2 + 1 + i];
        EXPECT_EQ(frame.bytes, kInitWrites[i]) << "write " << i;
        if (i > 0) {
            EXPECT_EQ(frame.timeMs - previous, 5u + 150u) << "write " << i;
        }
        previous = frame.timeMs;
    }
    EXPECT_THAT(frames[r2 + 6].bytes, ElementsAre('L', 0x08, 0x00, 0x83, 0x21));
    // R1 comes 155 ms after the last register write, which is the same 150 ms pause plus the send.
    EXPECT_EQ(frames[r2 + 6].timeMs - previous, 155u);

    const SimSynthState state = Instrument();
    // Open leaves one init sequence and a pending modulus of 100 in the simulated synthesizer,
    // with no protocol errors.
    EXPECT_TRUE(state.r2Written);
    EXPECT_EQ(state.initSequences, 1);
    EXPECT_EQ(state.pendingModulus, 100);
    EXPECT_EQ(state.protocolErrors, 0);
    EXPECT_EQ(m_analyzer->FrameErrors(), 0);
}

// One synthesizer case: a label for the trace, the link call, the four frames it must send and the
// LO in Hz the simulated instrument must reach.
struct SynthCase {
    std::string name;
    std::function<TuneResult(UsbLink&)> command;
    std::vector<Bytes> frames;
    double loHz;  // the LO the instrument runs at afterwards
};

TEST_F(TuningTest, SynthesizerSettingsGoOutByteExactAndTuneTheInstrument)
{
    // For the TuneSynth calls the expected LO is (INT + FRAC/MOD) × 10e6 / 2^doublings. For
    // example, TuneSynth(404, 7, 25, 2) gives 404.28 × 2.5e6 = 1010.7 MHz, and the low-band call
    // with 13 doublings gives 220 × 10e6 / 8192.
    const std::vector<SynthCase> cases = {
        {"TuneLo 1 GHz",
         [](UsbLink& l) { return l.TuneLo(1e9); },
         {{'L', 0x00, 0xA6, 0x41, 0xBC}, {'D', 0x04}, {'L', 0x08, 0x00, 0x83, 0x21}, {'L', 0x00, 0xC8, 0x00, 0x00}},
         1e9},
        {"TuneLo 149.9 MHz takes the low-band split",
         [](UsbLink& l) { return l.TuneLo(149.9e6); },
         {{'L', 0x00, 0x96, 0x41, 0xBC}, {'D', 0x00}, {'L', 0x08, 0x00, 0x83, 0x21}, {'L', 0x00, 0x77, 0x82, 0xA0}},
         149.9e6},
        {"TuneLo just above 149.9 MHz tunes directly",
         [](UsbLink& l) { return l.TuneLo(149.9e6 + 1.0); },
         {{'L', 0x00, 0xC6, 0x41, 0xBC}, {'D', 0x04}, {'L', 0x08, 0x00, 0x83, 0x21}, {'L', 0x00, 0x77, 0x82, 0xA0}},
         149.9e6},
        {"TuneLo 1234.56789 MHz drops what is below the fraction step",
         [](UsbLink& l) { return l.TuneLo(1234.56789e6); },
         {{'L', 0x00, 0x96, 0x41, 0xBC}, {'D', 0x04}, {'L', 0x08, 0x00, 0x83, 0x21}, {'L', 0x00, 0x7B, 0x02, 0xD8}},
         (246 + 0.91) * 10e6 / 2},
        {"TuneSynth with a planned modulus",
         [](UsbLink& l) { return l.TuneSynth(404, 7, 25, 2); },
         {{'L', 0x00, 0xA6, 0x41, 0xBC}, {'D', 0x04}, {'L', 0x08, 0x00, 0x80, 0xC9}, {'L', 0x00, 0xCA, 0x00, 0x38}},
         1010700000.0},
        {"TuneSynth at the field limits",
         [](UsbLink& l) { return l.TuneSynth(511, 4094, 4095, 7); },
         {{'L', 0x00, 0xF6, 0x41, 0xBC}, {'D', 0x04}, {'L', 0x08, 0x00, 0xFF, 0xF9}, {'L', 0x00, 0xFF, 0xFF, 0xF0}},
         (511 + 4094.0 / 4095) * 10e6 / 128},
        {"low band, 5 doublings: D 01, e 1",
         [](UsbLink& l) { return l.TuneSynthLowBand(300, 0, 2, 5); },
         {{'L', 0x00, 0x96, 0x41, 0xBC}, {'D', 0x01}, {'L', 0x08, 0x00, 0x80, 0x11}, {'L', 0x00, 0x96, 0x00, 0x00}},
         3e9 / 32},
        {"low band, 8 doublings: D 03, e 2",
         [](UsbLink& l) { return l.TuneSynthLowBand(300, 1, 5, 8); },
         {{'L', 0x00, 0xA6, 0x41, 0xBC}, {'D', 0x03}, {'L', 0x08, 0x00, 0x80, 0x29}, {'L', 0x00, 0x96, 0x00, 0x08}},
         (300 + 0.2) * 10e6 / 256},
        {"low band, 13 doublings: D 03, e 7",
         [](UsbLink& l) { return l.TuneSynthLowBand(220, 0, 2, 13); },
         {{'L', 0x00, 0xF6, 0x41, 0xBC}, {'D', 0x03}, {'L', 0x08, 0x00, 0x80, 0x11}, {'L', 0x00, 0x6E, 0x00, 0x00}},
         2.2e9 / 8192},
    };
    UsbLink& link = Open(1);
    for (const SynthCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        m_analyzer->ClearFrames();
        const uint64_t before = VirtualClock::NowMs();
        EXPECT_EQ(entry.command(link), TuneResult::kTuned);
        EXPECT_THAT(SentFrames(), ElementsAreArray(entry.frames));
        // Every tuning sends four frames at 5 ms each and adds no further pause.
        EXPECT_EQ(VirtualClock::NowMs() - before, 4u * 5u);
        const SimSynthState state = Instrument();
        // TuneLo truncates to its step. 1234.56789 MHz needs one doubling to reach 2.2 GHz, so its
        // step is 100e3 / 2 = 50 kHz and it lands on 1234.55 MHz, which is (246 + 0.91) × 5e6. For
        // 149.9 MHz + 1 Hz the four-doubling step is 6250 Hz, so the extra hertz is dropped.
        EXPECT_NEAR(state.LoHz(), entry.loHz, 1e-6);
        EXPECT_EQ(state.protocolErrors, 0);
    }
}

TEST_F(TuningTest, SettingsOutsideTheRegisterFieldsAreNotSent)
{
    // Each case sits just past a value accepted elsewhere: INT 511, FRAC 4094 with MOD 4095, MOD
    // 2, 7 direct and 5 to 13 low-band doublings. TuneLo refuses zero, negative and non-finite
    // inputs, anything below 2.2e9 / 8192 = 268554.6875 Hz, and 5.12e9 Hz, where INT would reach
    // 512.
    const std::vector<std::pair<std::string, std::function<TuneResult(UsbLink&)>>> cases = {
        {"INT 512", [](UsbLink& l) { return l.TuneSynth(512, 0, 2, 0); }},
        {"negative INT", [](UsbLink& l) { return l.TuneSynth(-1, 0, 2, 0); }},
        {"FRAC 4096", [](UsbLink& l) { return l.TuneSynth(300, 4096, 4095, 0); }},
        {"MOD 4096", [](UsbLink& l) { return l.TuneSynth(300, 1, 4096, 0); }},
        {"MOD 1", [](UsbLink& l) { return l.TuneSynth(300, 0, 1, 0); }},
        {"8 doublings on the direct path", [](UsbLink& l) { return l.TuneSynth(300, 0, 2, 8); }},
        {"negative doublings", [](UsbLink& l) { return l.TuneSynth(300, 0, 2, -1); }},
        {"3 doublings on the low band would divide by 16", [](UsbLink& l) { return l.TuneSynthLowBand(300, 0, 2, 3); }},
        {"14 doublings on the low band", [](UsbLink& l) { return l.TuneSynthLowBand(300, 0, 2, 14); }},
        {"TuneLo 0 Hz", [](UsbLink& l) { return l.TuneLo(0.0); }},
        {"TuneLo negative", [](UsbLink& l) { return l.TuneLo(-10.7e6); }},
        {"TuneLo NaN", [](UsbLink& l) { return l.TuneLo(kNaN); }},
        {"TuneLo infinity", [](UsbLink& l) { return l.TuneLo(kInf); }},
        {"TuneLo below 14 doublings' reach", [](UsbLink& l) { return l.TuneLo(268554.6875 - 0.01); }},
        {"TuneLo at INT 512", [](UsbLink& l) { return l.TuneLo(5.12e9); }},
    };
    UsbLink& link = Open(3);
    for (const auto& [name, command] : cases) {
        SCOPED_TRACE(name);
        const uint64_t before = VirtualClock::NowMs();
        // A refused setting returns kRefused before anything is written or any time passes.
        EXPECT_EQ(command(link), TuneResult::kRefused);
        EXPECT_TRUE(m_analyzer->Frames().empty());
        EXPECT_EQ(VirtualClock::NowMs(), before);
    }
    // The edges themselves are reachable.
    EXPECT_EQ(link.TuneLo(268554.6875), TuneResult::kTuned);
    EXPECT_NEAR(Instrument().LoHz(), 268554.6875, 1e-9);
    // 100 kHz below 5.12e9 still fits with INT 511 and is accepted.
    EXPECT_EQ(link.TuneLo(5.12e9 - 100e3), TuneResult::kTuned);
    EXPECT_NEAR(Instrument().LoHz(), 5.12e9 - 100e3, 1e-3);
}

TEST_F(TuningTest, TuneLoTruncatesToTheFractionStepOfItsDoublings)
{
    UsbLink& link = Open(2);
    for (double freq : {300e3, 1.23456789e6, 10.7e6, 99.999999e6, 149.9e6, 150e6, 777.777777e6, 2.2e9, 4.41e9}) {
        SCOPED_TRACE(freq);
        ASSERT_EQ(link.TuneLo(freq), TuneResult::kTuned);
        int doublings = 0;
        // Mirrors the doublings TuneLo must pick, the fewest that bring freq to at least 2.2 GHz.
        // For 10.7e6 that is 8 doublings (2739.2 MHz), giving a step of 100e3 / 256 = 390.625 Hz.
        while (std::ldexp(freq, doublings) < 2.2e9) {
            ++doublings;
        }
        const double step = std::ldexp(100e3, -doublings);
        const double lo = Instrument().LoHz();
        // The LO may fall short of the request by less than one step but never exceed it, and it
        // sits on a whole multiple of the step.
        EXPECT_LE(lo, freq + 1e-6);
        EXPECT_GT(lo, freq - step - 1e-6);
        EXPECT_NEAR(std::remainder(lo, step), 0.0, 1e-6);
    }
}

TEST_F(TuningTest, RegisterGainAndDividerCommands)
{
    UsbLink& link = Open(1);
    // Only the low byte of 0x103 goes out, as 0x03 after the register address 0x38.
    EXPECT_TRUE(link.WriteRegister(0x38, 0x103));
    EXPECT_TRUE(link.ResetDivider());
    EXPECT_TRUE(link.SendZ3(3));
    EXPECT_TRUE(link.SetTestSignal(true));
    EXPECT_TRUE(link.SetTestSignal(false));
    EXPECT_THAT(SentFrames(), ElementsAre(Bytes{'I', 0x38, 0x03}, Bytes{'D', 0x04}, Bytes{'Z', 0x33, 0x03},
                                          Bytes{'O', 0x01}, Bytes{'O', 0x00}));
    EXPECT_EQ(Instrument().z3, 3);

    // Values for registers 0x06 and 0x0C paired with the gain index the instrument derives from
    // them.
    const std::vector<std::pair<std::pair<int, int>, int>> gains = {{{128, 0}, 0}, {{0, 0}, 1}, {{0, 128}, 2}};
    for (const auto& [registers, index] : gains) {
        m_analyzer->ClearFrames();
        EXPECT_TRUE(link.SetGainRegisters(registers.first, registers.second));
        EXPECT_THAT(SentFrames(), ElementsAre(Bytes{'I', 0x06, static_cast<uint8_t>(registers.first)},
                                              Bytes{'I', 0x0C, static_cast<uint8_t>(registers.second)}));
        EXPECT_EQ(Instrument().GainIndex(), index);
    }
}

// One attenuation case: the device type, the request in dB, and the code expected in the 'A'
// frame.
struct AttenCase {
    int deviceType;
    double dB;
    int code;  // -1: nothing sent
};

TEST_F(TuningTest, AttenuationIsTheNearestCodeOfTheModelsStepWithHalvesUp)
{
    // Types 1 and 2 step in 5 dB and types 3 and 4 in 10 dB, and the code is dB divided by the
    // step, rounded with halves up. So 12.5 / 5 = 2.5 gives 3, 12.49 gives 2 and 15 / 10 = 1.5
    // gives 2. Negative requests give 0, 1e6 dB on type 1 stops at code 30, and NaN or infinity
    // send nothing.
    const std::vector<AttenCase> cases = {
        {1, 30.0, 6}, {1, 10.0, 2}, {1, 12.5, 3}, {1, 12.49, 2}, {1, 0.0, 0},   {3, 30.0, 3},
        {3, 15.0, 2}, {4, 14.9, 1}, {2, 2.5, 1},  {1, -7.0, 0},  {1, 1e6, 30}, {3, kNaN, -1},
        {3, kInf, -1},
    };
    for (const AttenCase& entry : cases) {
        SCOPED_TRACE(std::to_string(entry.deviceType) + ": " + std::to_string(entry.dB) + " dB");
        CloseAllSlots();
        Bus().Reset();
        UsbLink& link = Open(entry.deviceType);
        // SetAttenuation returns true even when nothing is sent.
        EXPECT_TRUE(link.SetAttenuation(entry.dB));
        if (entry.code < 0) {
            EXPECT_TRUE(SentFrames().empty());
            continue;
        }
        EXPECT_THAT(SentFrames(), ElementsAre(Bytes{'A', static_cast<uint8_t>(entry.code)}));
        EXPECT_EQ(Instrument().attenCode, entry.code);
        EXPECT_EQ(Instrument().AttenuationDb(), entry.code * (entry.deviceType >= 3 ? 10.0 : 5.0));
    }
}

TEST_F(TuningTest, PreampExistsOnDeviceTypeTwoOnlyAndSettlesBeforeItsAttenuation)
{
    UsbLink& link = Open(2);
    EXPECT_TRUE(link.SetPreamp(true));
    const auto frames = m_analyzer->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_THAT(frames[0].bytes, ElementsAre('M', 0x01));
    EXPECT_THAT(frames[1].bytes, ElementsAre('A', 0x02));
    // The preamp frame is followed by a 50 ms pause before its matching attenuation frame.
    EXPECT_EQ(frames[1].timeMs - frames[0].timeMs, 5u + 50u);
    EXPECT_TRUE(Instrument().PreampOn());
    // Code 2 at 5 dB per step on type 2 is 10 dB.
    EXPECT_EQ(Instrument().AttenuationDb(), 10.0);

    m_analyzer->ClearFrames();
    const uint64_t before = VirtualClock::NowMs();
    EXPECT_TRUE(link.SetPreamp(false));
    EXPECT_THAT(SentFrames(), ElementsAre(Bytes{'M', 0x00}));
    // Switching off sends only the M frame and takes just the 5 ms send.
    EXPECT_EQ(VirtualClock::NowMs() - before, 5u);
    EXPECT_FALSE(Instrument().PreampOn());

    for (int type : {1, 3, 4}) {
        SCOPED_TRACE(type);
        CloseAllSlots();
        Bus().Reset();
        UsbLink& other = Open(type);
        // On the other types SetPreamp still returns true but sends nothing.
        EXPECT_TRUE(other.SetPreamp(true));
        EXPECT_TRUE(other.SetPreamp(false));
        EXPECT_TRUE(m_analyzer->Frames().empty());
    }
}

// One path case: the device type, path and band, and the exact byte of the 'F' frame.
struct PathCase {
    int deviceType;
    int path;
    int band;
    uint8_t byte;
};

TEST_F(TuningTest, PathByteCarriesTheBandCodeOnTheLargerModel)
{
    // On types 1 and 2 the byte follows the path alone; on types 3 and 4 the band changes it too.
    // Bands 2 and 3 on path 3 give the same byte, and band -1 gives the same byte as band 0 on
    // path 0.
    const std::vector<PathCase> cases = {
        {1, 0, 1, 0x00}, {2, 1, 0, 0x01}, {3, 0, 0, 0x08}, {3, 1, 1, 0x19}, {4, 3, 2, 0x3A},
        {4, 3, 3, 0x3A}, {3, 3, 5, 0x3B}, {4, 0, 4, 0x0B}, {3, 0, -1, 0x08},
    };
    int openType = 0;
    UsbLink* link = nullptr;
    for (const PathCase& entry : cases) {
        SCOPED_TRACE("type " + std::to_string(entry.deviceType) + " path " + std::to_string(entry.path) + " band " +
                     std::to_string(entry.band));
        // Reopens only when the device type changes, so consecutive cases of one type share a
        // link.
        if (entry.deviceType != openType) {
            CloseAllSlots();
            Bus().Reset();
            link = &Open(entry.deviceType);
            openType = entry.deviceType;
        }
        m_analyzer->ClearFrames();
        EXPECT_TRUE(link->SelectPath(entry.path, entry.band));
        EXPECT_THAT(SentFrames(), ElementsAre(Bytes{'F', entry.byte}));
        EXPECT_EQ(Instrument().Path(), entry.path);
        EXPECT_EQ(Instrument().protocolErrors, 0);
    }
}

TEST_F(TuningTest, FrontEndModeIsSentOnceUntilForgottenOrReopened)
{
    UsbLink& link = Open(3);
    EXPECT_TRUE(link.SetFrontEndMode(3));
    // The repeated mode is cached and not sent again.
    EXPECT_TRUE(link.SetFrontEndMode(3));
    auto frames = m_analyzer->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0].bytes, ElementsAre('A', 0x8E));
    // A front-end mode change waits 50 ms after its 5 ms send.
    EXPECT_EQ(VirtualClock::NowMs() - frames[0].timeMs, 5u + 50u);
    EXPECT_EQ(Instrument().frontEndMode, 3);
    EXPECT_EQ(Instrument().FixedLoHz(), 8.80e9);

    // Clearing the cache lets the next SetFrontEndMode(3) go out again although the mode did not
    // change.
    link.ForgetFrontEndMode();
    EXPECT_TRUE(link.SetFrontEndMode(3));
    for (int mode : {0, 1, 2}) {
        EXPECT_TRUE(link.SetFrontEndMode(mode));
    }
    // Not a mode: nothing sent, the cache kept.
    EXPECT_TRUE(link.SetFrontEndMode(4));
    EXPECT_TRUE(link.SetFrontEndMode(-1));
    EXPECT_TRUE(link.SetFrontEndMode(2));
    // Modes 3, 0, 1 and 2 send 0x8E, 0x83, 0x87 and 0x8A. The last SetFrontEndMode(2) sends
    // nothing because 2 is still cached after the refused 4 and -1.
    EXPECT_THAT(SentFrames(), ElementsAre(Bytes{'A', 0x8E}, Bytes{'A', 0x8E}, Bytes{'A', 0x83}, Bytes{'A', 0x87},
                                          Bytes{'A', 0x8A}));
    EXPECT_EQ(Instrument().frontEndMode, 2);

    // The instrument behind the slot may have been reset or replaced: an open forgets the mode.
    ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
    ASSERT_EQ(vzOpenDeviceBySerialNumber(&m_handle, 12345678), vzStatusNoError);
    m_analyzer->ClearFrames();
    // The reopened handle's link has no cached mode, so the same mode 2 is sent again.
    EXPECT_TRUE(g_deviceTable[m_handle].Link().SetFrontEndMode(2));
    EXPECT_THAT(SentFrames(), ElementsAre(Bytes{'A', 0x8A}));
}

TEST_F(TuningTest, SampleClockSwitchSettlesThenReinitialisesTheRegisters)
{
    UsbLink& link = Open(1);
    for (bool alternate : {true, false}) {
        SCOPED_TRACE(alternate);
        m_analyzer->ClearFrames();
        const int sequencesBefore = Instrument().initSequences;
        EXPECT_TRUE(link.SetSampleClock(alternate));
        const auto frames = m_analyzer->Frames();
        ASSERT_EQ(frames.size(), 6u);
        // The alternate clock is selected with 0x08 and the normal clock with 0x09.
        EXPECT_THAT(frames[0].bytes, ElementsAre('C', alternate ? 0x08 : 0x09));
        // The clock switch waits 250 ms after its send before the register writes start.
        EXPECT_EQ(frames[1].timeMs - frames[0].timeMs, 5u + 250u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(frames[1 + i].bytes, kInitWrites[i]);
        }
        const SimSynthState state = Instrument();
        EXPECT_EQ(state.alternateClock, alternate);
        // The alternate clock gives 468750 samples per second, the normal one 70e6 / 144.
        EXPECT_EQ(state.SampleRate(), alternate ? 468750.0 : 70e6 / 144);
        EXPECT_EQ(state.initSequences, sequencesBefore + 1);
    }
}

// One reference case: the device type, whether the simulated external reference is present,
// whether the probe answers, the frames expected and whether the reference ends up selected.
struct ReferenceCase {
    int deviceType;
    bool present;
    bool replies;
    std::vector<Bytes> frames;
    bool selected;
};

TEST_F(TuningTest, ExternalReferenceIsSelectedOnlyWhenTheProbeSaysSo)
{
    // Every case starts with the probe 'C' 0x02. Only a present reference that answers is followed
    // by the select frame, 0x01 on types 1 and 2 and 0x03 on types 3 and 4.
    const std::vector<ReferenceCase> cases = {
        {1, true, true, {{'C', 0x02}, {'C', 0x01}}, true},
        {2, true, true, {{'C', 0x02}, {'C', 0x01}}, true},
        {3, true, true, {{'C', 0x02}, {'C', 0x03}}, true},
        {4, true, true, {{'C', 0x02}, {'C', 0x03}}, true},
        {4, false, true, {{'C', 0x02}}, false},
        {1, true, false, {{'C', 0x02}}, false},
    };
    for (const ReferenceCase& entry : cases) {
        SCOPED_TRACE("type " + std::to_string(entry.deviceType) + (entry.present ? " present" : " absent") +
                     (entry.replies ? "" : ", no reply"));
        CloseAllSlots();
        Bus().Reset();
        UsbLink& link = Open(entry.deviceType);
        m_analyzer->Synth().SetExternalReferencePresent(entry.present);
        m_analyzer->Synth().SetProbeReplies(entry.replies);
        // A stale non-zero byte must not pass for a reply.
        link.IoBuffer()[0] = 0xA5;

        EXPECT_EQ(link.SelectExternalReference(),
                  entry.selected ? ReferenceSelection::kSelected : ReferenceSelection::kAbsent);
        EXPECT_EQ(link.ReferenceSet(), entry.selected);
        const auto frames = m_analyzer->Frames();
        EXPECT_THAT(SentFrames(), ElementsAreArray(entry.frames));
        EXPECT_EQ(Instrument().reference, entry.selected ? SimReference::External : SimReference::Internal);
        if (entry.selected) {
            // Selection waits 250 ms after its 5 ms send.
            EXPECT_EQ(VirtualClock::NowMs() - frames[1].timeMs, 5u + 250u);
            // Selected once: later calls send nothing.
            m_analyzer->ClearFrames();
            EXPECT_EQ(link.SelectExternalReference(), ReferenceSelection::kSelected);
            // Once the external reference is selected, SelectReferenceAlt also returns 0 and sends
            // nothing.
            EXPECT_EQ(link.SelectReferenceAlt(), 0);
            EXPECT_TRUE(m_analyzer->Frames().empty());
        } else {
            // Nothing selected: the next call probes again.
            m_analyzer->Synth().SetProbeReplies(true);
            m_analyzer->Synth().SetExternalReferencePresent(true);
            m_analyzer->ClearFrames();
            // A failed probe caches nothing, so the retry sends both the probe and the select
            // frame.
            EXPECT_EQ(link.SelectExternalReference(), ReferenceSelection::kSelected);
            EXPECT_EQ(SentFrames().size(), 2u);
        }
    }
}

TEST_F(TuningTest, AlternateReferenceIsSelectedOncePerOpen)
{
    UsbLink& link = Open(3);
    // The first call returns 1 and sends 'C' 0x01, which on type 3 puts the instrument on the
    // alternate reference.
    EXPECT_EQ(link.SelectReferenceAlt(), 1);
    const auto frames = m_analyzer->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0].bytes, ElementsAre('C', 0x01));
    EXPECT_EQ(VirtualClock::NowMs() - frames[0].timeMs, 5u + 250u);
    EXPECT_EQ(Instrument().reference, SimReference::Alternate);
    EXPECT_EQ(link.SelectReferenceAlt(), 0);
    // After the alternate selection, SelectExternalReference reports kSelected without probing and
    // adds no frame.
    EXPECT_EQ(link.SelectExternalReference(), ReferenceSelection::kSelected);
    EXPECT_EQ(m_analyzer->Frames().size(), 1u);

    // Closing forgets the selection.
    ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
    ASSERT_EQ(vzOpenDeviceBySerialNumber(&m_handle, 12345678), vzStatusNoError);
    m_analyzer->ClearFrames();
    EXPECT_EQ(g_deviceTable[m_handle].Link().SelectReferenceAlt(), 1);
    EXPECT_EQ(m_analyzer->Frames().size(), 1u);
}

}  // namespace
