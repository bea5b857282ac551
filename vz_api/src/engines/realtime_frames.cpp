#include "engines/realtime_frames.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "base/fatal_assert.h"
#include "dsp/float_logarithm.h"
#include "engines/sweep_engine.h"

namespace {

// 10 / ln 10 as the instrument maker's float: 10 log10(p) is computed as ln(p) times this.
constexpr float kDbPerNeper = 4.342944622039795f;
// Millivolts of 1 mW across 50 ohm, about 10^(46.9897 / 20).
constexpr float kMillivoltsPerRootMilliwatt = 223.6f;
constexpr double kReferenceMillivoltsDb = 46.9897;
// Powers below this read as this in the delivered sweeps (about -300 dB): the logarithm of 0
// would give minus infinity.
constexpr float kSweepPowerFloor = 1e-30f;
constexpr int32_t kInfinityBits = 0x7f800000;
constexpr int kFirstHalvingLength = 1024;
constexpr int kDensityDivisor = RealTimeFrames::kHistory;
// Persistence decay per frame without a hit.
const float kPersistDecay = static_cast<float>(std::pow(0.015, 0.025));
constexpr const char* kAssertSource = "engine_realtime_image";

bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Nearest level (ties to even) within 0..255; NaN and minus infinity give 0. Adding and taking
// away 2^23 rounds in the current rounding mode as nearbyint does, without a library call; the
// clamps come after the rounding, so that the loops over levels vectorise.
inline int32_t SaturatedLevel(float value) noexcept
{
    constexpr float kRoundingBias = 8388608.0f;
    constexpr float kTop = static_cast<float>(RealTimeFrames::kLevels - 1);
    const float rounded = (value + kRoundingBias) - kRoundingBias;
    const float low = rounded > 0.0f ? rounded : 0.0f;
    return static_cast<int32_t>(low < kTop ? low : kTop);
}

// The pixel value of a level in dBm: (v + (range - ref)) x 256 / range.
struct LogPixelScale {
    float offset;
    float scale;
};

LogPixelScale LogPixelScaleFor(float range, float ref) noexcept
{
    return {range - ref, static_cast<float>(100.0 / range * 2.56)};
}

inline float LogPixelValue(float dbm, LogPixelScale s) noexcept { return (dbm + s.offset) * s.scale; }

// The pixel value of a level in mV is v times this: the reference level is 255.
float LinearPixelScaleFor(float ref) noexcept
{
    return static_cast<float>(255.0 / std::pow(10.0, (ref + kReferenceMillivoltsDb) / 20.0));
}

}  // namespace

RealTimeGeometry PlanRealTime(int fftSize, double span, double advance, int frameRate, double centerFreq)
{
    if (!IsPowerOfTwo(fftSize) || fftSize < 2 || !(advance > 0.0) || !std::isfinite(advance) || frameRate < 1 ||
        !(span > 0.0) || !std::isfinite(span) || !std::isfinite(centerFreq)) {
        throw std::invalid_argument("real-time geometry");
    }
    RealTimeGeometry g;
    g.fftSize = fftSize;
    g.binSize = kStreamSampleRate / fftSize;
    const double hop = std::floor(fftSize * advance);
    if (hop < 1.0 || hop > INT32_MAX / 2) throw std::invalid_argument("real-time hop");
    g.hop = static_cast<int32_t>(hop);
    g.poiSeconds = (fftSize + g.hop) / kStreamSampleRate;
    const int fftsPerSecond = static_cast<int>(kStreamSampleRate / g.hop);
    g.fftsPerFrame = std::max(1, static_cast<int>(fftsPerSecond * (1.0 / frameRate)) + 1);

    const double bins = std::floor(span / g.binSize + 0.5) + 2.0;
    if (bins > fftSize) throw std::invalid_argument("real-time span beyond the FFT");
    int length = static_cast<int>(bins);
    int halvings = 0;
    while (length >= kFirstHalvingLength) {
        if (length % 2 != 0) ++length;
        length /= 2;
        ++halvings;
    }
    g.frameWidth = length;
    g.points = length << halvings;
    g.binsPerColumn = 1 << halvings;
    if (g.points > fftSize) throw std::invalid_argument("real-time span beyond the FFT");
    g.firstBin = fftSize / 2 - g.points / 2;
    g.startFreq = centerFreq - (g.points / 2) * g.binSize;
    return g;
}

