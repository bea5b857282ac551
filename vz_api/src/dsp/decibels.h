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
    constexpr double kLargest = std::numeric_limits<double>::max();
    const double floored = power < kPowerFloorForDb ? kPowerFloorForDb : power;
    return kLargest < floored ? kLargest : floored;
}

}  // namespace decibels_detail

// The natural logarithm of a positive normal double (NaN passes). Kept free of selects, which
// would keep the loops that call it from vectorising.
inline double LogOfPositive(double x) noexcept
{
    // x = 2^k z with z in [sqrt(2)/2, sqrt(2)): k from the bits of x offset by those of sqrt(2)/2,
    // taken with the exponent bias so that the shift sees no sign.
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

    constexpr double kLn2Hi = 6.93147180369123816490e-01;
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    constexpr double kLg1 = 6.666666666666735130e-01;
    constexpr double kLg2 = 3.999999999940941908e-01;
    constexpr double kLg3 = 2.857142874366239149e-01;
    constexpr double kLg4 = 2.222219843214978396e-01;
    constexpr double kLg5 = 1.818357216161805012e-01;
    constexpr double kLg6 = 1.531383769920937332e-01;
    constexpr double kLg7 = 1.479819860511658591e-01;
    const double f = z - 1.0;
    const double s = f / (2.0 + f);
    const double s2 = s * s;
    const double s4 = s2 * s2;
    const double odd = s4 * (kLg2 + s4 * (kLg4 + s4 * kLg6));
    const double even = s2 * (kLg1 + s4 * (kLg3 + s4 * (kLg5 + s4 * kLg7)));
    const double r = odd + even;
    const double halfF2 = 0.5 * f * f;
    const double ln = k * kLn2Hi - ((halfF2 - (s * (halfF2 + r) + k * kLn2Lo)) - f);
    // x - x is 0 for every positive x but NaN, which it carries into the result.
    return ln + (x - x);
}

namespace decibels_detail {

inline double DecibelsOfClamped(double x) noexcept { return LogOfPositive(x) * kTenLog10Factor; }

}  // namespace decibels_detail

inline double PowerToDecibels(double power) noexcept
{
    return decibels_detail::DecibelsOfClamped(decibels_detail::ClampedPower(power));
}

// out[i] = PowerToDecibels(powers[i]) for i < n; out may be powers. Two passes, each of which
// vectorises.
inline void PowersToDecibels(const double* powers, double* out, int n) noexcept
{
    for (int i = 0; i < n; ++i) out[i] = decibels_detail::ClampedPower(powers[i]);
    for (int i = 0; i < n; ++i) out[i] = decibels_detail::DecibelsOfClamped(out[i]);
}
