#include "dsp/block_mixer.h"

#include <cmath>

#include "dsp/complex_pairs.h"

namespace {

// Fractional cycles the tone turns over one block, the step ToneBuffer takes between blocks.
double BlockCycles(const ToneBuffer& table)
{
    const double cycles = table.RelativeFrequency() * table.Length();
    return cycles - std::floor(cycles);
}

}  // namespace

QV_AVX2_CLONES void MixWithTone(const std::complex<double>* src, const BlockTone& tone, std::complex<double>* dst,
                                int n) noexcept
{
    const std::complex<double>* table = tone.table;
    const std::complex<double> turn = tone.turn;
    const ComplexPair sign = {-1.0, 1.0, -1.0, 1.0};
    const ComplexPair turnReal = {turn.real(), turn.real(), turn.real(), turn.real()};
    const ComplexPair turnImag = sign * turn.imag();
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        ComplexPair x, t;
        std::memcpy(&x, src + k, sizeof x);
        std::memcpy(&t, table + k, sizeof t);
        const ComplexPair at = t * turnReal + __builtin_shufflevector(t, t, 1, 0, 3, 2) * turnImag;
        const ComplexPair atReal = __builtin_shufflevector(at, at, 0, 0, 2, 2);
        const ComplexPair atImag = __builtin_shufflevector(at, at, 1, 1, 3, 3) * sign;
        const ComplexPair mixed = x * atReal + __builtin_shufflevector(x, x, 1, 0, 3, 2) * atImag;
        std::memcpy(static_cast<void*>(dst + k), &mixed, sizeof mixed);
    }
    for (; k < n; ++k) dst[k] = ComplexMultiply(src[k], ComplexMultiply(table[k], turn));
}

BlockMixer::BlockMixer(int length, double rFreq, double phase)
    : m_table(length, rFreq, 0.0), m_start(1, BlockCycles(m_table), phase)
{
}

void BlockMixer::Mix(const std::complex<double>* src, std::complex<double>* dst) noexcept
{
    MixWithTone(src, Tone(), dst, m_table.Length());
    Advance();
}
