// Plans sent to the simulated instrument: the LO it runs at is the planned LO, the frequency it
// tunes to is the planned one, and a tone at the target lands at the plan's error.
#include <cmath>
#include <string>
#include <vector>

#include "tuning_fixture.h"

namespace {

constexpr double kFirstIf = SimSynthState::kNormalIfHz[0];
constexpr double kSecondIf = SimSynthState::kNormalIfHz[1];

struct RoundTripCase {
    double target;  // Hz
    int band;       // the correction model's band of the target
    int frontEndMode;
};

// Targets across every band of each model. The larger model's upper bands use the modes the
// engines choose (0 for bands 2 and 4, else 3) and the image-side modes of the slow sweep.
const std::vector<RoundTripCase>& SmallModelCases()
{
    static const std::vector<RoundTripCase> cases = {
        {1.0, 0, 0},     {9e3, 0, 0},      {100e3, 0, 0},   {1e6, 0, 0},     {27.5e6, 0, 0},   {100e6, 0, 0},
        {149.9e6, 0, 0}, {150e6, 1, 0},    {433.92e6, 1, 0}, {1e9, 1, 0},    {2.2e9, 1, 0},    {2.45e9, 1, 0},
        {4.4e9, 1, 0},
    };
    return cases;
}

const std::vector<RoundTripCase>& LargeModelCases()
{
    static const std::vector<RoundTripCase> cases = {
        {100e3, 0, 3},  {5e6, 0, 3},   {149e6, 0, 3},  {150e6, 1, 3},  {1e9, 1, 3},    {4e9, 1, 3},
        {4.1e9, 2, 0},  {5.8e9, 2, 0}, {6.5e9, 2, 1},  {6.6e9, 3, 3},  {7.1e9, 3, 2},  {8.0e9, 4, 0},
        {8.2e9, 4, 1},  {9.7e9, 4, 0}, {9.8e9, 5, 3},  {11e9, 5, 2},   {13e9, 5, 3},
    };
    return cases;
}

// The input frequency a plan tunes to: the planner works on the first IF, which the fixed first
// LO of the upper bands mirrors (bands 2 and 3) or shifts (4 and up).
double PlannedRf(const FrequencyPlan& plan, bool largeModel, int band)
{
    if (!largeModel || band < 2) {
        return plan.m_tunedFreq;
    }
    const double fixedLo = g_fixedLoTable[static_cast<std::size_t>(plan.m_frontEndMode)];
    return band >= 4 ? fixedLo + plan.m_tunedFreq : fixedLo - plan.m_tunedFreq;
}

class PlanRoundTrip : public TuningTest, public ::testing::WithParamInterface<int> {
protected:
    // Plans the target on ifFreq (high-side LO) and programs the instrument as the engines do:
    // front-end mode, synthesizer (low-band split below 150 MHz), path.
    void PlanAndSend(UsbLink& link, const RoundTripCase& entry, double ifFreq, int path, FrequencyPlan& plan)
    {
        plan.m_frontEndMode = entry.frontEndMode;
        const double error = link.Planner().Plan(entry.target, ifFreq, true, -1, plan, entry.band);
        ASSERT_FALSE(std::isinf(error)) << "plan refused";
        if (link.Planner().m_largeModel) {
            EXPECT_TRUE(link.SetFrontEndMode(plan.m_frontEndMode));
        }
        ASSERT_EQ(link.TunePlan(plan, entry.target < 150e6), TuneResult::kTuned) << "doublings " << plan.m_doublings;
        EXPECT_TRUE(link.SelectPath(path, entry.band));
    }
};

TEST_P(PlanRoundTrip, TheInstrumentTunesToThePlannedFrequencyOnBothIfs)
{
    const int deviceType = GetParam();
    UsbLink& link = Open(deviceType);
    const bool largeModel = deviceType >= 3;
    ASSERT_EQ(link.Planner().m_largeModel, largeModel);
    for (const RoundTripCase& entry : largeModel ? LargeModelCases() : SmallModelCases()) {
        for (const int path : {0, 1}) {
            SCOPED_TRACE(std::to_string(entry.target) + " Hz, band " + std::to_string(entry.band) + ", path " +
                         std::to_string(path));
            FrequencyPlan plan;
            PlanAndSend(link, entry, path == 0 ? kFirstIf : kSecondIf, path, plan);
            const SimSynthState state = Instrument();
            EXPECT_EQ(state.protocolErrors, 0);
            EXPECT_EQ(state.intPart, plan.m_intPart);
            EXPECT_EQ(state.fracPart, plan.m_fracPart);
            EXPECT_EQ(state.modulus, plan.m_modulus);
            EXPECT_NEAR(state.LoHz(), plan.m_loFreq, 1e-6 * std::max(1.0, plan.m_loFreq * 1e-9));
            EXPECT_NEAR(state.TunedRfHz(), PlannedRf(plan, largeModel, entry.band), 1e-3);
            // A tone at the target lands at the plan's error; the planner keeps it within 10 kHz.
            EXPECT_NEAR(state.BasebandHz(entry.target), plan.m_freqError, 1e-3);
            EXPECT_LE(std::fabs(plan.m_freqError), 10e3);
            // Its image lies two IFs away from the tuned frequency, on the other side of the LO.
            const SimLanding landing = state.Landing(plan.m_freqError);
            EXPECT_NEAR(std::fabs(state.FirstIfHz(landing.firstIfAboveLoRfHz) - state.FirstIfHz(entry.target)),
                        2.0 * (state.IfHz() - plan.m_freqError), 1e-3);
            EXPECT_NEAR(state.BasebandHz(landing.firstIfAboveLoRfHz), plan.m_freqError, 1e-3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceTypes, PlanRoundTrip, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "Type" + std::to_string(info.param); });

TEST_F(TuningTest, LowTargetsNeedTheLowBandSplitForMoreThanSevenDoublings)
{
    UsbLink& link = Open(1);
    FrequencyPlan plan;
    ASSERT_FALSE(std::isinf(link.Planner().Plan(1e6, kFirstIf, true, -1, plan, 0)));
    ASSERT_EQ(plan.m_doublings, 8);
    EXPECT_EQ(link.TuneSynth(plan.m_intPart, plan.m_fracPart, plan.m_modulus, plan.m_doublings), TuneResult::kRefused);
    EXPECT_TRUE(m_analyzer->Frames().empty());
    EXPECT_EQ(link.TuneSynthLowBand(plan.m_intPart, plan.m_fracPart, plan.m_modulus, plan.m_doublings), TuneResult::kTuned);
    EXPECT_TRUE(link.SelectPath(0, 0));
    EXPECT_NEAR(Instrument().LoHz(), plan.m_loFreq, 1e-6);
    EXPECT_NEAR(Instrument().BasebandHz(1e6), plan.m_freqError, 1e-3);
}

TEST_F(TuningTest, AlternateClockMovesTheIfsAndMirrorsTheFirstIfOnly)
{
    UsbLink& link = Open(2);
    EXPECT_TRUE(link.SetSampleClock(true));
    const double target = 70.05e6;  // near a multiple of 70 MHz, where the slow sweep switches clocks
    for (const int path : {0, 1}) {
        SCOPED_TRACE(path);
        FrequencyPlan plan;
        ASSERT_FALSE(std::isinf(
            link.Planner().Plan(target, SimSynthState::kAlternateIfHz[static_cast<std::size_t>(path)], true, -1, plan, 0)));
        ASSERT_EQ(link.TuneSynthLowBand(plan.m_intPart, plan.m_fracPart, plan.m_modulus, plan.m_doublings), TuneResult::kTuned);
        EXPECT_TRUE(link.SelectPath(path, 0));
        const SimSynthState state = Instrument();
        EXPECT_EQ(state.IfHz(), SimSynthState::kAlternateIfHz[static_cast<std::size_t>(path)]);
        EXPECT_EQ(state.Inverted(), path == 0);
        EXPECT_NEAR(state.BasebandHz(target), path == 0 ? -plan.m_freqError : plan.m_freqError, 1e-3);
        EXPECT_NEAR(state.TunedRfHz(), plan.m_tunedFreq, 1e-3);
    }
}

TEST_F(TuningTest, UpperBandsOfTheLargerModelFollowTheFixedLoOfTheModeSent)
{
    UsbLink& link = Open(4);
    // 7.1 GHz in band 3 planned for mode 2 (8.76 GHz): the first IF is 1.66 GHz, mirrored.
    FrequencyPlan plan;
    plan.m_frontEndMode = 2;
    ASSERT_FALSE(std::isinf(link.Planner().Plan(7.1e9, kFirstIf, true, -1, plan, 3)));
    EXPECT_TRUE(link.SetFrontEndMode(2));
    ASSERT_EQ(link.TuneSynth(plan.m_intPart, plan.m_fracPart, plan.m_modulus, plan.m_doublings), TuneResult::kTuned);
    EXPECT_TRUE(link.SelectPath(0, 3));
    SimSynthState state = Instrument();
    EXPECT_NEAR(state.FirstIfHz(7.1e9), 1.66e9, 1e-3);
    // Mirrored: a higher input lands lower.
    EXPECT_NEAR(state.BasebandHz(7.1e9 + 1000.0), plan.m_freqError - 1000.0, 1e-3);

    // A stale mode on the instrument puts the same plan 40 MHz away.
    EXPECT_TRUE(link.SetFrontEndMode(3));
    state = Instrument();
    EXPECT_NEAR(state.TunedRfHz(), 8.80e9 - plan.m_tunedFreq, 1e-3);
    EXPECT_NEAR(state.TunedRfHz() - (8.76e9 - plan.m_tunedFreq), 40e6, 1e-3);
}

}  // namespace
