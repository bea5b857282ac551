// What the simulated analyzer's input sees: tones of given frequency and level (optionally
// amplitude or frequency modulated) over a small deterministic noise floor, and the rendering of
// that scene into the int16 sample pairs the instrument sends on interface A.
//
// Rendering (the one model every stream of the simulator uses)
// - Each tone lands through SimSynthState::BasebandHz(rf, lo): both sides of the LO, so a tone
//   and its image both appear. Tones whose baseband lies outside +-fs/2, or with a path that is
//   not digitised (or no LO yet), contribute nothing.
// - A tone of P dBm arrives with the complex amplitude A where 20 log10(A) + 3.0103 = P + the
//   chain gain (SimSynthState::ChainGainDb with the scene's gain model). An unknown gain register
//   pair silences the tones.
// - While the internal test signal is on ('O' 01), a tone at kTestSignalHz is added to the scene,
//   of kTestSignalDbm unless the scene sets another level.
// - A path that mirrors baseband frequencies against the input (band code 2, the image side of
//   the LO, the alternate clock on path 0) mirrors a tone's modulation too: its FM term changes
//   sign with its carrier.
// - Sample n of a stream (0-based, counting every sample of that stream, headers excluded) has
//   the tone phase 2 pi b n / fs (plus the FM term), so blocks of one LO step are continuous, and
//   the noise of sample n is a fixed function of n and the scene's seed: the same call always
//   gives the same bytes, however the stream is read.
// - A tone sounds only in its stream-sample window [fromSample, untilSample) (always by default).
// - Noise: I and Q uniform and independent, total power noiseDbfs relative to full scale
//   (1.0 = int16 32768). Samples are rounded to int16 and clipped at +-32767.
//
// Test helpers (for any test that checks what the library received)
// - SimScene::Render gives the exact bytes a stream carries; SimSceneSamples the same samples as
//   the library delivers them (doubles scaled by 2^-15, I then Q).
// - SimToneLevelDb measures a tone in such samples by correlation: 20 log10(A) + 3.0103 of the
//   complex tone at basebandHz, the level convention of the FFT engines. With a whole number of
//   cycles in the block (or a long block) other tones do not leak into it.
// - SimExpectedToneDb is the level a tone of the scene should read by that convention.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_synth_model.h"

struct SimTone {
    double rfHz = 0.0;
    double dBm = -30.0;
    double amDepth = 0.0;       // 0 to 1: amplitude x (1 + depth cos(2 pi amRateHz t))
    double amRateHz = 0.0;
    double fmDeviationHz = 0.0;  // peak deviation; phase term (dev / rate) sin(2 pi fmRateHz t)
    double fmRateHz = 0.0;
    // Stream samples the tone sounds in, [fromSample, untilSample): a burst when limited.
    uint64_t fromSample = 0;
    uint64_t untilSample = UINT64_MAX;
};

class SimScene {
public:
    static constexpr double kDefaultNoiseDbfs = -100.0;
    static constexpr double kFullScale = 32768.0;

    void AddTone(const SimTone& tone) { m_tones.push_back(tone); }
    void ClearTones() { m_tones.clear(); }
    [[nodiscard]] const std::vector<SimTone>& Tones() const { return m_tones; }
    // Total noise power relative to full scale, dB; -inf (or below -200) for no noise.
    void SetNoiseDbfs(double dbfs) { m_noiseDbfs = dbfs; }
    [[nodiscard]] double NoiseDbfs() const { return m_noiseDbfs; }
    void SetNoiseSeed(uint32_t seed) { m_seed = seed; }
    void SetGains(const SimGainModel& gains) { m_gains = gains; }
    // dBm of the internal test signal at the input.
    void SetTestSignalDbm(double dBm) { m_testSignalDbm = dBm; }
    [[nodiscard]] double TestSignalDbm() const { return m_testSignalDbm; }
    [[nodiscard]] const SimGainModel& Gains() const { return m_gains; }

    // Appends `count` samples (4 bytes each: I then Q, int16 little-endian) of the stream samples
    // firstSample onwards, with the instrument in `state` and its LO at loHz.
    void Render(const SimSynthState& state, double loHz, uint64_t firstSample, int count,
                std::vector<uint8_t>& out) const;

private:
    std::vector<SimTone> m_tones;
    double m_noiseDbfs = kDefaultNoiseDbfs;
    uint32_t m_seed = 1;
    SimGainModel m_gains;
    double m_testSignalDbm = SimSynthState::kTestSignalDbm;
};

// The samples of SimScene::Render as the library delivers them: 2 x count doubles, I then Q,
// scaled by 2^-15.
std::vector<double> SimSceneSamples(const SimScene& scene, const SimSynthState& state, double loHz,
                                    uint64_t firstSample, int count);

// Level of the complex tone at basebandHz in `count` samples (I, Q pairs) at sampleRate:
// 20 log10(A) + 3.0103 dB.
double SimToneLevelDb(const double* iq, int count, double basebandHz, double sampleRate);

// What SimToneLevelDb should read for a tone of dBm with the instrument in `state`.
double SimExpectedToneDb(const SimScene& scene, const SimSynthState& state, double dBm);
