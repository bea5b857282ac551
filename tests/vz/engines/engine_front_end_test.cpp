/*
 * Tests the front-end helpers: the automatic preamp decision from the reference level, the gain
 * index to register-pair mapping, and the automatic attenuation and gain choice that builds
 * corrections, reports their minimum and rebuilds them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engines/engine_front_end.h"

namespace {

TEST(EngineFrontEnd, PreampFollowsTheReferenceLevelAndNanTurnsItOn)
{
    EXPECT_TRUE(AutomaticPreamp(-29.9));
    EXPECT_TRUE(AutomaticPreamp(-50.0));
    EXPECT_TRUE(AutomaticPreamp(std::nan("")));
    // The switch point lies between -29.9 and -29.89 dBm; NaN also turns the preamp on.
    EXPECT_FALSE(AutomaticPreamp(-29.89));
    EXPECT_FALSE(AutomaticPreamp(0.0));
}

TEST(EngineFrontEnd, GainIndexSelectsTheRegisterPair)
{
    struct Case {
        int index;
        int register6;
        int register12;
    };
    // Indices 0 and 3 and the out-of-range -1 all give 128/0.
    for (const Case& c : {Case{0, 128, 0}, Case{1, 0, 0}, Case{2, 0, 128}, Case{3, 128, 0}, Case{-1, 128, 0}}) {
        const GainRegisterValues values = GainRegistersFor(c.index);
        EXPECT_EQ(values.register6, c.register6) << c.index;
        EXPECT_EQ(values.register12, c.register12) << c.index;
    }
}

// The model sees the smallest correction computed with the probe indices, and the corrections
// are rebuilt with the indices it chose.
TEST(EngineFrontEnd, AutomaticChoiceProbesChoosesAndRebuilds)
{
    // The -7 start values show the probe indices (2, 1) are set before the first build.
    int atten = -7, gain = -7;
    double corrections[5] = {};
    std::vector<std::pair<int, int>> builtWith;
    double seenMinimum = 0;
    ChooseAttenGainAutomatically(
        atten, gain, corrections, 5,
        [&] {
            builtWith.emplace_back(atten, gain);
            const double built[5] = {4.0, -1.5 + atten, 3.0, 2.0, 9.0};
            std::copy(built, built + 5, corrections);
        },
        [&](double minimum, int* a, int* g) {
            seenMinimum = minimum;
            *a = 0;
            *g = 2;
        });
    // With atten 2 the second entry is -1.5 + 2 = 0.5, the smallest of the five, so that is the
    // minimum the chooser receives.
    EXPECT_EQ(seenMinimum, 0.5);
    EXPECT_EQ(atten, 0);
    EXPECT_EQ(gain, 2);
    ASSERT_EQ(builtWith.size(), 2u);
    EXPECT_EQ(builtWith[0], std::make_pair(2, 1));
    EXPECT_EQ(builtWith[1], std::make_pair(0, 2));
}

}  // namespace
