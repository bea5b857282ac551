// The self test through vzSelfTest on simulated analyzers: the internal 140 MHz test signal at a
// level the test chooses, the IF path gains of the simulated chain, failed captures; and the
// windows and the power measurement on their own.
//
// Levels: a capture of the test signal at P dBm reads 10 log10(mean |x|^2) = P + chain gain -
// 3.0103 dB (the chain gain of the simulator: gain index 0 = 0 dB, the preamplifier, the IF path,
// minus the attenuation of 2 or 3 steps of 5 dB (types 1, 2) or 10 dB (types 3, 4)).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cal_test_support.h"
#include "device/device.h"
#include "sim_sample_streams.h"
#include "sim_scene.h"
#include "sim_synth_model.h"

namespace {

constexpr int kSerial = 14142135;
constexpr double kToneToPowerDb = -3.0103;
constexpr double kLevelToleranceDb = 0.1;
constexpr double kFailedLevelDb = -200.0;
constexpr double kSecondIfGainDb = 10.0;
// Expected level of a dead path: only the simulated noise floor (about -100 dBFS), below this.
constexpr double kNoiseOnly = std::numeric_limits<double>::quiet_NaN();
constexpr double kNoiseBelowDb = -60.0;

using Levels = std::array<double, 5>;

// Test-signal level per type that puts every measurement inside its window on a healthy chain.
double HealthyTestSignalDbm(int deviceType) { return deviceType == 2 ? -22.0 : -3.0; }

// What each measurement reads with the test signal at dBm and this gain model.
Levels ExpectedLevels(int deviceType, double dBm, const SimGainModel& gains)
{
    const double step = deviceType == 2 ? 5.0 : 10.0;
    const double preamp = deviceType == 2 ? gains.preampDb : 0.0;
    const double base = dBm + gains.gainIndexDb[0] + kToneToPowerDb;
    return {base + gains.ifPathDb[0] - 2 * step, base + gains.ifPathDb[0] - 2 * step, -step,
            base + gains.ifPathDb[1] - 3 * step, base + gains.ifPathDb[0] + preamp - 3 * step};
}

class SelfTestTest : public CalibrationTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        CalibrationTest::SetUp();
        m_analyzer = AddCalibratedAnalyzer(kSerial, GetParam());
        ASSERT_EQ(Open(kSerial, &m_handle), vzStatusNoError);
        m_gains.ifPathDb[1] = kSecondIfGainDb;
        SetTestSignal(HealthyTestSignalDbm(GetParam()));
        SimStreamFaults faults;
        faults.captureSettlingGarbage = true;
        m_analyzer->Stream().SetFaults(faults);
    }

    void SetTestSignal(double dBm)
    {
        m_testSignalDbm = dBm;
        SimScene scene = m_analyzer->Stream().Scene();
        scene.SetTestSignalDbm(dBm);
        scene.SetGains(m_gains);
        m_analyzer->Stream().SetScene(scene);
    }

    void SetGains(const SimGainModel& gains)
    {
        m_gains = gains;
        SetTestSignal(m_testSignalDbm);
    }

    // The captures by ordinal (0 to 4) that fail with a wrong header or a stall.
    void FailCaptures(const std::vector<int>& badHeader, const std::vector<int>& stalled)
    {
        SimStreamFaults faults;
        faults.captureSettlingGarbage = true;
        faults.badHeaderCaptures = badHeader;
        faults.stalledCaptures = stalled;
        m_analyzer->Stream().SetFaults(faults);
    }

    vzSelfTestResult Run()
    {
        vzSelfTestResult result{};
        EXPECT_EQ(vzSelfTest(m_handle, &result), vzStatusNoError);
        return result;
    }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
    SimGainModel m_gains;
    double m_testSignalDbm = 0.0;
};

void ExpectResult(const vzSelfTestResult& result, const Levels& levels, const std::array<bool, 5>& pass)
{
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("measurement " + std::to_string(i + 1));
        const double expected = levels[static_cast<std::size_t>(i)];
        if (std::isnan(expected)) {
            EXPECT_LT(result.m_level[i], kNoiseBelowDb);
        } else {
            EXPECT_NEAR(result.m_level[i], expected, kLevelToleranceDb);
        }
        EXPECT_EQ(result.m_pass[i], pass[static_cast<std::size_t>(i)]);
    }
}

