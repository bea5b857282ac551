// The audio signal chain on its own, fed with synthetic cycles: tap counts, the mixing and the
// inversion of the spectrum, and defined output for settings no filter can be designed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/audio_demodulator.h"
#include "dsp/iir_filter.h"
#include "tone_fit.h"

namespace {

constexpr double kFs = 486111.1111111111;
constexpr double kPi = std::numbers::pi;
using Complex = std::complex<double>;

// Runs `cycles` cycles of a unit-free test signal (a carrier at carrierHz, AM at 700 Hz and FM of
// 2 kHz at 900 Hz, amplitude 0.3) through the chain; returns the audio of the last cycle.
std::vector<float> RunCycles(AudioDemodulator& chain, int cycles, double carrierHz, bool amFm = true)
{
    std::vector<Complex> block(AudioDemodulator::kBlockSamples);
    std::vector<float> audio(AudioDemodulator::kAudioSamples);
    int64_t n = 0;
    for (int c = 0; c < cycles; ++c) {
        for (int b = 0; b < AudioDemodulator::kBlocksPerCycle; ++b) {
            for (Complex& z : block) {
                const double t = static_cast<double>(n++) / kFs;
                double phase = 2.0 * kPi * carrierHz * t;
                double amplitude = 0.3;
                if (amFm) {
                    phase += 2000.0 / 900.0 * std::sin(2.0 * kPi * 900.0 * t);
                    amplitude *= 1.0 + 0.5 * std::cos(2.0 * kPi * 700.0 * t);
                }
                z = std::polar(amplitude, phase);
            }
            chain.TakeBlock(b, block.data());
        }
        chain.FinishCycle(audio.data());
    }
    return audio;
}

double Amplitude(const std::vector<float>& audio, double hz, double rate)
{
    return FitTone(audio.data(), static_cast<int>(audio.size()), hz, rate).amplitude;
}

TEST(AudioDemodulator, TapCountFollowsTheIfBandwidth)
{
    const struct {
        double ifBandwidth;
        int taps;
    } cases[] = {{999.0, 4096}, {1000.0, 2048}, {1999.0, 2048}, {2000.0, 1024}, {120000.0, 1024},
                 {0.5, 4096}, {0.0, 4096}, {std::nan(""), 4096}};
    for (const auto& c : cases) EXPECT_EQ(AudioDemodulator::TapCount(c.ifBandwidth), c.taps) << c.ifBandwidth;
}

// The tuning error is mixed away, and an inverted band is turned back upright: a tone 2 kHz above
// the tuned frequency arrives at error - 2 kHz there and must be heard in the upper sideband.
TEST(AudioDemodulator, MixingAndInversionPutTheUpperSidebandUp)
{
    AudioDemodulatorSettings settings;
    settings.type = kAudioUsb;
    settings.ifBandwidth = 20000.0;
    settings.lowPassHz = 8000.0;
    settings.highPassHz = 100.0;
    constexpr double kErrorHz = 3317.0;
    for (bool inverted : {false, true}) {
        AudioDemodulator chain(settings, kFs);
        chain.SetMixing(kErrorHz, inverted);
        const double arrivesAt = inverted ? kErrorHz - 2000.0 : kErrorHz + 2000.0;
        const std::vector<float> audio = RunCycles(chain, 3, arrivesAt, false);
        EXPECT_NEAR(Amplitude(audio, 2000.0, chain.AudioRate()), 1.0, 0.05) << inverted;
    }
}

struct ExtremeCase {
    const char* name;
    AudioDemodulatorSettings settings;
};

TEST(AudioDemodulator, SettingsNoFilterCanBeMadeFromGiveFiniteAudio)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const ExtremeCase cases[] = {
        {"zero and negative", {0, 0.0, -1.0, 0.0, -75.0}},
        {"beyond half the rates", {0, 1e9, 300e3, 20e3, 0.5}},
        {"tiny", {0, 1e-300, 1e-310, 1e-310, 1e300}},
        {"huge", {0, 1e300, 1e300, 1e300, 1e-300}},
        {"not finite", {0, nan, kInf, nan, nan}},
    };
    for (const ExtremeCase& c : cases) {
        for (int type = kAudioAm; type <= kAudioCw; ++type) {
            AudioDemodulatorSettings settings = c.settings;
            settings.type = type;
            AudioDemodulator chain(settings, kFs);
            EXPECT_TRUE(std::isfinite(chain.FmGain())) << c.name;
            chain.SetMixing(std::nan(""), false);
            const std::vector<float> audio = RunCycles(chain, 2, 0.0);
            int notFinite = 0;
            for (float v : audio) notFinite += std::isfinite(v) ? 0 : 1;
            EXPECT_EQ(notFinite, 0) << c.name << ", type " << type;
        }
    }
}

