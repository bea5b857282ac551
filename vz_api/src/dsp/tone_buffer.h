// One block of a continuous-phase complex tone of unit magnitude:
// data[k] = exp(j (2 pi r k + phase)), r in cycles per sample. Multiplying a block of samples by
// it shifts the block's spectrum by r. Advance() turns the block into the next one of the same
// tone, without a phase jump at the join.
#pragma once

#include <complex>

#include "dsp/aligned_array.h"

class ToneBuffer {
public:
    // rFreq is reduced into [0, 1) (so -0.25 and 0.75 make the same tone); phase in radians.
    // A negative length throws qv_exception.
    ToneBuffer(int length, double rFreq, double phase);

    void Advance() noexcept;

    const std::complex<double>* Data() const noexcept { return m_data.data(); }
    int Length() const noexcept { return m_length; }
    double RelativeFrequency() const noexcept { return m_rFreq; }
    // Phase of the sample after the block, kept in [0, 2 pi): a tone may run for hours.
    double NextPhase() const noexcept { return m_phase; }

private:
    void Generate() noexcept;

    int m_length;
    double m_rFreq;
    double m_phase;
    AlignedArray<std::complex<double>> m_data;
};
