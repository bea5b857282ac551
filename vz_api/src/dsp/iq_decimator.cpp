/*
 * Builds the single DecimatingFir behind IQDecimator. The constructor designs the stage taps,
 * FilterTaps merges them into one tap set and folds in the unmixing tone, and Decimate runs each
 * block through that filter, passing the output-rate tone when mixing is on. ApplyIfCorrection
 * reshapes the first stage in the frequency domain and hands the rebuilt tap set to the same
 * filter. m_stage1 and m_stage2 are kept so that the merged taps can be rebuilt.
 */
#include "dsp/iq_decimator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "dsp/fft_state.h"
#include "dsp/fir_design.h"
#include "dsp/tone_buffer.h"
#include "dsp/vector_ops.h"

namespace {

// 2^11 = 2048 points: one bin per first-stage tap and per entry of the correction table.
constexpr int kCorrectionFftOrder = 11;
// The correction table carries the filter's -3 dB; the taps keep unit gain at a table of -3 dB.
constexpr double kCorrectionOffsetDb = 3.0;

AlignedArray<std::complex<double>> LowpassTaps(double cutoff, int n)
{
    AlignedArray<std::complex<double>> taps(static_cast<uint64_t>(n));
    DesignFirLowpass64fc(cutoff, taps.data(), n);
    return taps;
}

void CheckDecimation(int decimationLog2)
{
    if (decimationLog2 < 0 || decimationLog2 > IQDecimator::kMaxDecimationLog2) {
        throw std::invalid_argument("IQ decimation out of range");
    }
}

}  // namespace

IQDecimator::IQDecimator(int decimationLog2, double bandwidthOverFs, double mixCycles)
    : m_decimationLog2(decimationLog2), m_cutoff(0.5 * bandwidthOverFs), m_mixCycles(mixCycles)
{
    CheckDecimation(decimationLog2);
    // Up to decimation 8, one stage runs at the wanted cutoff. Beyond that, the first stage's
    // cutoff is fixed, and the second stage's cutoff is multiplied by 8 because it runs at fs / 8.
    if (decimationLog2 <= 3) {
        m_stage1 = LowpassTaps(m_cutoff, kStage1Taps);
    } else {
        m_stage1 = LowpassTaps(kTwoStageFirstCutoff, kStage1Taps);
        m_stage2 = LowpassTaps(kTwoStageFactor * m_cutoff, kStage2Taps);
    }
    const AlignedArray<std::complex<double>> taps = FilterTaps(m_stage1.data());
    m_filter = std::make_unique<DecimatingFir>(taps.data(), static_cast<int>(taps.size()), 1 << decimationLog2,
                                               kBlockLength);
    if (mixCycles != 0.0) {
        // One output spans 2^d input samples, so the tone moves 2^d times as far per output.
        // Example: mixCycles 0.01 at d = 2 gives 0.04 cycles per output.
        m_outputTone = std::make_unique<BlockMixer>(OutputLength(), mixCycles * (1 << decimationLog2), 0.0);
    }
}

int IQDecimator::FilterLength(int decimationLog2) noexcept
{
    // Two stages: the second stage's tap s meets the first stage's outputs 8 s samples back; the
    // length, a multiple of every factor, ends in 8 zeros past the last product.
    return decimationLog2 <= 3 ? kStage1Taps : kStage1Taps + kTwoStageFactor * kStage2Taps;
}

AlignedArray<std::complex<double>> IQDecimator::FilterTaps(const std::complex<double>* stage1) const
{
    const bool twoStages = m_stage2.size() > 0;
    const int length = FilterLength(m_decimationLog2);
    AlignedArray<std::complex<double>> taps(static_cast<uint64_t>(length));
    std::fill(taps.begin(), taps.end(), std::complex<double>{});
    if (twoStages) {
        for (int s = 0; s < kStage2Taps; ++s) {
            // Each second-stage tap adds a scaled copy of the first stage shifted by 8 s. The sum
            // is the convolution of stage 1 with stage 2 up-sampled by 8.
            std::complex<double>* to = taps.data() + static_cast<ptrdiff_t>(kTwoStageFactor) * s;
            const std::complex<double> weight = m_stage2[s];
            for (int t = 0; t < kStage1Taps; ++t) to[t] += ComplexMultiply(weight, stage1[t]);
        }
    } else {
        std::copy(stage1, stage1 + kStage1Taps, taps.begin());
    }
    if (m_mixCycles != 0.0) {
        const ToneBuffer unmix(length, -m_mixCycles, 0.0);
        for (int k = 0; k < length; ++k) taps[k] = ComplexMultiply(taps[k], unmix.Data()[k]);
    }
    return taps;
}

void IQDecimator::Decimate(const std::complex<double>* input, std::complex<double>* output)
{
    if (m_outputTone) {
        const BlockTone tone = m_outputTone->Tone();
        // The tone is read before filtering and advanced only afterwards, so the next block
        // continues from where this one ends.
        m_filter->Filter(input, output, kBlockLength, &tone);
        m_outputTone->Advance();
    } else {
        m_filter->Filter(input, output, kBlockLength);
    }
}

AlignedArray<std::complex<double>> IQDecimator::Stage1Taps() const
{
    AlignedArray<std::complex<double>> copy(m_stage1.size());
    std::copy(m_stage1.begin(), m_stage1.end(), copy.begin());
    return copy;
}

TransformCount IQDecimator::TransformsPerBlock() const noexcept
{
    return {m_filter->FftSize(), m_filter->TransformsFor(kBlockLength)};
}

void IQDecimator::ApplyIfCorrection(const double* correctionDb)
{
    const FftState fft(kCorrectionFftOrder);
    AlignedArray<std::complex<double>> corrected = Stage1Taps();
    fft.Forward(corrected.data());
    for (int i = 0; i < kCorrectionBins; ++i) {
        const double dB = correctionDb[i];
        // Example: -3 dB gives a factor of 10^0 = 1; 0 dB gives 10^0.15, about 1.41.
        if (std::isfinite(dB)) corrected[i] *= std::pow(10.0, (dB + kCorrectionOffsetDb) * 0.05);
    }
    // Forward divides by N, so the unscaled Inverse brings the taps back at their original scale.
    fft.Inverse(corrected.data());
    const AlignedArray<std::complex<double>> taps = FilterTaps(corrected.data());
    m_filter->SetTaps(taps.data());
    // The corrected taps become the stored first stage, so a later call scales these rather than
    // the designed ones.
    m_stage1 = std::move(corrected);
}
