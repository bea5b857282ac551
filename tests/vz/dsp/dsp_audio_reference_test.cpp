// The audio chain against a straightforward computation of the same processing: the mixing tone
// from a sine and cosine per sample, the IF filter and the Hilbert transformer as exact linear
// convolutions of the whole stream in double precision, the low-pass as direct sums at the kept
// outputs only, each stage fed the single-precision values the chain hands on. The chain's
// transforms, table-driven tone and folded low-pass may change the audio in its last bits only:
// within 1e-4 of full scale (1.0).
//
// Two places are left out of the comparison because their rounding is not the chain's to change:
// - The high-pass is off. Its single-precision recursion (the same code in both) turns a last-bit
//   difference of its input into differences near 1e-4 at a 100 Hz cut-off, whatever computes
//   the input.
// - The first audio samples, while the filters fill: the IF output rises from exact zeros, and the
//   FM phase of a sample that is zero but for rounding is the rounding's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/aligned_array.h"
#include "dsp/audio_demodulator.h"
#include "dsp/fft_state.h"
#include "dsp/fir_design.h"
#include "dsp/iir_filter.h"

namespace {

constexpr double kFs = 486111.1111111111;
constexpr double kPi = std::numbers::pi;
constexpr int kCycles = 2;
constexpr int kSamples = kCycles * AudioDemodulator::kCycleSamples;
using Complex = std::complex<double>;
using ComplexFloat = std::complex<float>;

// A carrier at carrierHz with AM of depth 0.5 at 700 Hz and FM of 2 kHz at 900 Hz, amplitude 0.3,
// over a little noise so that every filter sees a full spectrum.
std::vector<Complex> TestSignal(double carrierHz)
{
    std::vector<Complex> x(kSamples);
    uint32_t seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 1e-3;
    };
    for (int n = 0; n < kSamples; ++n) {
        const double t = n / kFs;
        const double phase = 2.0 * kPi * carrierHz * t + 2000.0 / 900.0 * std::sin(2.0 * kPi * 900.0 * t);
        const double amplitude = 0.3 * (1.0 + 0.5 * std::cos(2.0 * kPi * 700.0 * t));
        x[static_cast<size_t>(n)] = std::polar(amplitude, phase) + Complex(noise(), noise());
    }
    return x;
}

std::vector<float> ChainAudio(const AudioDemodulatorSettings& settings, double errorHz, bool invert,
                              const std::vector<Complex>& input)
{
    AudioDemodulator chain(settings, kFs);
    chain.SetMixing(errorHz, invert);
    AlignedArray<Complex> block(AudioDemodulator::kBlockSamples);
    std::vector<float> audio(static_cast<size_t>(kCycles) * AudioDemodulator::kAudioSamples);
    for (int c = 0; c < kCycles; ++c) {
        for (int b = 0; b < AudioDemodulator::kBlocksPerCycle; ++b) {
            const size_t first = (static_cast<size_t>(c) * AudioDemodulator::kBlocksPerCycle + b) *
                                 AudioDemodulator::kBlockSamples;
            std::copy_n(input.begin() + static_cast<long>(first), AudioDemodulator::kBlockSamples, block.data());
            chain.TakeBlock(b, block.data());
        }
        chain.FinishCycle(audio.data() + static_cast<size_t>(c) * AudioDemodulator::kAudioSamples);
    }
    return audio;
}

// y[n] = sum_k h[k] x[n - k] over the whole stream (zeros before it), in double.
template <typename Tap, typename Sample, typename Accumulator>
Accumulator DirectSum(const std::vector<Tap>& h, const std::vector<Sample>& x, int n, Accumulator acc)
{
    for (int k = 0; k < static_cast<int>(h.size()) && k <= n; ++k) {
        acc += Accumulator(h[static_cast<size_t>(k)]) * Accumulator(x[static_cast<size_t>(n - k)]);
    }
    return acc;
}

