/*
 * Designs Butterworth or Chebyshev type I IIR filters in zero-pole-gain form. An analog 1 rad/s
 * prototype is moved to the cutoff, as low-pass or high-pass, then mapped by the bilinear
 * transform and expanded into polynomial taps. The taps are stored as b[0..order] followed by
 * a[0..order], 2 order + 2 floats in all. IirFilter runs them in transposed direct form II and
 * carries its state across Filter calls until Reset.
 */
#include "dsp/iir_filter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

using Complex = std::complex<double>;

// No zeros means all zeros are at infinity, as in the analog low-pass prototype.
struct ZeroPoleGain {
    std::vector<Complex> zeros;
    std::vector<Complex> poles;
    double gain = 1.0;
};

// Analog low-pass prototype with its cutoff at 1 rad/s.
ZeroPoleGain AnalogPrototype(int order, int filterType, double ripple)
{
    ZeroPoleGain zpk;
    const double pi = std::numbers::pi;
    if (filterType == kIirButterworth) {
        // The angle pi (2k + n - 1) / (2n) keeps every pole in the left half-plane; order 2 gives
        // 3pi/4 and 5pi/4.
        for (int k = 1; k <= order; ++k) zpk.poles.push_back(std::polar(1.0, pi * (2 * k + order - 1) / (2.0 * order)));
    } else {
        // Ripple is in dB; for example, 1 dB gives epsilon = sqrt(10^0.1 - 1), about 0.509.
        const double epsilon = std::sqrt(std::pow(10.0, ripple / 10.0) - 1.0);
        const double mu = std::asinh(1.0 / epsilon) / order;
        for (int k = 1; k <= order; ++k) {
            const double theta = pi * (2 * k - 1) / (2.0 * order);
            zpk.poles.emplace_back(-std::sinh(mu) * std::sin(theta), std::cosh(mu) * std::cos(theta));
        }
    }
    // For an all-pole prototype, the product of -p is H(0), so this gain gives unit DC gain;
    // conjugate pairs make it real.
    Complex product = 1.0;
    for (const Complex& p : zpk.poles) product *= -p;
    zpk.gain = product.real();
    // Even-order Chebyshev: peak at 0 dB, so DC sits at -ripple.
    if (filterType == kIirChebyshev1 && order % 2 == 0) zpk.gain /= std::pow(10.0, ripple / 20.0);
    return zpk;
}

// Low-pass to low-pass (cutoff w) or to high-pass (cutoff w).
void Transform(ZeroPoleGain& zpk, double w, bool highPass)
{
    if (!highPass) {
        for (Complex& p : zpk.poles) p *= w;
        zpk.gain *= std::pow(w, static_cast<double>(zpk.poles.size()));
        return;
    }
    // s -> w/s sends each pole p to w/p and puts one zero at s = 0 per pole.
    Complex product = 1.0;
    for (Complex& p : zpk.poles) {
        product *= -p;
        p = w / p;
    }
    zpk.gain /= product.real();
    zpk.zeros.assign(zpk.poles.size(), Complex(0.0));
}

// Bilinear transform at a sample rate of 1 (s = 2 (z - 1) / (z + 1)).
void Bilinear(ZeroPoleGain& zpk)
{
    constexpr double fs2 = 2.0;
    Complex numerator = 1.0;
    Complex denominator = 1.0;
    for (Complex& z : zpk.zeros) {
        numerator *= fs2 - z;
        z = (fs2 + z) / (fs2 - z);
    }
    for (Complex& p : zpk.poles) {
        denominator *= fs2 - p;
        p = (fs2 + p) / (fs2 - p);
    }
    // Zeros at infinity map to z = -1, which pads the zeros to the number of poles.
    zpk.zeros.resize(zpk.poles.size(), Complex(-1.0));
    zpk.gain *= (numerator / denominator).real();
}

std::vector<double> Polynomial(const std::vector<Complex>& roots)
{
    // Expands the product of (x - r) with the highest power first, so c[0] = 1 and a[0] is always
    // 1.
    std::vector<Complex> c{1.0};
    for (const Complex& r : roots) {
        c.push_back(0.0);
        for (size_t i = c.size() - 1; i > 0; --i) c[i] -= r * c[i - 1];
    }
    std::vector<double> real(c.size());
    std::transform(c.begin(), c.end(), real.begin(), [](Complex v) { return v.real(); });
    return real;
}

