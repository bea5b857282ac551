// One block of a continuous-phase complex tone of unit magnitude:
// data[k] = exp(j (2 pi r k + phase)), r in cycles per sample. Multiplying a block of samples by
// it shifts the block's spectrum by r. Advance() turns the block into the next one of the same
// tone, without a phase jump at the join.
#pragma once

#include <complex>
#include <functional>

#include "dsp/aligned_array.h"

class ToneBuffer {
public:
    // Samples computed between two questions of a stoppable build: a few milliseconds of work.
    static constexpr int kPieceSamples = 65536;

    // rFreq is reduced into [0, 1) (so -0.25 and 0.75 make the same tone); phase in radians.
    // A negative length throws qv_exception.
    ToneBuffer(int length, double rFreq, double phase);
    // The same, built in pieces of kPieceSamples with keepGoing() asked before each one: a block of
    // millions of samples takes a second, and its owner may be told to stop meanwhile. Once
    // keepGoing() answers false nothing more is computed and the block stays unfinished
    // (Complete() false, its data unusable).
    ToneBuffer(int length, double rFreq, double phase, const std::function<bool()>& keepGoing);

    void Advance() noexcept;

    const std::complex<double>* Data() const noexcept { return m_data.data(); }
    int Length() const noexcept { return m_length; }
    double RelativeFrequency() const noexcept { return m_rFreq; }
    // Phase of the sample after the block, kept in [0, 2 pi): a tone may run for hours.
    double NextPhase() const noexcept { return m_phase; }
    // Samples computed so far; all of them once the block is complete.
    int Filled() const noexcept { return m_filled; }
    bool Complete() const noexcept { return m_filled == m_length; }

private:
    template <typename KeepGoing>
    void Generate(const KeepGoing& keepGoing);

    int m_length;
    int m_filled = 0;
    double m_rFreq;
    double m_phase;
    AlignedArray<std::complex<double>> m_data;
};
