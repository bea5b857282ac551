/*
 * Renders a scene of tones over noise into little-endian int16 I/Q bytes, and reads tone levels
 * back from such samples. Render copies the scene's tones, adding the test tone while 'O' 01 is
 * active. It maps each tone to a baseband frequency and an amplitude through SimSynthState and
 * sums it into a complex accumulator with AddToneSamples. It then adds noise keyed on the absolute
 * sample index and quantises the result. SimSceneSamples decodes those bytes back to doubles.
 * SimToneLevelDb and ToneAmplitude share the 3.0103 dB offset, so a rendered tone reads back at
 * SimExpectedToneDb.
 */
#include "sim_scene.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr double kBinPowerOffsetDb = 3.0103;
constexpr int kPhasorResyncSamples = 512;
constexpr double kSilentNoiseDbfs = -200.0;

// Uniform in [-1, 1), a fixed function of (seed, n, lane).
double NoiseValue(uint32_t seed, uint64_t n, int lane)
{
    uint64_t z = (static_cast<uint64_t>(seed) << 33) ^ (n * 2 + static_cast<uint64_t>(lane)) ^ 0x9E3779B97F4A7C15ULL;
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The top 53 bits times 2^-52 span [0, 2), so subtracting 1 gives [-1, 1).
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

int16_t Quantise(double value)
{
    const double scaled = std::nearbyint(value * SimScene::kFullScale);
    // The clamp is symmetric, so -32768 never appears and both peaks clip alike; an input of 1.0
    // (32768) becomes 32767.
    return static_cast<int16_t>(std::clamp(scaled, -32767.0, 32767.0));
}

std::complex<double> Phasor(double cycles)
{
    // Only the fractional part of cycles becomes an angle, which keeps cos and sin within one
    // turn; 1000.25 cycles gives (0, 1).
    const double turn = 2.0 * std::numbers::pi * (cycles - std::floor(cycles));
    return {std::cos(turn), std::sin(turn)};
}

bool Sounds(const SimTone& tone, uint64_t n) { return n >= tone.fromSample && n < tone.untilSample; }

// Adds one tone at baseband b (Hz) with amplitude `amplitude` to acc. orientation is +1 where
// baseband frequencies rise with the input frequency, -1 where the path mirrors them (the FM
// deviation then turns round with the carrier).
void AddToneSamples(const SimTone& tone, double b, double orientation, double amplitude, double fs,
                    uint64_t firstSample, std::vector<std::complex<double>>& acc)
{
    const int count = static_cast<int>(acc.size());
    const bool modulated = tone.amDepth != 0.0 || tone.fmDeviationHz != 0.0;
    if (!modulated) {
        const std::complex<double> step = Phasor(b / fs);
        std::complex<double> phasor;
        for (int i = 0; i < count; ++i) {
            // Index 0 always lands here, so this also starts the phasor. Every 512 samples the
            // phase is recomputed from the absolute stream sample, which bounds the drift of
            // repeated multiplication and keeps blocks continuous however they are split.
            if (i % kPhasorResyncSamples == 0) {
                phasor = Phasor(b / fs * static_cast<double>(firstSample + static_cast<uint64_t>(i)));
            }
            if (Sounds(tone, firstSample + static_cast<uint64_t>(i))) {
                acc[static_cast<std::size_t>(i)] += amplitude * phasor;
            }
            // The phasor advances even outside the tone's window, so a burst keeps the phase of a
            // continuous tone.
            phasor *= step;
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (!Sounds(tone, firstSample + static_cast<uint64_t>(i))) continue;
        const double t = static_cast<double>(firstSample + static_cast<uint64_t>(i)) / fs;
        double cycles = b * t;
        if (tone.fmDeviationHz != 0.0 && tone.fmRateHz > 0.0) {
            // The FM phase is in cycles, so the radian term is divided by 2 pi; 1 kHz deviation at
            // 100 Hz rate peaks at 10 rad. A zero rate adds no FM.
            cycles += orientation * tone.fmDeviationHz / tone.fmRateHz *
                      std::sin(2.0 * std::numbers::pi * tone.fmRateHz * t) / (2.0 * std::numbers::pi);
        }
        double envelope = amplitude;
        if (tone.amDepth != 0.0) {
            // Depth 0.5 swings the amplitude between 0.5 and 1.5 times nominal.
            envelope *= 1.0 + tone.amDepth * std::cos(2.0 * std::numbers::pi * tone.amRateHz * t);
        }
        acc[static_cast<std::size_t>(i)] += envelope * Phasor(cycles);
    }
}

double ToneAmplitude(const SimScene& scene, const SimSynthState& state, double dBm)
{
    // For -30 dBm and a 10 dB chain gain: -20 - 3.0103 = -23.01 dB, so A = 0.0707. A NaN gain
    // gives a NaN amplitude, which Render skips.
    return std::pow(10.0, (SimExpectedToneDb(scene, state, dBm) - kBinPowerOffsetDb) / 20.0);
}

}  // namespace

void SimScene::Render(const SimSynthState& state, double loHz, uint64_t firstSample, int count,
                      std::vector<uint8_t>& out) const
{
    if (count <= 0) {
        return;
    }
    std::vector<std::complex<double>> acc(static_cast<std::size_t>(count));
    const double fs = state.SampleRate();
    // This is a copy, so the const Render can add the test tone without touching m_tones.
    std::vector<SimTone> tones = m_tones;
    if (state.testMode == 1) {
        tones.push_back(SimTone{SimSynthState::kTestSignalHz, m_testSignalDbm});
    }
    for (const SimTone& tone : tones) {
        const double b = state.BasebandHz(tone.rfHz, loHz);
        const double amplitude = ToneAmplitude(*this, state, tone.dBm);
        // A NaN baseband (no LO, or an undigitised path) or a NaN amplitude (unknown gain pair)
        // drops the tone, as does a baseband at or beyond Nyquist.
        if (!std::isfinite(b) || !std::isfinite(amplitude) || std::fabs(b) >= fs / 2.0) {
            continue;
        }
        // Probing 1 Hz higher shows the direction. On band code 2, f1 = L - RF falls as RF rises,
        // so b falls and the orientation is -1.
        const double orientation = state.BasebandHz(tone.rfHz + 1.0, loHz) < b ? -1.0 : 1.0;
        AddToneSamples(tone, b, orientation, amplitude, fs, firstSample, acc);
    }
    // Uniform [-1, 1) has variance 1/3 per lane, and there are two lanes, so scale^2 = 1.5 x
    // 10^(dBFS/10); -100 dBFS gives about 1.22e-5. Levels at or below -200, including -inf,
    // disable noise.
    const double noiseScale =
        m_noiseDbfs > kSilentNoiseDbfs ? std::sqrt(1.5 * std::pow(10.0, m_noiseDbfs / 10.0)) : 0.0;
    out.reserve(out.size() + static_cast<std::size_t>(count) * 4);
    for (int i = 0; i < count; ++i) {
        const uint64_t n = firstSample + static_cast<uint64_t>(i);
        std::complex<double> value = acc[static_cast<std::size_t>(i)];
        if (noiseScale > 0.0) {
            value += std::complex<double>(noiseScale * NoiseValue(m_seed, n, 0), noiseScale * NoiseValue(m_seed, n, 1));
        }
        for (const int16_t word : {Quantise(value.real()), Quantise(value.imag())}) {
            const auto bits = static_cast<uint16_t>(word);
            out.push_back(static_cast<uint8_t>(bits & 0xFF));
            out.push_back(static_cast<uint8_t>(bits >> 8));
        }
    }
}

std::vector<double> SimSceneSamples(const SimScene& scene, const SimSynthState& state, double loHz,
                                    uint64_t firstSample, int count)
{
    std::vector<uint8_t> bytes;
    scene.Render(state, loHz, firstSample, count, bytes);
    std::vector<double> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Low byte first, then reinterpreted as signed: FF FF gives -1.
        const auto word = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        samples[i] = word / SimScene::kFullScale;
    }
    return samples;
}

double SimToneLevelDb(const double* iq, int count, double basebandHz, double sampleRate)
{
    std::complex<double> sum;
    for (int i = 0; i < count; ++i) {
        const std::complex<double> sample(iq[2 * i], iq[2 * i + 1]);
        // The conjugate phasor, indexed from the block start, rotates a tone at basebandHz to DC.
        // Only the magnitude is used, so the tone's starting phase does not matter.
        sum += sample * std::conj(Phasor(basebandHz / sampleRate * i));
    }
    const double amplitude = std::abs(sum) / count;
    return 20.0 * std::log10(amplitude) + kBinPowerOffsetDb;
}

double SimExpectedToneDb(const SimScene& scene, const SimSynthState& state, double dBm)
{
    return dBm + state.ChainGainDb(scene.Gains());
}
