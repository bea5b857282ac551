/*
 * Builds every filter at construction and runs them once per cycle: TakeBlock mixes each block in
 * place and stores it, conjugated on inverted bands, in the single-precision cycle buffer;
 * FinishCycle IF-filters that buffer, demodulates it by type, then decimates and high-passes it
 * into the caller's audio. The AM mean, FM phase and the envelopes carry from cycle to cycle, and
 * one that turns non-finite restarts at 0.1. SetMixing builds a new mixer, so its phase restarts
 * at 0.
 */
#include "dsp/audio_demodulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/fir_design.h"

namespace {

// The instrument maker's decay constants: base 2.71828, not e.
const double kAmDecay = std::pow(2.71828, -1.5625e-5);
const double kEnvelopeDecay = std::pow(2.71828, -1e-5);
constexpr double kEnvelopeReset = 0.1;
// 0.3275 / tau (tau in microseconds) is close to 1 / (2 pi tau) as a fraction of fs.
constexpr double kDeemphasisFactor = 0.3275;
constexpr double kFmGainNumerator = 160000.0;
constexpr double kSmallestIfBandwidth = 1.0;
constexpr double kHighPassRippleDb = 0.2;
constexpr double kDeemphasisRippleDb = 0.2;
constexpr double kPi = std::numbers::pi;
constexpr double kHilbertScale = 0.6366197723675394;  // 2 / pi

double UsableIfBandwidth(double ifBandwidth)
{
    return ifBandwidth >= kSmallestIfBandwidth ? ifBandwidth : kSmallestIfBandwidth;
}

// Finite time constants beyond the largest stable one are lowered to it; the rest (not positive,
// NaN, infinite) stay as they are for the design to pass through.
double UsableDeemphasisUs(double deemphasisUs)
{
    constexpr double kLargest = AudioDemodulator::kLargestDeemphasisUs;
    return deemphasisUs > kLargest && std::isfinite(deemphasisUs) ? kLargest : deemphasisUs;
}

double ResetWhenNotFinite(double state) { return std::isfinite(state) ? state : kEnvelopeReset; }

// Positive cut-offs below the smallest stable one are raised to it; the rest (not positive, NaN,
// beyond half the rate) stay as they are for the design to pass through.
double UsableHighPassHz(double highPassHz)
{
    constexpr double kSmallest = AudioDemodulator::kSmallestHighPassHz;
    return highPassHz > 0.0 && highPassHz < kSmallest ? kSmallest : highPassHz;
}

// Moves the response of n taps by `shift` (cycles per sample): H(f) becomes H(f - shift).
void ShiftResponse(std::complex<float>* taps, int n, double shift)
{
    for (int k = 0; k < n; ++k) {
        // Each tap is turned by exp(j 2 pi shift k) in double precision, then rounded back to
        // float.
        const std::complex<double> turn = std::polar(1.0, 2.0 * kPi * shift * k);
        taps[k] = std::complex<float>(std::complex<double>(taps[k]) * turn);
    }
}

}  // namespace

int AudioDemodulator::TapCount(double ifBandwidth) noexcept
{
    const double usable = UsableIfBandwidth(ifBandwidth);
    // Narrower IF bandwidths get longer filters: 500 Hz gives 4096 taps, 1500 Hz 2048, 120000 Hz
    // 1024; NaN counts as 1 Hz and gives 4096.
    if (usable < 1000.0) return 4096;
    if (usable < 2000.0) return 2048;
    return 1024;
}

