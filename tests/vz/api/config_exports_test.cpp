// The configuration exports on open simulated analyzers: they reach the handle's own record, with
// the model's limits, and an open starts from the defaults. The checks themselves are tested on
// DeviceSettings.
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "tuning_fixture.h"

namespace {

// NaN and infinity exercise the invalid-parameter path of every export that takes a double.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct ExportCase {
    std::string name;
    // Takes the handle under test and returns the export's status.
    std::function<int(int handle)> call;
    int smallModelStatus;  // device types 1 and 2
    int largeModelStatus;  // device types 3 and 4
    // What the record holds afterwards (checked on success and warnings).
    std::function<bool(const DeviceSettings&)> stored;
};

// The table is a function-local static, built once and returned by reference to all four
// device-type instantiations.
const std::vector<ExportCase>& ExportCases()
{
    // Worked examples: centre 50 kHz with a 10 kHz span gives start 45 kHz and stop 55 kHz, which
    // is below the larger model's 100 kHz minimum; 12.9 GHz plus half of 0.2 GHz gives a stop of
    // 13 GHz, the larger model's maximum; a reference level of 25 is clamped to 20; IQ decimation
    // 128 is stored as log2 value 7, and a 50 Hz bandwidth is raised to 100 without a warning.
    static const std::vector<ExportCase> cases = {
        {"50 kHz centre is below the larger model's range",
         [](int h) { return vzConfigCenterSpan(h, 50e3, 10e3); }, vzStatusNoError, vzStatusSpanOutOfRange,
         [](const DeviceSettings& s) { return s.m_startFreq == 45e3 && s.m_stopFreq == 55e3; }},
        {"stop at 13 GHz is within the larger model's range only",
         [](int h) { return vzConfigCenterSpan(h, 12.9e9, 0.2e9); }, vzStatusSpanOutOfRange, vzStatusNoError,
         [](const DeviceSettings& s) { return s.m_stopFreq == 13e9; }},
        {"stop at 4.4 GHz", [](int h) { return vzConfigCenterSpan(h, 4.3e9, 0.2e9); }, vzStatusNoError,
         vzStatusNoError, [](const DeviceSettings& s) { return s.m_stopFreq == 4.4e9; }},
        {"NaN centre", [](int h) { return vzConfigCenterSpan(h, kNaN, 1e6); }, vzStatusInvalidParameter,
         vzStatusInvalidParameter, nullptr},
        {"infinite span", [](int h) { return vzConfigCenterSpan(h, 1e9, kInf); }, vzStatusInvalidParameter,
         vzStatusInvalidParameter, nullptr},
        {"reference level clamped", [](int h) { return vzConfigLevel(h, 25.0); }, vzStatusParameterClamped,
         vzStatusParameterClamped, [](const DeviceSettings& s) { return s.m_refLevel == 20.0 && s.m_attenuation == -1; }},
        {"NaN reference level", [](int h) { return vzConfigLevel(h, kNaN); }, vzStatusInvalidParameter,
         vzStatusInvalidParameter, nullptr},
        {"gain and attenuation clamped", [](int h) { return vzConfigGainAtten(h, -5, 7, true); },
         vzStatusParameterClamped, vzStatusParameterClamped,
         [](const DeviceSettings& s) { return s.m_attenuation == -1 && s.m_gain == 2 && s.m_preamp; }},
        {"vbw lowered to rbw", [](int h) { return vzConfigSweepCoupling(h, 1000.0, 2000.0, true); },
         vzStatusParameterClamped, vzStatusParameterClamped,
         [](const DeviceSettings& s) { return s.m_vbw == 1000.0 && s.m_imageReject; }},
        {"rbw above 6 MHz", [](int h) { return vzConfigSweepCoupling(h, 7e6, 1000.0, false); }, vzStatusInvalidRbw,
         vzStatusInvalidRbw, nullptr},
        {"NaN vbw", [](int h) { return vzConfigSweepCoupling(h, 1000.0, kNaN, false); }, vzStatusInvalidParameter,
         vzStatusInvalidParameter, nullptr},
        {"detector 2", [](int h) { return vzConfigAcquisition(h, 2, 0); }, vzStatusInvalidDetector,
         vzStatusInvalidDetector, nullptr},
        {"scale 3 is linear", [](int h) { return vzConfigAcquisition(h, 1, 3); }, vzStatusNoError, vzStatusNoError,
         [](const DeviceSettings& s) { return !s.m_logScale && s.m_detector == vzDetectorAverage; }},
        {"shape 0", [](int h) { return vzConfigRBWShape(h, 0); }, vzStatusInvalidParameter, vzStatusInvalidParameter,
         nullptr},
        {"units 4", [](int h) { return vzConfigProcUnits(h, 4); }, vzStatusInvalidParameter, vzStatusInvalidParameter,
         nullptr},
        {"IQ bandwidth limited silently", [](int h) { return vzConfigIQ(h, 128, 50.0); }, vzStatusNoError,
         vzStatusNoError, [](const DeviceSettings& s) { return s.m_iqDecimationLog2 == 7 && s.m_iqBandwidth == 100.0; }},
        {"IQ decimation 3", [](int h) { return vzConfigIQ(h, 3, 1000.0); }, vzStatusInvalidParameter,
         vzStatusInvalidParameter, nullptr},
        {"audio centre at 5 GHz is beyond the smaller model",
         [](int h) { return vzConfigAudio(h, vzAudioTypeFM, 5e9, 200e3, 15e3, 50.0, 50.0); },
         vzStatusInvalidParameter, vzStatusNoError,
         [](const DeviceSettings& s) { return s.m_audioCenterFreq == 5e9 && s.m_audioType == vzAudioTypeFM; }},
        {"audio centre below the LO's reach",
         [](int h) { return vzConfigAudio(h, vzAudioTypeAM, -20e6, 10e3, 3e3, 50.0, 75.0); },
         vzStatusInvalidParameter, vzStatusInvalidParameter, nullptr},
        {"audio IF bandwidth 0", [](int h) { return vzConfigAudio(h, vzAudioTypeAM, 100e6, 0.0, 3e3, 50.0, 75.0); },
         vzStatusInvalidParameter, vzStatusInvalidParameter, nullptr},
        {"audio type 5", [](int h) { return vzConfigAudio(h, 5, 100e6, 10e3, 3e3, 50.0, 75.0); },
         vzStatusInvalidParameter, vzStatusInvalidParameter, nullptr},
        {"real-time clamped", [](int h) { return vzConfigRealTime(h, 5.0, 50); }, vzStatusParameterClamped,
         vzStatusParameterClamped,
         [](const DeviceSettings& s) { return s.m_rtFrameScale == 10.0 && s.m_rtFrameRate == 30; }},
        {"NaN overlap", [](int h) { return vzConfigRealTimeOverlap(h, kNaN); }, vzStatusInvalidParameter,
         vzStatusInvalidParameter, nullptr},
        {"overlap clamped", [](int h) { return vzConfigRealTimeOverlap(h, 20.0); }, vzStatusParameterClamped,
         vzStatusParameterClamped, [](const DeviceSettings& s) { return s.m_rtOverlap == 10.0; }},
        {"TG points limited silently", [](int h) { return vzConfigTgSweep(h, 5, false, true); }, vzStatusNoError,
         vzStatusNoError,
         [](const DeviceSettings& s) { return s.m_tgSweepPoints == 10 && !s.m_tgHighDynamicRange; }},
    };
    return cases;
}

