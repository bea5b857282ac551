#include "dsp/block_mixer.h"

#include <cmath>

namespace {

// Fractional cycles the tone turns over one block, the step ToneBuffer takes between blocks.
double BlockCycles(const ToneBuffer& table)
{
    const double cycles = table.RelativeFrequency() * table.Length();
    return cycles - std::floor(cycles);
}

}  // namespace

BlockMixer::BlockMixer(int length, double rFreq, double phase)
    : m_table(length, rFreq, 0.0), m_start(1, BlockCycles(m_table), phase)
{
}

void BlockMixer::Mix(const std::complex<double>* src, std::complex<double>* dst) noexcept
{
    const BlockTone tone = Tone();
    const int n = m_table.Length();
    for (int k = 0; k < n; ++k) dst[k] = ComplexMultiply(src[k], tone.At(k));
    Advance();
}
