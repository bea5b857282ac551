/*
 * Checks and stores the per-handle settings declared in the header. Each Config method first
 * rejects non-finite arguments or values outside its accepted set, and it returns before writing
 * any field. Otherwise it either clamps into the constant limits below or refuses, and reports a
 * clamp as vzStatusParameterClamped through ClampedStatus. The centre/span and audio-centre checks
 * read m_minFreq and m_maxFreq, so SetFrequencyLimits must run first for a model other than the
 * default one. CopyFrom moves settings between copies without disturbing the indices the engines
 * write.
 */
#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace {

// Indexed by log2 of the IQ decimation: entry k caps decimation 2^k. For example, index 3
// (decimation 8) allows 50 kHz.
constexpr std::array<double, 8> kMaxIQBandwidthHz = {250000, 225000, 100000, 50000, 20000, 12000, 5000, 3000};
constexpr double kDefaultMaxIQBandwidthHz = 250000;
constexpr double kMinIQBandwidthHz = 100;
// Largest accepted decimation, 2^7, which matches the last table index.
constexpr int kMaxIQDecimation = 128;

constexpr double kMinSpanHz = 1.0;
constexpr double kMaxRefLevelDbm = 20.0;
constexpr int kAutomatic = -1;
constexpr int kMaxAttenuation = 3;
constexpr int kMaxGain = 2;
constexpr double kMinBandwidthHz = 0.1;  // RBW and VBW
constexpr double kMaxBandwidthHz = 6e6;
constexpr double kMinFrameScale = 10, kMaxFrameScale = 200;
constexpr int kMinFrameRate = 4, kMaxFrameRate = 30;
constexpr double kMinOverlap = 0.125, kMaxOverlap = 10;
constexpr int kMinTgPoints = 10, kMaxTgPoints = 1024;

// Sets clamped only when it clamps and never clears it. Several calls can therefore share one
// flag, and any single clamp is reported.
template <typename T>
T Clamp(T value, T low, T high, bool& clamped)
{
    if (value < low) {
        clamped = true;
        return low;
    }
    if (value > high) {
        clamped = true;
        return high;
    }
    return value;
}

// NaN makes every comparison false, so a negated check such as span < kMinSpanHz would let it
// through. This test runs before those checks.
bool AllFinite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool InRange(double value, double low, double high) { return value >= low && value <= high; }

vzStatus ClampedStatus(bool clamped) { return clamped ? vzStatusParameterClamped : vzStatusNoError; }

}  // namespace

// A negative index, or one above 7, falls back to 250000 instead of reading past the table.
double MaxIQBandwidth(int decimationLog2)
{
    if (decimationLog2 < 0 || decimationLog2 >= static_cast<int>(kMaxIQBandwidthHz.size()))
        return kDefaultMaxIQBandwidthHz;
    return kMaxIQBandwidthHz[static_cast<size_t>(decimationLog2)];
}

DeviceSettings::DeviceSettings() { SetDefaults(); }

void DeviceSettings::SetDefaults()
{
    // The default centre of 900 MHz with a 2 MHz span matches start 899 MHz and stop 901 MHz. The
    // limits go back to 1 Hz to 4.4 GHz.
    m_detector = vzDetectorMinMax;
    m_scale = vzScaleLog;
    m_centerFreq = 900e6;
    m_span = 2e6;
    m_startFreq = 899e6;
    m_stopFreq = 901e6;
    m_refLevel = -20;
    m_attenuation = kAutomatic;
    m_gain = kAutomatic;
    m_preamp = false;
    m_rbw = 3000;
    m_vbw = 3000;
    m_imageReject = false;
    m_rbwShape = vzRbwShapeLowpassDesign;
    m_procUnits = vzProcUnitsAverageDb;
    m_iqDecimationLog2 = 1;
    m_iqBandwidth = 250000;
    m_audioType = vzAudioTypeAM;
    m_audioIfBandwidth = 120000;
    m_audioLowPassFreq = 100000;
    m_audioHighPassFreq = 8000;
    m_fmDeemphasis = 75;
    m_rtFrameScale = 100;
    m_rtFrameRate = 30;
    m_rtOverlap = 0.125;
    m_tgSweepPoints = 200;
    m_tgHighDynamicRange = true;
    m_tgHighSensitivity = true;
    m_minFreq = 1.0;
    m_maxFreq = 4.4e9;
    m_logScale = true;
}

