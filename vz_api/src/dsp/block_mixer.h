// Mixes consecutive blocks of a stream with one continuous-phase complex tone of unit magnitude,
// exp(j (2 pi r k + phase)) at the stream's sample k: the same tone as ToneBuffer's blocks, without
// a sine and cosine per sample. Each block's tone is a fixed table exp(j 2 pi r k), k < length,
// turned by the block's starting phase, which advances exactly as ToneBuffer's does.
#pragma once

#include <complex>

#include "dsp/tone_buffer.h"
#include "dsp/vector_ops.h"

// One block's tone as the mixer applies it, for code that mixes while it copies the samples.
struct BlockTone {
    const std::complex<double>* table;
    std::complex<double> turn;

    // Sample k of the block is multiplied by this.
    std::complex<double> At(int k) const noexcept { return ComplexMultiply(table[k], turn); }
};

// dst[k] = src[k] tone.At(k) for k < n, the bits Mix() gives; dst may be src.
void MixWithTone(const std::complex<double>* src, const BlockTone& tone, std::complex<double>* dst, int n) noexcept;

class BlockMixer {
public:
    // As ToneBuffer: rFreq in cycles per sample, reduced into [0, 1); phase in radians; a negative
    // length throws qv_exception.
    BlockMixer(int length, double rFreq, double phase);

    // dst = src times the tone's current block, Length() samples (dst may be src); then moves on
    // to the next block.
    void Mix(const std::complex<double>* src, std::complex<double>* dst) noexcept;

    // The current block's tone, for a caller that applies it itself; Advance() then moves on to the
    // next block, as Mix() does.
    BlockTone Tone() const noexcept { return {m_table.Data(), m_start.Data()[0]}; }
    void Advance() noexcept { m_start.Advance(); }

    int Length() const noexcept { return m_table.Length(); }

private:
    ToneBuffer m_table;
    // One sample per block: its phase steps by the block's fractional cycles.
    ToneBuffer m_start;
};