// The parameter is the device type, from 1 to 4.
class ConfigExports : public TuningTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConfigExports, StoreIntoTheHandlesOwnRecordWithinTheModelsLimits)
{
    const int deviceType = GetParam();
    // The instrument under test sits in slot 1, behind another one in slot 0.
    Open(1, "11111111");
    // m_handle holds the handle of the most recent Open, so this confirms the slot each analyzer
    // took.
    ASSERT_EQ(m_handle, 0);
    Open(deviceType, "22222222");
    ASSERT_EQ(m_handle, 1);
    // Types 3 and 4 select largeModelStatus, matching the field comments.
    const bool largeModel = deviceType >= 3;

    for (const ExportCase& entry : ExportCases()) {
        SCOPED_TRACE(entry.name);
        // Each case starts from the defaults and the model's limits, so no case sees what an
        // earlier case stored.
        g_settingsTable[1].SetDefaults();
        ASSERT_TRUE(g_settingsTable[1].SetFrequencyLimits(deviceType));
        // Byte copies: an error must leave every byte of the record as it was.
        static_assert(std::is_trivially_copyable_v<DeviceSettings>);
        DeviceSettings before;
        DeviceSettings neighbour;
        std::memcpy(&before, &g_settingsTable[1], sizeof before);
        std::memcpy(&neighbour, &g_settingsTable[0], sizeof neighbour);

        const int expected = largeModel ? entry.largeModelStatus : entry.smallModelStatus;
        EXPECT_EQ(entry.call(1), expected);
        const DeviceSettings& after = g_settingsTable[1];
        // Success and warnings are non-negative, and both store values; any negative status is an
        // error that must store nothing.
        if (expected >= 0) {
            // Catches a table entry that expects success but gives no check of what was stored.
            ASSERT_TRUE(entry.stored);
            EXPECT_TRUE(entry.stored(after));
        } else {
            EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0) << "an error stored something";
        }
        // Exports called on handle 1 must never write into slot 0's record.
        EXPECT_EQ(std::memcmp(&g_settingsTable[0], &neighbour, sizeof neighbour), 0) << "another handle's record changed";
    }
    // Configuring talks to no instrument.
    EXPECT_TRUE(m_analyzer->Frames().empty());
}

