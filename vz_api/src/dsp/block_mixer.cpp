/*
 * Mixes each block with a fixed table times one turn per block, so no sine or cosine is taken per
 * sample. The constructor derives the per-block phase step from the table, Mix applies the current
 * block's tone and then Advance steps to the next one; code that mixes while it copies can use
 * Tone, MixWithTone and Advance in the same order.
 */
#include "dsp/block_mixer.h"

#include <cmath>

#include "dsp/complex_pairs.h"

namespace {

// Fractional cycles the tone turns over one block, the step ToneBuffer takes between blocks.
double BlockCycles(const ToneBuffer& table)
{
    // 0.01 cycles per sample over 4096 samples gives 40.96 cycles, so the step is 0.96.
    const double cycles = table.RelativeFrequency() * table.Length();
    return cycles - std::floor(cycles);
}

// Internal linkage keeps the clones' resolver out of the library's exported symbols.
QV_AVX2_CLONES void MixClones(const std::complex<double>* src, const BlockTone& tone, std::complex<double>* dst,
                              int n) noexcept
{
    const std::complex<double>* table = tone.table;
    const std::complex<double> turn = tone.turn;
    const ComplexPair turns = {turn.real(), turn.imag(), turn.real(), turn.imag()};
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        ComplexPair mixed;
        MixPair(src + k, table + k, turns, mixed);
        std::memcpy(static_cast<void*>(dst + k), &mixed, sizeof mixed);
    }
    // Handles the last sample when n is odd.
    for (; k < n; ++k) dst[k] = ComplexMultiply(src[k], ComplexMultiply(table[k], turn));
}

}  // namespace

void MixWithTone(const std::complex<double>* src, const BlockTone& tone, std::complex<double>* dst, int n) noexcept
{
    MixClones(src, tone, dst, n);
}

// m_table is declared first, so it already exists when BlockCycles reads it here.
BlockMixer::BlockMixer(int length, double rFreq, double phase)
    : m_table(length, rFreq, 0.0), m_start(1, BlockCycles(m_table), phase)
{
}

void BlockMixer::Mix(const std::complex<double>* src, std::complex<double>* dst) noexcept
{
    MixWithTone(src, Tone(), dst, m_table.Length());
    Advance();
}
