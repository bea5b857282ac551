#include "engines/engine_front_end.h"

#include <algorithm>

bool AutomaticPreamp(double refLevelDbm) noexcept { return !(refLevelDbm > -29.9); }

GainRegisterValues GainRegistersFor(int gainIndex) noexcept
{
    switch (gainIndex) {
    case 1: return {0, 0};
    case 2: return {0, 128};
    default: return {128, 0};
    }
}

double SmallestCorrection(const double* corrections, int n) noexcept { return *std::min_element(corrections, corrections + n); }