AudioDemodulator::AudioDemodulator(const AudioDemodulatorSettings& settings, double sampleRate)
    : m_sampleRate(sampleRate),
      m_type(settings.type),
      m_taps(TapCount(settings.ifBandwidth)),
      m_fmGain(static_cast<float>(kFmGainNumerator / UsableIfBandwidth(settings.ifBandwidth))),
      m_highPass(UsableHighPassHz(settings.highPassHz) / (sampleRate / kDecimation), kHighPassRippleDb, 2,
                 kIirChebyshev1, true),
      m_deemphasis(kDeemphasisFactor / UsableDeemphasisUs(settings.deemphasisUs), kDeemphasisRippleDb, 1,
                   kIirButterworth, false),
      m_mixed(kCycleSamples),
      m_demodulated(kCycleSamples),
      m_imagDelay(kHilbertDelay)
{
    const auto taps = static_cast<uint64_t>(m_taps);
    {
        AlignedArray<std::complex<float>> ifTaps(taps);
        // Half the IF bandwidth over fs, in cycles per sample: 120000 Hz at fs 1.6e6 gives 0.0375,
        // a complex low-pass passing +-60000 Hz.
        const auto cutoff = static_cast<float>(UsableIfBandwidth(settings.ifBandwidth) / sampleRate * 0.5);
        DesignFirLowpass32fc(cutoff, ifTaps.data(), m_taps);
        // The passband moves down by 1040 Hz, to centre on the carrier at -kCwOffsetHz.
        if (m_type == kAudioCw) ShiftResponse(ifTaps.data(), m_taps, -kCwOffsetHz / sampleRate);
        m_ifFilter.emplace(ifTaps.data(), m_taps);
    }
    {
        AlignedArray<float> lowPassTaps(taps);
        // Designed at the input rate because it filters before decimation.
        DesignFirLowpass32f(settings.lowPassHz / sampleRate, lowPassTaps.data(), m_taps);
        m_lowPass.emplace(lowPassTaps.data(), m_taps, kDecimation);
    }
    {
        // Odd offsets from the centre tap carry (2 / pi) / offset; the centre and even offsets 0.
        AlignedArray<double> hilbertTaps(kHilbertTaps);
        for (int k = 0; k < kHilbertTaps; ++k) {
            const int offset = k - kHilbertDelay;
            // The delay is 1023, so an even k is an odd offset: k = 1022 gives -2/pi and k = 1024
            // gives +2/pi; the centre tap k = 1023 is 0 and is never divided by.
            hilbertTaps[k] = (k % 2 == 0) ? kHilbertScale / offset : 0.0;
        }
        ApplyBlackmanWindow(hilbertTaps.data(), kHilbertTaps);
        AlignedArray<float> hilbertTaps32(kHilbertTaps);
        std::copy(hilbertTaps.begin(), hilbertTaps.end(), hilbertTaps32.begin());
        m_hilbert.emplace(hilbertTaps32.data(), kHilbertTaps, 1);
    }
    // A zero delay line gives the first cycle's first 1023 sideband samples no imaginary part.
    std::fill(m_imagDelay.begin(), m_imagDelay.end(), 0.0f);
    SetMixing(0.0, false);
}

void AudioDemodulator::SetMixing(double tuningErrorHz, bool invertSpectrum)
{
    const double error = std::isfinite(tuningErrorHz) ? tuningErrorHz : 0.0;
    // The rate is -error / fs cycles per sample: an error of 1000 Hz at fs 1.6e6 gives -0.000625.
    m_mixer.emplace(kBlockSamples, -error / m_sampleRate, 0.0);
    m_invert = invertSpectrum;
}

void AudioDemodulator::TakeBlock(int index, std::complex<double>* block) noexcept
{
    m_mixer->Mix(block, block);
    // Block i fills samples i x 4096 to i x 4096 + 4095, but the mixer advances one block per call
    // whatever the index, so only blocks taken in stream order keep the tone continuous.
    std::complex<float>* out = m_mixed.data() + static_cast<size_t>(index) * kBlockSamples;
    const float sign = m_invert ? -1.0f : 1.0f;
    for (int i = 0; i < kBlockSamples; ++i) {
        out[i] = {static_cast<float>(block[i].real()), sign * static_cast<float>(block[i].imag())};
    }
}

