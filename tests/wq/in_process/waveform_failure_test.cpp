// Waveform setups whose generator stops taking commands partway: the output goes off instead of
// playing a mix of the old and the new modulation, and the queries no longer report the new one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "waveform_fixture.h"

namespace {

using wqsim::Fault;
using wqtest::TemporaryWorkingDirectory;
using wqtest::WaveformTest;

const std::vector<int> kBits = {1, 0, 1, 1, 0, 0, 1, 0};
const std::vector<int> kSymbols = {0, 3, 1, 2, 2, 0, 3, 1};
const std::vector<double> kSamples = {0.5, -0.5, 0.25, -0.25};

using Export = std::function<int(int handle)>;

const Export kAm = [](int h) { return wqSetAM(h, 1000, 50, wqShapeSine); };
const Export kFm = [](int h) { return wqSetFM(h, 1000, 1e5, wqShapeSine); };
const Export kSweep = [](int h) { return wqSetSweep(h, 1e-3, 1e7); };
const Export kPulse = [](int h) { return wqSetPulse(h, 1e-3, 1e-6); };
const Export kPsk = [](int h) {
    return wqSetPSK(h, 1e6, wqPskModulationQPSK, wqFilterRootRaisedCosine, 0.35, kSymbols.data(), 8);
};
const Export kVsb = [](int h) { return wqSetVSB(h, 1e6, kSymbols.data(), 8); };
const Export kAsk = [](int h) { return wqSetASK(h, 1e6, wqFilterRaisedCosine, 0.5, 0.5, kBits.data(), 8); };
const Export kFsk = [](int h) { return wqSetFSK(h, 1e6, wqFilterGaussian, 0.5, 1.0, kBits.data(), 8); };
const Export kMultitone = [](int h) { return wqSetMultitone(h, 4, 1234.567, 0, wqPhaseModeNewman); };
const Export kCustomIq = [](int h) { return wqSetCustomIQ(h, 1234567, kSamples.data(), kSamples.data(), 4, 4); };

// A command of a setup that the generator does not take: `skip` requests of it pass first, and a
// silent one stays silent for all the link's attempts.
struct FaultCase {
    const char* name;
    const Export& setup;
    uint8_t command;
    int skip;
    Fault fault;
};

class SetupFailureTest : public WaveformTest {
protected:
    // The results that the queries report, all 0 when no setup is playing.
    struct Results {
        double symbolRate = -1, clockError = -1, pulsePeriod = -1, pulseWidth = -1;
    };
    Results Reported() const
    {
        Results r;
        r.symbolRate = Query(wqQuerySymbolClockRate);
        r.clockError = Query(wqQueryClockError);
        EXPECT_EQ(wqQueryPulse(Handle(), &r.pulsePeriod, &r.pulseWidth), wqStatusNoError);
        return r;
    }
    void Inject(const FaultCase& c)
    {
        Generator().InjectFault(c.command, c.fault, c.fault == Fault::Silent ? 3 : 1, 20, c.skip);
    }
    // The setup stopped at `command`: its output went off right after it and nothing was
    // configured later, and the queries read 0.
    void ExpectAbandonedAt(uint8_t command)
    {
        EXPECT_FALSE(Generator().RfOn());
        const auto commands = Generator().Commands();
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands.back(), 2) << "nothing is configured after the output went off";
        EXPECT_EQ(commands[commands.size() - 2], command) << "the setup stops at the failed command";
        const Results after = Reported();
        EXPECT_EQ(after.symbolRate, 0.0);
        EXPECT_EQ(after.clockError, 0.0);
        EXPECT_EQ(after.pulsePeriod, 0.0);
        EXPECT_EQ(after.pulseWidth, 0.0);
    }
};

