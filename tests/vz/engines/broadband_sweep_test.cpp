// End-to-end tests of the broadband sweep engine on every device type: the simulated instrument
// answers each detector scan from its scene (a flat response of +-1.5 MHz, +-3 MHz on the smaller
// model, around the code's two mixing partners), the library turns the readings into a trace of
// 1 MHz bins.
//
// The larger model's table is built so that both detector curves invert the simulator's code
// (level = code x 0.13427734375 - 77 dBm) with no frequency response: a tone then reads its own
// level at its grid point, within the code's 0.13 dB step. The smaller model reads the level plus
// the model's correction, through its neighbour combination and 9-tap smoothing (1 dB).
#include "base/correction_files.h"
#include "engines/engine_broadband_sweep.h"
#include "sweep_test_support.h"

namespace {

using sweeptest::SweepInfoValues;
using sweeptest::Trace;

constexpr double kToneDbm = -30.0;
constexpr double kStartHz = 200e6;  // a grid point: exact labels
constexpr double kCodeStepDb = 0.13427734375;
constexpr double kCodeOffsetDb = 77.0;

class BroadbandSweepTest : public sweeptest::SweepEngineTest {
protected:
    calfix::K9Table LargeModelTable() const override
    {
        calfix::K9Table table;
        const auto level = [](int code) { return static_cast<float>(code * kCodeStepDb - kCodeOffsetDb); };
        for (int row = 0; row < 12; ++row) {
            for (int n = 0; n < 21; ++n) table.Curve21(row, n, static_cast<uint16_t>(100 * n), level(100 * n));
            for (int n = 0; n < 16; ++n) table.Curve16(row, n, static_cast<uint16_t>(100 * n), level(100 * n));
            // Records whose residual against the curve is 0: no detector frequency response.
            for (int i = 0; i < cal_layout::kK9WideRecords; ++i) table.WideDetector(row, i, 0, level(0));
        }
        return table;
    }

    void ConfigureBroadband(double start, double stop)
    {
        ASSERT_EQ(vzConfigCenterSpan(m_handle, (start + stop) / 2, stop - start), vzStatusNoError);
        ASSERT_EQ(vzConfigSweepCoupling(m_handle, 1e6, 1e6, false), vzStatusNoError);
        ASSERT_EQ(vzConfigGainAtten(m_handle, 0, 1, false), vzStatusNoError);
        ASSERT_EQ(vzConfigAcquisition(m_handle, vzDetectorMinMax, vzScaleLog), vzStatusNoError);
    }

    bool LargeModel() const { return GetParam() >= 3; }

