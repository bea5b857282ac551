/*
 * Turns the tabulated loss of the IF filter into a dB correction for an offset from its centre,
 * and turns stored IF-response ratios into dB with a floor that keeps the result finite.
 */
#include "calibration/if_filter_shape.h"

#include <array>
#include <cmath>

#include "calibration/grid_position.h"

namespace {

// Loss of the IF filter in dB at 0 to 125 kHz from its centre, 1 kHz apart.
constexpr std::array<double, 126> g_ifFilterShape = {
    0.0,    0.001,  0.0,    0.001,  0.006,  0.007,  0.011,  0.015,  0.021,  0.026,   //
    0.03,   0.035,  0.047,  0.052,  0.061,  0.071,  0.079,  0.089,  0.1,    0.11,    //
    0.121,  0.133,  0.144,  0.156,  0.17,   0.184,  0.196,  0.212,  0.226,  0.243,   //
    0.256,  0.269,  0.287,  0.303,  0.32,   0.331,  0.352,  0.366,  0.387,  0.402,   //
    0.415,  0.434,  0.45,   0.466,  0.484,  0.501,  0.517,  0.534,  0.549,  0.566,   //
    0.582,  0.598,  0.611,  0.629,  0.643,  0.658,  0.67,   0.684,  0.698,  0.711,   //
    0.724,  0.736,  0.75,   0.756,  0.768,  0.779,  0.789,  0.796,  0.805,  0.812,   //
    0.82,   0.828,  0.833,  0.837,  0.845,  0.844,  0.849,  0.85,   0.85,   0.851,   //
    0.852,  0.851,  0.848,  0.845,  0.842,  0.835,  0.831,  0.823,  0.816,  0.805,   //
    0.799,  0.787,  0.776,  0.763,  0.75,   0.733,  0.721,  0.704,  0.685,  0.664,   //
    0.644,  0.624,  0.603,  0.58,   0.554,  0.528,  0.501,  0.471,  0.445,  0.41,    //
    0.38,   0.347,  0.314,  0.28,   0.241,  0.203,  0.166,  0.123,  0.083,  0.038,   //
    -0.004, -0.049, -0.095, -0.144, -0.196, -0.247,
};

}  // namespace

double IfFilterShape(double absOffsetKhz)
{
    // 124, the last index that still has a right neighbour, so the read of i + 1 stays inside the
    // 126 entries.
    constexpr int kLastLower = static_cast<int>(g_ifFilterShape.size()) - 2;
    const GridPosition at = LocateOnGrid(absOffsetKhz, kLastLower);
    const auto i = static_cast<std::size_t>(at.index);
    // Weights the two neighbouring points and negates the loss; at 2.5 kHz entries 2 and 3 are
    // blended half and half, giving -0.0005.
    return -((1.0 - at.fraction) * g_ifFilterShape[i] + at.fraction * g_ifFilterShape[i + 1]);
}

double IfResponseRatioDb(double ratio)
{
    constexpr double kRatioFloor = 1e-10;
    // A NaN fails the comparison too and takes the floor: 10 log10(1e-10) = -100 dB, while a ratio
    // of 0.5 gives about -3.01 dB.
    return 10.0 * std::log10(ratio > kRatioFloor ? ratio : kRatioFloor);
}