// The same sums for every n of a long filter, as one linear convolution of the whole stream in
// double-precision transforms (exact within 1e-15 of the sums' size, and affordable under the
// sanitizers, where the direct sums take minutes).
template <typename Tap, typename Sample>
std::vector<Complex> WholeStreamSums(const std::vector<Tap>& h, const std::vector<Sample>& x)
{
    int order = 0;
    while ((size_t{1} << order) < h.size() + x.size()) ++order;
    const FftState fft(order);
    AlignedArray<Complex> hs(static_cast<uint64_t>(fft.Size()));
    AlignedArray<Complex> xs(static_cast<uint64_t>(fft.Size()));
    std::fill(hs.begin(), hs.end(), Complex());
    std::fill(xs.begin(), xs.end(), Complex());
    std::transform(h.begin(), h.end(), hs.begin(), [](Tap v) { return Complex(v); });
    std::transform(x.begin(), x.end(), xs.begin(), [](Sample v) { return Complex(v); });
    fft.Forward(hs.data());
    fft.Forward(xs.data());
    // Each forward divides by the size; the unscaled inverse of the product needs it back once.
    const double size = fft.Size();
    for (int k = 0; k < fft.Size(); ++k) xs[k] *= hs[k] * size;
    fft.Inverse(xs.data());
    return std::vector<Complex>(xs.begin(), xs.begin() + static_cast<long>(x.size()));
}

std::vector<float> ReferenceAudio(const AudioDemodulatorSettings& s, double errorHz, bool invert,
                                  const std::vector<Complex>& input)
{
    const int taps = AudioDemodulator::TapCount(s.ifBandwidth);
    std::vector<ComplexFloat> mixed(kSamples);
    for (int n = 0; n < kSamples; ++n) {
        const Complex z = input[static_cast<size_t>(n)] * std::polar(1.0, -2.0 * kPi * errorHz / kFs * n);
        mixed[static_cast<size_t>(n)] = {static_cast<float>(z.real()), (invert ? -1.0f : 1.0f) * static_cast<float>(z.imag())};
    }

    std::vector<ComplexFloat> ifTaps(static_cast<size_t>(taps));
    DesignFirLowpass32fc(static_cast<float>(s.ifBandwidth / kFs * 0.5), ifTaps.data(), taps);
    if (s.type == kAudioCw) {
        for (int k = 0; k < taps; ++k) {
            const Complex turn = std::polar(1.0, -2.0 * kPi * AudioDemodulator::kCwOffsetHz / kFs * k);
            ifTaps[static_cast<size_t>(k)] = ComplexFloat(Complex(ifTaps[static_cast<size_t>(k)]) * turn);
        }
    }
    std::vector<ComplexFloat> z(kSamples);
    const std::vector<Complex> ifSums = WholeStreamSums(ifTaps, mixed);
    for (int n = 0; n < kSamples; ++n) z[static_cast<size_t>(n)] = ComplexFloat(ifSums[static_cast<size_t>(n)]);

    std::vector<float> demodulated(kSamples);
    if (s.type == kAudioAm) {
        const double b = std::pow(2.71828, -1.5625e-5);
        double m = 0.1;
        for (int n = 0; n < kSamples; ++n) {
            const double x = std::abs(z[static_cast<size_t>(n)]);
            m = x * (1.0 - b) + m * b;
            demodulated[static_cast<size_t>(n)] = static_cast<float>((x - m) / m);
        }
    } else if (s.type == kAudioFm) {
        const auto gain = static_cast<float>(160000.0 / s.ifBandwidth);
        float previous = 0.0f;
        for (int n = 0; n < kSamples; ++n) {
            const float phase = std::arg(z[static_cast<size_t>(n)]);
            double d = static_cast<float>(phase - previous);
            if (d > kPi) d -= 2.0 * kPi;
            if (d < -kPi) d += 2.0 * kPi;
            demodulated[static_cast<size_t>(n)] = static_cast<float>(d) * gain;
            previous = phase;
        }
        IirFilter deemphasis(0.3275 / s.deemphasisUs, 0.2, 1, kIirButterworth, false);
        deemphasis.Filter(demodulated.data(), kSamples);
    } else {
        std::vector<double> hilbert(AudioDemodulator::kHilbertTaps);
        for (int k = 0; k < AudioDemodulator::kHilbertTaps; ++k) {
            const int offset = k - AudioDemodulator::kHilbertDelay;
            hilbert[static_cast<size_t>(k)] = k % 2 == 0 ? 2.0 / kPi / offset : 0.0;
        }
        ApplyBlackmanWindow(hilbert.data(), AudioDemodulator::kHilbertTaps);
        const double sign = s.type == kAudioUsb ? 1.0 : -1.0;
        std::vector<double> real(kSamples);
        for (int n = 0; n < kSamples; ++n) real[static_cast<size_t>(n)] = sign * z[static_cast<size_t>(n)].real();
        const std::vector<Complex> hilbertSums = WholeStreamSums(hilbert, real);
        const double c = std::pow(2.71828, -1e-5);
        double e = 0.1;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const int first = cycle * AudioDemodulator::kCycleSamples;
            for (int n = first; n < first + AudioDemodulator::kCycleSamples; ++n) {
                const auto a = static_cast<float>(2.0 * std::abs(z[static_cast<size_t>(n)]));
                e = a > e ? a : (1.0 - c) * a + c * e;
            }
            for (int n = first; n < first + AudioDemodulator::kCycleSamples; ++n) {
                const int delayed = n - AudioDemodulator::kHilbertDelay;
                const double q = delayed >= 0 ? z[static_cast<size_t>(delayed)].imag() : 0.0;
                demodulated[static_cast<size_t>(n)] = static_cast<float>((hilbertSums[static_cast<size_t>(n)].real() + q) / e);
            }
        }
    }

    std::vector<float> lowPass(static_cast<size_t>(taps));
    DesignFirLowpass32f(s.lowPassHz / kFs, lowPass.data(), taps);
    std::vector<float> audio(static_cast<size_t>(kSamples / AudioDemodulator::kDecimation));
    for (size_t m = 0; m < audio.size(); ++m) {
        audio[m] = static_cast<float>(DirectSum(lowPass, demodulated, static_cast<int>(m) * AudioDemodulator::kDecimation, 0.0));
    }
    return audio;
}

