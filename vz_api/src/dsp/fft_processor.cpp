#include "dsp/fft_processor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/fatal_assert.h"
#include "dsp/decibels.h"
#include "dsp/rbw_window.h"
#include "dsp/tone_buffer.h"
#include "dsp/vector_ops.h"

namespace {

constexpr int kSkip = 256;
constexpr int kBlock = 512;
constexpr int kPowerSamples = 256;
// Below this FFT size one call measures mean power instead (only N = 1 occurs).
constexpr int kMinSegmentFft = 8;
// Up to this size a transform costs little more than the call that runs it, so the segments are
// transformed in batches of up to kBatchValues values (one plan call per batch). Measured with
// bench/vz_fast_sweep.cpp: batches run the fast sweep 16 % faster at N = 16 and 8 % at N = 32, but
// 7 % slower at N = 64. Measuring a batch's plan takes at most about 5 ms, once per process.
constexpr int kMaxBatchedFft = 32;
constexpr int kBatchValues = 2048;
// Values in the window's units (after the detector) to dB: units 1 hold magnitudes, 2 and 3
// powers; units 0 are dB already.
void UnitsToDb(int units, double* values, int n)
{
    if (units == kProcUnitsAverageDb) return;
    if (units == kProcUnitsAverageVoltage) {
        for (int k = 0; k < n; ++k) values[k] *= values[k];
    }
    PowersToDecibels(values, values, n);
}

// The real parts of n values, then their imaginary parts: the two planes of a window.
void SplitInto(const std::complex<double>* values, int n, AlignedArray<double>& planes)
{
    planes.Allocate(2 * static_cast<uint64_t>(n));
    for (int i = 0; i < n; ++i) {
        planes[i] = values[i].real();
        planes[n + i] = values[i].imag();
    }
}

// Powers of one segment to the window's units before averaging.
void PowersToUnits(int units, double* values, int n)
{
    if (units == kProcUnitsAverageVoltage) {
        for (int k = 0; k < n; ++k) values[k] = std::sqrt(values[k]);
    } else if (units == kProcUnitsAverageDb) {
        PowersToDecibels(values, values, n);
    }
}

}  // namespace

FftProcessor::FftProcessor(RbwWindow* window, int detector, double videoRatio, int bufferLength, bool skipFirst256)
    : m_window(window), m_detector(detector), m_skipFirst256(skipFirst256)
{
    if (window == nullptr) throw std::invalid_argument("FFT processor needs a window");
    const int n = window->FftSize();
    const int skip = skipFirst256 ? kSkip : 0;
    const bool measuresPower = n < kMinSegmentFft;
    // Only the segment path counts its buffer after the skip.
    m_skipInLength = measuresPower ? skip : 0;
    const int needed = (measuresPower ? kPowerSamples : n) + skip;
    int acquired = std::max(bufferLength, 0);
    if (acquired < needed) acquired = (needed + kBlock - 1) / kBlock * kBlock;
    m_bufferLength = acquired - skip + m_skipInLength;
    m_keptCount = n;
    if (measuresPower) return;

    m_hop = std::max(1, (n - window->ZeroPad()) / 8);
    m_segmentsPerBlock = (m_bufferLength - n) / m_hop + 1;
    // G = int(8 r - 7), at most S (all of S for detector 1), at least 1; NaN counts as large.
    const double group = 8.0 * videoRatio - 7.0;
    if (detector == 1 || !(group < m_segmentsPerBlock)) {
        m_groupSize = m_segmentsPerBlock;
    } else {
        m_groupSize = group < 1.0 ? 1 : static_cast<int>(group);
    }
    m_sumCount = m_segmentsPerBlock - m_groupSize + 1;
    m_powers.Allocate(static_cast<uint64_t>(n));
    if (m_detector != 0 || m_groupSize > 1) {
        m_spectra.Allocate(static_cast<uint64_t>(m_segmentsPerBlock + m_sumCount) * static_cast<uint64_t>(n));
    }
    const int batch = std::min(m_segmentsPerBlock, kBatchValues / n);
    if (m_detector == 0 && m_groupSize == 1 && n <= kMaxBatchedFft && batch > 1 &&
        window->Units() != kProcUnitsSingleFft) {
        m_batchFft = std::make_unique<FftState>(window->Order(), FftPlans::kForwardOutOfPlace, batch);
        m_batchIn.Allocate(static_cast<uint64_t>(batch) * static_cast<uint64_t>(n));
        m_batchOut.Allocate(static_cast<uint64_t>(batch) * static_cast<uint64_t>(n));
        m_keptIndex.Allocate(static_cast<uint64_t>(n));
        KeepIndices();
    }
}

void FftProcessor::KeepIndices() noexcept
{
    if (m_keptIndex.empty()) return;
    // Output bin k is transform bin k + N/2 (mod N).
    const int n = m_window->FftSize();
    for (int j = 0; j < m_keptCount; ++j) m_keptIndex[j] = (m_keptFirst + j + n / 2) % n;
}

