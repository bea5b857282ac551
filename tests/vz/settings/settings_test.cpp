// The settings record: defaults, model limits, the copy into the working settings, and every
// configuration check with its clamps and status codes on each device type.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <tuple>

#include "settings/settings.h"
#include "param_names.h"

namespace {

// A quiet NaN and an infinity are passed to every Config call that takes a double, and each must
// answer kInvalid without storing anything.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Ties references to the record's fields into one tuple, so `==` compares two records field by
// field. The no-change check after an error and the CopyFrom check both see only the fields listed
// here; a field left out of this list is invisible to both.
auto Fields(const DeviceSettings& s)
{
    return std::tie(s.m_detector, s.m_scale, s.m_centerFreq, s.m_span, s.m_startFreq, s.m_stopFreq, s.m_refLevel,
                    s.m_attenuation, s.m_gain, s.m_preamp, s.m_rbw, s.m_vbw, s.m_imageReject, s.m_rbwShape,
                    s.m_procUnits, s.m_iqDecimationLog2, s.m_iqBandwidth, s.m_audioType, s.m_audioCenterFreq,
                    s.m_audioIfBandwidth, s.m_audioLowPassFreq, s.m_audioHighPassFreq, s.m_fmDeemphasis,
                    s.m_rtFrameScale, s.m_rtFrameRate, s.m_rtOverlap, s.m_attenIndex, s.m_gainIndex,
                    s.m_attenIndex2, s.m_gainIndex2, s.m_tgSweepPoints, s.m_tgHighDynamicRange,
                    s.m_tgHighSensitivity, s.m_minFreq, s.m_maxFreq, s.m_logScale);
}

// The values both construction and SetDefaults write. The audio centre and the four engine indices
// are left out because SetDefaults keeps them. The start and stop follow from centre and span as
// 900e6 ∓ 2e6/2, giving 899e6 and 901e6. The limits 1 Hz to 4.4 GHz are the model 1 and 2 limits.
void ExpectDefaults(const DeviceSettings& s)
{
    EXPECT_EQ(s.m_detector, vzDetectorMinMax);
    EXPECT_EQ(s.m_scale, vzScaleLog);
    EXPECT_EQ(s.m_centerFreq, 900e6);
    EXPECT_EQ(s.m_span, 2e6);
    EXPECT_EQ(s.m_startFreq, 899e6);
    EXPECT_EQ(s.m_stopFreq, 901e6);
    EXPECT_EQ(s.m_refLevel, -20);
    EXPECT_EQ(s.m_attenuation, -1);
    EXPECT_EQ(s.m_gain, -1);
    EXPECT_FALSE(s.m_preamp);
    EXPECT_EQ(s.m_rbw, 3000);
    EXPECT_EQ(s.m_vbw, 3000);
    EXPECT_FALSE(s.m_imageReject);
    EXPECT_EQ(s.m_rbwShape, vzRbwShapeLowpassDesign);
    EXPECT_EQ(s.m_procUnits, vzProcUnitsAverageDb);
    EXPECT_EQ(s.m_iqDecimationLog2, 1);
    EXPECT_EQ(s.m_iqBandwidth, 250000);
    EXPECT_EQ(s.m_audioType, vzAudioTypeAM);
    EXPECT_EQ(s.m_audioIfBandwidth, 120000);
    EXPECT_EQ(s.m_audioLowPassFreq, 100000);
    EXPECT_EQ(s.m_audioHighPassFreq, 8000);
    EXPECT_EQ(s.m_fmDeemphasis, 75);
    EXPECT_EQ(s.m_rtFrameScale, 100);
    EXPECT_EQ(s.m_rtFrameRate, 30);
    EXPECT_EQ(s.m_rtOverlap, 0.125);
    EXPECT_EQ(s.m_tgSweepPoints, 200);
    EXPECT_TRUE(s.m_tgHighDynamicRange);
    EXPECT_TRUE(s.m_tgHighSensitivity);
    EXPECT_EQ(s.m_minFreq, 1.0);
    EXPECT_EQ(s.m_maxFreq, 4.4e9);
    EXPECT_TRUE(s.m_logScale);
}

// Only construction sets these five fields to zero; the next test shows that SetDefaults leaves
// them as they were.
TEST(DeviceSettings, ConstructionWritesTheDefaultsAndZeroesTheRest)
{
    const DeviceSettings s;
    ExpectDefaults(s);
    EXPECT_EQ(s.m_audioCenterFreq, 0.0);
    EXPECT_EQ(s.m_attenIndex, 0);
    EXPECT_EQ(s.m_gainIndex, 0);
    EXPECT_EQ(s.m_attenIndex2, 0);
    EXPECT_EQ(s.m_gainIndex2, 0);
}

// The record is first moved away from every default and then reset. ExpectDefaults then also shows
// that SetDefaults brings the limits back from the type 3 range to 1 Hz and 4.4 GHz, while the
// audio centre and the indices survive.
TEST(DeviceSettings, SetDefaultsKeepsTheAudioCentreAndTheEngineIndices)
{
    DeviceSettings s;
    // Needed first: a 5 GHz centre lies beyond the 4.4 GHz maximum of the default limits and would
    // be refused, and the ASSERT that follows would stop the test.
    ASSERT_TRUE(s.SetFrequencyLimits(3));
    ASSERT_EQ(s.ConfigAudio(vzAudioTypeFM, 100e6, 200e3, 15e3, 50, 50), vzStatusNoError);
    ASSERT_EQ(s.ConfigCenterSpan(5e9, 1e6), vzStatusNoError);
    ASSERT_EQ(s.ConfigAcquisition(1, 1), vzStatusNoError);
    s.m_attenIndex = 1;
    s.m_gainIndex = 2;
    s.m_attenIndex2 = 3;
    s.m_gainIndex2 = 1;
    s.SetDefaults();
    ExpectDefaults(s);
    EXPECT_EQ(s.m_audioCenterFreq, 100e6);
    EXPECT_EQ(s.m_attenIndex, 1);
    EXPECT_EQ(s.m_gainIndex, 2);
    EXPECT_EQ(s.m_attenIndex2, 3);
    EXPECT_EQ(s.m_gainIndex2, 1);
}

// Types 1 and 2 get 1 Hz to 4.4 GHz and types 3 and 4 get 100 kHz to 13 GHz. Any other type
// returns false and must leave both limits as they were.
TEST(DeviceSettings, FrequencyLimitsPerDeviceType)
{
    struct Limits {
        int deviceType;
        bool known;
        double minFreq;
        double maxFreq;
    } const table[] = {
        {1, true, 1.0, 4.4e9},      {2, true, 1.0, 4.4e9}, {3, true, 100000.0, 13e9}, {4, true, 100000.0, 13e9},
        {0, false, 123.0, 456.0},   {5, false, 123.0, 456.0}, {-1, false, 123.0, 456.0},
    };
    for (const Limits& row : table) {
        SCOPED_TRACE(row.deviceType);
        DeviceSettings s;
        // Values no known type writes. An unknown type that changed either limit would therefore
        // show up as a mismatch against 123 and 456.
        s.m_minFreq = 123.0;
        s.m_maxFreq = 456.0;
        EXPECT_EQ(s.SetFrequencyLimits(row.deviceType), row.known);
        EXPECT_EQ(s.m_minFreq, row.minFreq);
        EXPECT_EQ(s.m_maxFreq, row.maxFreq);
    }
}

// CopyFrom takes every field of the record except the four engine indices, which the working copy
// keeps. Each index is given a different value on each side so that a swapped or copied index is
// caught.
TEST(DeviceSettings, CopyKeepsTheIndicesTheEngineWrote)
{
    DeviceSettings record;
    ASSERT_TRUE(record.SetFrequencyLimits(4));
    ASSERT_EQ(record.ConfigSweepCoupling(100, 10, true), vzStatusNoError);
    ASSERT_EQ(record.ConfigAudio(vzAudioTypeCW, 7e6, 3e3, 3e3, 300, 75), vzStatusNoError);
    record.m_attenIndex = 3;
    record.m_gainIndex = 2;
    record.m_attenIndex2 = 1;
    record.m_gainIndex2 = 1;

    DeviceSettings working;
    working.m_attenIndex = 0;
    working.m_gainIndex = 1;
    working.m_attenIndex2 = 2;
    working.m_gainIndex2 = 0;
    working.CopyFrom(record);

    // Built from the record with the working copy's indices put back, since that is what CopyFrom
    // must produce.
    DeviceSettings expected = record;
    expected.m_attenIndex = 0;
    expected.m_gainIndex = 1;
    expected.m_attenIndex2 = 2;
    expected.m_gainIndex2 = 0;
    EXPECT_TRUE(Fields(working) == Fields(expected));
}

// Index i is the log2 of the decimation. Indices outside 0 to 7, here 8 and -1, fall back to
// 250000, the same value as index 0.
TEST(DeviceSettings, MaxIQBandwidthTable)
{
    const double expected[] = {250000, 225000, 100000, 50000, 20000, 12000, 5000, 3000};
    for (int log2 = 0; log2 < 8; ++log2) EXPECT_EQ(MaxIQBandwidth(log2), expected[log2]) << log2;
    EXPECT_EQ(MaxIQBandwidth(8), 250000);
    EXPECT_EQ(MaxIQBandwidth(-1), 250000);
}

// Bit flags: kBoth is kK7 | kK9, so a case holds for a model when the two share a bit.
enum Models { kK7 = 1, kK9 = 2, kBoth = 3 };

// One call on a fresh record, the status it must return, and what must then be stored.
struct ConfigCase {
    const char* name;
    Models models;  // the device types the case holds for
    std::function<vzStatus(DeviceSettings&)> call;
    vzStatus expected;
    // Checks what a successful call stored; an error must store nothing.
    std::function<void(const DeviceSettings&)> stored;
};

using S = DeviceSettings;
using Check = std::function<void(const DeviceSettings&)>;

// The log-scale flag follows the scale: scales 0 and 2 set it and scales 1 and 3 clear it. The
// detector is checked before the scale, so detector 2 with scale 9 reports the detector.
Check Acquisition(vzDetector detector, vzScale scale, bool logScale)
{
    return [=](const S& s) {
        EXPECT_EQ(s.m_detector, detector);
        EXPECT_EQ(s.m_scale, scale);
        EXPECT_EQ(s.m_logScale, logScale);
    };
}
// The start and stop are derived from centre and span. For example, 50 kHz with a 10 kHz span
// gives 45 kHz to 55 kHz. That fits the 1 Hz minimum of K7 but starts below the 100 kHz minimum of
// K9, so K9 answers vzStatusSpanOutOfRange.
Check CenterSpan(double center, double span)
{
    return [=](const S& s) {
        EXPECT_EQ(s.m_centerFreq, center);
        EXPECT_EQ(s.m_span, span);
        EXPECT_EQ(s.m_startFreq, center - span / 2);
        EXPECT_EQ(s.m_stopFreq, center + span / 2);
    };
}
// ConfigGainAtten maps a negative attenuation to -1 (automatic) without counting it as a clamp. It
// clamps attenuation above 3 to 3 and gain above 2 to 2, reporting kClamped. For example, INT_MIN
// and INT_MAX become -1 and 2. The reference level stays at its default of -20.
Check Level(double refLevel, int atten, int gain, bool preamp)
{
    return [=](const S& s) {
        EXPECT_EQ(s.m_refLevel, refLevel);
        EXPECT_EQ(s.m_attenuation, atten);
        EXPECT_EQ(s.m_gain, gain);
        EXPECT_EQ(s.m_preamp, preamp);
    };
}
// A VBW above the RBW is lowered to the RBW with kClamped: 1000 and 2000 store 1000 and 1000. The
// accepted RBW runs from 0.1 to 6e6. A VBW below 0.1 is also answered with vzStatusInvalidRbw.
Check Coupling(double rbw, double vbw, bool imageReject)
{
    return [=](const S& s) {
        EXPECT_EQ(s.m_rbw, rbw);
        EXPECT_EQ(s.m_vbw, vbw);
        EXPECT_EQ(s.m_imageReject, imageReject);
    };
}
// The decimation is stored as its log2 and the bandwidth is held to the range allowed at that
// log2, still with kOk. For example, decimation 4 gives log2 2, and 1 MHz drops to
// MaxIQBandwidth(2), which is 100000. Decimation 128 gives log2 7, where 50 Hz rises to 100 and 2
// kHz stays below the 3000 maximum.
Check IQ(int log2, double bandwidth)
{
    return [=](const S& s) {
        EXPECT_EQ(s.m_iqDecimationLog2, log2);
        EXPECT_EQ(s.m_iqBandwidth, bandwidth);
    };
}
// All six audio values are stored only together, after every check has passed. Type 1 stores FM,
// type 3 stores LSB and type 4 stores CW.
Check Audio(vzAudioType type, double center, double ifbw, double lowPass, double highPass, double deemphasis)
{
    return [=](const S& s) {
        EXPECT_EQ(s.m_audioType, type);
        EXPECT_EQ(s.m_audioCenterFreq, center);
        EXPECT_EQ(s.m_audioIfBandwidth, ifbw);
        EXPECT_EQ(s.m_audioLowPassFreq, lowPass);
        EXPECT_EQ(s.m_audioHighPassFreq, highPass);
        EXPECT_EQ(s.m_fmDeemphasis, deemphasis);
    };
}
// The scale is clamped to 10 to 200 and the rate to 4 to 30, with kClamped. For example, 5 and 50
// become 10 and 30, and 250 and 2 become 200 and 4. The bounds themselves are accepted with kOk.
Check RealTime(double scale, int rate)
{
    return [=](const S& s) {
        EXPECT_EQ(s.m_rtFrameScale, scale);
        EXPECT_EQ(s.m_rtFrameRate, rate);
    };
}
// The point count is clamped to 10 to 1024 with kOk, not kClamped. For example, 5 and INT_MIN
// become 10, and 2000 becomes 1024. Both flags are stored as given.
Check TgSweep(int points, bool highDynamicRange, bool highSensitivity)
{
    return [=](const S& s) {
        EXPECT_EQ(s.m_tgSweepPoints, points);
        EXPECT_EQ(s.m_tgHighDynamicRange, highDynamicRange);
        EXPECT_EQ(s.m_tgHighSensitivity, highSensitivity);
    };
}
// An empty check. The test loop reads it as the rule that the call stored nothing, and compares
// the whole record with its state before the call.
Check Nothing() { return {}; }

// The type is passed as a plain int, so the cases can hand ConfigAudio out-of-range values such as
// 5 and -1.
auto Audio5(int type, double center, double ifbw, double lowPass, double highPass, double deemphasis)
{
    return [=](S& s) { return s.ConfigAudio(type, center, ifbw, lowPass, highPass, deemphasis); };
}

constexpr vzStatus kOk = vzStatusNoError;
constexpr vzStatus kClamped = vzStatusParameterClamped;
constexpr vzStatus kInvalid = vzStatusInvalidParameter;

// Each case runs once for every device type of its models. Each run starts from a fresh record
// holding that type's limits, so no case depends on what another one stored.
const ConfigCase kConfigCases[] = {
    // Acquisition: detector before scale, both as unsigned.
    {"acquisition log", kBoth, [](S& s) { return s.ConfigAcquisition(0, 0); }, kOk,
     Acquisition(vzDetectorMinMax, vzScaleLog, true)},
    {"acquisition average linear", kBoth, [](S& s) { return s.ConfigAcquisition(1, 1); }, kOk,
     Acquisition(vzDetectorAverage, vzScaleLinear, false)},
    {"acquisition scale 2 is dBm", kBoth, [](S& s) { return s.ConfigAcquisition(0, 2); }, kOk,
     Acquisition(vzDetectorMinMax, vzScaleLogAlt, true)},
    {"acquisition scale 3 is millivolts", kBoth, [](S& s) { return s.ConfigAcquisition(1, 3); }, kOk,
     Acquisition(vzDetectorAverage, vzScaleLinearAlt, false)},
    {"acquisition detector 2 before scale", kBoth, [](S& s) { return s.ConfigAcquisition(2, 9); },
     vzStatusInvalidDetector, Nothing()},
    {"acquisition detector -1", kBoth, [](S& s) { return s.ConfigAcquisition(-1, 0); }, vzStatusInvalidDetector,
     Nothing()},
    {"acquisition scale 4", kBoth, [](S& s) { return s.ConfigAcquisition(0, 4); }, vzStatusInvalidScale, Nothing()},
    {"acquisition scale -1", kBoth, [](S& s) { return s.ConfigAcquisition(1, -1); }, vzStatusInvalidScale,
     Nothing()},

    // Centre and span against the model's limits.
    {"span 50 kHz around 50 kHz on K7", kK7, [](S& s) { return s.ConfigCenterSpan(50e3, 10e3); }, kOk,
     CenterSpan(50e3, 10e3)},
    {"span 50 kHz around 50 kHz on K9", kK9, [](S& s) { return s.ConfigCenterSpan(50e3, 10e3); },
     vzStatusSpanOutOfRange, Nothing()},
    {"span of 1 Hz", kBoth, [](S& s) { return s.ConfigCenterSpan(1e9, 1.0); }, kOk, CenterSpan(1e9, 1.0)},
    {"span of 0.5 Hz", kBoth, [](S& s) { return s.ConfigCenterSpan(1e9, 0.5); }, vzStatusSpanOutOfRange,
     Nothing()},
    {"start at the K7 minimum", kK7, [](S& s) { return s.ConfigCenterSpan(6.0, 10.0); }, kOk, CenterSpan(6.0, 10.0)},
    {"start at the K9 minimum", kK9, [](S& s) { return s.ConfigCenterSpan(105e3, 10e3); }, kOk,
     CenterSpan(105e3, 10e3)},
    {"stop at the K7 maximum", kK7, [](S& s) { return s.ConfigCenterSpan(4.395e9, 10e6); }, kOk,
     CenterSpan(4.395e9, 10e6)},
    {"stop 1 Hz above the K7 maximum", kK7, [](S& s) { return s.ConfigCenterSpan(4.395e9 + 1, 10e6); },
     vzStatusSpanOutOfRange, Nothing()},
    {"stop at the K9 maximum", kK9, [](S& s) { return s.ConfigCenterSpan(12.995e9, 10e6); }, kOk,
     CenterSpan(12.995e9, 10e6)},
    {"8 GHz on K7", kK7, [](S& s) { return s.ConfigCenterSpan(8e9, 2e6); }, vzStatusSpanOutOfRange, Nothing()},
    {"8 GHz on K9", kK9, [](S& s) { return s.ConfigCenterSpan(8e9, 2e6); }, kOk, CenterSpan(8e9, 2e6)},
    {"centre NaN", kBoth, [](S& s) { return s.ConfigCenterSpan(kNaN, 1e6); }, kInvalid, Nothing()},
    {"span NaN", kBoth, [](S& s) { return s.ConfigCenterSpan(1e9, kNaN); }, kInvalid, Nothing()},
    {"span infinite", kBoth, [](S& s) { return s.ConfigCenterSpan(1e9, kInf); }, kInvalid, Nothing()},
    {"centre minus infinity", kBoth, [](S& s) { return s.ConfigCenterSpan(-kInf, 1e6); }, kInvalid, Nothing()},

    // Reference level: at most 20 dBm; always back to automatic attenuation and gain.
    {"level 25 clamps and resets the front end", kBoth,
     [](S& s) {
         (void)s.ConfigGainAtten(2, 1, true);
         // The earlier ConfigGainAtten call has set attenuation 2, gain 1 and the preamp. The
         // expected Level therefore shows that ConfigLevel both clamps 25 to 20 and puts all three
         // back to automatic and off.
         return s.ConfigLevel(25);
     },
     kClamped, Level(20, -1, -1, false)},
    {"level 20", kBoth, [](S& s) { return s.ConfigLevel(20); }, kOk, Level(20, -1, -1, false)},
    {"level -30", kBoth, [](S& s) { return s.ConfigLevel(-30); }, kOk, Level(-30, -1, -1, false)},
    {"level NaN", kBoth, [](S& s) { return s.ConfigLevel(kNaN); }, kInvalid, Nothing()},
    {"level infinite", kBoth, [](S& s) { return s.ConfigLevel(kInf); }, kInvalid, Nothing()},
    {"level minus infinity", kBoth, [](S& s) { return s.ConfigLevel(-kInf); }, kInvalid, Nothing()},

    // Attenuation and gain indices: negative is automatic, not a clamp.
    {"atten -5 gain 7", kBoth, [](S& s) { return s.ConfigGainAtten(-5, 7, true); }, kClamped,
     Level(-20, -1, 2, true)},
    {"atten -5 gain 0", kBoth, [](S& s) { return s.ConfigGainAtten(-5, 0, false); }, kOk, Level(-20, -1, 0, false)},
    {"atten 3 gain 2", kBoth, [](S& s) { return s.ConfigGainAtten(3, 2, true); }, kOk, Level(-20, 3, 2, true)},
    {"atten 4", kBoth, [](S& s) { return s.ConfigGainAtten(4, 0, false); }, kClamped, Level(-20, 3, 0, false)},
    {"gain 3", kBoth, [](S& s) { return s.ConfigGainAtten(0, 3, false); }, kClamped, Level(-20, 0, 2, false)},
    {"extreme indices", kBoth, [](S& s) { return s.ConfigGainAtten(INT_MIN, INT_MAX, false); }, kClamped,
     Level(-20, -1, 2, false)},

    // RBW and VBW: the VBW is lowered first, then both are validated.
    {"vbw above rbw", kBoth, [](S& s) { return s.ConfigSweepCoupling(1000, 2000, true); }, kClamped,
     Coupling(1000, 1000, true)},
    {"rbw 7 MHz", kBoth, [](S& s) { return s.ConfigSweepCoupling(7e6, 1000, false); }, vzStatusInvalidRbw,
     Nothing()},
    {"lowest rbw and a lower vbw", kBoth, [](S& s) { return s.ConfigSweepCoupling(0.1, 0.05, false); },
     vzStatusInvalidRbw, Nothing()},
    {"lowest rbw and vbw", kBoth, [](S& s) { return s.ConfigSweepCoupling(0.1, 0.1, false); }, kOk,
     Coupling(0.1, 0.1, false)},
    {"highest rbw", kBoth, [](S& s) { return s.ConfigSweepCoupling(6e6, 6e6, false); }, kOk,
     Coupling(6e6, 6e6, false)},
    {"rbw too low whatever vbw", kBoth, [](S& s) { return s.ConfigSweepCoupling(0.09, 10, false); },
     vzStatusInvalidRbw, Nothing()},
    {"rbw NaN", kBoth, [](S& s) { return s.ConfigSweepCoupling(kNaN, 10, false); }, kInvalid, Nothing()},
    {"vbw NaN", kBoth, [](S& s) { return s.ConfigSweepCoupling(1000, kNaN, false); }, kInvalid, Nothing()},
    {"vbw infinite", kBoth, [](S& s) { return s.ConfigSweepCoupling(1000, kInf, false); }, kInvalid, Nothing()},

    {"shape 1", kBoth, [](S& s) { return s.ConfigRBWShape(1); }, kOk,
     [](const S& s) { EXPECT_EQ(s.m_rbwShape, vzRbwShapeLowpassDesign); }},
    {"shape 2", kBoth, [](S& s) { return s.ConfigRBWShape(2); }, kOk,
     [](const S& s) { EXPECT_EQ(s.m_rbwShape, vzRbwShapeConfinedGaussian); }},
    {"shape 0", kBoth, [](S& s) { return s.ConfigRBWShape(0); }, kInvalid, Nothing()},
    {"shape 3", kBoth, [](S& s) { return s.ConfigRBWShape(3); }, kInvalid, Nothing()},

    {"units 3", kBoth, [](S& s) { return s.ConfigProcUnits(3); }, kOk,
     [](const S& s) { EXPECT_EQ(s.m_procUnits, vzProcUnitsSingleFft); }},
    {"units 2", kBoth, [](S& s) { return s.ConfigProcUnits(2); }, kOk,
     [](const S& s) { EXPECT_EQ(s.m_procUnits, vzProcUnitsAveragePower); }},
    {"units 4", kBoth, [](S& s) { return s.ConfigProcUnits(4); }, kInvalid, Nothing()},
    {"units -1", kBoth, [](S& s) { return s.ConfigProcUnits(-1); }, kInvalid, Nothing()},

    // IQ: power-of-two decimation up to 128; the bandwidth is clamped without a warning.
    {"decimation 3", kBoth, [](S& s) { return s.ConfigIQ(3, 1000); }, kInvalid, Nothing()},
    {"decimation 0", kBoth, [](S& s) { return s.ConfigIQ(0, 1000); }, kInvalid, Nothing()},
    {"decimation -2", kBoth, [](S& s) { return s.ConfigIQ(-2, 1000); }, kInvalid, Nothing()},
    {"decimation 256", kBoth, [](S& s) { return s.ConfigIQ(256, 1000); }, kInvalid, Nothing()},
    {"decimation INT_MIN", kBoth, [](S& s) { return s.ConfigIQ(INT_MIN, 1000); }, kInvalid, Nothing()},
    {"decimation 4 bandwidth 1 MHz", kBoth, [](S& s) { return s.ConfigIQ(4, 1e6); }, kOk, IQ(2, 100000)},
    {"decimation 128 bandwidth 50 Hz", kBoth, [](S& s) { return s.ConfigIQ(128, 50); }, kOk, IQ(7, 100)},
    {"decimation 128 bandwidth 2 kHz", kBoth, [](S& s) { return s.ConfigIQ(128, 2000); }, kOk, IQ(7, 2000)},
    {"decimation 1 full bandwidth", kBoth, [](S& s) { return s.ConfigIQ(1, 250000); }, kOk, IQ(0, 250000)},
    {"decimation 2 full bandwidth", kBoth, [](S& s) { return s.ConfigIQ(2, 250000); }, kOk, IQ(1, 225000)},
    {"bandwidth NaN", kBoth, [](S& s) { return s.ConfigIQ(2, kNaN); }, kInvalid, Nothing()},
    {"bandwidth infinite", kBoth, [](S& s) { return s.ConfigIQ(2, kInf); }, kInvalid, Nothing()},

    // Audio: every value reaches a division, a filter design or the planner.
    {"audio FM", kBoth, Audio5(1, 100e6, 200e3, 15e3, 50, 75), kOk, Audio(vzAudioTypeFM, 100e6, 200e3, 15e3, 50, 75)},
    {"audio CW at 50 kHz on K7", kK7, Audio5(4, 50e3, 500, 3e3, 300, 75), kOk,
     Audio(vzAudioTypeCW, 50e3, 500, 3e3, 300, 75)},
    {"audio at 50 kHz on K9", kK9, Audio5(0, 50e3, 10e3, 5e3, 100, 75), kInvalid, Nothing()},
    {"audio at 13 GHz on K9", kK9, Audio5(3, 13e9, 3e3, 3e3, 300, 75), kOk,
     Audio(vzAudioTypeLSB, 13e9, 3e3, 3e3, 300, 75)},
    {"audio at 13 GHz on K7", kK7, Audio5(3, 13e9, 3e3, 3e3, 300, 75), kInvalid, Nothing()},
    {"audio below the IF", kBoth, Audio5(0, -10.7e6, 10e3, 5e3, 100, 75), kInvalid, Nothing()},
    {"audio at 0 Hz", kBoth, Audio5(0, 0, 10e3, 5e3, 100, 75), kInvalid, Nothing()},
    {"audio type 5", kBoth, Audio5(5, 100e6, 10e3, 5e3, 100, 75), kInvalid, Nothing()},
    {"audio type -1", kBoth, Audio5(-1, 100e6, 10e3, 5e3, 100, 75), kInvalid, Nothing()},
    {"audio centre NaN", kBoth, Audio5(0, kNaN, 10e3, 5e3, 100, 75), kInvalid, Nothing()},
    {"audio IF bandwidth 0", kBoth, Audio5(1, 100e6, 0, 5e3, 100, 75), kInvalid, Nothing()},
    {"audio low-pass negative", kBoth, Audio5(0, 100e6, 10e3, -5e3, 100, 75), kInvalid, Nothing()},
    {"audio high-pass 0", kBoth, Audio5(0, 100e6, 10e3, 5e3, 0, 75), kInvalid, Nothing()},
    {"audio de-emphasis 0", kBoth, Audio5(1, 100e6, 10e3, 5e3, 100, 0), kInvalid, Nothing()},
    {"audio de-emphasis infinite", kBoth, Audio5(1, 100e6, 10e3, 5e3, 100, kInf), kInvalid, Nothing()},
    {"audio IF bandwidth NaN", kBoth, Audio5(1, 100e6, kNaN, 5e3, 100, 75), kInvalid, Nothing()},

    // Real time: both clamped with a warning.
    {"real time both low", kBoth, [](S& s) { return s.ConfigRealTime(5.0, 50); }, kClamped, RealTime(10, 30)},
    {"real time both high", kBoth, [](S& s) { return s.ConfigRealTime(250, 2); }, kClamped, RealTime(200, 4)},
    {"real time rate clamped", kBoth, [](S& s) { return s.ConfigRealTime(50, INT_MIN); }, kClamped,
     RealTime(50, 4)},
    {"real time edges", kBoth, [](S& s) { return s.ConfigRealTime(10, 30); }, kOk, RealTime(10, 30)},
    {"real time inside", kBoth, [](S& s) { return s.ConfigRealTime(200, 4); }, kOk, RealTime(200, 4)},
    {"real time scale NaN", kBoth, [](S& s) { return s.ConfigRealTime(kNaN, 10); }, kInvalid, Nothing()},
    {"real time scale infinite", kBoth, [](S& s) { return s.ConfigRealTime(kInf, 10); }, kInvalid, Nothing()},

    {"overlap low", kBoth, [](S& s) { return s.ConfigRealTimeOverlap(0.1); }, kClamped,
     [](const S& s) { EXPECT_EQ(s.m_rtOverlap, 0.125); }},
    {"overlap high", kBoth, [](S& s) { return s.ConfigRealTimeOverlap(11); }, kClamped,
     [](const S& s) { EXPECT_EQ(s.m_rtOverlap, 10); }},
    {"overlap inside", kBoth, [](S& s) { return s.ConfigRealTimeOverlap(0.5); }, kOk,
     [](const S& s) { EXPECT_EQ(s.m_rtOverlap, 0.5); }},
    {"overlap NaN", kBoth, [](S& s) { return s.ConfigRealTimeOverlap(kNaN); }, kInvalid, Nothing()},
    {"overlap infinite", kBoth, [](S& s) { return s.ConfigRealTimeOverlap(kInf); }, kInvalid, Nothing()},
    {"overlap minus infinity", kBoth, [](S& s) { return s.ConfigRealTimeOverlap(-kInf); }, kInvalid, Nothing()},

    // Tracking-generator points: clamped without a warning.
    {"tg 5 points", kBoth, [](S& s) { return s.ConfigTgSweep(5, true, false); }, kOk, TgSweep(10, true, false)},
    {"tg 2000 points", kBoth, [](S& s) { return s.ConfigTgSweep(2000, false, true); }, kOk,
     TgSweep(1024, false, true)},
    {"tg 500 points", kBoth, [](S& s) { return s.ConfigTgSweep(500, false, false); }, kOk,
     TgSweep(500, false, false)},
    {"tg INT_MIN points", kBoth, [](S& s) { return s.ConfigTgSweep(INT_MIN, true, true); }, kOk,
     TgSweep(10, true, true)},
};

// Parameterised on the device type passed to SetFrequencyLimits.
class ConfigOnDeviceType : public testing::TestWithParam<int> {};

TEST_P(ConfigOnDeviceType, ValidClampedAndRejectedArguments)
{
    const int deviceType = GetParam();
    // Types 1 and 2 share the K7 limits and types 3 and 4 the K9 limits, matching the
    // frequency-limits table.
    const Models model = deviceType <= 2 ? kK7 : kK9;
    for (const ConfigCase& c : kConfigCases) {
        // Skips cases whose models flags do not include this model. For example, the 8 GHz K7 case
        // is not run on type 3.
        if ((c.models & model) == 0) continue;
        SCOPED_TRACE(c.name);
        DeviceSettings s;
        // ASSERT rather than EXPECT, because an unset range would make every span and audio case
        // meaningless.
        ASSERT_TRUE(s.SetFrequencyLimits(deviceType));
        // Snapshot for the error branch: a failed call must leave every tied field equal to this
        // copy.
        const DeviceSettings before = s;
        EXPECT_EQ(c.call(s), c.expected);
        // A case with a check inspects only its own fields; whether the other fields stayed
        // untouched is checked in the last test.
        if (c.stored) {
            c.stored(s);
        } else {
            EXPECT_TRUE(Fields(s) == Fields(before)) << "an error changed the record";
        }
    }
}

// The cases are listed as Type1 to Type4 instead of by parameter index.
INSTANTIATE_TEST_SUITE_P(DeviceTypes, ConfigOnDeviceType, testing::Values(1, 2, 3, 4), paramnames::Prefixed{"Type"});

// A successful call changes only its own fields.
TEST(DeviceSettings, ConfigTouchesOnlyItsOwnFields)
{
    // A call that clamps still stores its clamped values. The whole record is compared, so any
    // change outside the two real-time fields fails the check.
    DeviceSettings s;
    const DeviceSettings before = s;
    ASSERT_EQ(s.ConfigRealTime(5.0, 50), vzStatusParameterClamped);
    DeviceSettings expected = before;
    expected.m_rtFrameScale = 10;
    expected.m_rtFrameRate = 30;
    EXPECT_TRUE(Fields(s) == Fields(expected));
}

}  // namespace
