/*
 * Designs windowed-sinc low-pass taps. DesignBlackmanSinc writes either the raw
 * sinc-times-Blackman taps or a centre impulse. DesignNormalised divides its taps by their sum, in
 * double precision, to give unit gain at 0 Hz. Each typed variant designs into a double scratch
 * array first and only then converts to its own element type, so the sum and scaling are never
 * rounded to float.
 */
#include "dsp/fir_design.h"

#include <cmath>
#include <numbers>

#include "dsp/aligned_array.h"

namespace {

// NaN fails both comparisons, so it counts as not designable.
bool DesignableCutoff(double cutoff) { return cutoff > 0.0 && cutoff < 0.5; }

double BlackmanValue(int k, int n)
{
    // With one point, n - 1 would be 0 in the division below; the lone window value is 1.
    if (n == 1) return 1.0;
    const double x = 2.0 * std::numbers::pi * k / (n - 1);
    return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
}

// Unit-DC-gain taps in double precision.
void DesignNormalised(double cutoff, double* taps, int n)
{
    DesignBlackmanSinc(cutoff, taps, n);
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += taps[k];
    // A sum of zero or one that underflows makes the scale infinite, which fails the check below.
    const double scale = 1.0 / sum;
    if (!std::isfinite(scale)) {
        // Cut-offs so small that the taps' sum underflows: the pass-through instead of NaN taps.
        DesignBlackmanSinc(0.0, taps, n);
        return;
    }
    for (int k = 0; k < n; ++k) taps[k] *= scale;
}

}  // namespace

void DesignBlackmanSinc(double cutoff, double* taps, int n)
{
    if (n <= 0) return;
    // The impulse goes at index (n - 1) / 2 in integer division; for example, n = 4 puts it at
    // taps[1].
    if (!DesignableCutoff(cutoff) || n == 1) {
        for (int k = 0; k < n; ++k) taps[k] = 0.0;
        taps[(n - 1) / 2] = 1.0;
        return;
    }
    const double centre = (n - 1) / 2.0;
    for (int k = 0; k < n; ++k) {
        const double t = k - centre;
        // t is exactly 0 only at the centre tap of an odd n, where the sinc's limit 2 fc replaces
        // 0/0.
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        taps[k] = sinc * BlackmanValue(k, n);
    }
}

void ApplyBlackmanWindow(double* values, int n)
{
    for (int k = 0; k < n; ++k) values[k] *= BlackmanValue(k, n);
}

void DesignFirLowpass32f(double cutoff, float* taps, int n)
{
    if (n <= 0) return;
    // Double scratch, so the float taps are rounded once, after normalising.
    AlignedArray<double> design(static_cast<uint64_t>(n));
    DesignNormalised(cutoff, design.data(), n);
    for (int k = 0; k < n; ++k) taps[k] = static_cast<float>(design[k]);
}

void DesignFirLowpass64fc(double cutoff, std::complex<double>* taps, int n)
{
    if (n <= 0) return;
    AlignedArray<double> design(static_cast<uint64_t>(n));
    DesignNormalised(cutoff, design.data(), n);
    for (int k = 0; k < n; ++k) taps[k] = {design[k], 0.0};
}

void DesignFirLowpass32fc(float cutoff, std::complex<float>* taps, int n)
{
    if (n <= 0) return;
    AlignedArray<std::complex<double>> design(static_cast<uint64_t>(n));
    DesignFirLowpass64fc(static_cast<double>(cutoff), design.data(), n);
    for (int k = 0; k < n; ++k) taps[k] = {static_cast<float>(design[k].real()), static_cast<float>(design[k].imag())};
}
