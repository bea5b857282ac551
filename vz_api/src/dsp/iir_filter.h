// IIR design (analog Butterworth or Chebyshev type I prototype, bilinear transform with the
// cutoff pre-warped) and a single-precision IIR filter.
//
// Cutoffs are normalised to the sample rate and must lie in (0, 0.5). A Butterworth filter is
// 3.01 dB down at the cutoff. A Chebyshev type I filter is `ripple` dB down at the cutoff (the
// edge of its pass band) and ripples between 0 dB and -ripple dB in the pass band: its peak gain
// is 0 dB, so an even order sits at -ripple dB at DC (low-pass) or at Nyquist (high-pass).
#pragma once

#include "dsp/aligned_array.h"

enum IirFilterType {
    kIirButterworth = 0,
    kIirChebyshev1 = 1,
};

inline constexpr int kIirMaxOrder = 12;

// Writes 2 * order + 2 taps: b0..b_order, then a0..a_order with a0 = 1, for
// y[n] = sum b_i x[n-i] - sum_{i>0} a_i y[n-i]. Parameters that cannot be designed (order outside
// 1..12, cutoff outside (0, 0.5), a filter type other than 0 and 1, a Chebyshev ripple outside
// (0, 29] dB) give the pass-through filter b0 = a0 = 1, every other tap 0; order < 0 writes nothing.
void DesignIirTaps(double cutoff, double ripple, int order, float* taps, int filterType, bool highPass);

class IirFilter {
public:
    // As DesignIirTaps; an order outside 1..12 makes a first-order pass-through.
    IirFilter(double cutoff, double ripple, int order, int filterType, bool highPass);

    // Filters n values in place; the state carries over between calls.
    void Filter(float* data, int n) noexcept;

    // Zeroes the state, as after construction.
    void Reset() noexcept;

    int Order() const noexcept { return m_order; }
    const float* Taps() const noexcept { return m_taps.data(); }

private:
    template <int Order>
    void FilterOrder(float* data, int n) noexcept;

    int m_order;
    AlignedArray<float> m_taps;
    AlignedArray<float> m_state;  // transposed direct form II, `m_order` values
};
