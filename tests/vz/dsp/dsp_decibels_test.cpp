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

// The natural logarithm alone, within one unit in the last place of std::log: around 1 (where the
// result is small and only a relative error shows), at and beside powers of two and the
// reduction's edges, and across the exponents of normal doubles.
TEST(Decibels, LogOfPositiveWithinOneUlpOfStdLog)
{
    std::vector<double> xs = {1.0, 2.0, 0.5, 0.7071067811865476, 1.4142135623730951,
                              std::numeric_limits<double>::min(), std::numeric_limits<double>::max()};
    for (int e = -1015; e <= 1023; e += 7) {
        const double p = std::ldexp(1.0, e);
        xs.insert(xs.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), 0.7071067811865476 * p});
    }
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> nearOne(-1e-3, 1e-3);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-1022, 1023);
    for (int i = 0; i < 20000; ++i) {
        xs.push_back(1.0 + nearOne(rng));
        xs.push_back(std::ldexp(mantissa(rng), exponent(rng)));
    }
    for (double x : xs) {
        const double expected = std::log(x);
        const double ulp = std::nextafter(std::abs(expected), INFINITY) - std::abs(expected);
        EXPECT_LE(std::abs(LogOfPositive(x) - expected), ulp) << x;
    }
    EXPECT_EQ(LogOfPositive(1.0), 0.0);
    EXPECT_TRUE(std::isnan(LogOfPositive(std::nan(""))));
}

// The array form works through its values in chunks: every length, chunk edges included, gives
// each value exactly the single-value result, in place or not, and writes nothing past n.
TEST(Decibels, ArrayFormMatchesSingleValuesAtEveryLength)
{
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> exponent(-32.0, 10.0);
    for (int n : {0, 1, 2, 63, 64, 65, 127, 128, 129, 300}) {
        std::vector<double> powers(static_cast<size_t>(n) + 1);
        for (double& p : powers) p = std::pow(10.0, exponent(rng));
        std::vector<double> out(powers.size(), 7.0);
        PowersToDecibels(powers.data(), out.data(), n);
        std::vector<double> inPlace = powers;
        PowersToDecibels(inPlace.data(), inPlace.data(), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i], PowerToDecibels(powers[i])) << n << " " << i;
            EXPECT_EQ(inPlace[i], out[i]) << n << " " << i;
        }
        EXPECT_EQ(out[n], 7.0) << n;
        EXPECT_EQ(inPlace[n], powers[n]) << n;
    }
}

}  // namespace
