// Names of the cases of parameterised tests: short and readable in listings and logs, where
// Google Test would otherwise print an index or the parameter's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace paramnames {

// An int parameter as `prefix` and its value: Type1, Order8, Samples4096.
struct Prefixed {
    const char* prefix;
    std::string operator()(const ::testing::TestParamInfo<int>& info) const
    {
        return prefix + std::to_string(info.param);
    }
};

// A number as a name fragment (names take letters, digits and '_' only): 10000 -> "10k",
// 1.0123e6 -> "1p0123M", 0.15 -> "0p15", -4 -> "m4".
inline std::string Number(double value)
{
    std::string text = value < 0 ? "m" : "";
    double magnitude = std::fabs(value);
    const char* unit = "";
    for (const auto& [scale, letter] : {std::pair{1e9, "G"}, std::pair{1e6, "M"}, std::pair{1e3, "k"}}) {
        if (magnitude >= scale) {
            magnitude /= scale;
            unit = letter;
            break;
        }
    }
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.8g", magnitude);
    for (const char* c = digits; *c != '\0'; ++c) text += *c == '.' ? 'p' : *c;
    return text + unit;
}

}  // namespace paramnames