struct ReferenceCase {
    const char* name;
    AudioDemodulatorSettings settings;
    double carrierHz;
    double errorHz;
    bool invert;
};

TEST(AudioDemodulatorReference, ChainAgreesWithDirectComputation)
{
    const ReferenceCase cases[] = {
        {"AM", {kAudioAm, 20000.0, 8000.0, 0.0, 75.0}, 3317.0, 3317.0, false},
        {"AM narrow", {kAudioAm, 1500.0, 5000.0, 0.0, 75.0}, -250.0, 0.0, false},
        {"FM", {kAudioFm, 120000.0, 15000.0, 0.0, 75.0}, -1234.5, -1234.5, false},
        {"FM 50 us", {kAudioFm, 60000.0, 8000.0, 0.0, 50.0}, 0.0, 0.0, false},
        {"USB inverted", {kAudioUsb, 20000.0, 8000.0, 0.0, 75.0}, 3317.0 - 2000.0, 3317.0, true},
        {"LSB", {kAudioLsb, 5000.0, 5000.0, 0.0, 75.0}, -1500.0, 0.0, false},
        {"CW narrow", {kAudioCw, 500.0, 5000.0, 0.0, 75.0}, -AudioDemodulator::kCwOffsetHz, 0.0, false},
    };
    for (const ReferenceCase& c : cases) {
        const std::vector<Complex> input = TestSignal(c.carrierHz);
        const std::vector<float> chain = ChainAudio(c.settings, c.errorHz, c.invert, input);
        const std::vector<float> reference = ReferenceAudio(c.settings, c.errorHz, c.invert, input);
        ASSERT_EQ(chain.size(), reference.size());
        double worst = 0.0;
        double peak = 0.0;
        size_t worstAt = 0;
        const auto filling = static_cast<size_t>(2 * AudioDemodulator::TapCount(c.settings.ifBandwidth) /
                                                 AudioDemodulator::kDecimation);
        for (size_t i = filling; i < chain.size(); ++i) {
            if (std::abs(double{chain[i]} - reference[i]) > worst) worstAt = i;
            worst = std::max(worst, std::abs(double{chain[i]} - reference[i]));
            peak = std::max(peak, std::abs(double{reference[i]}));
        }
        EXPECT_LT(worst, 1e-4) << c.name << " at " << worstAt;
        // The comparison means something only with audio to compare.
        EXPECT_GT(peak, 0.01) << c.name;
    }
}

}  // namespace