TEST_P(SelfTestTest, HealthyInstrumentPassesAndIsLeftWithTestSignalAndPreampOff)
{
    const int type = GetParam();
    m_analyzer->ClearFrames();
    const uint64_t start = VirtualClock::NowMs();
    const vzSelfTestResult result = Run();
    ExpectResult(result, ExpectedLevels(type, m_testSignalDbm, m_gains), {true, true, true, true, true});

    EXPECT_GE(VirtualClock::NowMs() - start, 200u);
    const std::vector<SimFrame> tests = m_analyzer->FramesOf('O');
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests.front().bytes, (std::vector<uint8_t>{'O', 0x01}));
    EXPECT_EQ(tests.back().bytes, (std::vector<uint8_t>{'O', 0x00}));
    EXPECT_EQ(m_analyzer->FramesOf('S').size(), 5u);
    for (const SimFrame& capture : m_analyzer->FramesOf('S')) {
        EXPECT_EQ(capture.bytes, (std::vector<uint8_t>{'S', 0x08}));
    }
    const SimSynthState state = m_analyzer->Synth().State();
    EXPECT_EQ(state.testMode, 0);
    EXPECT_FALSE(state.PreampOn());
    EXPECT_EQ(state.protocolErrors, 0);
    EXPECT_EQ(g_deviceTable[m_handle].Mode(), vzModeIdle);
}

struct FaultCase {
    std::string name;
    double testSignalOffsetDb;  // added to the healthy level
    SimGainModel gains;
    std::vector<int> badHeaderCaptures;
    std::vector<int> stalledCaptures;
    std::array<bool, 5> pass;
    // Measurements that read the floor of a failed capture; the others read what the chain
    // predicts.
    std::array<bool, 5> atFloor;
};

SimGainModel Gains(double secondIfDb, double preampDb = 20.0)
{
    SimGainModel gains;
    gains.ifPathDb[1] = secondIfDb;
    gains.preampDb = preampDb;
    return gains;
}

// Each fault fails the measurements it touches and names them; the others pass. A failed capture
// reads the floor, never the samples of the capture before it or uninitialised memory.
TEST_P(SelfTestTest, FaultsFailTheMeasurementsTheyTouch)
{
    const int type = GetParam();
    constexpr bool F = false;
    constexpr bool T = true;
    std::vector<FaultCase> cases = {
        {"test signal 15 dB too weak", -15.0, Gains(kSecondIfGainDb), {}, {}, {F, F, T, F, F}, {}},
        {"second IF dead", 0.0, Gains(-150.0), {}, {}, {T, T, T, F, T}, {}},
        {"first capture with a wrong header", 0.0, Gains(kSecondIfGainDb), {0}, {}, {F, T, T, T, T}, {T}},
        {"second capture stalled", 0.0, Gains(kSecondIfGainDb), {}, {1}, {T, F, F, T, T}, {F, T, T}},
        {"third capture stalled", 0.0, Gains(kSecondIfGainDb), {}, {2}, {T, T, F, T, T}, {F, F, T}},
        {"every capture with a wrong header", 0.0, Gains(kSecondIfGainDb), {0, 1, 2, 3, 4}, {},
         {F, F, F, F, F}, {T, T, T, T, T}},
    };
    if (type == 2) {
        cases.push_back({"preamplifier dead", 0.0, Gains(kSecondIfGainDb, 0.0), {}, {}, {T, T, T, T, F}, {}});
    }
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetGains(c.gains);
        SetTestSignal(HealthyTestSignalDbm(type) + c.testSignalOffsetDb);
        FailCaptures(c.badHeaderCaptures, c.stalledCaptures);
        const vzSelfTestResult result = Run();
        Levels levels = ExpectedLevels(type, m_testSignalDbm, m_gains);
        for (std::size_t i = 0; i < 5; ++i) {
            if (c.atFloor[i]) {
                levels[i] = kFailedLevelDb;
            }
        }
        if (c.gains.ifPathDb[1] < -100.0) {
            levels[3] = kNoiseOnly;
        }
        ExpectResult(result, levels, c.pass);
    }
}

