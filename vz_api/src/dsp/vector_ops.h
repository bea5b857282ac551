// Element-wise complex arithmetic of the signal-processing code. Written on the parts because
// std::complex's operator* checks every product for infinities (a library call per sample).
#pragma once

#include <complex>

inline std::complex<double> ComplexMultiply(std::complex<double> a, std::complex<double> b) noexcept
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

inline double Power(std::complex<double> x) noexcept { return x.real() * x.real() + x.imag() * x.imag(); }

// out[i] = a[i] * b[i] for i < n; out may be a or b.
inline void MultiplyElementwise(const std::complex<double>* a, const std::complex<double>* b,
                                std::complex<double>* out, int n) noexcept
{
    for (int i = 0; i < n; ++i) out[i] = ComplexMultiply(a[i], b[i]);
}

// out[i] = conj(a[i]) * b[i] for i < n; out may be a or b.
inline void MultiplyConjugateElementwise(const std::complex<double>* a, const std::complex<double>* b,
                                         std::complex<double>* out, int n) noexcept
{
    for (int i = 0; i < n; ++i) out[i] = ComplexMultiply(std::conj(a[i]), b[i]);
}

// A complex array held as two planes, the layout of the constant windows: multiplied into
// interleaved samples, the products vectorise without shuffling the window's parts.
struct SplitComplex {
    const double* re;
    const double* im;
};

namespace vector_ops_detail {

// out[i] = a[i] (conjugated first when kConjugate is set) * (b.re[i] + j b.im[i]). Negating the
// imaginary part is exact, so both forms give the bits of the interleaved products.
template <bool kConjugate>
inline void MultiplyBySplitPlanes(const std::complex<double>* a, SplitComplex b, std::complex<double>* out,
                                  int n) noexcept
{
    const double* x = reinterpret_cast<const double*>(a);
    double* y = reinterpret_cast<double*>(out);
    const double* re = b.re;
    const double* im = b.im;
    for (int i = 0; i < n; ++i) {
        const double ar = x[2 * i];
        const double ai = kConjugate ? -x[2 * i + 1] : x[2 * i + 1];
        y[2 * i] = ar * re[i] - ai * im[i];
        y[2 * i + 1] = ar * im[i] + ai * re[i];
    }
}

}  // namespace vector_ops_detail

// out[i] = a[i] * (b.re[i] + j b.im[i]) for i < n, the same bits as MultiplyElementwise; out may be a.
inline void MultiplyBySplit(const std::complex<double>* a, SplitComplex b, std::complex<double>* out, int n) noexcept
{
    vector_ops_detail::MultiplyBySplitPlanes<false>(a, b, out, n);
}

// out[i] = conj(a[i]) * (b.re[i] + j b.im[i]) for i < n, the same bits as
// MultiplyConjugateElementwise; out may be a.
inline void MultiplyConjugateBySplit(const std::complex<double>* a, SplitComplex b, std::complex<double>* out,
                                     int n) noexcept
{
    vector_ops_detail::MultiplyBySplitPlanes<true>(a, b, out, n);
}
