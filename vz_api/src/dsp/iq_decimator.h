// Low-pass filter and down-sampler of the IQ stream: blocks of 16384 complex samples at the
// instrument's rate fs in, 16384 >> d out (d = 0..7, decimation 2^d). The delay lines and the
// down-sampling phases run on from block to block, so consecutive blocks form one stream.
//
// d <= 3: one stage of 2048 taps, cutoff 0.5 x bandwidth / fs, keeping every 2^d-th sample.
// d > 3: 2048 taps at 25 kHz / fs keeping every 8th sample, then 512 taps at 8 x the cutoff (the
// same bandwidth at fs / 8) keeping every 2^(d-3)-th.
#pragma once

#include <array>
#include <complex>
#include <memory>

#include "dsp/aligned_array.h"
#include "dsp/block_mixer.h"
#include "dsp/decimating_fir.h"
#include "dsp/ipp_state.h"

class IQDecimator {
public:
    static constexpr int kBlockLength = 16384;
    static constexpr int kMaxDecimationLog2 = 7;
    static constexpr int kStage1Taps = 2048;
    static constexpr int kStage2Taps = 512;
    static constexpr int kTwoStageFactor = 8;
    // Bins of the IF correction: full-rate FFT bins, bin i standing for the offset i x fs / 2048
    // (i <= 1024) or (i - 2048) x fs / 2048.
    static constexpr int kCorrectionBins = 2048;
    // Cutoff of the first of two stages, 25000 Hz / fs.
    static constexpr double kTwoStageFirstCutoff = 0.05142857142857143;

    // decimationLog2 outside 0..7 throws std::invalid_argument. bandwidthOverFs is the wanted
    // bandwidth as a fraction of fs; a cutoff that cannot be designed passes the signal unfiltered.
    IQDecimator(int decimationLog2, double bandwidthOverFs);

    // Filters kBlockLength samples of input and writes OutputLength() samples to output; the two
    // may be the same array. Allocates nothing; computes only the samples it keeps.
    void Decimate(const std::complex<double>* input, std::complex<double>* output);
    // The same for the input mixed with the mixer's current block, one pass over the input instead of
    // two; the mixer (of kBlockLength samples, else a fatal contract) then moves on to its next block.
    void Decimate(const std::complex<double>* input, BlockMixer& mixer, std::complex<double>* output);

    // Folds a flatness correction into the first stage: each bin of the stage's 2048-tap frame is
    // scaled by 10^((c_i + 3) / 20), c_i in dB (a table of -3 dB everywhere leaves the taps as they
    // are). Non-finite values leave their bin unscaled. The first stage's delay line restarts at 0.
    void ApplyIfCorrection(const double* correctionDb);

    int OutputLength() const noexcept { return kBlockLength >> m_decimationLog2; }
    int DecimationLog2() const noexcept { return m_decimationLog2; }
    double Cutoff() const noexcept { return m_cutoff; }
    AlignedArray<std::complex<double>> Stage1Taps() const { return m_stage1->CopyTaps(); }
    // Transforms that filtering one block runs, per stage (count 0 for an unused stage).
    std::array<TransformCount, 2> TransformsPerBlock() const noexcept;

private:
    void Run(const std::complex<double>* input, const BlockTone* tone, std::complex<double>* output);

    int m_decimationLog2;
    double m_cutoff;
    std::unique_ptr<DecimatingFir> m_stage1;
    std::unique_ptr<DecimatingFir> m_stage2;  // two-stage arrangement only
    AlignedArray<std::complex<double>> m_work;  // between the stages
};
