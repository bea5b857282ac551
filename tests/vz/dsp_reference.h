// Independent references for the signal-processing tests: a naive DFT and a direct-form FIR,
// both in long double, and reproducible test signals.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/aligned_array.h"

namespace dsp_reference {

using Complex = std::complex<double>;

// X[k] = (1/N) sum x[n] exp(-j 2 pi k n / N).
inline std::vector<Complex> NaiveForwardDft(const std::vector<Complex>& x)
{
    const size_t n = x.size();
    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>((k * i) % n) / n;
            re += x[i].real() * std::cos(angle) - x[i].imag() * std::sin(angle);
            im += x[i].real() * std::sin(angle) + x[i].imag() * std::cos(angle);
        }
        out[k] = {static_cast<double>(re / n), static_cast<double>(im / n)};
    }
    return out;
}

// y[n] = sum_{k<T} h[k] x[n-k], x zero before the start.
template <typename T>
std::vector<std::complex<long double>> DirectFir(const std::vector<T>& taps, const std::vector<T>& x)
{
    std::vector<std::complex<long double>> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        std::complex<long double> acc = 0;
        for (size_t k = 0; k < taps.size() && k <= n; ++k) {
            const std::complex<long double> h(std::real(taps[k]), std::imag(taps[k]));
            const std::complex<long double> v(std::real(x[n - k]), std::imag(x[n - k]));
            acc += h * v;
        }
        y[n] = acc;
    }
    return y;
}

template <typename T>
T RandomValue(std::mt19937& rng)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(d(rng));
    } else {
        using R = typename T::value_type;
        const R re = static_cast<R>(d(rng));
        const R im = static_cast<R>(d(rng));
        return T(re, im);
    }
}

template <typename T>
std::vector<T> RandomSignal(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (T& x : v) x = RandomValue<T>(rng);
    return v;
}

template <typename Container>
AlignedArray<typename Container::value_type> ToAligned(const Container& v)
{
    AlignedArray<typename Container::value_type> a(v.size());
    std::copy(v.begin(), v.end(), a.begin());
    return a;
}

// Complex tone of amplitude a at `cycles` cycles per sample, phase 0.
inline std::vector<Complex> Tone(size_t n, double cycles, double a = 1.0)
{
    std::vector<Complex> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::polar(a, 2.0 * std::numbers::pi * cycles * static_cast<double>(i));
    return v;
}

}  // namespace dsp_reference