// Saves the four engine-written indices, assigns the whole object, then restores them. A copy from
// the caller's settings therefore cannot overwrite what the engines wrote here.
void DeviceSettings::CopyFrom(const DeviceSettings& source)
{
    const int32_t attenIndex = m_attenIndex, gainIndex = m_gainIndex;
    const int32_t attenIndex2 = m_attenIndex2, gainIndex2 = m_gainIndex2;
    *this = source;
    m_attenIndex = attenIndex;
    m_gainIndex = gainIndex;
    m_attenIndex2 = attenIndex2;
    m_gainIndex2 = gainIndex2;
}

bool DeviceSettings::SetFrequencyLimits(int deviceType)
{
    switch (deviceType) {
    case 1:
    case 2:
        m_minFreq = 1.0;
        m_maxFreq = 4.4e9;
        return true;
    case 3:
    case 4:
        m_minFreq = 100000.0;
        m_maxFreq = 13e9;
        return true;
    default: return false;
    }
}

vzStatus DeviceSettings::ConfigAcquisition(int detector, int scale)
{
    if (detector != vzDetectorMinMax && detector != vzDetectorAverage) return vzStatusInvalidDetector;
    if (scale < vzScaleLog || scale > vzScaleLinearAlt) return vzStatusInvalidScale;
    m_detector = static_cast<vzDetector>(detector);
    m_scale = static_cast<vzScale>(scale);
    // m_logScale is derived here, so it always matches m_scale. The alternate scales count as
    // their plain forms.
    m_logScale = scale == vzScaleLog || scale == vzScaleLogAlt;
    return vzStatusNoError;
}

vzStatus DeviceSettings::ConfigCenterSpan(double center, double span)
{
    if (!AllFinite({center, span})) return vzStatusInvalidParameter;
    const double start = center - span / 2;
    const double stop = center + span / 2;
    // With limits of 100 kHz to 13 GHz, centre 50e3 and span 10e3 give start 45e3, which is
    // refused. Spans below 1 Hz, including negative ones, are refused too.
    if (span < kMinSpanHz || start < m_minFreq || stop > m_maxFreq) return vzStatusSpanOutOfRange;
    m_centerFreq = center;
    m_span = span;
    m_startFreq = start;
    m_stopFreq = stop;
    return vzStatusNoError;
}

vzStatus DeviceSettings::ConfigLevel(double refLevel)
{
    if (!std::isfinite(refLevel)) return vzStatusInvalidParameter;
    // Only the top is limited; any finite low level is stored. Setting a level also returns
    // attenuation and gain to automatic and clears the preamp, undoing an earlier ConfigGainAtten.
    const bool clamped = refLevel > kMaxRefLevelDbm;
    m_refLevel = clamped ? kMaxRefLevelDbm : refLevel;
    m_attenuation = kAutomatic;
    m_gain = kAutomatic;
    m_preamp = false;
    return ClampedStatus(clamped);
}

vzStatus DeviceSettings::ConfigGainAtten(int atten, int gain, bool preamp)
{
    // A negative index selects the automatic choice; that is no clamp.
    bool clamped = false;
    // For example, atten 5 stores 3 and flags a clamp, while atten -2 stores kAutomatic without a
    // flag.
    m_attenuation = atten < 0 ? kAutomatic : Clamp(atten, 0, kMaxAttenuation, clamped);
    m_gain = gain < 0 ? kAutomatic : Clamp(gain, 0, kMaxGain, clamped);
    m_preamp = preamp;
    return ClampedStatus(clamped);
}

vzStatus DeviceSettings::ConfigSweepCoupling(double rbw, double vbw, bool imageReject)
{
    if (!AllFinite({rbw, vbw})) return vzStatusInvalidParameter;
    // The video bandwidth is lowered before either is validated.
    const bool clamped = vbw > rbw;
    if (clamped) vbw = rbw;
    // For example, rbw 1000 with vbw 5000 stores vbw 1000 and returns vzStatusParameterClamped. An
    // rbw of 0.05 fails the range check, and nothing is stored.
    if (!InRange(rbw, kMinBandwidthHz, kMaxBandwidthHz) || !InRange(vbw, kMinBandwidthHz, kMaxBandwidthHz))
        return vzStatusInvalidRbw;
    m_rbw = rbw;
    m_vbw = vbw;
    m_imageReject = imageReject;
    return ClampedStatus(clamped);
}

