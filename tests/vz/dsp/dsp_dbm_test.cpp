/*
 * Checks the in-place dBm-to-millivolt conversions: the double version must give exp((dBm +
 * 46.9897) * 0.115129254758358), which maps -46.9897 dBm to 1 mV, and the float version must equal
 * that formula evaluated entirely in float.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/dbm_conversion.h"

namespace {

TEST(DbmToMillivolts, DoublePrecisionUsesTheLibraryFactor)
{
    double values[] = {-46.9897, 0.0, -100.0, 13.0};
    DbmToMillivolts64f(values, 4);
    EXPECT_DOUBLE_EQ(values[0], 1.0);
    EXPECT_NEAR(values[1], 223.6067978, 1e-6);
    EXPECT_DOUBLE_EQ(values[2], std::exp((-100.0 + 46.9897) * 0.115129254758358));
    EXPECT_DOUBLE_EQ(values[3], std::exp((13.0 + 46.9897) * 0.115129254758358));
}

TEST(DbmToMillivolts, SinglePrecisionRoundsBothConstantsAndComputesInFloat)
{
    float values[] = {0.0f, -46.9897f, -120.5f};
    DbmToMillivolts32f(values, 3);
    EXPECT_FLOAT_EQ(values[0], 223.60681f);
    EXPECT_NEAR(values[1], 1.0f, 2e-7f);
    EXPECT_EQ(values[2], std::exp((-120.5f + 46.9897f) * 0.115129254758358f));
}

}  // namespace
