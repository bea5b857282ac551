/*
 * Places each tone's phasor in its frequency bin and turns the bins into sine and cosine tables
 * with one inverse transform.
 */
#include "wq_multitone_comb.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "wq_assert.h"
#include "wq_fft.h"

void SynthesizeComb(std::span<const CombTone> tones, double amplitude, std::span<double> tableA, std::span<double> tableB)
{
    WQ_ASSERT(tableA.size() == tableB.size());
    const size_t length = tableA.size();
    if (length == 0) return;
    const auto period = static_cast<long long>(length);
    std::vector<std::complex<double>> samples(length);
    for (const CombTone& tone : tones) {
        // Wraps cycles into 0..L-1 for negative or large counts: with L = 8, cycles -1 gives (-1 %
        // 8 + 8) % 8 = 7.
        const auto bin = static_cast<size_t>((tone.cycles % period + period) % period);
        samples[bin] += std::complex<double>(amplitude * std::cos(tone.phase), amplitude * std::sin(tone.phase));
    }
    InverseDft(samples);
    for (size_t j = 0; j < length; ++j) {
        tableA[j] = samples[j].imag();
        tableB[j] = samples[j].real();
    }
}
