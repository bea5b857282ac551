#include "link/frequency_planner.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kReferenceHz = 10e6;
constexpr double kSynthLowestHz = 2.2e9;  // the wanted LO is doubled until it reaches this
constexpr double kToleranceHz = 10e3;     // largest LO error accepted, before any doubling

constexpr std::array<int, FrequencyPlanner::kModulusCount> SortedModuli()
{
    std::array<int, FrequencyPlanner::kModulusCount> moduli{};
    for (int i = 0; i < FrequencyPlanner::kModulusCount; ++i) moduli[i] = i + 2;
    // The keys of 2 to 1001 are all different, so the order is unique.
    std::sort(moduli.begin(), moduli.end(),
              [](int a, int b) { return FrequencyPlanner::ModulusKey(a) < FrequencyPlanner::ModulusKey(b); });
    return moduli;
}

constexpr std::array<int, FrequencyPlanner::kModulusCount> kModuli = SortedModuli();

}  // namespace

std::span<const int, FrequencyPlanner::kModulusCount> FrequencyPlanner::Moduli() { return kModuli; }

double FrequencyPlanner::Plan(double target, double ifFreq, bool highSideLo, int excludedModulus,
                              FrequencyPlan& out, int band) const
{
    if (!std::isfinite(target) || !std::isfinite(ifFreq)) return kUnreachable;
    if (m_largeModel && band >= 2) {
        if (out.m_frontEndMode < 0 || out.m_frontEndMode >= static_cast<int>(g_fixedLoTable.size()))
            return kUnreachable;
        const double fixedLo = g_fixedLoTable[static_cast<size_t>(out.m_frontEndMode)];
        // Bands 2 and 3 lie below the fixed LO (spectrum inverted), bands 4 and up above it.
        target = band >= 4 ? target - fixedLo : fixedLo - target;
    }

    double wantedLo = highSideLo ? target + ifFreq : target - ifFreq;
    if (!(wantedLo > 0.0)) return kUnreachable;
    double tolerance = kToleranceHz;
    int doublings = 0;
    while (wantedLo < kSynthLowestHz) {
        if (doublings == kMaxDoublings) return kUnreachable;
        wantedLo *= 2.0;
        tolerance *= 2.0;
        ++doublings;
    }
    const double intFloor = std::floor(wantedLo / kReferenceHz);
    if (intFloor > kMaxIntPart) return kUnreachable;

    int intPart = static_cast<int>(intFloor);
    int fracPart = 0;
    int modulus = 2;
    const double remainder = wantedLo - intFloor * kReferenceHz;
    // At exactly one tolerance below the next integer the search would pick FRAC = MOD; the next
    // integer is the same frequency without a fraction.
    if (remainder >= kReferenceHz - tolerance) {
        ++intPart;
    } else if (remainder >= tolerance) {
        // Every modulus of 500 or more brings the fraction within the tolerance, so at most one
        // excluded modulus never exhausts the list.
        const auto found = std::find_if(kModuli.begin(), kModuli.end(), [&](int m) {
            if (m == excludedModulus) return false;
            fracPart = static_cast<int>(std::floor(m * remainder / kReferenceHz + 0.5));
            return std::fabs(fracPart * kReferenceHz / m - remainder) <= tolerance;
        });
        if (found == kModuli.end()) return kUnreachable;
        modulus = *found;
    }
    if (intPart > kMaxIntPart) return kUnreachable;

    const double loFreq =
        (static_cast<double>(fracPart) / modulus + intPart) * kReferenceHz / std::ldexp(1.0, doublings);
    const double tunedFreq = highSideLo ? loFreq - ifFreq : loFreq + ifFreq;
    out.m_intPart = intPart;
    out.m_fracPart = fracPart;
    out.m_modulus = modulus;
    out.m_doublings = doublings;
    out.m_loFreq = loFreq;
    out.m_tunedFreq = tunedFreq;
    out.m_ifFreq = ifFreq;
    out.m_freqError = target - tunedFreq;
    return out.m_freqError;
}
