// Little-endian field loads from raw calibration bytes. Fields sit at any alignment (odd blocks of
// the larger model's table start at offsets of 2 mod 4), so every load goes byte by byte.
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

// The same for an IEEE double at p.
inline double LoadCalF64Le(const uint8_t* p)
{
    const double value = std::bit_cast<double>(LoadU64Le(p));
    return std::isfinite(value) ? value : 0.0;
}
