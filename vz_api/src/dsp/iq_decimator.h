// Low-pass filter and down-sampler of the IQ stream: blocks of 16384 complex samples at the
// instrument's rate fs in, 16384 >> d out (d = 0..7, decimation 2^d). The delay lines and the
// down-sampling phases run on from block to block, so consecutive blocks form one stream.
//
// d <= 3: one stage of 2048 taps, cutoff 0.5 x bandwidth / fs, keeping every 2^d-th sample.
// d > 3: 2048 taps at 25 kHz / fs keeping every 8th sample, then 512 taps at 8 x the cutoff (the
// same bandwidth at fs / 8) keeping every 2^(d-3)-th. The two stages run as the one filter they
// amount to, whose taps are the first stage's convolved with the second's spread 8 samples apart,
// keeping every 2^d-th sample: the same outputs, with transforms that shrink with the decimation.
//
// The input may be mixed with a tone before it is filtered. Mixing and then filtering with taps
// h[k] is filtering with h[k] exp(-j 2 pi r k) and then mixing: the tone is folded into the taps and
// applied to the kept outputs alone, at the output rate.
#pragma once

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
    // The input is mixed with exp(j 2 pi mixCycles n), n counted from the stream's first sample,
    // the tone BlockMixer makes of mixCycles with phase 0 (0: no mixing).
    IQDecimator(int decimationLog2, double bandwidthOverFs, double mixCycles = 0.0);

    // Mixes and filters kBlockLength samples of input and writes OutputLength() samples to output;
    // the two may be the same array. Allocates nothing; computes only the samples it keeps.
    void Decimate(const std::complex<double>* input, std::complex<double>* output);

    // Folds a flatness correction into the first stage: each bin of the stage's 2048-tap frame is
    // scaled by 10^((c_i + 3) / 20), c_i in dB (a table of -3 dB everywhere leaves the taps as they
    // are). Non-finite values leave their bin unscaled. The delay line restarts at 0.
    void ApplyIfCorrection(const double* correctionDb);

    int OutputLength() const noexcept { return kBlockLength >> m_decimationLog2; }
    int DecimationLog2() const noexcept { return m_decimationLog2; }
    double Cutoff() const noexcept { return m_cutoff; }
    // The first stage's taps, the IF correction folded in.
    AlignedArray<std::complex<double>> Stage1Taps() const;
    // Transforms that filtering one block runs.
    TransformCount TransformsPerBlock() const noexcept;

private:
    // Taps of the filter the stages amount to.
    static int FilterLength(int decimationLog2) noexcept;
    // The filter the stages amount to, from the first stage's taps.
    AlignedArray<std::complex<double>> FilterTaps(const std::complex<double>* stage1) const;

    int m_decimationLog2;
    double m_cutoff;
    double m_mixCycles;
    AlignedArray<std::complex<double>> m_stage1;
    AlignedArray<std::complex<double>> m_stage2;  // two-stage arrangement only
    std::unique_ptr<DecimatingFir> m_filter;
    std::unique_ptr<BlockMixer> m_outputTone;  // the mixing tone at the kept outputs, if any
};
