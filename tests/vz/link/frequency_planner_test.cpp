// The synthesizer planner against an independent, plain recomputation of its definition, against
// the worked examples, and on the inputs it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "link/frequency_planner.h"

namespace {

// IF offsets passed to the planner; with a high-side LO the LO sits this far above the target, or
// above the folded target in bands that fold.
constexpr double kFirstIf = 10694444.444;
constexpr double kSecondIf = 2916666.67;
// NaN and the infinities are used as target or IF in the refusal cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Moduli 2 to 1001 in ascending order of their key, built through an ordered map so that the
// order does not come from the planner's comparison.
std::vector<int> ModuliInKeyOrder()
{
    // Key weights: multiples of 6 are scaled by 6, other evens by 2, other multiples of 3 by 3,
    // and the rest stay as they are. So 4 (key 8) sorts after 7 and before 3 (key 9). Keys from
    // different classes cannot coincide, so each of the 1000 moduli keeps its own entry.
    std::map<int, int> byKey;
    for (int m = 2; m <= 1001; ++m) {
        int key = m;
        if (m % 6 == 0)
            key = 6 * m;
        else if (m % 2 == 0)
            key = 2 * m;
        else if (m % 3 == 0)
            key = 3 * m;
        byKey[key] = m;
    }
    std::vector<int> moduli;
    for (const auto& [key, m] : byKey) moduli.push_back(m);
    return moduli;
}

// One planner input. excludedModulus −1 matches no modulus, since all are at least 2, so it
// excludes none. frontEndMode picks a fixed LO only for the large model in band 2 and up.
struct Case {
    const char* name;
    double target;
    double ifFreq;
    bool highSideLo;
    bool largeModel;
    int band;
    int frontEndMode;
    int excludedModulus;
};

// The plan written out step by step as defined: fold, offset, double, divide, search.
FrequencyPlan Recompute(const Case& c)
{
    // Built once and shared by every call. The search below keeps the first fitting modulus in
    // this order, so the order decides which plan comes out.
    static const std::vector<int> moduli = ModuliInKeyOrder();
    const double fixedLo[4] = {7.80e9, 7.84e9, 8.76e9, 8.80e9};
    double target = c.target;
    // For the large model, bands 2–3 mirror the target below the fixed LO and bands 4 and up
    // offset it above. For example, band 2 mode 0 at 4.1 GHz plans for 7.80 − 4.1 = 3.7 GHz. Bands
    // 0–1 and the small model keep the target unchanged.
    if (c.largeModel && c.band >= 2) {
        if (c.band >= 4)
            target = target - fixedLo[c.frontEndMode];
        else
            target = fixedLo[c.frontEndMode] - target;
    }
    double f = c.highSideLo ? target + c.ifFreq : target - c.ifFreq;
    // Tolerance at the synthesizer output. Each doubling is undone by dividing by 2^n at the end,
    // so doubling tol along with f keeps the final error within 10 kHz.
    double tol = 10e3;
    int n = 0;
    // Raises f to at least 2.2 GHz. For example, 1 GHz plus the first IF is about 1.0107 GHz,
    // which becomes 4042777777.8 after n = 2, with tol 40 kHz.
    while (f < 2.2e9) {
        f = 2 * f;
        tol = 2 * tol;
        n = n + 1;
    }
    FrequencyPlan p;
    // INT counts whole 10 MHz steps; rem is the part the fraction must cover.
    p.m_intPart = static_cast<int>(std::floor(f / 10e6));
    const double rem = f - p.m_intPart * 10e6;
    p.m_fracPart = 0;
    p.m_modulus = 2;
    // A remainder close under the next step rounds INT up with no fraction. A remainder below tol
    // keeps INT with fraction 0. Only the range in between is searched.
    if (rem > 10e6 - tol) {
        p.m_intPart = p.m_intPart + 1;
    } else if (rem >= tol) {
        for (int m : moduli) {
            if (m == c.excludedModulus) continue;
            // Nearest FRAC for this modulus; the first modulus whose FRAC lands within tol wins.
            // For rem 2777777.8 and tol 40 kHz, modulus 25 gives FRAC 7, which is 2.8 MHz and
            // 22222 off, so it is accepted.
            const int frac = static_cast<int>(std::floor(m * rem / 10e6 + 0.5));
            if (std::fabs(frac * 10e6 / m - rem) <= tol) {
                p.m_fracPart = frac;
                p.m_modulus = m;
                break;
            }
        }
    }
    p.m_doublings = n;
    // LO = (INT + FRAC/MOD) × 10 MHz / 2^n.
    p.m_loFreq = (double(p.m_fracPart) / p.m_modulus + p.m_intPart) * 10e6 / std::pow(2.0, n);
    p.m_ifFreq = c.ifFreq;
    p.m_tunedFreq = c.highSideLo ? p.m_loFreq - c.ifFreq : p.m_loFreq + c.ifFreq;
    // The error is measured against the folded target, not the requested one.
    p.m_freqError = target - p.m_tunedFreq;
    return p;
}

// Plan takes no front-end mode argument, so the mode is set on the output plan before the call.
double RunPlan(const Case& c, FrequencyPlan& out)
{
    FrequencyPlanner planner;
    planner.m_largeModel = c.largeModel;
    out.m_frontEndMode = c.frontEndMode;
    return planner.Plan(c.target, c.ifFreq, c.highSideLo, c.excludedModulus, out, c.band);
}

// Every band of both models, both IFs, both LO sides, the fixed LOs of every front-end mode,
// excluded moduli, and the extremes of each band.
const Case kBandCases[] = {
    // K7, band 0 (below 150 MHz): low-band doublings up to 8.
    {"K7 band 0 lowest", 1.0, kFirstIf, true, false, 0, 0, -1},
    {"K7 band 0 100 kHz", 100e3, kFirstIf, true, false, 0, 0, -1},
    {"K7 band 0 10 MHz", 10e6, kFirstIf, true, false, 0, 0, -1},
    {"K7 band 0 100 MHz", 100e6, kFirstIf, true, false, 0, 0, -1},
    {"K7 band 0 140 MHz second IF", 140e6, kSecondIf, true, false, 0, 0, -1},
    {"K7 band 0 149.9 MHz", 149.9e6, kFirstIf, true, false, 0, 0, -1},
    {"K7 band 0 140 MHz self test", 140e6, 10694444.4, true, false, 1, 0, -1},
    {"K7 band 0 140 MHz self test second", 140e6, 2916666.7, true, false, 1, 0, 8},
    // K7, band 1.
    {"K7 band 1 150 MHz", 150e6, kFirstIf, true, false, 1, 0, -1},
    {"K7 band 1 1 GHz", 1e9, kFirstIf, true, false, 1, 0, -1},
    {"K7 band 1 1 GHz without 25", 1e9, kFirstIf, true, false, 1, 0, 25},
    {"K7 band 1 1234.56789 MHz", 1234.56789e6, kFirstIf, true, false, 1, 0, -1},
    {"K7 band 1 2.2 GHz", 2.2e9, kFirstIf, true, false, 1, 0, -1},
    {"K7 band 1 3.3 GHz second IF", 3.3e9, kSecondIf, true, false, 1, 0, -1},
    {"K7 band 1 4.4 GHz", 4.4e9, kFirstIf, true, false, 1, 0, -1},
    {"K7 band 1 low side", 2.5e9, kFirstIf, false, false, 1, 0, -1},
    // K9, bands 0 and 1: no fixed LO.
    {"K9 band 0 100 kHz", 100e3, kFirstIf, true, true, 0, 3, -1},
    {"K9 band 0 140 MHz", 140e6, kFirstIf, true, true, 0, 3, -1},
    {"K9 band 0 IF output low side", 125e6, 61e6, false, true, 0, 3, -1},
    {"K9 band 1 150 MHz", 150e6, kFirstIf, true, true, 1, 3, -1},
    {"K9 band 1 3 GHz", 3e9, kFirstIf, true, true, 1, 3, -1},
    {"K9 band 1 4.0063 GHz", 4.0063e9, kFirstIf, true, true, 1, 3, -1},
    {"K9 band 1 IF output inverted", 2e9, -65e6, false, true, 1, 3, -1},
    // K9, bands 2 and 3: below the fixed LO.
    {"K9 band 2 mode 0 4.1 GHz", 4.1e9, kFirstIf, true, true, 2, 0, -1},
    {"K9 band 2 mode 0 6.5 GHz", 6.5e9, kFirstIf, true, true, 2, 0, -1},
    {"K9 band 2 mode 1 5 GHz second IF", 5e9, kSecondIf, true, true, 2, 1, 7},
    {"K9 band 2 IF output", 5.5e9, 35e6, true, true, 2, 0, -1},
    {"K9 band 3 mode 3 6.6 GHz", 6.6e9, kFirstIf, true, true, 3, 3, -1},
    {"K9 band 3 mode 3 8.5 GHz", 8.5e9, kFirstIf, true, true, 3, 3, -1},
    {"K9 band 3 mode 2 7 GHz second IF", 7e9, kSecondIf, true, true, 3, 2, 5},
    // K9, bands 4 and 5: above the fixed LO.
    {"K9 band 4 mode 0 8.5 GHz", 8.5e9, kFirstIf, true, true, 4, 0, -1},
    {"K9 band 4 mode 0 9.75 GHz", 9.75e9, kFirstIf, true, true, 4, 0, -1},
    {"K9 band 4 mode 1 9 GHz second IF", 9e9, kSecondIf, true, true, 4, 1, 2},
    {"K9 band 4 IF output low side", 9.2e9, 63e6, false, true, 4, 0, -1},
    {"K9 band 5 mode 3 9.8 GHz", 9.8e9, kFirstIf, true, true, 5, 3, -1},
    {"K9 band 5 mode 3 13 GHz", 13e9, kFirstIf, true, true, 5, 3, -1},
    {"K9 band 5 mode 2 12 GHz second IF", 12e9, kSecondIf, true, true, 5, 2, -1},
};

TEST(FrequencyPlanner, MatchesTheDefinitionInEveryBand)
{
    for (const Case& c : kBandCases) {
        SCOPED_TRACE(c.name);
        FrequencyPlan plan;
        const double error = RunPlan(c, plan);
        const FrequencyPlan expected = Recompute(c);
        EXPECT_EQ(plan.m_intPart, expected.m_intPart);
        EXPECT_EQ(plan.m_fracPart, expected.m_fracPart);
        EXPECT_EQ(plan.m_modulus, expected.m_modulus);
        EXPECT_EQ(plan.m_doublings, expected.m_doublings);
        // Frequencies are compared to within 1e-6 Hz to allow for a different order of arithmetic;
        // the returned error must equal the stored one exactly.
        EXPECT_NEAR(plan.m_loFreq, expected.m_loFreq, 1e-6);
        EXPECT_NEAR(plan.m_tunedFreq, expected.m_tunedFreq, 1e-6);
        EXPECT_EQ(plan.m_ifFreq, c.ifFreq);
        EXPECT_NEAR(plan.m_freqError, expected.m_freqError, 1e-6);
        EXPECT_EQ(error, plan.m_freqError);
        EXPECT_EQ(plan.m_frontEndMode, c.frontEndMode);

        // What the synthesizer words can carry, and the 10 kHz promise.
        EXPECT_GE(plan.m_intPart, 0);
        // INT must fit 0 to 511 and FRAC must stay below MOD. The excluded modulus must never
        // appear, even where it would fit first.
        EXPECT_LE(plan.m_intPart, 511);
        EXPECT_GE(plan.m_fracPart, 0);
        EXPECT_LT(plan.m_fracPart, plan.m_modulus);
        EXPECT_NE(plan.m_modulus, c.excludedModulus);
        EXPECT_LE(plan.m_doublings, FrequencyPlanner::kMaxDoublings);
        EXPECT_LE(std::fabs(plan.m_freqError), 10e3);
    }
}

TEST(FrequencyPlanner, WorkedExamples)
{
    FrequencyPlanner planner;
    FrequencyPlan plan;

    // Trace for 1 GHz with the first IF: f = 4042777777.8 at n = 2, so INT is 404 and rem is
    // 2777777.8. Modulus 25 fits first with FRAC 7, giving LO = 404.28 × 2.5 MHz = 1010.7 MHz. The
    // tuned frequency is 1000005555.556, so the error is −5555.556.
    EXPECT_NEAR(planner.Plan(1e9, kFirstIf, true, -1, plan, 1), -5555.556, 1e-3);
    EXPECT_EQ(plan.m_doublings, 2);
    EXPECT_EQ(plan.m_intPart, 404);
    EXPECT_EQ(plan.m_fracPart, 7);
    EXPECT_EQ(plan.m_modulus, 25);
    EXPECT_NEAR(plan.m_loFreq, 1010700000.0, 1e-3);
    EXPECT_NEAR(plan.m_tunedFreq, 1000005555.556, 1e-3);

    // With 25 excluded, moduli 9 and 14 miss the 40 kHz tolerance. Modulus 29 then takes FRAC 8,
    // which is 2758620.7 and 19157 off, leaving an error of +4789.27 Hz.
    EXPECT_NEAR(planner.Plan(1e9, kFirstIf, true, 25, plan, 1), 4789.27, 0.01);
    EXPECT_EQ(plan.m_modulus, 29);
    EXPECT_EQ(plan.m_fracPart, 8);

    // 100 MHz plus the IF needs 5 doublings to reach 3542222222.2, with tol 320 kHz. INT is 354
    // and rem is 2222222.2. Modulus 5 with FRAC 1 is 222222 off, so LO = 3542 MHz / 32 = 110.6875
    // MHz.
    EXPECT_NEAR(planner.Plan(100e6, kFirstIf, true, -1, plan, 0), 6944.444, 1e-3);
    EXPECT_EQ(plan.m_doublings, 5);
    EXPECT_EQ(plan.m_intPart, 354);
    EXPECT_EQ(plan.m_fracPart, 1);
    EXPECT_EQ(plan.m_modulus, 5);
    EXPECT_NEAR(plan.m_loFreq, 110687500.0, 1e-3);

    // The self test's pair: the second plan avoids the first plan's modulus and lands 0.03 Hz off.
    planner.Plan(140e6, 10694444.4, true, -1, planner.m_plan, 1);
    // The first plan's modulus is passed as the excluded one, so the second plan has to use a
    // different one.
    const double second = planner.Plan(140e6, 2916666.7, true, planner.m_plan.m_modulus, planner.m_plan2, 1);
    EXPECT_NE(planner.m_plan2.m_modulus, planner.m_plan.m_modulus);
    EXPECT_NEAR(second, 0.03, 0.005);
}

TEST(FrequencyPlanner, ModulusSearchOrder)
{
    const auto moduli = FrequencyPlanner::Moduli();
    // The head of the expected order, written out by hand: 4 (key 8) falls between 7 and 3 (key
    // 9), and 6 (key 36) comes after 35.
    const int head[] = {2, 5, 7, 4, 3, 11, 13, 8, 17, 19, 10, 23, 25, 9, 14, 29, 31, 16, 35, 6, 37, 20};
    for (size_t i = 0; i < std::size(head); ++i) EXPECT_EQ(moduli[i], head[i]) << "position " << i;
    // Keys above 2997 belong only to multiples of 6, so the last ten are the largest of them, 942
    // to 996.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(moduli[moduli.size() - 10 + i], 942 + 6 * i);
    EXPECT_EQ(std::vector<int>(moduli.begin(), moduli.end()), ModuliInKeyOrder());
}

// Remainders on the tolerance boundaries, with n = 0 (tolerance 10 kHz) and no IF.
TEST(FrequencyPlanner, ToleranceBoundaries)
{
    FrequencyPlanner planner;
    FrequencyPlan plan;
    struct Boundary {
        double wantedLo;
        int intPart;
        int fracPart;
        int modulus;
    } const boundaries[] = {
        {3000000000.0 + 9999.0, 300, 0, 2},     // below the tolerance: no fraction
        {3000000000.0 + 10000.0, 300, 0, 2},    // at the tolerance: searched, modulus 2 fits with 0
        {3000000000.0 + 5000000.0, 300, 1, 2},  // a half
        {3000000000.0 + 9990001.0, 301, 0, 2},  // above 10 MHz less the tolerance: next integer
        // Exactly 10 MHz less the tolerance: the next integer, rather than FRAC = MOD = 2.
        {3000000000.0 + 9990000.0, 301, 0, 2},
    };
    for (const Boundary& b : boundaries) {
        SCOPED_TRACE(b.wantedLo);
        // With IF 0 and a high-side LO, the LO equals the target. 3.0 GHz needs no doubling, so
        // tol stays at 10 kHz and INT is 300.
        EXPECT_LE(std::fabs(planner.Plan(b.wantedLo, 0.0, true, -1, plan, 1)), 10e3);
        EXPECT_EQ(plan.m_doublings, 0);
        EXPECT_EQ(plan.m_intPart, b.intPart);
        EXPECT_EQ(plan.m_fracPart, b.fracPart);
        EXPECT_EQ(plan.m_modulus, b.modulus);
    }
}

// The lowest LO the dividers can produce needs 13 doublings; one hertz less needs 14.
TEST(FrequencyPlanner, DoublingLimit)
{
    FrequencyPlanner planner;
    FrequencyPlan plan;
    // 2.2e9 / 8192 times 2^13 reaches 2.2 GHz exactly, and the doubling stops on reaching it, so
    // 13 doublings are enough.
    const double lowest = 2.2e9 / 8192;
    EXPECT_TRUE(std::isfinite(planner.Plan(lowest, 0.0, true, -1, plan, 0)));
    EXPECT_EQ(plan.m_doublings, 13);
    // One hertz lower is still under 2.2 GHz after 13 doublings; the 14th doubling is beyond the
    // limit, so the plan is refused.
    EXPECT_EQ(planner.Plan(lowest - 1.0, 0.0, true, -1, plan, 0), FrequencyPlanner::kUnreachable);
}

TEST(FrequencyPlanner, RefusesWhatNoSettingReachesAndKeepsThePlan)
{
    // Examples traced: "LO of zero" is −IF + IF. 100 kHz with no IF needs 15 doublings. 5.2 GHz
    // plus the IF gives INT 520. 5.12 GHz − 5 kHz has rem 9995000 and rounds up to INT 512. Band 4
    // at 13 GHz folds to 5.2 GHz. Band 2 at 7.9 GHz folds to −100 MHz. Modes 4 and −1 lie outside
    // the four fixed LOs.
    const Case refused[] = {
        {"NaN target", kNaN, kFirstIf, true, false, 1, 0, -1},
        {"infinite target", kInf, kFirstIf, true, false, 1, 0, -1},
        {"negative infinite target", -kInf, kFirstIf, true, true, 4, 0, -1},
        {"NaN IF", 1e9, kNaN, true, false, 1, 0, -1},
        {"infinite IF", 1e9, -kInf, false, false, 1, 0, -1},
        {"LO below zero", -20e6, kFirstIf, true, false, 0, 0, -1},
        {"LO of zero", -kFirstIf, kFirstIf, true, false, 0, 0, -1},
        {"low side below the IF", 5e6, kFirstIf, false, false, 0, 0, -1},
        {"too many doublings", 100e3, 0.0, true, false, 0, 0, -1},
        {"INT above 511", 5.2e9, kFirstIf, true, false, 1, 0, -1},
        {"rounded up to INT 512", 5.12e9 - 5e3, 0.0, true, false, 1, 0, -1},
        {"K9 band 4 above the synthesizer", 13e9, kFirstIf, true, true, 4, 0, -1},
        {"K9 band 2 above its fixed LO", 7.9e9, kFirstIf, true, true, 2, 0, -1},
        {"K9 front-end mode 4", 5e9, kFirstIf, true, true, 2, 4, -1},
        {"K9 front-end mode -1", 10e9, kFirstIf, true, true, 5, -1, -1},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        FrequencyPlan plan;
        // Sentinel values: a refusal must leave every field as it was, front-end mode included.
        plan.m_intPart = 123;
        plan.m_fracPart = 4;
        plan.m_modulus = 5;
        plan.m_doublings = 6;
        plan.m_loFreq = 7.0;
        plan.m_tunedFreq = 8.0;
        plan.m_ifFreq = 9.0;
        plan.m_freqError = 10.0;
        EXPECT_EQ(RunPlan(c, plan), FrequencyPlanner::kUnreachable);
        EXPECT_EQ(plan.m_intPart, 123);
        EXPECT_EQ(plan.m_fracPart, 4);
        EXPECT_EQ(plan.m_modulus, 5);
        EXPECT_EQ(plan.m_doublings, 6);
        EXPECT_EQ(plan.m_loFreq, 7.0);
        EXPECT_EQ(plan.m_tunedFreq, 8.0);
        EXPECT_EQ(plan.m_ifFreq, 9.0);
        EXPECT_EQ(plan.m_freqError, 10.0);
        EXPECT_EQ(plan.m_frontEndMode, c.frontEndMode);
    }
}

// The smaller model never folds, whatever band index it is given.
TEST(FrequencyPlanner, SmallModelIgnoresTheFixedLo)
{
    FrequencyPlanner planner;
    FrequencyPlan band1, band5;
    // Mode 3 would pick a fixed LO if the small model folded; equal results show that it does not.
    band5.m_frontEndMode = 3;
    planner.Plan(3e9, kFirstIf, true, -1, band1, 1);
    planner.Plan(3e9, kFirstIf, true, -1, band5, 5);
    EXPECT_EQ(band5.m_loFreq, band1.m_loFreq);
    EXPECT_EQ(band5.m_freqError, band1.m_freqError);
}

}  // namespace