    double ExpectedDbm(double toneHz) const
    {
        if (LargeModel()) return kToneDbm;
        return kToneDbm + Model().AmplitudeCorrection(toneHz, 0, 1, 1, 0.0, 1);
    }
};

TEST_P(BroadbandSweepTest, ToneAppearsAtItsFrequencyWithItsLevel)
{
    const double tones[] = {311e6, 650e6, 1004e6};  // grid points of the 3 MHz grid from 200 MHz
    for (double stop : {400e6, 1.2e9}) {
        SCOPED_TRACE(stop);
        ConfigureBroadband(kStartHz, stop);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        const SweepInfoValues info = Info();
        EXPECT_EQ(info.length, static_cast<int>((stop - kStartHz) / 1e6) + 1);
        EXPECT_DOUBLE_EQ(info.startHz, kStartHz);
        EXPECT_DOUBLE_EQ(info.binHz, 1e6);
        for (double tone : tones) {
            if (tone > stop) continue;
            SCOPED_TRACE(tone);
            SetTones({tone}, kToneDbm);
            const Trace trace = FullSweep();
            EXPECT_EQ(trace.min, trace.max);
            const int index = info.IndexOf(tone);
            const int peak = PeakIndex(trace.max, 0, info.length);
            if (LargeModel()) {
                EXPECT_EQ(peak, index);
                EXPECT_NEAR(trace.max[index], ExpectedDbm(tone), kCodeStepDb);
            } else {
                EXPECT_NEAR(peak, index, 2);
                EXPECT_NEAR(trace.max[peak], ExpectedDbm(tone), 1.0);
            }
            EXPECT_LT(trace.max[std::min(info.length - 1, index + 30)], trace.max[peak] - 40.0);
        }
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

TEST_P(BroadbandSweepTest, EachCallWaitsForAWholeNewSweep)
{
    ConfigureBroadband(kStartHz, 400e6);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const SweepInfoValues info = Info();
    const int index = info.IndexOf(311e6);
    SetTones({311e6}, kToneDbm);
    std::vector<double> min(info.length);
    std::vector<double> max(info.length);
    int start = -1;
    int stop = -1;
    ASSERT_EQ(vzGetPartialSweep_64f(m_handle, min.data(), max.data(), &start, &stop), vzStatusNoError);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, info.length);
    const double level = *std::max_element(max.begin(), max.end());
    EXPECT_NEAR(level, ExpectedDbm(311e6), 1.0);
    const size_t scans = m_analyzer->FramesOf('B').size();
    EXPECT_EQ(scans, LargeModel() ? 2 * PlanBroadbandSweep(kStartHz, 400e6, GetParam()).segmentPoints.size() : 2u);

    SetTones({}, kToneDbm);
    ASSERT_EQ(vzGetPartialSweep_64f(m_handle, min.data(), max.data(), &start, &stop), vzStatusNoError);
    EXPECT_LT(max[index], level - 40.0);
    EXPECT_EQ(m_analyzer->FramesOf('B').size(), 2 * scans);
    std::vector<float> min32(info.length);
    std::vector<float> max32(info.length);
    ASSERT_EQ(vzGetSweep_32f(m_handle, min32.data(), max32.data()), vzStatusNoError);
    EXPECT_EQ(m_analyzer->FramesOf('B').size(), 3 * scans);
}

TEST_P(BroadbandSweepTest, AShortScanReplyGivesTheUsbErrorAndNoLevels)
{
    ConfigureBroadband(kStartHz, 400e6);
    SimStreamFaults faults;
    faults.broadbandReplyLimit = 20;
    m_analyzer->Stream().SetFaults(faults);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    ExpectStickyUsbErrorWithoutTrace();
}

TEST_P(BroadbandSweepTest, AbortWhileAGetterWaitsReturnsIt)
{
    ConfigureBroadband(kStartHz, 400e6);
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    const int result = GetterResultWhenAborted();
    EXPECT_TRUE(result == vzStatusNotConfigured || result == vzStatusNoError) << result;
}

TEST(BroadbandSweepPlanTest, SegmentsAndCodes)
{
    const BroadbandSweepPlan plan = PlanBroadbandSweep(200e6, 400e6, 3);
    EXPECT_EQ(plan.sweepLength, 201);
    EXPECT_EQ(plan.readings, 92);
    EXPECT_EQ(plan.firstCode, 164);
    EXPECT_EQ(plan.segmentPoints, (std::vector<int>{46, 46}));
    EXPECT_EQ(plan.segmentFirstCode, (std::vector<int>{164, 164 + 3 * 46}));
    const BroadbandSweepPlan type4 = PlanBroadbandSweep(200e6, 13e9, 4);
    EXPECT_EQ(type4.pairDistance, 21);
    EXPECT_EQ(type4.readings, 12802 / 3 + 43);
    int total = 0;
    for (int points : type4.segmentPoints) total += points;
    EXPECT_EQ(total, type4.readings);
    EXPECT_THROW((void)PlanBroadbandSweep(200e6, 100e9, 3), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(DeviceTypes, BroadbandSweepTest, ::testing::Values(1, 2, 3, 4), sweeptest::TypeName);

}  // namespace
