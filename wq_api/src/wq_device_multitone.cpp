// Table setups of GeneratorDevice that are not built from symbols: the multitone comb and the
// caller's own I/Q samples.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <cstdint>
#include <vector>

#include "wq_api.h"
#include "wq_assert.h"
#include "wq_device.h"
#include "wq_multitone_comb.h"
#include "wq_planning.h"
#include "wq_sample_processing.h"

namespace {

constexpr int kMinTones = 2;
constexpr int kMaxTones = 1023;
constexpr double kMinSpacing = 1000.0;
constexpr double kMaxSpacing = 1e7;
constexpr double kToneWord = 16384.0;
constexpr double kNewmanOffset = 0.7853981633975;
constexpr uint32_t kFixedSeed = 12345;
// Tones further out than this fraction of the table's sample rate fall outside the compensation
// filter's flat band.
constexpr double kFlatBandFraction = 767.0 / 2048.0;
constexpr double kMaxCustomClock = 1.8e8;
constexpr double kMinCustomClock = 800000.0;

// SplitMix64: a small, well-mixed sequence that needs no library template (which would be
// exported from the shared library with default visibility).
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : m_state(seed) {}
    uint64_t operator()()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    uint64_t m_state;
};

// Phase draws of the random modes: 15-bit values from a library-private generator, so that the
// host's own random sequence is left alone. Mode 1 draws from one process-wide sequence seeded
// with the time of day at its first use; mode 2 starts a sequence from the fixed seed on every
// setup, so its phases repeat.
class PhaseSource {
public:
    explicit PhaseSource(int mode) : m_fixed(mode == wqPhaseModeRandomFixedSeed), m_engine(kFixedSeed) {}

    uint32_t Next()
    {
        if (m_fixed) return static_cast<uint32_t>(m_engine() >> 49);
        static std::mutex mutex;
        static SplitMix64 shared(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
        std::lock_guard lock(mutex);
        return static_cast<uint32_t>(shared() >> 49);
    }

private:
    bool m_fixed;
    SplitMix64 m_engine;
};

size_t MultitoneLength(double spacing)
{
    auto length = static_cast<size_t>(std::floor(1.8e8 / spacing));
    if (length > 2000) return 2000;
    if (length > 1200) return length / 120 * 120;
    if (length > 240) return length / 24 * 24;
    if (length > 60) return length / 12 * 12;
    return length;
}

double TonePhase(int mode, int offset, int tones, PhaseSource& random)
{
    switch (mode) {
    case wqPhaseModeNewman: {
        const double k = offset - 1;
        return k * k * kPi / tones + kNewmanOffset;
    }
    case wqPhaseModeZero: return 0.0;
    default: return kTwoPi * random.Next() / 32768;
    }
}

}  // namespace