TEST_F(SetupFailureTest, AFailedCommandSwitchesTheOutputOffAndForgetsTheSetup)
{
    TemporaryWorkingDirectory directory;  // 8-VSB writes its signal dump here
    const FaultCase cases[] = {
        {"AM clock", kAm, 10, 0, Fault::Refuse},
        {"AM level", kAm, 12, 0, Fault::Refuse},
        {"AM table", kAm, 15, 100, Fault::Refuse},
        {"AM playback", kAm, 11, 0, Fault::Refuse},
        {"FM clock", kFm, 10, 0, Fault::Refuse},
        {"FM carrier", kFm, 3, 0, Fault::Refuse},
        {"FM table", kFm, 15, 50, Fault::Refuse},
        {"FM table unanswered", kFm, 15, 50, Fault::Silent},
        {"FM level register", kFm, 254, 2, Fault::Refuse},
        {"FM playback", kFm, 14, 0, Fault::Refuse},
        {"sweep table", kSweep, 15, 170, Fault::Refuse},
        {"pulse carrier", kPulse, 3, 0, Fault::Refuse},
        {"pulse table", kPulse, 15, 7, Fault::Refuse},
        {"pulse playback", kPulse, 11, 0, Fault::Refuse},
        {"PSK clock", kPsk, 10, 0, Fault::Refuse},
        {"PSK table", kPsk, 15, 255, Fault::Refuse},
        {"8-VSB level", kVsb, 12, 0, Fault::Refuse},
        {"ASK playback", kAsk, 11, 0, Fault::Refuse},
        {"FSK table", kFsk, 15, 0, Fault::Refuse},
        {"FSK playback", kFsk, 14, 0, Fault::Refuse},
        {"multitone carrier tuned back", kMultitone, 3, 0, Fault::Refuse},
        {"multitone half-spacing carrier", kMultitone, 3, 1, Fault::Refuse},
        {"multitone table", kMultitone, 15, 1, Fault::Refuse},
        {"custom IQ clock", kCustomIq, 10, 0, Fault::Refuse},
        {"custom IQ table", kCustomIq, 15, 30, Fault::Refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Generator().RfOn()) << "the previous case left a signal playing";
        Generator().ClearLog();
        Inject(c);
        const int status = c.setup(Handle());
        ExpectAbandonedAt(c.command);

        // The same setup again, with the generator answering, plays as usual with the same status.
        EXPECT_EQ(c.setup(Handle()), status);
        EXPECT_TRUE(Generator().RfOn());
        const Results played = Reported();
        EXPECT_GT(played.clockError + played.symbolRate + played.pulsePeriod, 0.0);
    }
}

// The tuning that a setup sends before its own commands (level 0, IQ trims, carrier) follows the
// same rule. FM first leaves the generator on a shifted carrier, so that every setup tunes.
TEST_F(SetupFailureTest, AFailedTuningCommandEndsEverySetupAlike)
{
    TemporaryWorkingDirectory directory;
    const struct {
        const char* name;
        const Export& setup;
    } setups[] = {
        {"AM", kAm},   {"FM", kFm},   {"sweep", kSweep}, {"pulse", kPulse},         {"PSK", kPsk},
        {"8-VSB", kVsb}, {"ASK", kAsk}, {"FSK", kFsk},     {"multitone", kMultitone}, {"custom IQ", kCustomIq},
    };
    const struct {
        const char* name;
        uint8_t command;
        int skip;  // requests of that command that pass first
        Fault fault;
    } tuningFailures[] = {
        {"level 0", 12, 0, Fault::Refuse},
        {"IQ trims", 16, 0, Fault::Refuse},
        {"carrier", 3, 0, Fault::Refuse},
    };
    for (const auto& s : setups) {
        for (const auto& f : tuningFailures) {
            SCOPED_TRACE(std::string(s.name) + ", " + f.name);
            ASSERT_EQ(kFm(Handle()), wqStatusNoError);
            Generator().ClearLog();
            Generator().InjectFault(f.command, f.fault, 1, 20, f.skip);
            const int status = s.setup(Handle());
            ExpectAbandonedAt(f.command);

            EXPECT_EQ(s.setup(Handle()), status);
            EXPECT_TRUE(Generator().RfOn());
        }
    }
}

