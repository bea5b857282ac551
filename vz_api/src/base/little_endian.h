// Little-endian fields of raw calibration and user-area bytes. Fields sit at any alignment (odd
// blocks of the larger model's table start at offsets of 2 mod 4), so every access goes byte by
// byte.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

inline uint16_t LoadU16Le(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadU32Le(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t LoadU64Le(const uint8_t* p)
{
    return static_cast<uint64_t>(LoadU32Le(p)) | (static_cast<uint64_t>(LoadU32Le(p + 4)) << 32);
}

// A stored calibration value, IEEE single at p. Values that are not finite (erased memory reads
// NaN) load as 0, so that one bad cell cannot turn a whole trace into NaN.
inline float LoadCalF32Le(const uint8_t* p)
{
    const float value = std::bit_cast<float>(LoadU32Le(p));
    return std::isfinite(value) ? value : 0.0f;
}

// IEEE double at p.
inline double LoadF64Le(const uint8_t* p) { return std::bit_cast<double>(LoadU64Le(p)); }

// The same as LoadCalF32Le for an IEEE double at p.
inline double LoadCalF64Le(const uint8_t* p)
{
    const double value = LoadF64Le(p);
    return std::isfinite(value) ? value : 0.0;
}

// IEEE double stored at p, least significant byte first.
inline void StoreF64Le(uint8_t* p, double value)
{
    const auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}