int GeneratorDevice::SetMultitone(int toneCount, double spacing, double notchWidth, int phaseMode)
{
    SetupRun run(*this);
    Require(RestoreRequestedTuning());
    int tones = std::clamp(toneCount, kMinTones, kMaxTones);
    spacing = std::clamp(spacing, kMinSpacing, kMaxSpacing);
    const size_t length = MultitoneLength(spacing);

    // The comb must fit the flat band of the table's sample rate, else its outer tones alias or
    // are filtered away.
    int flag = wqStatusNoError;
    const int maxOffset = static_cast<int>(std::floor(kFlatBandFraction * static_cast<double>(length)));
    if (tones > 2 * maxOffset + 1) {
        tones = 2 * maxOffset + 1;
        flag = wqStatusSettingClamped;
    }
    const int half = tones / 2;

    double clock = spacing * static_cast<double>(length);
    int divider = 1;
    if (clock < 800000) {
        clock *= 15;
        divider = 15;
    }

    std::vector<double> tableA(kIqTableLength, 0.0);
    std::vector<double> tableB(kIqTableLength, 0.0);
    PhaseSource random(phaseMode);
    // Tones within the notch's half-width (in spacings) are left out; beyond the comb it takes all.
    const double halfWidth = std::clamp(std::floor(notchWidth * 0.5 / spacing), -1.0, static_cast<double>(tones));
    const int notch = notchWidth == 0 ? 0 : static_cast<int>(halfWidth) + 1;
    const double amplitude = m_iqScale * kToneWord / std::sqrt(static_cast<double>(tones));
    std::vector<CombTone> comb;
    comb.reserve(static_cast<size_t>(tones));
    for (int i = -half; i <= tones - half - 1; ++i) {
        const double phase = TonePhase(phaseMode, i, tones, random);
        if (std::abs(i) >= notch) comb.push_back({i, phase});
    }

    const std::span<double> a(tableA.data(), length);
    const std::span<double> b(tableB.data(), length);
    SynthesizeComb(comb, amplitude, a, b);
    CompensationFilter(a, b);
    const int clipped = NormalizePeak(a, b);

    bool saturated = false;  // the clip to 16 bits is part of the setup, not reported
    std::vector<int16_t> wordsA(kIqTableLength, 0);
    std::vector<int16_t> wordsB(kIqTableLength, 0);
    for (size_t j = 0; j < length; ++j) {
        wordsA[j] = TruncateToWord(tableA[j] + m_nullA, saturated);
        wordsB[j] = TruncateToWord(tableB[j] + m_nullB, saturated);
    }
    (void)ProgramSampleClock(clock);
    const auto words = static_cast<uint16_t>(length);
    m_playbackConfig = {static_cast<uint16_t>(divider), words, words, static_cast<uint16_t>(divider)};

    // An even comb runs from -T/2 to T/2 - 1 spacings: half a spacing up centres it on the carrier.
    if (tones % 2 == 0) Require(Tune(m_frequency + spacing / 2, m_tunedAmplitude, TuneReport::EveryCommand));
    PlayIqTables(std::span<const int16_t, kIqTableLength>(wordsA.data(), kIqTableLength),
                 std::span<const int16_t, kIqTableLength>(wordsB.data(), kIqTableLength), m_playbackConfig);
    return run.Finish(std::max(clipped, flag));
}

int GeneratorDevice::SetCustomIQ(double rate, std::span<const double> samplesA, std::span<const double> samplesB, int period)
{
    WQ_ASSERT(samplesA.size() == samplesB.size() && !samplesA.empty() && samplesA.size() <= kIqTableLength);
    SetupRun run(*this);
    Require(RestoreRequestedTuning());
    const size_t count = samplesA.size();
    m_customA.fill(0.0);
    m_customB.fill(0.0);
    std::copy(samplesA.begin(), samplesA.end(), m_customA.begin());
    std::copy(samplesB.begin(), samplesB.end(), m_customB.begin());

    int factor = 1;
    double bestError = 1e9;
    for (int f = 1; f <= 15; ++f) {
        const double clock = f * rate;
        if (clock > kMaxCustomClock) break;
        if (clock < kMinCustomClock) continue;
        const auto plan = ComputeSampleClock(clock);
        if (!plan) continue;
        const double error = std::fabs(plan->achievedRate - clock);
        if (error < bestError) {
            bestError = error;
            factor = f;
        }
    }
    (void)ProgramSampleClock(factor * rate);

    bool saturated = false;
    std::vector<int16_t> wordsA(kIqTableLength, 0);
    std::vector<int16_t> wordsB(kIqTableLength, 0);
    const double scale = m_iqScale * 16384;
    for (size_t i = 0; i < count; ++i) {
        wordsA[i] = TruncateToWord(scale * m_customA[i], saturated);
        wordsB[i] = TruncateToWord(scale * m_customB[i], saturated);
    }

    const auto divider = static_cast<uint16_t>(factor);
    m_playbackConfig = {divider, static_cast<uint16_t>(count), static_cast<uint16_t>(period), divider};
    PlayIqTables(std::span<const int16_t, kIqTableLength>(wordsA.data(), kIqTableLength),
                 std::span<const int16_t, kIqTableLength>(wordsB.data(), kIqTableLength), m_playbackConfig);
    return run.Finish(saturated ? wqStatusSettingClamped : wqStatusNoError);
}