// The second tuning of an even comb (half a spacing up), and a level 0 that is not answered at all.
TEST_F(SetupFailureTest, ALaterOrUnansweredTuningCommandEndsTheSetup)
{
    const FaultCase cases[] = {
        {"multitone half-spacing level 0", kMultitone, 12, 1, Fault::Refuse},
        {"multitone half-spacing trims", kMultitone, 16, 1, Fault::Refuse},
        {"FM level 0 unanswered", kFm, 12, 0, Fault::Silent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kFm(Handle()), wqStatusNoError);
        Generator().ClearLog();
        Inject(c);
        (void)c.setup(Handle());
        ExpectAbandonedAt(c.command);
    }
}

TEST_F(SetupFailureTest, AGeneratorGoneMidUploadCostsNoMoreThanTheFailedPacketAndTheRfOff)
{
    ASSERT_EQ(wqSetAM(Handle(), 1000, 50, wqShapeSine), wqStatusNoError);
    Generator().ClearLog();
    // From the 51st table packet on nothing answers, the RF off included.
    Generator().InjectFault(15, Fault::Silent, -1, 20, 50);
    Generator().InjectFault(2, Fault::Silent);
    EXPECT_EQ(wqSetFM(Handle(), 1000, 1e5, wqShapeSine), wqStatusNoError);
    const auto commands = Generator().Commands();
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(commands.end() - 6, commands.end()), (std::vector<uint8_t>{15, 15, 15, 2, 2, 2}));
    EXPECT_EQ(Generator().CountOf(15), 53u);
    EXPECT_EQ(Query(wqQuerySymbolClockRate), 0.0);

    // Plugged back in: CW tunes the set carrier again, where FM had moved it.
    Generator().ClearFaults();
    EXPECT_EQ(wqSetCW(Handle()), wqStatusNoError);
    EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), 1e9, 1.0);
    EXPECT_NEAR(Generator().OutputLevelDbm(), -30, 1e-9);
}

TEST_F(SetupFailureTest, CwAfterAFailedSetupPlaysTheSetCarrierAndLevel)
{
    ASSERT_EQ(wqSetFM(Handle(), 1000, 1e5, wqShapeSine), wqStatusNoError);
    Generator().InjectFault(15, Fault::Refuse, 1);
    ASSERT_EQ(wqSetAM(Handle(), 1000, 50, wqShapeSine), wqStatusNoError);
    ASSERT_FALSE(Generator().RfOn());

    EXPECT_EQ(wqSetCW(Handle()), wqStatusNoError);
    EXPECT_TRUE(Generator().RfOn());
    EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), 1e9, 1.0);
    EXPECT_NEAR(Generator().OutputLevelDbm(), -30, 1e-9);
}

// CW ends as a setup does when the generator does not take one of its commands, the tuning back
// from an FM setup's carrier (level 0, trims, carrier) or the level: no FM left playing, no FM
// results reported. The handle stays open, and the next CW plays.
TEST_F(SetupFailureTest, AFailedCwSwitchesTheOutputOffAndForgetsTheSetup)
{
    // Each case's setup plays before the CW.
    const FaultCase cases[] = {
        {"FM, level 0", kFm, 12, 0, Fault::Refuse},
        {"FM, trims", kFm, 16, 0, Fault::Refuse},
        {"FM, carrier", kFm, 3, 0, Fault::Refuse},
        {"FM, carrier unanswered", kFm, 3, 0, Fault::Silent},
        {"FM, level", kFm, 12, 1, Fault::Refuse},
        {"AM, level", kAm, 12, 0, Fault::Refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.setup(Handle()), wqStatusNoError);
        ASSERT_GT(Query(wqQuerySymbolClockRate), 0.0);
        Generator().ClearLog();
        Inject(c);
        EXPECT_EQ(wqSetCW(Handle()), wqStatusNoDeviceFound);
        ExpectAbandonedAt(c.command);

        EXPECT_EQ(wqSetCW(Handle()), wqStatusNoError) << "the handle stays open";
        EXPECT_TRUE(Generator().RfOn());
        EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), 1e9, 1.0);
        EXPECT_NEAR(Generator().OutputLevelDbm(), -30, 1e-9);
    }
}

}  // namespace
