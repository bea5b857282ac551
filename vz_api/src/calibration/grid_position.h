// Position on a uniform grid for the correction tables' linear interpolation.
#pragma once

#include <cmath>

struct GridPosition {
    int index;        // lower point, within [0, lastLower]
    double fraction;  // u - index, not clamped: values beyond either end extrapolate
};

// u in grid units. The clamp is done in floating point before the conversion, so NaN or huge u
// give a valid index (and a NaN or huge fraction) instead of an undefined conversion.
inline GridPosition LocateOnGrid(double u, int lastLower)
{
    double lower = std::floor(u);
    if (!(lower <= lastLower)) {
        lower = lastLower;
    }
    if (!(lower >= 0.0)) {
        lower = 0.0;
    }
    return GridPosition{static_cast<int>(lower), u - lower};
}
