// 10 log10 of powers, floored at 1e-30 (-300 dB) so that silence never reads -inf: the dB
// conversion of every swept spectrum. The natural logarithm is written out (fdlibm's reduction to
// [sqrt(2)/2, sqrt(2)) and its polynomial, within one unit in the last place) instead of calling
// std::log, because a loop over a library call cannot be vectorised without -ffast-math; this one
// is plain arithmetic on the bits and vectorises. NaN stays NaN; +inf reads as the largest double
// (3082.5 dB).
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

// 10 log10(x) computed as ln(x) times this factor.
inline constexpr double kTenLog10Factor = 4.342944819032518;
inline constexpr double kPowerFloorForDb = 1e-30;

namespace decibels_detail {

// The power within [1e-30, largest double]; NaN passes.
inline double ClampedPower(double power) noexcept
{
    // One nested select: its vectorised form is shorter than two selects in a row.
    constexpr double kLargest = std::numeric_limits<double>::max();
    return power < kPowerFloorForDb ? kPowerFloorForDb : (kLargest < power ? kLargest : power);
}

// The logarithm in stages that an array loop can run one at a time over a chunk of values: a
// single loop through all of them keeps each value's long chain of dependent operations (the
// division, then the polynomial) in the scheduler and stalls on its latency, while one loop per
// stage keeps every vector unit busy. The same stages make the single-value form, so both give
// the same bits.
//
// x = 2^k z with z in [sqrt(2)/2, sqrt(2)); f = z - 1. k from the bits of x offset by those of
// sqrt(2)/2, taken with the exponent bias so that the shift sees no sign.
struct LogReduced {
    double k;
    double f;
};

inline LogReduced ReduceForLog(double x) noexcept
{
    constexpr uint64_t kHalfSqrt2Bits = 0x3fe6a09e667f3bcdULL;
    constexpr uint64_t kExponentMask = 0xfff0000000000000ULL;
    constexpr uint64_t kBiasBits = 1023ULL << 52;
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const uint64_t offset = bits - kHalfSqrt2Bits;
    const uint64_t biasedK = (offset + kBiasBits) >> 52;
    const double z = std::bit_cast<double>(bits - (offset & kExponentMask));
    // 2^52 + biasedK read as a double, less 2^52 and the bias: k exactly.
    constexpr uint64_t kTwo52Bits = 0x4330000000000000ULL;
    const double k = std::bit_cast<double>(biasedK | kTwo52Bits) - (4503599627370496.0 + 1023.0);
    return {k, z - 1.0};
}

// s = f / (2 + f): ln(1 + f) = 2 atanh(s), |s| < 0.1716.
inline double LogRatio(double f) noexcept { return f / (2.0 + f); }

// fdlibm's polynomial R(s) (within one unit in the last place of the logarithm): 2 atanh(s) is
// 2 s + s R(s).
inline double LogSeries(double s) noexcept
{
    constexpr double kLg1 = 6.666666666666735130e-01;
    constexpr double kLg2 = 3.999999999940941908e-01;
    constexpr double kLg3 = 2.857142874366239149e-01;
    constexpr double kLg4 = 2.222219843214978396e-01;
    constexpr double kLg5 = 1.818357216161805012e-01;
    constexpr double kLg6 = 1.531383769920937332e-01;
    constexpr double kLg7 = 1.479819860511658591e-01;
    const double s2 = s * s;
    const double s4 = s2 * s2;
    const double odd = s4 * (kLg2 + s4 * (kLg4 + s4 * kLg6));
    const double even = s2 * (kLg1 + s4 * (kLg3 + s4 * (kLg5 + s4 * kLg7)));
    return odd + even;
}

// k ln 2 + ln(1 + f), summed so that the small terms are not lost; x - x is 0 for every positive
// x but NaN, which it carries into the result.
inline double LogCombined(double x, LogReduced reduced, double s, double series) noexcept
{
    constexpr double kLn2Hi = 6.93147180369123816490e-01;
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    const double k = reduced.k;
    const double f = reduced.f;
    const double halfF2 = 0.5 * f * f;
    const double ln = k * kLn2Hi - ((halfF2 - (s * (halfF2 + series) + k * kLn2Lo)) - f);
    return ln + (x - x);
}

}  // namespace decibels_detail

// The natural logarithm of a positive normal double (NaN passes). Kept free of selects, which
// would keep the loops that call it from vectorising.
inline double LogOfPositive(double x) noexcept
{
    using namespace decibels_detail;
    const LogReduced reduced = ReduceForLog(x);
    const double s = LogRatio(reduced.f);
    return LogCombined(x, reduced, s, LogSeries(s));
}

inline double PowerToDecibels(double power) noexcept
{
    return LogOfPositive(decibels_detail::ClampedPower(power)) * kTenLog10Factor;
}

// out[i] = PowerToDecibels(powers[i]) for i < n; out may be powers. The logarithm's stages run
// one loop each over chunks of values; each loop vectorises.
inline void PowersToDecibels(const double* powers, double* out, int n) noexcept
{
    using namespace decibels_detail;
    constexpr int kChunk = 64;
    double clamped[kChunk];
    double k[kChunk];
    double f[kChunk];
    double s[kChunk];
    double series[kChunk];
    for (int base = 0; base < n; base += kChunk) {
        const int count = n - base < kChunk ? n - base : kChunk;
        const double* in = powers + base;
        for (int i = 0; i < count; ++i) clamped[i] = ClampedPower(in[i]);
        for (int i = 0; i < count; ++i) {
            const LogReduced reduced = ReduceForLog(clamped[i]);
            k[i] = reduced.k;
            f[i] = reduced.f;
            s[i] = LogRatio(reduced.f);
        }
        for (int i = 0; i < count; ++i) series[i] = LogSeries(s[i]);
        double* o = out + base;
        for (int i = 0; i < count; ++i) {
            o[i] = LogCombined(clamped[i], {k[i], f[i]}, s[i], series[i]) * kTenLog10Factor;
        }
    }
}
