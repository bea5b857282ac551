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
