/*
 * Converts traces from dBm to millivolts in place, one exponential per value, with a float form
 * and a double form that share the constants.
 */
#include "dsp/dbm_conversion.h"

#include <cmath>

namespace {

constexpr double kMilliwattInMillivoltDb = 46.9897;
constexpr double kDbToNeper = 0.115129254758358;

}  // namespace

void DbmToMillivolts32f(float* values, int n)
{
    constexpr float offset = static_cast<float>(kMilliwattInMillivoltDb);
    constexpr float factor = static_cast<float>(kDbToNeper);
    // For example, 0 dBm gives exp(46.9897 k) = exp(5.4099), about 223.6 mV. An n of zero or less
    // leaves the values untouched.
    for (int i = 0; i < n; ++i) values[i] = std::exp((values[i] + offset) * factor);
}

void DbmToMillivolts64f(double* values, int n)
{
    for (int i = 0; i < n; ++i) values[i] = std::exp((values[i] + kMilliwattInMillivoltDb) * kDbToNeper);
}