void AudioDemodulator::FinishCycle(float* audio) noexcept
{
    m_ifFilter->Filter(m_mixed.data(), m_mixed.data(), kCycleSamples);
    switch (m_type) {
    case kAudioAm: DemodulateAM(); break;
    case kAudioFm: DemodulateFM(); break;
    case kAudioUsb: DemodulateSSB(true, m_ssbEnvelope); break;
    case kAudioLsb: DemodulateSSB(false, m_ssbEnvelope); break;
    case kAudioCw: DemodulateCW(); break;
    default: std::fill(m_demodulated.begin(), m_demodulated.end(), 0.0f); break;
    }
    m_lowPass->Filter(m_demodulated.data(), audio, kCycleSamples);
    m_highPass.Filter(audio, kAudioSamples);
}

void AudioDemodulator::DemodulateAM() noexcept
{
    double mean = m_amMean;
    for (int k = 0; k < kCycleSamples; ++k) {
        const std::complex<float> z = m_mixed[k];
        const double x = std::sqrt(z.real() * z.real() + z.imag() * z.imag());
        // The mean is updated before the division, so each sample is measured against an average
        // that already includes it.
        mean = x * (1.0 - kAmDecay) + mean * kAmDecay;
        m_demodulated[k] = static_cast<float>((x - mean) / mean);
    }
    m_amMean = ResetWhenNotFinite(mean);
}

void AudioDemodulator::DemodulateFM() noexcept
{
    float previous = m_fmPrevPhase;
    for (int k = 0; k < kCycleSamples; ++k) {
        const std::complex<float> z = m_mixed[k];
        const float phase = std::atan2(z.imag(), z.real());
        // Wraps the step into [-pi, pi]: previous 3.0 and phase -3.0 give -6.0, which becomes
        // 0.283.
        double step = static_cast<float>(phase - previous);
        if (step > kPi) {
            step -= 2.0 * kPi;
        } else if (step < -kPi) {
            step += 2.0 * kPi;
        }
        m_demodulated[k] = static_cast<float>(step) * m_fmGain;
        previous = phase;
    }
    m_fmPrevPhase = previous;
    m_deemphasis.Filter(m_demodulated.data(), kCycleSamples);
}

void AudioDemodulator::DemodulateSSB(bool upper, double& envelope) noexcept
{
    double e = envelope;
    for (int k = 0; k < kCycleSamples; ++k) {
        const std::complex<float> z = m_mixed[k];
        const auto a = static_cast<float>(2.0f * std::sqrt(z.real() * z.real() + z.imag() * z.imag()));
        // A larger amplitude is taken at once; a smaller one is blended in with weight 1 -
        // kEnvelopeDecay.
        e = a > e ? a : (1.0 - kEnvelopeDecay) * a + kEnvelopeDecay * e;
    }
    envelope = ResetWhenNotFinite(e);
    // The envelope reached at the end of the cycle divides every sample, including those before
    // the peak that set it.
    const double divisor = envelope;

    const float sign = upper ? 1.0f : -1.0f;
    // The Hilbert transform of the real part, in place, then the delayed imaginary part added.
    for (int k = 0; k < kCycleSamples; ++k) m_demodulated[k] = sign * m_mixed[k].real();
    m_hilbert->Filter(m_demodulated.data(), m_demodulated.data(), kCycleSamples);
    for (int k = 0; k < kHilbertDelay; ++k) {
        // The first 1023 outputs pair with the previous cycle's last imaginary parts.
        m_demodulated[k] = static_cast<float>((double{m_demodulated[k]} + m_imagDelay[k]) / divisor);
    }
    for (int k = kHilbertDelay; k < kCycleSamples; ++k) {
        m_demodulated[k] =
            static_cast<float>((double{m_demodulated[k]} + m_mixed[k - kHilbertDelay].imag()) / divisor);
    }
    // Saves Im z of samples 64513 to 65535 for the next cycle.
    for (int j = 0; j < kHilbertDelay; ++j) m_imagDelay[j] = m_mixed[kCycleSamples - kHilbertDelay + j].imag();
}

void AudioDemodulator::DemodulateCW() noexcept { DemodulateSSB(false, m_cwEnvelope); }