void FftProcessor::KeepBins(int first, int count)
{
    const int n = m_window->FftSize();
    if (first < 0 || count < 1 || count > n - first) throw std::invalid_argument("kept bins outside the spectrum");
    m_keptFirst = first;
    m_keptCount = count;
    KeepIndices();
}

void FftProcessor::FoldTone(const ToneBuffer& tone)
{
    const int n = m_window->FftSize();
    if (n < kMinSegmentFft) return;  // mean power: a unit tone changes no power
    const int skip = m_skipFirst256 ? kSkip : 0;
    if (tone.Length() < AcquisitionLength()) throw std::invalid_argument("tone shorter than the acquisition");
    const SplitComplex scaled = m_window->ScaledWindowSplit();
    const std::complex<double>* t = tone.Data() + skip;
    AlignedArray<std::complex<double>> product(static_cast<uint64_t>(n));
    MultiplyBySplit(t, scaled, product.data(), n);
    SplitInto(product.data(), n, m_mixWindow);
    MultiplyConjugateBySplit(t, scaled, product.data(), n);
    SplitInto(product.data(), n, m_mixWindowConjugate);
}

void FftProcessor::Process(std::complex<double>* samples, double* minOut, double* maxOut, bool conjugate) noexcept
{
    if (m_skipFirst256) samples += kSkip;
    if (m_window->FftSize() < kMinSegmentFft) {
        MeanPower(samples, minOut, maxOut);
        return;
    }
    if (conjugate) {
        for (int i = 0; i < m_bufferLength; ++i) samples[i] = std::conj(samples[i]);
    }
    Run(samples, m_window->ScaledWindowSplit(), false, minOut, maxOut);
}

void FftProcessor::ProcessMixed(const std::complex<double>* samples, double* minOut, double* maxOut,
                                bool conjugate) noexcept
{
    if (m_skipFirst256) samples += kSkip;
    if (m_window->FftSize() < kMinSegmentFft) {
        MeanPower(samples, minOut, maxOut);
        return;
    }
    QV_FATAL_ASSERT(!m_mixWindow.empty(), "fft_processor", 1);
    const AlignedArray<double>& planes = conjugate ? m_mixWindowConjugate : m_mixWindow;
    const int n = m_window->FftSize();
    Run(samples, {planes.data(), planes.data() + n}, conjugate, minOut, maxOut);
}

void FftProcessor::MeanPower(const std::complex<double>* samples, double* minOut, double* maxOut) const noexcept
{
    double sum = 0.0;
    for (int i = 0; i < kPowerSamples; ++i) sum += Power(samples[i]);
    const double level = PowerToDecibels(sum * (1.0 / kPowerSamples)) + 2.5;
    minOut[0] = level;
    maxOut[0] = level;
}

void FftProcessor::KeptPowers(const std::complex<double>* spectrum, double* out) const noexcept
{
    // Output bin k is transform bin k + N/2 (mod N): the kept range wraps at most once.
    const int n = m_window->FftSize();
    const int half = n / 2;
    const int first = m_keptFirst;
    const int count = m_keptCount;
    const int beforeWrap = std::clamp(half - first, 0, count);
    for (int j = 0; j < beforeWrap; ++j) out[j] = Power(spectrum[first + half + j]);
    for (int j = beforeWrap; j < count; ++j) out[j] = Power(spectrum[first + j - half]);
}

void FftProcessor::Run(const std::complex<double>* samples, SplitComplex window, bool conjugate,
                       double* minOut, double* maxOut) noexcept
{
    const int units = m_window->Units();
    if (units == kProcUnitsSingleFft) {
        double* out = minOut + m_keptFirst;
        KeptPowers(m_window->Transform(samples, window, conjugate), out);
        PowersToDecibels(out, out, m_keptCount);
        std::copy(out, out + m_keptCount, maxOut + m_keptFirst);
    } else if (m_detector == 0 && m_groupSize == 1) {
        RunMinMax(samples, window, conjugate, minOut, maxOut);
    } else {
        RunAveraged(samples, window, conjugate, minOut, maxOut);
    }
}

void FftProcessor::RunMinMax(const std::complex<double>* samples, SplitComplex window,
                             bool conjugate, double* minOut, double* maxOut) noexcept
{
    const int count = m_keptCount;
    double* low = minOut + m_keptFirst;
    double* high = maxOut + m_keptFirst;
    double* powers = m_powers.data();
    int i = m_batchFft ? RunMinMaxBatches(samples, window, conjugate, low, high) : 0;
    if (i == 0) {
        KeptPowers(m_window->Transform(samples, window, conjugate), low);
        if (m_segmentsPerBlock > 1) std::copy(low, low + count, high);
        i = 1;
    }
    for (; i < m_segmentsPerBlock; ++i) {
        KeptPowers(m_window->Transform(samples + static_cast<size_t>(i) * m_hop, window, conjugate), powers);
        for (int k = 0; k < count; ++k) {
            low[k] = std::min(low[k], powers[k]);
            high[k] = std::max(high[k], powers[k]);
        }
    }
    // Magnitudes are the square roots of the powers, to the bit as the extremes of the segments'
    // magnitudes would be.
    const int units = m_window->Units() == kProcUnitsAverageVoltage ? kProcUnitsAverageVoltage : kProcUnitsAveragePower;
    PowersToUnits(units, low, count);
    UnitsToDb(units, low, count);
    if (m_segmentsPerBlock == 1) {
        std::copy(low, low + count, high);
        return;
    }
    PowersToUnits(units, high, count);
    UnitsToDb(units, high, count);
}

