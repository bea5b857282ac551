// The audio signal chain on its own, fed with synthetic cycles: tap counts, the mixing and the
// inversion of the spectrum, and defined output for settings no filter can be designed from.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/audio_demodulator.h"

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
    Complex sum;
    for (size_t k = 0; k < audio.size(); ++k) sum += static_cast<double>(audio[k]) * std::polar(1.0, -2.0 * kPi * hz * k / rate);
    return 2.0 * std::abs(sum) / static_cast<double>(audio.size());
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

}  // namespace