void SpectrumToPixelsLog(float* src, int32_t* dst, int len, float range, float ref)
{
    QV_FATAL_ASSERT(((intptr_t)src & 0xF) == 0, kAssertSource, 29);
    QV_FATAL_ASSERT(((intptr_t)dst & 0xF) == 0, kAssertSource, 30);
    const LogPixelScale scale = LogPixelScaleFor(range, ref);
    for (int i = 0; i < len; ++i) {
        src[i] = LogPixelValue(src[i], scale);
        dst[i] = SaturatedLevel(src[i]);
    }
}

void SpectrumToPixelsLinear(float* src, int32_t* dst, int len, float, float ref)
{
    QV_FATAL_ASSERT(((intptr_t)src & 0xF) == 0, kAssertSource, 60);
    QV_FATAL_ASSERT(((intptr_t)dst & 0xF) == 0, kAssertSource, 61);
    const float scale = LinearPixelScaleFor(ref);
    for (int i = 0; i < len; ++i) {
        src[i] *= scale;
        dst[i] = SaturatedLevel(src[i]);
    }
}

RealTimeFrames::RealTimeFrames(const RealTimeGeometry& geometry, bool averageDetector, bool logScale, double refDbm,
                               double rangeDb)
    : m_geometry(geometry),
      m_average(averageDetector),
      m_logScale(logScale),
      m_ref(static_cast<float>(refDbm)),
      m_range(static_cast<float>(rangeDb)),
      m_framePixels(geometry.frameWidth * kLevels)
{
    const RealTimeGeometry& g = geometry;
    if (g.points < 1 || g.fftsPerFrame < 1 || g.firstBin < 0 || g.firstBin > g.fftSize - g.points ||
        g.frameWidth < 1 || g.binsPerColumn < 1 || g.points / g.binsPerColumn != g.frameWidth ||
        g.points % g.binsPerColumn != 0 ||
        static_cast<int64_t>(g.binsPerColumn) * g.fftsPerFrame > std::numeric_limits<uint16_t>::max()) {
        throw std::invalid_argument("real-time frame geometry");
    }
    const uint64_t len = static_cast<uint64_t>(geometry.points);
    m_correction.Allocate(len);
    m_linearFactor.Allocate(len);
    m_lo.Allocate(len);
    m_hi.Allocate(len);
    m_power.Allocate(len);
    m_levels.Allocate(len);
    m_minSweep.Allocate(len * kSlots);
    m_maxSweep.Allocate(len * kSlots);
    m_hitHistory.Allocate(ImageSize() * kHistory);
    m_hitImage.Allocate(ImageSize() * kSlots);
    m_persistAge.Allocate(ImageSize() * kSlots);
    std::fill(m_correction.begin(), m_correction.end(), 0.0f);
    std::fill(m_linearFactor.begin(), m_linearFactor.end(), kMillivoltsPerRootMilliwatt);
    std::fill(m_lo.begin(), m_lo.end(), FLT_MAX);
    std::fill(m_hi.begin(), m_hi.end(), 0.0f);
    std::fill(m_minSweep.begin(), m_minSweep.end(), 0.0f);
    std::fill(m_maxSweep.begin(), m_maxSweep.end(), 0.0f);
    std::fill(m_hitHistory.begin(), m_hitHistory.end(), uint16_t{0});
    std::fill(m_hitImage.begin(), m_hitImage.end(), 0);
    std::fill(m_persistAge.begin(), m_persistAge.end(), static_cast<uint8_t>(kNoHit));
    // Decayed once per frame since the hit, as a persistence carried from frame to frame would be;
    // no hit in the moving window is 0.
    float persist = 1.0f;
    for (int age = 0; age < kNoHit; ++age, persist *= kPersistDecay) m_persistByAge[age] = persist;
    m_persistByAge[kNoHit] = 0.0f;
}

