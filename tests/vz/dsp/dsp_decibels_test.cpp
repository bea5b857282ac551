#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsp/decibels.h"

namespace {

// Against std::log10 over the whole range of powers a spectrum can hold, both the array and the
// single-value form; the reduction's edges (powers of two, sqrt(2)/2, sqrt(2)) included.
TEST(Decibels, MatchTenLog10OfThePowerAcrossTheRange)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> exponent(-30.0, 300.0);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::vector<double> powers = {1e-30, 0.5, 1.0, 2.0, 0.7071067811865476, 0.7071067811865475, 1.4142135623730951,
                                  1.414213562373095, 1e300, std::numeric_limits<double>::max()};
    for (int i = 0; i < 20000; ++i) powers.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
    std::vector<double> db(powers.size());
    PowersToDecibels(powers.data(), db.data(), static_cast<int>(powers.size()));
    for (size_t i = 0; i < powers.size(); ++i) {
        const double expected = 10.0 * std::log10(powers[i]);
        EXPECT_NEAR(db[i], expected, 1e-12 * std::max(1.0, std::abs(expected))) << powers[i];
        EXPECT_EQ(PowerToDecibels(powers[i]), db[i]);
    }
}

TEST(Decibels, FloorSaturationAndNan)
{
    std::vector<double> powers = {0.0, -1e-20, 1e-31, 1e-300, std::numeric_limits<double>::infinity(), std::nan("")};
    PowersToDecibels(powers.data(), powers.data(), static_cast<int>(powers.size()));
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(powers[i], -300.0, 1e-12) << i;
    EXPECT_NEAR(powers[4], 10.0 * std::log10(std::numeric_limits<double>::max()), 1e-9);
    EXPECT_TRUE(std::isnan(powers[5]));
}

}  // namespace
