#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/float_logarithm.h"

namespace {

// Distance from the true logarithm in units of the last place of the float nearest to it.
double UlpError(float x)
{
    const double exact = std::log(static_cast<double>(x));
    const auto nearest = static_cast<float>(exact);
    const double ulp = std::nextafter(std::fabs(nearest), std::numeric_limits<float>::infinity()) - std::fabs(nearest);
    return std::fabs(static_cast<double>(FloatLogOfPositive(x)) - exact) / ulp;
}

TEST(FloatLogarithm, StaysWithinOneUlpAcrossEveryBinade)
{
    // Every 4099th bit pattern from the smallest subnormal to the largest finite float: each
    // binade, the reduction's switch at sqrt(2)/2 and the subnormal scaling are all crossed.
    for (uint32_t bits = 1; bits < 0x7f800000u; bits += 4099) {
        const auto x = std::bit_cast<float>(bits);
        ASSERT_LT(UlpError(x), 1.0) << x;
    }
}

TEST(FloatLogarithm, HitsTheEdgeCasesOfItsReduction)
{
    struct Case {
        const char* name;
        float x;
    };
    const Case cases[] = {
        {"one", 1.0f},
        {"just below one", std::nextafter(1.0f, 0.0f)},
        {"just above one", std::nextafter(1.0f, 2.0f)},
        {"two", 2.0f},
        {"a half", 0.5f},
        {"sqrt(2)/2", std::bit_cast<float>(0x3f3504f3)},
        {"below sqrt(2)/2", std::bit_cast<float>(0x3f3504f2)},
        {"smallest normal", std::numeric_limits<float>::min()},
        {"largest subnormal", std::nextafter(std::numeric_limits<float>::min(), 0.0f)},
        {"smallest subnormal", std::numeric_limits<float>::denorm_min()},
        {"largest float", std::numeric_limits<float>::max()},
    };
    for (const Case& c : cases) EXPECT_LT(UlpError(c.x), 1.0) << c.name;
    EXPECT_EQ(FloatLogOfPositive(1.0f), 0.0f);
}

}  // namespace
