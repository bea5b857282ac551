#include "dsp/iq_decimator.h"

#include <cmath>
#include <stdexcept>

#include "base/fatal_assert.h"
#include "dsp/fft_state.h"
#include "dsp/fir_design.h"

namespace {

constexpr const char* kSource = "iq_decimator";
constexpr int kCorrectionFftOrder = 11;
// The correction table carries the filter's -3 dB; the taps keep unit gain at a table of -3 dB.
constexpr double kCorrectionOffsetDb = 3.0;

AlignedArray<std::complex<double>> LowpassTaps(double cutoff, int n)
{
    AlignedArray<std::complex<double>> taps(static_cast<uint64_t>(n));
    DesignFirLowpass64fc(cutoff, taps.data(), n);
    return taps;
}

}  // namespace

IQDecimator::IQDecimator(int decimationLog2, double bandwidthOverFs)
    : m_decimationLog2(decimationLog2), m_cutoff(0.5 * bandwidthOverFs)
{
    if (decimationLog2 < 0 || decimationLog2 > kMaxDecimationLog2) {
        throw std::invalid_argument("IQ decimation out of range");
    }
    if (decimationLog2 <= 3) {
        const auto taps = LowpassTaps(m_cutoff, kStage1Taps);
        m_stage1 = std::make_unique<DecimatingFir>(taps.data(), kStage1Taps, 1 << decimationLog2);
    } else {
        const auto taps1 = LowpassTaps(kTwoStageFirstCutoff, kStage1Taps);
        m_stage1 = std::make_unique<DecimatingFir>(taps1.data(), kStage1Taps, kTwoStageFactor);
        const auto taps2 = LowpassTaps(kTwoStageFactor * m_cutoff, kStage2Taps);
        m_stage2 = std::make_unique<DecimatingFir>(taps2.data(), kStage2Taps, 1 << (decimationLog2 - 3));
        m_work.Allocate(kBlockLength / kTwoStageFactor);
    }
}

void IQDecimator::Decimate(const std::complex<double>* input, std::complex<double>* output)
{
    Run(input, nullptr, output);
}

void IQDecimator::Decimate(const std::complex<double>* input, BlockMixer& mixer, std::complex<double>* output)
{
    QV_FATAL_ASSERT(mixer.Length() == kBlockLength, kSource, __LINE__);
    const BlockTone tone = mixer.Tone();
    Run(input, &tone, output);
    mixer.Advance();
}

void IQDecimator::Run(const std::complex<double>* input, const BlockTone* tone, std::complex<double>* output)
{
    constexpr int kBetween = kBlockLength / kTwoStageFactor;
    std::complex<double>* first = output;
    if (m_stage2) first = m_work.data();
    if (tone != nullptr) {
        m_stage1->FilterMixed(input, *tone, first, kBlockLength);
    } else {
        m_stage1->Filter(input, first, kBlockLength);
    }
    if (m_stage2) m_stage2->Filter(m_work.data(), output, kBetween);
}

std::array<TransformCount, 2> IQDecimator::TransformsPerBlock() const noexcept
{
    std::array<TransformCount, 2> counts{};
    counts[0] = {m_stage1->FftSize(), m_stage1->TransformsFor(kBlockLength)};
    if (m_stage2) counts[1] = {m_stage2->FftSize(), m_stage2->TransformsFor(kBlockLength / kTwoStageFactor)};
    return counts;
}

void IQDecimator::ApplyIfCorrection(const double* correctionDb)
{
    const FftState fft(kCorrectionFftOrder);
    AlignedArray<std::complex<double>> taps = m_stage1->CopyTaps();
    fft.Forward(taps.data());
    for (int i = 0; i < kCorrectionBins; ++i) {
        const double dB = correctionDb[i];
        if (std::isfinite(dB)) taps[i] *= std::pow(10.0, (dB + kCorrectionOffsetDb) * 0.05);
    }
    fft.Inverse(taps.data());
    m_stage1->SetTaps(taps.data());
}