// Generated test names are Type1 to Type4.
INSTANTIATE_TEST_SUITE_P(DeviceTypes, ConfigExports, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "Type" + std::to_string(info.param); });

TEST_F(TuningTest, OpenResetsTheSlotsRecordToTheDefaultsAndTheNewModelsLimits)
{
    Open(1);
    // On device type 1 a 50 kHz centre is accepted, which the same request on type 3 below is not.
    ASSERT_EQ(vzConfigCenterSpan(m_handle, 50e3, 10e3), vzStatusNoError);
    ASSERT_EQ(vzConfigLevel(m_handle, -50.0), vzStatusNoError);
    // Non-default values are stored here so that the reopen can show which ones are reset.
    ASSERT_EQ(vzConfigTgSweep(m_handle, 500, false, false), vzStatusNoError);
    ASSERT_EQ(vzConfigAudio(m_handle, vzAudioTypeCW, 7e6, 1e3, 1e3, 100.0, 75.0), vzStatusNoError);
    ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
    // Closed: the record is kept, but the exports refuse the handle.
    EXPECT_EQ(g_settingsTable[0].m_refLevel, -50.0);
    EXPECT_EQ(vzConfigLevel(0, -10.0), vzStatusDeviceNotOpen);

    // The bus is reset before a type-3 analyzer with another serial is opened; it must take slot 0
    // again, so the stale record is the one reused.
    Bus().Reset();
    Open(3, "87654321");
    ASSERT_EQ(m_handle, 0);
    const DeviceSettings& record = g_settingsTable[0];
    EXPECT_EQ(record.m_centerFreq, 900e6);
    // The defaults put start at 899 MHz around the 900 MHz centre, a span of 2 MHz.
    EXPECT_EQ(record.m_startFreq, 899e6);
    EXPECT_EQ(record.m_refLevel, -20.0);
    EXPECT_EQ(record.m_tgSweepPoints, 200);
    EXPECT_TRUE(record.m_tgHighSensitivity);
    EXPECT_EQ(record.m_minFreq, 100e3);
    EXPECT_EQ(record.m_maxFreq, 13e9);
    // The audio centre has no default: it stays as the last instrument left it.
    EXPECT_EQ(record.m_audioCenterFreq, 7e6);
    // The new limits apply: the 45 kHz start is now below the 100 kHz minimum.
    EXPECT_EQ(vzConfigCenterSpan(m_handle, 50e3, 10e3), vzStatusSpanOutOfRange);
}

}  // namespace
