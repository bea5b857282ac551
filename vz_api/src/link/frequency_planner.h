// Synthesizer planning: the fractional-N setting (INT, FRAC, MOD and output doublings on a 10 MHz
// reference) that puts the local oscillator where a wanted input frequency lands on a given IF.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>

// One synthesizer setting and what it achieves. The LO is (INT + FRAC / MOD) x 10 MHz / 2^n.
struct FrequencyPlan {
    int32_t m_intPart = 0;     // INT, 9 bits (below 512)
    int32_t m_fracPart = 0;    // FRAC, below m_modulus
    int32_t m_modulus = 2;     // MOD, 2 when no fraction is needed
    int32_t m_doublings = 0;   // n: times the wanted LO was doubled to reach the synthesizer range
    double m_loFreq = 0.0;     // achieved LO, Hz
    double m_tunedFreq = 0.0;  // input frequency that lands on the IF with this LO, Hz
    double m_ifFreq = 0.0;     // IF asked for, Hz
    double m_freqError = 0.0;  // wanted minus tuned frequency, Hz
    // Input on the larger model, set by the caller before each plan: index into the fixed first
    // LOs of the upper bands (0 to 3) and the value for the front-end mode command.
    int32_t m_frontEndMode = 0;
};

// The fixed first LO of the larger model's upper bands, Hz, by front-end mode.
inline constexpr std::array<double, 4> g_fixedLoTable = {7.80e9, 7.84e9, 8.76e9, 8.80e9};

class FrequencyPlanner {
public:
    static constexpr int kModulusCount = 1000;  // candidate moduli 2 to 1001
    // Doublings the dividers can undo: the low-band split sends n - 3 of them to a divider of
    // at most 2^3 and a 3-bit output divider of at most 2^7.
    static constexpr int kMaxDoublings = 13;
    static constexpr int kMaxIntPart = 511;
    // Result of a plan that no synthesizer setting can reach; the output plan is left unchanged.
    static constexpr double kUnreachable = std::numeric_limits<double>::infinity();

    // Plans `target` (Hz) onto `ifFreq` (Hz; negative for an inverted IF output) with the LO
    // above (highSideLo) or below the target, never using excludedModulus (-1 excludes nothing).
    // band is the caller's band index; on the larger model bands 2 and up are first folded
    // through g_fixedLoTable[out.m_frontEndMode]. Fills every field of out but m_frontEndMode and
    // returns m_freqError. Returns kUnreachable and leaves out unchanged when an argument is not
    // finite, the front-end mode is not 0 to 3 where it is needed, or the wanted LO is not
    // positive, needs more than kMaxDoublings doublings, or needs an INT above kMaxIntPart.
    double Plan(double target, double ifFreq, bool highSideLo, int excludedModulus, FrequencyPlan& out,
                int band) const;

    // The candidate moduli in search order: ascending by ModulusKey.
    static std::span<const int, kModulusCount> Moduli();
    // Orders moduli so that small ones come first and those divisible by 2, 3 and 6 later.
    static constexpr int ModulusKey(int modulus)
    {
        if (modulus % 6 == 0) return 6 * modulus;
        if (modulus % 2 == 0) return 2 * modulus;
        if (modulus % 3 == 0) return 3 * modulus;
        return modulus;
    }

    FrequencyPlan m_plan;   // main IF; also the IF output's plan
    FrequencyPlan m_plan2;  // the self test's second IF
    bool m_largeModel = false;  // K9 (device types 3 and 4)
};
