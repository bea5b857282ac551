// The simulated instrument's decoding of the frames the library has no command for yet, and of
// malformed ones: later measurement tests rely on these readings.
#include <cmath>
#include <string>
#include <vector>

#include "tuning_fixture.h"

namespace {

// Sends 1 to 5 command bytes as one frame.
void SendRaw(UsbLink& link, const Bytes& b)
{
    switch (b.size()) {
    case 1: link.Send({b[0]}); break;
    case 2: link.Send({b[0], b[1]}); break;
    case 3: link.Send({b[0], b[1], b[2]}); break;
    case 4: link.Send({b[0], b[1], b[2], b[3]}); break;
    default: link.Send({b[0], b[1], b[2], b[3], b[4]}); break;
    }
}

TEST_F(TuningTest, AttenuatorByteSpaceIsReadByValueAndContext)
{
    UsbLink& link = Open(4);
    link.Send({'A', 0x02});
    EXPECT_EQ(Instrument().attenCode, 2);
    EXPECT_EQ(Instrument().AttenuationDb(), 20.0);

    // Broadband pass codes outside the IF output leave the attenuator alone.
    link.Send({'A', 0x55});
    EXPECT_EQ(Instrument().broadbandPassCode, 0x55);
    EXPECT_EQ(Instrument().attenCode, 2);

    // With path 3 selected, a gain byte is followed by the IF output's input attenuation.
    EXPECT_TRUE(link.SelectPathWide(2, 3));
    link.Send({'A', 65 + 40});
    link.Send({'A', 12});
    SimSynthState state = Instrument();
    EXPECT_TRUE(state.ifOutputOn);
    EXPECT_EQ(state.ifOutputGainDb, 40);
    EXPECT_EQ(state.ifOutputInputAttenDb, 12);
    EXPECT_EQ(state.attenCode, 2);
    EXPECT_TRUE(std::isnan(state.IfHz()));  // the IF output path is not digitised
    link.Send({'C', 0x00});
    EXPECT_FALSE(Instrument().ifOutputOn);

    link.Send({'F', 0x41});
    EXPECT_TRUE(Instrument().BroadbandDetector());
    EXPECT_EQ(Instrument().Path(), -1);
    EXPECT_TRUE(std::isnan(Instrument().IfHz()));

    link.Send({'A', 138});
    EXPECT_EQ(Instrument().frontEndMode, 2);
    EXPECT_EQ(Instrument().protocolErrors, 0);
    for (uint8_t bad : {31, 64, 126, 133, 200}) {
        link.Send({'A', bad});
    }
    EXPECT_EQ(Instrument().protocolErrors, 5);
    EXPECT_EQ(Instrument().attenCode, 2);
    EXPECT_EQ(Instrument().frontEndMode, 2);
}

TEST_F(TuningTest, MalformedSynthesizerFramesAreCountedAndChangeNothing)
{
    UsbLink& link = Open(1);
    ASSERT_EQ(link.TuneLo(1e9), TuneResult::kTuned);
    const double lo = Instrument().LoHz();
    const std::vector<Bytes> bad = {
        {'L', 0x08, 0x00, 0x83},             // three bytes of a word
        {'L', 0x09, 0x00, 0x83, 0x21},       // R1 with a foreign fixed bit
        {'L', 0x00, 0x00, 0x00, 0x01},       // R1 with MOD 0
        {'L', 0x01, 0xC8, 0x00, 0x00},       // R0 beyond 24 bits
        {'L', 0x00, 0x00, 0x4C, 0x4A},       // R2 with another value
        {'L', 0x00, 0x86, 0x41, 0xBD},       // R5
        {'L', 0x00, 0x86, 0x41, 0x3C},       // R4 with a foreign fixed bit
        {'D'},                               // no divider byte
        {'I', 0x06},                         // register without value
        {'C', 0x07},                         // no such clock or reference byte
    };
    for (const Bytes& frame : bad) {
        SendRaw(link, frame);
    }
    const SimSynthState state = Instrument();
    EXPECT_EQ(state.protocolErrors, static_cast<int>(bad.size()));
    EXPECT_EQ(state.LoHz(), lo);
    EXPECT_EQ(state.pendingModulus, 100);
    EXPECT_EQ(state.GainIndex(), 1);
    EXPECT_FALSE(state.alternateClock);
}

TEST_F(TuningTest, DividerByteAboveFourLeavesNoLo)
{
    UsbLink& link = Open(1);
    ASSERT_EQ(link.TuneLo(100e6), TuneResult::kTuned);
    EXPECT_FALSE(std::isnan(Instrument().LoHz()));
    link.Send({'D', 0x05});
    EXPECT_TRUE(std::isnan(Instrument().LoHz()));
    EXPECT_EQ(Instrument().protocolErrors, 1);
    // 'D' 04 alone: the synthesizer's output divider is all that is left of the low-band split.
    EXPECT_TRUE(link.ResetDivider());
    EXPECT_NEAR(Instrument().LoHz(), 100e6 * 16, 1e-6);  // 5 doublings: e 1 and D 01
}

TEST_F(TuningTest, ChainGainFollowsGainRegistersPreampAndAttenuator)
{
    UsbLink& link = Open(2);
    EXPECT_TRUE(link.SetGainRegisters(0, 128));
    EXPECT_TRUE(link.SetAttenuation(15.0));
    SimGainModel gains;
    EXPECT_EQ(Instrument().ChainGainDb(gains), gains.gainIndexDb[2] - 15.0);
    EXPECT_TRUE(link.SetPreamp(true));  // also sets 10 dB of attenuation
    EXPECT_EQ(Instrument().ChainGainDb(gains), gains.gainIndexDb[2] + gains.preampDb - 10.0);
    EXPECT_TRUE(link.SetGainRegisters(128, 128));
    EXPECT_EQ(Instrument().GainIndex(), -1);
    EXPECT_TRUE(std::isnan(Instrument().ChainGainDb(gains)));
}

TEST_F(TuningTest, InstrumentStateSurvivesAPortCycle)
{
    UsbLink& link = Open(3);
    EXPECT_TRUE(link.SetFrontEndMode(1));
    ASSERT_EQ(link.TuneLo(2.5e9), TuneResult::kTuned);
    EXPECT_TRUE(link.SetSampleClock(true));
    const SimSynthState before = Instrument();
    ASSERT_EQ(vzPreset(m_handle), vzStatusNoError);
    const SimSynthState after = Instrument();
    EXPECT_EQ(after.LoHz(), before.LoHz());
    EXPECT_EQ(after.frontEndMode, 1);
    EXPECT_TRUE(after.alternateClock);
}

}  // namespace