vzStatus DeviceSettings::ConfigRBWShape(int shape)
{
    // Only values 1 and 2 are accepted; 0 is refused.
    if (shape != vzRbwShapeLowpassDesign && shape != vzRbwShapeConfinedGaussian) return vzStatusInvalidParameter;
    m_rbwShape = static_cast<vzRbwShape>(shape);
    return vzStatusNoError;
}

vzStatus DeviceSettings::ConfigProcUnits(int units)
{
    if (units < vzProcUnitsAverageDb || units > vzProcUnitsSingleFft) return vzStatusInvalidParameter;
    m_procUnits = static_cast<vzProcUnits>(units);
    return vzStatusNoError;
}

vzStatus DeviceSettings::ConfigIQ(int decimation, double bandwidth)
{
    // Accepts only powers of two from 1 to 128. has_single_bit rejects values such as 6.
    if (decimation < 1 || decimation > kMaxIQDecimation || !std::has_single_bit(static_cast<unsigned>(decimation)))
        return vzStatusInvalidParameter;
    if (!std::isfinite(bandwidth)) return vzStatusInvalidParameter;
    // countr_zero of a power of two is its log2. For example, 8 gives 3, so the bandwidth is
    // clamped to 100 to 50000, and a request of 1e6 stores 50000.
    const int decimationLog2 = std::countr_zero(static_cast<unsigned>(decimation));
    m_iqBandwidth = std::clamp(bandwidth, kMinIQBandwidthHz, MaxIQBandwidth(decimationLog2));
    m_iqDecimationLog2 = decimationLog2;
    return vzStatusNoError;
}

vzStatus DeviceSettings::ConfigAudio(int audioType, double centerFreq, double ifBandwidth, double lowPassFreq,
                                     double highPassFreq, double fmDeemphasis)
{
    if (audioType < vzAudioTypeAM || audioType > vzAudioTypeCW) return vzStatusInvalidParameter;
    if (!AllFinite({centerFreq, ifBandwidth, lowPassFreq, highPassFreq, fmDeemphasis}))
        return vzStatusInvalidParameter;
    if (ifBandwidth <= 0 || lowPassFreq <= 0 || highPassFreq <= 0 || fmDeemphasis <= 0)
        return vzStatusInvalidParameter;
    // Checked against the model limits currently set, not the sweep span.
    if (!InRange(centerFreq, m_minFreq, m_maxFreq)) return vzStatusInvalidParameter;
    m_audioType = static_cast<vzAudioType>(audioType);
    m_audioCenterFreq = centerFreq;
    m_audioIfBandwidth = ifBandwidth;
    m_audioLowPassFreq = lowPassFreq;
    m_audioHighPassFreq = highPassFreq;
    m_fmDeemphasis = fmDeemphasis;
    return vzStatusNoError;
}

vzStatus DeviceSettings::ConfigRealTime(double frameScale, int frameRate)
{
    if (!std::isfinite(frameScale)) return vzStatusInvalidParameter;
    bool clamped = false;
    // Both clamps share one flag. For example, frameScale 5 with frameRate 60 stores 10 and 30 and
    // returns a single vzStatusParameterClamped.
    m_rtFrameScale = Clamp(frameScale, kMinFrameScale, kMaxFrameScale, clamped);
    m_rtFrameRate = Clamp(frameRate, kMinFrameRate, kMaxFrameRate, clamped);
    return ClampedStatus(clamped);
}

vzStatus DeviceSettings::ConfigRealTimeOverlap(double advance)
{
    if (!std::isfinite(advance)) return vzStatusInvalidParameter;
    bool clamped = false;
    // For example, advance 0.05 stores 0.125 and reports the clamp.
    m_rtOverlap = Clamp(advance, kMinOverlap, kMaxOverlap, clamped);
    return ClampedStatus(clamped);
}

vzStatus DeviceSettings::ConfigTgSweep(int points, bool highDynamicRange, bool highSensitivity)
{
    // An int needs no finiteness check. For example, points 5 stores 10.
    m_tgSweepPoints = std::clamp(points, kMinTgPoints, kMaxTgPoints);
    m_tgHighDynamicRange = highDynamicRange;
    m_tgHighSensitivity = highSensitivity;
    return vzStatusNoError;
}
