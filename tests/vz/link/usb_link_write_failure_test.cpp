// A tuning the synthesizer cannot take and a tuning whose frames did not reach the instrument are
// different answers: the first is a frequency out of reach, the second an instrument that is gone.
// And a reference switch or front-end mode whose frame was lost is not remembered as the
// instrument's state.
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "tuning_fixture.h"

namespace {

using ::testing::ElementsAre;

struct TuneFailureCase {
    std::string name;
    std::function<TuneResult(UsbLink&)> tune;
};

TEST_F(TuningTest, TuningWhoseFramesAreLostIsNotWrittenNotRefused)
{
    FrequencyPlan lowBand;
    lowBand.m_intPart = 300;
    lowBand.m_modulus = 2;
    lowBand.m_doublings = 5;
    FrequencyPlan direct = lowBand;
    direct.m_doublings = 2;
    const std::vector<TuneFailureCase> cases = {
        {"TuneSynth", [](UsbLink& l) { return l.TuneSynth(300, 1, 2, 2); }},
        {"TuneSynthLowBand", [](UsbLink& l) { return l.TuneSynthLowBand(300, 1, 2, 5); }},
        {"TuneLo", [](UsbLink& l) { return l.TuneLo(1e9); }},
        {"TunePlan low band", [lowBand](UsbLink& l) { return l.TunePlan(lowBand, true); }},
        {"TunePlan direct", [direct](UsbLink& l) { return l.TunePlan(direct, false); }},
    };
    UsbLink& link = Open(1);
    for (const TuneFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_analyzer->ClearFrames();
        m_analyzer->FailWrites(SimAnalyzer::kCommandInterface, 'L', -1, false);
        EXPECT_EQ(c.tune(link), TuneResult::kNotWritten);
        // Every frame is still tried: the 'D' divider goes out between the lost words.
        EXPECT_EQ(SentFrames().size(), 1u);
        m_analyzer->FailWrites(SimAnalyzer::kCommandInterface, 'L', 0, false);
        EXPECT_EQ(c.tune(link), TuneResult::kTuned);
    }
    // A setting outside the fields is refused before anything is written, failing link or not.
    m_analyzer->ClearFrames();
    m_analyzer->FailWrites(SimAnalyzer::kCommandInterface, 'L', -1, false);
    EXPECT_EQ(link.TuneSynth(512, 0, 2, 0), TuneResult::kRefused);
    EXPECT_EQ(link.TuneSynthLowBand(300, 0, 2, 3), TuneResult::kRefused);
    EXPECT_TRUE(m_analyzer->Frames().empty());
}

TEST_F(TuningTest, ExternalReferenceWhoseSwitchIsLostIsNotMarkedSelected)
{
    UsbLink& link = Open(3);
    m_analyzer->Synth().SetExternalReferencePresent(true);
    // The probe goes out and is answered; the switch that follows is lost.
    m_analyzer->FailWrites(SimAnalyzer::kCommandInterface, 'C', 1, false, 1);
    EXPECT_EQ(link.SelectExternalReference(), ReferenceSelection::kNotWritten);
    EXPECT_FALSE(link.ReferenceSet());
    EXPECT_EQ(Instrument().reference, SimReference::Internal);
    EXPECT_EQ(link.SelectExternalReference(), ReferenceSelection::kSelected);
    EXPECT_EQ(Instrument().reference, SimReference::External);
}

TEST_F(TuningTest, FrontEndModeWhoseFrameIsLostIsSentAgain)
{
    UsbLink& link = Open(3);
    m_analyzer->FailWrites(SimAnalyzer::kCommandInterface, 'A', 1, false);
    EXPECT_FALSE(link.SetFrontEndMode(2));
    EXPECT_TRUE(m_analyzer->Frames().empty());
    EXPECT_TRUE(link.SetFrontEndMode(2));
    EXPECT_THAT(SentFrames(), ElementsAre(Bytes{'A', 0x8A}));
    EXPECT_EQ(Instrument().frontEndMode, 2);
}

}  // namespace
