// The signal chain of audio demodulation, apart from the instrument: one processing cycle takes
// 16 blocks of 4096 complex samples at the input rate fs and yields 4096 audio samples at fs / 16.
//
// Per cycle: each block is mixed by the residual tuning error (double precision, a table of the
// tone turned once per block) and, on bands whose spectrum arrives inverted, conjugated, so that
// the wanted signal sits at 0 Hz with upper frequencies positive; then in single precision: the IF
// filter (complex low-pass of +-IFBW / 2; for CW the same taps centred on the carrier at -1040 Hz,
// so that IF bandwidths narrower than twice the offset keep it), the demodulator, the audio
// low-pass computing only every 16th output, the high-pass. The filters run single-precision
// transforms; the audio agrees with direct double-precision sums within 1e-5 of full scale.
//
// Demodulators (states carried from cycle to cycle):
// - AM: (|z| - m) / m with m the carrier mean, a one-pole average of |z| (decay 2.71828^-1.5625e-5
//   per sample); a carrier modulated to depth mu comes out with amplitude mu.
// - FM: the phase step between samples (radians) times 160000 / IFBW, then the de-emphasis
//   low-pass (first-order Butterworth at 0.3275 / tau x fs, tau in microseconds; time constants
//   beyond kLargestDeemphasisUs count as that one).
// - USB / LSB: Hilbert transform (2047 taps, single precision) of +Re z (upper) or -Re z (lower),
//   plus Im z delayed by the transformer's 1023 samples, divided by the envelope E, a peak hold of
//   2|z| that decays by 2.71828^-1e-5 per sample; one E, the value reached at the end of the
//   cycle, serves the whole cycle. A tone of the passed sideband comes out with amplitude about 1.
// - CW: the lower-sideband form with an envelope of its own; tuned 1040 Hz above the carrier, the
//   carrier is heard as a 1040 Hz tone.
//
// Settings that no filter can be designed from give defined filters: IF bandwidths below 1 Hz
// (or NaN) count as 1 Hz; a cut-off at or beyond half its rate, or not positive, leaves that filter
// passing everything (low-pass, high-pass, de-emphasis); a positive high-pass cut-off below
// kSmallestHighPassHz counts as that. The audio is then never NaN.
// Allocation happens at construction and in SetMixing; cycles allocate nothing.
#pragma once

#include <complex>
#include <optional>

#include "dsp/aligned_array.h"
#include "dsp/block_mixer.h"
#include "dsp/complex_fir_32f.h"
#include "dsp/decimating_fir_32f.h"
#include "dsp/iir_filter.h"

enum AudioDemodulation {
    kAudioAm = 0,
    kAudioFm = 1,
    kAudioUsb = 2,
    kAudioLsb = 3,
    kAudioCw = 4,
};

struct AudioDemodulatorSettings {
    int type = kAudioAm;               // AudioDemodulation; other values demodulate nothing (silence)
    double ifBandwidth = 120000.0;     // Hz
    double lowPassHz = 100000.0;       // audio low-pass cut-off
    double highPassHz = 8000.0;        // audio high-pass cut-off
    double deemphasisUs = 75.0;        // FM de-emphasis time constant, microseconds
};

class AudioDemodulator {
public:
    static constexpr int kBlockSamples = 4096;
    static constexpr int kBlocksPerCycle = 16;
    static constexpr int kCycleSamples = kBlockSamples * kBlocksPerCycle;
    static constexpr int kDecimation = 16;
    static constexpr int kAudioSamples = kCycleSamples / kDecimation;
    static constexpr int kHilbertTaps = 2047;
    static constexpr int kHilbertDelay = (kHilbertTaps - 1) / 2;
    // CW is tuned this far above the carrier, which then lies at -kCwOffsetHz in baseband.
    static constexpr double kCwOffsetHz = 1040.0;
    // Smallest high-pass cut-off: below about 2.2 Hz the rounding of the second-order section's
    // single-precision taps may put a pole on or beyond z = 1, and the audio then grows without
    // bound. Smaller positive cut-offs are raised to this one.
    static constexpr double kSmallestHighPassHz = 3.0;
    // Largest de-emphasis time constant, microseconds (10 s): from about 7e7 the single-precision
    // pole of the first-order section rounds onto z = 1 (an integrator that never forgets); here it
    // stays three rounding steps inside. Larger finite time constants are lowered to this one.
    static constexpr double kLargestDeemphasisUs = 1e7;

    // sampleRate: the input rate in samples per second (positive). Designs every filter; mixing
    // is off (0 Hz, not inverted) until SetMixing.
    AudioDemodulator(const AudioDemodulatorSettings& settings, double sampleRate);

    AudioDemodulator(const AudioDemodulator&) = delete;
    AudioDemodulator& operator=(const AudioDemodulator&) = delete;

    // Taps of the IF filter and of the audio low-pass: 4096 below 1000 Hz of IF bandwidth, 2048
    // below 2000 Hz, else 1024.
    static int TapCount(double ifBandwidth) noexcept;

    // The mixing tone shifts by -tuningErrorHz (a non-finite error counts as 0) and starts at phase
    // 0; invertSpectrum conjugates every mixed block.
    void SetMixing(double tuningErrorHz, bool invertSpectrum);

    // Block `index` (0 to 15) of the cycle: mixed in place, then kept for FinishCycle.
    void TakeBlock(int index, std::complex<double>* block) noexcept;
    // Processes the 16 blocks taken and writes kAudioSamples audio samples.
    void FinishCycle(float* audio) noexcept;

    int Taps() const noexcept { return m_taps; }
    float FmGain() const noexcept { return m_fmGain; }
    double AudioRate() const noexcept { return m_sampleRate / kDecimation; }

private:
    void DemodulateAM() noexcept;
    void DemodulateFM() noexcept;
    // Sideband demodulators share this form; `envelope` is the state of the one in use.
    void DemodulateSSB(bool upper, double& envelope) noexcept;
    void DemodulateCW() noexcept;

    double m_sampleRate;
    int m_type;
    int m_taps;
    float m_fmGain;
    bool m_invert = false;
    std::optional<BlockMixer> m_mixer;

    std::optional<ComplexFir32f> m_ifFilter;
    std::optional<DecimatingFir32f> m_lowPass;  // keeps every kDecimation-th output
    std::optional<DecimatingFir32f> m_hilbert;  // keeps every output
    IirFilter m_highPass;
    IirFilter m_deemphasis;

    AlignedArray<std::complex<float>> m_mixed;
    AlignedArray<float> m_demodulated;
    AlignedArray<float> m_imagDelay;  // Im z of the previous cycle's last kHilbertDelay samples

    double m_amMean = 0.1;
    float m_fmPrevPhase = 0.0f;
    double m_ssbEnvelope = 0.1;
    double m_cwEnvelope = 0.1;
};