void RealTimeFrames::SetCorrections(const double* correctionDb)
{
    for (int i = 0; i < m_geometry.points; ++i) {
        m_correction[i] = static_cast<float>(correctionDb[i]);
        m_linearFactor[i] = kMillivoltsPerRootMilliwatt * static_cast<float>(std::pow(10.0, m_correction[i] / 20.0));
    }
}

bool RealTimeFrames::AddSpectrum(const std::complex<double>* spectrum) noexcept
{
    const int len = m_geometry.points;
    // Complex values as interleaved (re, im) doubles, so that the loop vectorises.
    const auto* bins = reinterpret_cast<const double*>(spectrum + m_geometry.firstBin);
    float* power = m_power.data();
    float* lo = m_lo.data();
    float* hi = m_hi.data();
    if (m_average) {
        for (int i = 0; i < len; ++i) {
            const auto re = static_cast<float>(bins[2 * i]);
            const auto im = static_cast<float>(bins[2 * i + 1]);
            power[i] = re * re + im * im;
            hi[i] += power[i];
        }
    } else {
        for (int i = 0; i < len; ++i) {
            const auto re = static_cast<float>(bins[2 * i]);
            const auto im = static_cast<float>(bins[2 * i + 1]);
            power[i] = re * re + im * im;
            lo[i] = std::min(lo[i], power[i]);
            hi[i] = std::max(hi[i], power[i]);
        }
    }
    PixelLevels(power);
    CountLevels();
    if (++m_fftCount < m_geometry.fftsPerFrame) return false;
    m_fftCount = 0;
    CompleteFrame();
    return true;
}

// The level values are those SpectrumToPixelsLog and SpectrumToPixelsLinear take: 10 log10 of
// power plus the correction in dBm, or the corrected voltage in mV.
void RealTimeFrames::PixelLevels(const float* power) noexcept
{
    const int len = m_geometry.points;
    int32_t* levels = m_levels.data();
    if (m_logScale) {
        const float* correction = m_correction.data();
        const LogPixelScale scale = LogPixelScaleFor(m_range, m_ref);
        // The logarithm's two stages run one loop each over chunks of points (see
        // float_logarithm.h).
        constexpr int kChunk = 64;
        float k[kChunk];
        float f[kChunk];
        float s[kChunk];
        for (int first = 0; first < len; first += kChunk) {
            const int count = std::min(kChunk, len - first);
            const float* p = power + first;
            for (int i = 0; i < count; ++i) {
                const FloatLogReduced reduced = ReduceForFloatLog(p[i]);
                k[i] = reduced.k;
                f[i] = reduced.f;
                s[i] = reduced.s;
            }
            const float* c = correction + first;
            int32_t* out = levels + first;
            for (int i = 0; i < count; ++i) {
                const float dbm = FloatLogCombined({k[i], f[i], s[i]}) * kDbPerNeper + c[i];
                // A power of 0 is minus infinity dBm and NaN none: both take the bottom level.
                // Screened on the bits, in a form the loop vectorises in.
                const int32_t bits = std::bit_cast<int32_t>(p[i]);
                const int32_t positive = -static_cast<int32_t>(bits > 0 && bits <= kInfinityBits);
                out[i] = SaturatedLevel(LogPixelValue(dbm, scale)) & positive;
            }
        }
        return;
    }
    const float* factor = m_linearFactor.data();
    const float scale = LinearPixelScaleFor(m_ref);
    for (int i = 0; i < len; ++i) levels[i] = SaturatedLevel(std::sqrt(power[i]) * factor[i] * scale);
}

// Column c of the frame's histogram counts the levels of sweep points c B to c B + B - 1.
void RealTimeFrames::CountLevels() noexcept
{
    const int32_t* levels = m_levels.data();
    uint16_t* column = HistoryEntry(m_historyIndex);
    const int perColumn = m_geometry.binsPerColumn;
    for (int c = 0; c < m_geometry.frameWidth; ++c) {
        for (int b = 0; b < perColumn; ++b) ++column[*levels++];
        column += kLevels;
    }
}