// A carrier at -1040 Hz in baseband (CW tunes 1040 Hz above it) comes out as a 1040 Hz tone at
// every IF bandwidth, also those narrower than the offset, at the level a wide IF filter gives.
// Measured once the envelope has let go of the peak of the filters' start.
TEST(AudioDemodulator, CwCarrierPassesTheIfFilterAtEveryBandwidth)
{
    constexpr int kCycles = 8;
    const auto levelDb = [](double ifBandwidth) {
        AudioDemodulatorSettings settings;
        settings.type = kAudioCw;
        settings.ifBandwidth = ifBandwidth;
        settings.lowPassHz = 8000.0;
        settings.highPassHz = 100.0;
        AudioDemodulator chain(settings, kFs);
        const std::vector<float> audio = RunCycles(chain, kCycles, -AudioDemodulator::kCwOffsetHz, false);
        return 20.0 * std::log10(Amplitude(audio, AudioDemodulator::kCwOffsetHz, chain.AudioRate()));
    };
    const double wideDb = levelDb(20000.0);
    EXPECT_NEAR(wideDb, 0.0, 0.5);
    for (double ifBandwidth : {1e-3, 100.0, 800.0, 999.0, 1000.0, 1999.0, 2000.0, 3000.0, 1e6}) {
        EXPECT_NEAR(levelDb(ifBandwidth), wideDb, 0.05) << ifBandwidth;
    }
}

// A positive high-pass cut-off below what single-precision taps can hold stays stable: it acts as
// the smallest cut-off the chain designs.
TEST(AudioDemodulator, TinyHighPassCutoffActsAsTheSmallestStableOne)
{
    constexpr int kCycles = 15;  // 2 s of audio
    std::vector<std::vector<float>> outputs;
    for (double highPassHz : {1e-300, 1e-3, 0.01, 0.5, 2.192, AudioDemodulator::kSmallestHighPassHz}) {
        AudioDemodulatorSettings settings;
        settings.type = kAudioAm;
        settings.ifBandwidth = 5000.0;
        settings.lowPassHz = 5000.0;
        settings.highPassHz = highPassHz;
        AudioDemodulator chain(settings, kFs);
        outputs.push_back(RunCycles(chain, kCycles, 300.0));
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        float peak = 0.0f;
        for (float v : outputs[i]) peak = std::max(peak, std::abs(v));
        EXPECT_LT(peak, 1.0f) << i;
        EXPECT_EQ(outputs[i], outputs.back()) << i;
    }
}

// The smallest high-pass cut-off is where the stable designs begin: the rounded taps of every
// cut-off from there to half the audio rate keep both poles inside the unit circle (for a second
// order: a2 < 1 and 1 +- a1 + a2 > 0, exact in double for float taps).
TEST(AudioDemodulator, HighPassTapsAreStableFromTheSmallestCutoffOn)
{
    const double audioRate = kFs / AudioDemodulator::kDecimation;
    const auto stable = [&](double hz) {
        float taps[6];
        DesignIirTaps(hz / audioRate, 0.2, 2, taps, kIirChebyshev1, true);
        const double a1 = taps[4];
        const double a2 = taps[5];
        return a2 < 1.0 && 1.0 + a1 + a2 > 0.0 && 1.0 - a1 + a2 > 0.0;
    };
    int unstable = 0;
    for (double hz = AudioDemodulator::kSmallestHighPassHz; hz < 100.0; hz += 0.0005) unstable += stable(hz) ? 0 : 1;
    for (double hz = 100.0; hz < 0.5 * audioRate; hz *= 1.0005) unstable += stable(hz) ? 0 : 1;
    EXPECT_EQ(unstable, 0);
    // Below it the rounding fails for some cut-offs, the reason for the limit.
    EXPECT_FALSE(stable(2.192));
}

// A de-emphasis time constant beyond what single-precision taps can hold stays stable: it acts as
// the largest time constant the chain designs. Not finite ones still leave the filter out.
TEST(AudioDemodulator, HugeDeemphasisTimeConstantActsAsTheLargestStableOne)
{
    constexpr int kCycles = 2;
    const auto fmAudio = [](double deemphasisUs) {
        AudioDemodulatorSettings settings;
        settings.type = kAudioFm;
        settings.ifBandwidth = 20000.0;
        settings.lowPassHz = 8000.0;
        settings.highPassHz = 0.0;
        settings.deemphasisUs = deemphasisUs;
        AudioDemodulator chain(settings, kFs);
        return RunCycles(chain, kCycles, 1500.0);
    };
    const std::vector<float> largest = fmAudio(AudioDemodulator::kLargestDeemphasisUs);
    for (double deemphasisUs : {7e7, 1e9, 1e30, std::numeric_limits<double>::max()}) {
        EXPECT_EQ(fmAudio(deemphasisUs), largest) << deemphasisUs;
    }
    EXPECT_NE(fmAudio(std::numeric_limits<double>::infinity()), largest);
}

// The largest time constant is where the stable designs end: the rounded pole of every time
// constant up to it lies inside the unit circle (for a first order: a1 > -1, exact in double for a
// float tap).
TEST(AudioDemodulator, DeemphasisTapsAreStableUpToTheLargestTimeConstant)
{
    const auto stable = [](double deemphasisUs) {
        float taps[4];
        DesignIirTaps(0.3275 / deemphasisUs, 0.2, 1, taps, kIirButterworth, false);
        return double{taps[3]} > -1.0;
    };
    int unstable = 0;
    for (double us = 1.0; us <= AudioDemodulator::kLargestDeemphasisUs; us *= 1.001) unstable += stable(us) ? 0 : 1;
    EXPECT_EQ(unstable, 0);
    EXPECT_TRUE(stable(AudioDemodulator::kLargestDeemphasisUs));
    // From about 7e7 microseconds on the pole rounds onto z = 1, the reason for the limit.
    EXPECT_FALSE(stable(7e7));
}

}  // namespace
