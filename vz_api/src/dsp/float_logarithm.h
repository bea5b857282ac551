// The natural logarithm of single-precision values in plain arithmetic on their bits, so that a
// loop over it vectorises (a loop over std::log cannot without -ffast-math). Within one unit in
// the last place of the true logarithm.
#pragma once

#include <bit>
#include <cstdint>

// The logarithm in two stages, so that an array loop can run them one at a time over a chunk of
// values: one loop through both keeps each value's long chain of dependent operations (the
// division, then the polynomial) in the scheduler and stalls on its latency.
struct FloatLogReduced {
    float k;  // x = 2^k (1 + f)
    float f;  // 1 + f within [sqrt(2)/2, sqrt(2))
    float s;  // f / (2 + f)
};

inline FloatLogReduced ReduceForFloatLog(float x) noexcept
{
    // Subnormals are scaled into the normal range first. The choice is made on the bits with a
    // mask, since a select between floating-point values keeps the loop from vectorising.
    constexpr float kTwo23 = 8388608.0f;
    constexpr int32_t kSmallestNormalBits = 0x00800000;
    const int32_t xBits = std::bit_cast<int32_t>(x);
    const int32_t scaledBits = std::bit_cast<int32_t>(x * kTwo23);
    const int32_t subnormal = -static_cast<int32_t>(xBits < kSmallestNormalBits);
    const int32_t bits = (scaledBits & subnormal) | (xBits & ~subnormal);

    // That value = 2^k z with z in [sqrt(2)/2, sqrt(2)).
    constexpr int32_t kHalfSqrt2Bits = 0x3f3504f3;
    constexpr int32_t kExponentMask = static_cast<int32_t>(0xff800000u);
    const int32_t offset = bits - kHalfSqrt2Bits;
    const float k = static_cast<float>((offset >> 23) + (subnormal & -23));
    const float f = std::bit_cast<float>(bits - (offset & kExponentMask)) - 1.0f;
    return {k, f, f / (2.0f + f)};
}

// ln(1 + f) = 2 atanh(s) = f - f^2/2 + s (f^2/2 + R(s^2)), R the rest of the atanh series,
// 2 s^2/3 + 2 s^4/5 + ..., here to s^10 (its next term is below 2^-30 of ln z), plus k ln 2.
inline float FloatLogCombined(FloatLogReduced reduced) noexcept
{
    const float k = reduced.k;
    const float f = reduced.f;
    const float s = reduced.s;
    const float s2 = s * s;
    const float r = s2 * (2.0f / 3.0f + s2 * (2.0f / 5.0f + s2 * (2.0f / 7.0f + s2 * (2.0f / 9.0f + s2 * (2.0f / 11.0f)))));
    const float halfF2 = 0.5f * f * f;
    // ln 2 split so that k times its leading part is exact.
    constexpr float kLn2Hi = 0.693145751953125f;
    constexpr float kLn2Lo = 1.428606765330187e-06f;
    return k * kLn2Hi + (k * kLn2Lo + (f - (halfF2 - s * (halfF2 + r))));
}

// ln(x) for a positive finite float, subnormals included. Zero, negative values, infinity and
// NaN give unspecified finite or NaN results: callers screen them.
inline float FloatLogOfPositive(float x) noexcept { return FloatLogCombined(ReduceForFloatLog(x)); }
