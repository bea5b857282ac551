/*
 * Turns the simulated generator's loaded tables and playback settings into what a measurement of
 * its output would show. DecodeIq and DecodeFm read the clock, playback and waveform RAM through
 * the generator's getters, which return values rather than references into it. The spectrum
 * helpers then work on the envelope alone. PowerSpectrum is the shared base: OutputSpectrum weighs
 * its bins by the converter's hold, and NegativeFrequencyShare splits them by the sign of their
 * frequency.
 */
#include "played_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace wqsim {

PlayedIq DecodeIq(const SimulatedGenerator& generator)
{
    const auto clock = generator.Clock();
    const auto playback = generator.IqPlayback();
    if (!clock || !playback) throw std::runtime_error("no IQ playback configured");
    const auto ram = generator.WaveformRam();
    PlayedIq iq;
    iq.playback = *playback;
    iq.clock = clock->RateHz();
    iq.sampleRate = iq.clock / playback->sampleDivider;
    // Table A fills RAM 0..2047, so longer lengths are capped there; entry i of table B sits 2048
    // further on.
    const size_t length = std::min<size_t>(playback->tableLength, 2048);
    // The real part comes from table B and the imaginary part from table A, giving B + jA.
    for (size_t i = 0; i < length; ++i) iq.envelope.emplace_back(ram[2048 + i], ram[i]);
    return iq;
}

std::vector<double> PowerSpectrum(const std::vector<std::complex<double>>& envelope)
{
    const size_t n = envelope.size();
    std::vector<std::complex<double>> twiddle(n);
    // The twiddles are computed once. The factor for bin k and sample m is e^(-2 pi j k m / n),
    // which repeats every n, so it is looked up at k x m mod n. An empty envelope gives an empty
    // result.
    for (size_t k = 0; k < n; ++k) twiddle[k] = std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
    std::vector<double> power(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        // For example, with n = 8, k = 3 and m = 5, the factor is twiddle[15 % 8] = twiddle[7].
        for (size_t m = 0; m < n; ++m) sum += envelope[m] * twiddle[k * m % n];
        // The division by n squared makes a constant envelope c put |c|^2 in bin 0, in the
        // envelope's own units.
        power[k] = std::norm(sum) / (static_cast<double>(n) * static_cast<double>(n));
    }
    return power;
}

std::vector<double> OutputSpectrum(const std::vector<std::complex<double>>& envelope)
{
    auto power = PowerSpectrum(envelope);
    const double n = static_cast<double>(power.size());
    // Bin 0 keeps its power: there x would be 0, and the weight's limit is 1.
    for (size_t k = 1; k < power.size(); ++k) {
        // Bins from N / 2 upwards stand for negative frequencies. For example, with N = 8, bin 6
        // is -2 cycles; the weight is even in x, so the sign does not change it.
        const double cycles = 2 * static_cast<double>(k) < n ? static_cast<double>(k) : static_cast<double>(k) - n;
        // Since f = cycles x sampleRate / N, this equals pi f / sampleRate. At cycles = N / 4, x =
        // pi / 4 and the weight is about 0.81.
        const double x = std::numbers::pi * cycles / n;
        power[k] *= std::pow(std::sin(x) / x, 2);
    }
    return power;
}

double NegativeFrequencyShare(const std::vector<std::complex<double>>& envelope)
{
    const auto power = PowerSpectrum(envelope);
    const size_t n = power.size();
    double total = 0;
    double negative = 0;
    // A constant envelope has power only in bin 0, which leaves total at 0, so the result is NaN.
    for (size_t k = 1; k < n; ++k) {
        total += power[k];
        if (2 * k == n) negative += power[k] / 2;
        else if (2 * k > n) negative += power[k];
    }
    return negative / total;
}

double AmDepth(const PlayedIq& iq)
{
    // lo starts at infinity so that the first magnitude replaces it. Magnitudes from 0.5 to 1.5
    // give (1.5 - 0.5) / 2 = 0.5.
    double lo = INFINITY;
    double hi = 0;
    for (const auto& sample : iq.envelope) {
        lo = std::min(lo, std::abs(sample));
        hi = std::max(hi, std::abs(sample));
    }
    return (hi - lo) / (hi + lo);
}

PlayedPulse DecodePulse(const PlayedIq& iq)
{
    // Counts every entry with a non-zero level, wherever it lies in the table, not one contiguous
    // run.
    const auto on = std::count_if(iq.envelope.begin(), iq.envelope.end(), [](auto s) { return std::abs(s) > 0; });
    PlayedPulse pulse;
    pulse.width = static_cast<double>(on) * iq.playback.sampleDivider / iq.clock;
    pulse.period = static_cast<double>(iq.playback.periodCount) * iq.playback.periodDivider / iq.clock;
    return pulse;
}

PlayedFm DecodeFm(const SimulatedGenerator& generator)
{
    const auto clock = generator.Clock();
    const auto carrier = generator.Carrier();
    const auto playback = generator.FmPlaybackConfig();
    if (!clock || !carrier || !playback) throw std::runtime_error("no FM playback configured");
    const auto ram = generator.WaveformRam();
    PlayedFm fm;
    fm.clock = clock->RateHz();
    fm.carrier = carrier->FrequencyHz();
    fm.entryRate = fm.clock / playback->rateDivider;
    // At a 24 MHz clock, one word is 24e6 / 65536, about 366.2 Hz, at shift 0, and a quarter of
    // that at shift 2.
    const double hzPerWord = fm.clock / (65536.0 * std::ldexp(1.0, playback->deviationShift));
    // A negative table length is treated as 0. The cap of 4096 is the whole RAM.
    const size_t length = std::min<size_t>(static_cast<size_t>(std::max<int>(playback->tableLength, 0)), 4096);
    for (size_t i = 0; i < length; ++i) fm.frequency.push_back(fm.carrier + ram[i] * hzPerWord);
    return fm;
}

}  // namespace wqsim