int FftProcessor::RunMinMaxBatches(const std::complex<double>* samples, SplitComplex window, bool conjugate,
                                   double* low, double* high) noexcept
{
    const int n = m_window->FftSize();
    const int batch = m_batchFft->Batch();
    const int count = m_keptCount;
    const int* index = m_keptIndex.data();
    int done = 0;
    for (; done + batch <= m_segmentsPerBlock; done += batch) {
        std::complex<double>* in = m_batchIn.data();
        for (int s = 0; s < batch; ++s) {
            const std::complex<double>* segment = samples + static_cast<size_t>(done + s) * m_hop;
            if (conjugate) {
                MultiplyConjugateBySplit(segment, window, in + static_cast<size_t>(s) * n, n);
            } else {
                MultiplyBySplit(segment, window, in + static_cast<size_t>(s) * n, n);
            }
        }
        m_batchFft->ForwardUnscaled(m_batchIn.data(), m_batchOut.data());
        // Each kept bin through the batch's segments in order: the extremes the segment-by-segment
        // loop takes, to the bit. The bins' running extremes are independent chains.
        const std::complex<double>* spectra = m_batchOut.data();
        int first = 0;
        if (done == 0) {
            for (int j = 0; j < count; ++j) low[j] = high[j] = Power(spectra[index[j]]);
            first = 1;
        }
        for (int s = first; s < batch; ++s) {
            const std::complex<double>* spectrum = spectra + static_cast<size_t>(s) * n;
            for (int j = 0; j < count; ++j) {
                const double p = Power(spectrum[index[j]]);
                low[j] = std::min(low[j], p);
                high[j] = std::max(high[j], p);
            }
        }
    }
    return done;
}

void FftProcessor::RunAveraged(const std::complex<double>* samples, SplitComplex window,
                               bool conjugate, double* minOut, double* maxOut) noexcept
{
    const int units = m_window->Units();
    const int count = m_keptCount;
    const size_t stride = static_cast<size_t>(count);
    double* segments = m_spectra.data();
    double* sums = segments + static_cast<size_t>(m_segmentsPerBlock) * stride;
    for (int i = 0; i < m_segmentsPerBlock; ++i) {
        double* segment = segments + i * stride;
        KeptPowers(m_window->Transform(samples + static_cast<size_t>(i) * m_hop, window, conjugate), segment);
        PowersToUnits(units, segment, count);
    }

    // Running sums over the video group; scaled by 1/G once all are formed.
    std::fill(sums, sums + count, 0.0);
    for (int g = 0; g < m_groupSize; ++g) {
        const double* segment = segments + g * stride;
        for (int k = 0; k < count; ++k) sums[k] += segment[k];
    }
    for (int s = 1; s < m_sumCount; ++s) {
        const double* previous = sums + (s - 1) * stride;
        const double* leaving = segments + (s - 1) * stride;
        const double* entering = segments + (s + m_groupSize - 1) * stride;
        double* sum = sums + s * stride;
        for (int k = 0; k < count; ++k) sum[k] = previous[k] - leaving[k] + entering[k];
    }
    const double groupScale = 1.0 / m_groupSize;
    const size_t sumValues = static_cast<size_t>(m_sumCount) * stride;
    for (size_t k = 0; k < sumValues; ++k) sums[k] *= groupScale;

    double* low = minOut + m_keptFirst;
    double* high = maxOut + m_keptFirst;
    if (m_detector == 0) {
        std::copy(sums, sums + count, low);
        std::copy(sums, sums + count, high);
        for (int s = 1; s < m_sumCount; ++s) {
            const double* sum = sums + s * stride;
            for (int k = 0; k < count; ++k) {
                low[k] = std::min(low[k], sum[k]);
                high[k] = std::max(high[k], sum[k]);
            }
        }
    } else {
        const double countScale = 1.0 / m_sumCount;
        std::fill(low, low + count, 0.0);
        for (int s = 0; s < m_sumCount; ++s) {
            const double* sum = sums + s * stride;
            for (int k = 0; k < count; ++k) low[k] += sum[k] * countScale;
        }
        std::copy(low, low + count, high);
    }
    UnitsToDb(units, low, count);
    UnitsToDb(units, high, count);
}