TEST_P(SelfTestTest, NullResultStopsNothing)
{
    ASSERT_EQ(vzConfigCenterSpan(m_handle, 200e6, 100e6), vzStatusNoError);
    // Runs, with its RBW limited.
    ASSERT_GE(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    EXPECT_EQ(vzSelfTest(m_handle, nullptr), vzStatusNullParameter);
    EXPECT_EQ(g_deviceTable[m_handle].Mode(), vzModeSweep);
    vzSelfTestResult result{};
    EXPECT_EQ(vzSelfTest(8, &result), vzStatusInvalidDevice);
    EXPECT_EQ(vzSelfTest(m_handle + 1, &result), vzStatusDeviceNotOpen);
}

INSTANTIATE_TEST_SUITE_P(TypesWithSelfTest, SelfTestTest, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "Type" + std::to_string(info.param); });

class SelfTestRefusedTest : public CalibrationTest {};

TEST_F(SelfTestRefusedTest, TypesWithoutSelfTestRefuseButStopTheMeasurement)
{
    for (int type : {1, 3}) {
        SCOPED_TRACE(type);
        Bus().Reset();
        auto analyzer = AddCalibratedAnalyzer(kSerial, type);
        int handle = -1;
        ASSERT_EQ(Open(kSerial, &handle), vzStatusNoError);
        ASSERT_EQ(vzConfigCenterSpan(handle, 200e6, 100e6), vzStatusNoError);
        ASSERT_GE(vzInitiate(handle, vzModeSweep), vzStatusNoError);
        vzSelfTestResult result{};
        EXPECT_EQ(vzSelfTest(handle, &result), vzStatusInvalidDevice);
        EXPECT_EQ(g_deviceTable[handle].Mode(), vzModeIdle);
        EXPECT_TRUE(analyzer->FramesOf('O').empty());
        ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);
    }
}

struct EdgeCase {
    int deviceType;
    int measurement;  // 0-based
    double lower;
    double upper;
};

// Both bounds are exclusive: a level on either edge fails, just inside passes.
TEST(SelfTestWindows, BoundsAreStrictPerDeviceType)
{
    vzSelfTestResult result{};
    result.m_level[0] = -35.0;
    result.m_level[1] = -33.0;
    result.m_level[2] = -5.0;
    result.m_level[3] = -27.0;
    result.m_level[4] = -20.0;
    JudgeSelfTest(2, result);
    for (bool pass : result.m_pass) EXPECT_TRUE(pass);

    const std::vector<EdgeCase> cases = {
        {2, 0, -40.7, -28.7}, {2, 1, -39.6, -27.6}, {2, 2, -7.0, -3.0}, {2, 3, -33.2, -21.2}, {2, 4, -30.5, -10.5},
        {4, 0, -30.0, -18.0}, {4, 1, -35.0, -23.0}, {4, 2, -12.0, -8.0}, {4, 3, -37.0, -23.0}, {4, 4, -47.0, -33.0},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.deviceType) + " measurement " + std::to_string(c.measurement + 1));
        const struct {
            double level;
            bool pass;
        } probes[] = {{c.lower, false}, {c.upper, false}, {c.lower + 1e-9, true}, {c.upper - 1e-9, true},
                      {(c.lower + c.upper) / 2, true}};
        for (const auto& probe : probes) {
            result = vzSelfTestResult{};
            result.m_level[c.measurement] = probe.level;
            JudgeSelfTest(c.deviceType, result);
            EXPECT_EQ(result.m_pass[c.measurement], probe.pass) << probe.level;
        }
    }
}

TEST(SelfTestPower, FirstQuarterOfTheCaptureIsSkipped)
{
    std::vector<double> iq(2 * 4096, 0.0);
    for (int i = 0; i < 4096; ++i) {
        // Settling garbage, then a constant of |x|^2 = 0.25 (0.3^2 + 0.4^2).
        iq[2 * i] = i < 1024 ? 1.0 : 0.3;
        iq[2 * i + 1] = i < 1024 ? -1.0 : 0.4;
    }
    EXPECT_NEAR(SelfTestMeanPower(iq.data()), 0.25, 1e-12);
}

}  // namespace