bool Designable(double cutoff, double ripple, int order, int filterType)
{
    if (order < 1 || order > kIirMaxOrder || !(cutoff > 0.0 && cutoff < 0.5)) return false;
    if (filterType == kIirButterworth) return true;
    // Chebyshev needs ripple in (0, 29] dB; any other filterType value is not designable.
    return filterType == kIirChebyshev1 && ripple > 0.0 && ripple <= 29.0;
}

}  // namespace

void DesignIirTaps(double cutoff, double ripple, int order, float* taps, int filterType, bool highPass)
{
    if (order < 0) return;
    // Zeroes the whole 2 order + 2 layout; order 0 still writes two taps.
    std::fill(taps, taps + 2 * order + 2, 0.0f);
    if (!Designable(cutoff, ripple, order, filterType)) {
        // Pass-through: b0 = 1 and a0 = 1 give y = x.
        taps[0] = 1.0f;
        taps[order + 1] = 1.0f;
        return;
    }
    ZeroPoleGain zpk = AnalogPrototype(order, filterType, ripple);
    // Prewarping w = 2 tan(pi fc) lands the digital cutoff exactly at fc; for example, fc = 0.25
    // gives w = 2.
    Transform(zpk, 2.0 * std::tan(std::numbers::pi * cutoff), highPass);
    Bilinear(zpk);
    const std::vector<double> b = Polynomial(zpk.zeros);
    const std::vector<double> a = Polynomial(zpk.poles);
    for (int i = 0; i <= order; ++i) {
        taps[i] = static_cast<float>(zpk.gain * b[i]);
        taps[order + 1 + i] = static_cast<float>(a[i]);
    }
}

IirFilter::IirFilter(double cutoff, double ripple, int order, int filterType, bool highPass)
    : m_order(order >= 1 && order <= kIirMaxOrder ? order : 1)
{
    m_taps.Allocate(static_cast<uint64_t>(2 * m_order + 2));
    if (m_order == order) {
        DesignIirTaps(cutoff, ripple, m_order, m_taps.data(), filterType, highPass);
    } else {
        DesignIirTaps(0.0, 0.0, m_order, m_taps.data(), kIirButterworth, false);
    }
    m_state.Allocate(static_cast<uint64_t>(m_order));
    Reset();
}

void IirFilter::Reset() noexcept { std::fill(m_state.begin(), m_state.end(), 0.0f); }

void IirFilter::Filter(float* data, int n) noexcept
{
    // Orders 1 and 2 get fixed-size loops; other orders use the runtime m_order.
    switch (m_order) {
    case 1: FilterOrder<1>(data, n); break;
    case 2: FilterOrder<2>(data, n); break;
    default: FilterOrder<0>(data, n); break;
    }
}

// Taps and state live in locals during the loop, so the compiler need not reload them around each
// store to data (and keeps them in registers when Order, 1 or more, fixes the order; 0 takes
// m_order). The operations and their order do not depend on Order.
template <int Order>
void IirFilter::FilterOrder(float* data, int n) noexcept
{
    const int order = Order > 0 ? Order : m_order;
    float b[kIirMaxOrder + 1];
    float a[kIirMaxOrder + 1];
    float s[kIirMaxOrder];
    std::copy_n(m_taps.data(), order + 1, b);
    std::copy_n(m_taps.data() + order + 1, order + 1, a);
    std::copy_n(m_state.data(), order, s);
    const int last = order - 1;
    for (int i = 0; i < n; ++i) {
        const float x = data[i];
        // Transposed direct form II: each state takes the next one's old value before it is
        // overwritten; for order 1, last = 0, so the inner loop is skipped.
        const float y = b[0] * x + s[0];
        for (int k = 0; k < last; ++k) s[k] = b[k + 1] * x + s[k + 1] - a[k + 1] * y;
        s[last] = b[order] * x - a[order] * y;
        data[i] = y;
    }
    // Storing the state back lets the next call continue the same stream.
    std::copy_n(s, order, m_state.data());
}
