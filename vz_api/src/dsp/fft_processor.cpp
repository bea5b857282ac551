#include "dsp/fft_processor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dsp/rbw_window.h"
#include "dsp/vector_ops.h"

namespace {

constexpr int kSkip = 256;
constexpr int kBlock = 512;
constexpr int kPowerSamples = 256;
// Below this FFT size one call measures mean power instead (only N = 1 occurs).
constexpr int kMinSegmentFft = 8;

void TenLog10(double* values, int n)
{
    for (int k = 0; k < n; ++k) values[k] = std::log(values[k]) * kTenLog10Factor;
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
    m_spectra.Allocate(static_cast<uint64_t>(m_segmentsPerBlock + m_sumCount) * static_cast<uint64_t>(n));
}

void FftProcessor::Process(std::complex<double>* samples, double* minOut, double* maxOut, bool conjugate) noexcept
{
    if (m_skipFirst256) samples += kSkip;
    const int n = m_window->FftSize();
    if (n < kMinSegmentFft) {
        double sum = 0.0;
        for (int i = 0; i < kPowerSamples; ++i) sum += Power(samples[i]);
        const double level = std::log(sum * (1.0 / kPowerSamples)) * kTenLog10Factor + 2.5;
        minOut[0] = level;
        maxOut[0] = level;
        return;
    }
    if (conjugate) {
        for (int i = 0; i < m_bufferLength; ++i) samples[i] = std::conj(samples[i]);
    }

    const int units = m_window->Units();
    if (units == kProcUnitsSingleFft) {
        m_window->Process(samples, minOut);
        std::copy(minOut, minOut + n, maxOut);
    } else {
        const size_t stride = static_cast<size_t>(n);
        double* segments = m_spectra.data();
        double* sums = segments + static_cast<size_t>(m_segmentsPerBlock) * stride;
        for (int i = 0; i < m_segmentsPerBlock; ++i) {
            m_window->Process(samples + static_cast<size_t>(i) * m_hop, segments + i * stride);
        }

        // Running sums over the video group; scaled by 1/G once all are formed.
        std::fill(sums, sums + n, 0.0);
        for (int g = 0; g < m_groupSize; ++g) {
            const double* segment = segments + g * stride;
            for (int k = 0; k < n; ++k) sums[k] += segment[k];
        }
        for (int s = 1; s < m_sumCount; ++s) {
            const double* previous = sums + (s - 1) * stride;
            const double* leaving = segments + (s - 1) * stride;
            const double* entering = segments + (s + m_groupSize - 1) * stride;
            double* sum = sums + s * stride;
            for (int k = 0; k < n; ++k) sum[k] = previous[k] - leaving[k] + entering[k];
        }
        const double groupScale = 1.0 / m_groupSize;
        const size_t sumValues = static_cast<size_t>(m_sumCount) * stride;
        for (size_t k = 0; k < sumValues; ++k) sums[k] *= groupScale;

        if (m_detector == 0) {
            std::copy(sums, sums + n, minOut);
            std::copy(sums, sums + n, maxOut);
            for (int s = 1; s < m_sumCount; ++s) {
                const double* sum = sums + s * stride;
                for (int k = 0; k < n; ++k) {
                    minOut[k] = std::min(minOut[k], sum[k]);
                    maxOut[k] = std::max(maxOut[k], sum[k]);
                }
            }
        } else {
            const double countScale = 1.0 / m_sumCount;
            std::fill(minOut, minOut + n, 0.0);
            for (int s = 0; s < m_sumCount; ++s) {
                const double* sum = sums + s * stride;
                for (int k = 0; k < n; ++k) minOut[k] += sum[k] * countScale;
            }
            std::copy(minOut, minOut + n, maxOut);
        }
    }

    if (units == kProcUnitsAverageVoltage) {
        for (int k = 0; k < n; ++k) {
            minOut[k] *= minOut[k];
            maxOut[k] *= maxOut[k];
        }
    }
    if (units != kProcUnitsAverageDb) {
        TenLog10(minOut, n);
        TenLog10(maxOut, n);
    }
}