void RealTimeFrames::CompleteFrame() noexcept
{
    const int len = m_geometry.points;
    const size_t slot = static_cast<size_t>(m_buildSlot);
    const size_t previous = static_cast<size_t>((m_buildSlot + kSlots - 1) % kSlots);
    float* minSweep = m_minSweep.data() + slot * len;
    float* maxSweep = m_maxSweep.data() + slot * len;
    if (m_average) {
        const float scale = 1.0f / static_cast<float>(m_geometry.fftsPerFrame);
        for (int i = 0; i < len; ++i) maxSweep[i] = m_hi[i] * scale;
        std::copy(maxSweep, maxSweep + len, minSweep);
    } else {
        std::copy(m_lo.begin(), m_lo.end(), minSweep);
        std::copy(m_hi.begin(), m_hi.end(), maxSweep);
    }
    std::fill(m_lo.begin(), m_lo.end(), FLT_MAX);
    std::fill(m_hi.begin(), m_hi.end(), 0.0f);

    // The entry 39 frames back leaves the moving sum; cleared, it takes the next frame's counts.
    const uint16_t* histogram = HistoryEntry(m_historyIndex);
    uint16_t* leaving = HistoryEntry((m_historyIndex + 1) % kHistory);
    const size_t pixels = ImageSize();
    int32_t* hits = m_hitImage.data() + slot * pixels;
    const int32_t* previousHits = m_hitImage.data() + previous * pixels;
    uint8_t* ages = m_persistAge.data() + slot * pixels;
    const uint8_t* previousAges = m_persistAge.data() + previous * pixels;
    // The age is 0 where this frame hit, else one more than before while the moving window still
    // holds a hit, else kNoHit. The choices are made with masks, the cheapest form the loop
    // vectorises in.
    for (size_t p = 0; p < pixels; ++p) {
        const int32_t total = previousHits[p] + histogram[p] - leaving[p];
        const int32_t held = -static_cast<int32_t>(total != 0);
        const int32_t hit = -static_cast<int32_t>(histogram[p] > 0);
        const int32_t older = ((previousAges[p] + 1) & held) | (kNoHit & ~held);
        hits[p] = total;
        ages[p] = static_cast<uint8_t>(older & ~hit);
        leaving[p] = 0;
    }
    m_historyIndex = (m_historyIndex + 1) % kHistory;
    m_buildSlot = (m_buildSlot + 1) % kSlots;
}

void RealTimeFrames::CopySweep(const float* power, float* out) const noexcept
{
    for (int i = 0; i < m_geometry.points; ++i) {
        out[i] = std::log(std::max(power[i], kSweepPowerFloor)) * kDbPerNeper + m_correction[i];
    }
}

void RealTimeFrames::CopyFrame(int slot, float* minSweep, float* maxSweep, float* hitDensity,
                               float* persistence) const noexcept
{
    const size_t len = static_cast<size_t>(m_geometry.points);
    const size_t pixels = ImageSize();
    const size_t s = static_cast<size_t>(slot);
    if (minSweep != nullptr) CopySweep(m_minSweep.data() + s * len, minSweep);
    if (maxSweep != nullptr) CopySweep(m_maxSweep.data() + s * len, maxSweep);
    const int width = m_geometry.frameWidth;
    if (hitDensity != nullptr) {
        const int32_t* hits = m_hitImage.data() + s * pixels;
        const auto scale = static_cast<float>(
            1.0 / (static_cast<double>(m_geometry.binsPerColumn) * m_geometry.fftsPerFrame * kDensityDivisor));
        for (int c = 0; c < width; ++c) {
            for (int r = 0; r < kLevels; ++r) {
                hitDensity[static_cast<size_t>(r) * width + c] =
                    static_cast<float>(hits[static_cast<size_t>(c) * kLevels + r]) * scale;
            }
        }
    }
    if (persistence != nullptr) {
        const uint8_t* ages = m_persistAge.data() + s * pixels;
        for (int c = 0; c < width; ++c) {
            for (int r = 0; r < kLevels; ++r) {
                persistence[static_cast<size_t>(r) * width + c] = m_persistByAge[ages[static_cast<size_t>(c) * kLevels + r]];
            }
        }
    }
}
