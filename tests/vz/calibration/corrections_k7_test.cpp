/*
 * Checks the K7 amplitude correction model against closed forms. K7Model builds a CorrectionsK7
 * from a SmallImage and an optional K7Table. A neutral image gives a formula in frequency,
 * attenuation and gain indices, and each test changes one image field, table row or flag and
 * compares the result with a neutral model at the same point. Type 1 and type 2 differ in offsets,
 * slopes and which terms apply; temperature rows are taken relative to row 6. Random images fed
 * through ModelFromImages check that evaluation on extreme inputs completes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "correction_models.h"

namespace {

using calfix::K7Table;
using calfix::SmallImage;

// Absolute tolerance in dB for the closed-form checks.
constexpr double kTolerance = 1e-9;

// f in Hz, a the attenuation index, g the gain index.
struct Point {
    double f;
    int a;
    int g;
};

// Seven frequencies × 4 attenuation × 3 gain indices give 84 points; 149.9 MHz and 150 MHz sit on
// either side of the edge where the slope term starts.
std::vector<Point> Grid()
{
    std::vector<Point> points;
    for (double f : {100e3, 1e6, 37.3e6, 149.9e6, 150e6, 1.234e9, 4.4e9}) {
        for (int a = 0; a < 4; ++a) {
            for (int g = 0; g < 3; ++g) {
                points.push_back({f, a, g});
            }
        }
    }
    return points;
}

TEST(CorrectionsK7, NeutralImageType1)
{
    K7Model k7(1, SmallImage());
    const double d[] = {15.83, 0.0, -12.0};
    for (const Point& p : Grid()) {
        // Neutral type 1 is -13.5 plus the gain offset, 5 dB per attenuation index and 2.5e-9 dB
        // per Hz from 150 MHz; for example, 1 GHz with a 1 and g 0 gives -13.5 + 15.83 + 5 + 2.5 =
        // 9.83.
        const double slope = p.f >= 150e6 ? 2.5e-9 * p.f : 0.0;
        EXPECT_NEAR(k7.model.AmplitudeCorrection(p.f, p.a, p.g, 1, 0.0, -1), -13.5 + d[p.g] + slope + 5.0 * p.a,
                    kTolerance)
            << p.f << " a" << p.a << " g" << p.g;
    }
}

TEST(CorrectionsK7, NeutralImageAndTableType2)
{
    K7Model k7(2, SmallImage());
    const double d[] = {16.0, 0.0, -12.0};
    for (const Point& p : Grid()) {
        for (int path : {0, 1}) {
            // Type 2 uses -12.9, 16 dB for gain 0 and 4e-9 dB per Hz, identical on paths 0 and 1;
            // for example, 1 MHz with a 0 and g 2 gives -24.9.
            const double slope = p.f >= 150e6 ? 4e-9 * p.f : 0.0;
            EXPECT_NEAR(k7.model.AmplitudeCorrection(p.f, p.a, p.g, path, 0.0, -1),
                        -12.9 + d[p.g] + slope + 5.0 * p.a, kTolerance)
                << p.f << " a" << p.a << " g" << p.g << " path " << path;
        }
    }
}

TEST(CorrectionsK7, IfOffsetSubtractsTheFilterShape)
{
    K7Model type1(1, SmallImage());
    K7Model type2(2, SmallImage());
    const double base1 = type1.model.AmplitudeCorrection(1e9, 1, 1, 1, 0.0, -1);
    const double base2 = type2.model.AmplitudeCorrection(1e9, 1, 1, 1, 0.0, -1);
    // The shape is subtracted the same way for both types: 10 kHz lowers by 0.03 dB, -12.5 kHz by
    // 0.0495 dB, and 125 kHz raises by 0.247 dB.
    for (const auto& [offset, shape] : {std::pair{10e3, 0.03}, {-12.5e3, 0.0495}, {125e3, -0.247}}) {
        EXPECT_NEAR(type1.model.AmplitudeCorrection(1e9, 1, 1, 1, offset, -1), base1 - shape, 1e-12) << offset;
        EXPECT_NEAR(type2.model.AmplitudeCorrection(1e9, 1, 1, 1, offset, -1), base2 - shape, 1e-12) << offset;
    }
}

TEST(CorrectionsK7, SmallImageFieldsMoveTheCorrection)
{
    // Neutral references at 1 GHz and 50 MHz, one on each side of 150 MHz, so each case compares
    // within its own band.
    const double neutral = K7Model(2, SmallImage()).model.AmplitudeCorrection(1e9, 1, 1, 1, 0.0, -1);
    const double neutralLow = K7Model(2, SmallImage()).model.AmplitudeCorrection(50e6, 1, 1, 1, 0.0, -1);
    struct Case {
        std::string name;
        SmallImage image;
        double f;
        int g;
        int path;
        double delta;
    };
    // Each case changes one field. Response codes give 1 dB per 16 codes above 150 MHz and per 32
    // codes below. Gain codes 178 and 228 move gains 0 and 2 by +17 and -14 dB. The IF values 25
    // and 200 add 10·log10(2), about 3.01 dB, with the second IF entry applied only on path 0.
    const std::vector<Case> cases = {
        {"response high +16 codes", SmallImage().AllResponse(1, 128, 144), 1e9, 1, 1, 1.0},
        {"response low +32 codes", SmallImage().AllResponse(1, 160, 128), 50e6, 1, 1, 1.0},
        {"response of another index", SmallImage().AllResponse(2, 160, 160), 1e9, 1, 1, 0.0},
        {"reference high", SmallImage().ReferenceHigh(33768), 1e9, 1, 1, 1.0},
        {"reference low", SmallImage().ReferenceLow(31768), 50e6, 1, 1, -1.0},
        {"gain 0 code", SmallImage().Gain0Code(178), 1e9, 0, 1, 17.0},
        {"gain 2 code", SmallImage().Gain2Code(228), 1e9, 2, 1, -14.0},
        {"IF response, first", SmallImage().IfFirst(25, 200), 1e9, 1, 1, 10.0 * std::log10(2.0)},
        {"IF response, second", SmallImage().IfSecond(25, 200), 1e9, 1, 0, 10.0 * std::log10(2.0)},
        {"IF second unused on path 1", SmallImage().IfSecond(25, 200), 1e9, 1, 1, 0.0},
    };
    for (const Case& entry : cases) {
        // Cases below 150 MHz use the 50 MHz reference.
        const double base = entry.f < 150e6 ? neutralLow : neutral;
        EXPECT_NEAR(K7Model(2, entry.image).model.AmplitudeCorrection(entry.f, 1, entry.g, entry.path, 0.0, -1),
                    base + entry.delta, 1e-9)
            << entry.name;
    }
}

TEST(CorrectionsK7, Type1ExtrasOnTheSecondIfOnly)
{
    // ExtraLow 15 lowers the result by 1.5 dB and ExtraHigh 25 by 2.5 dB, on path 0 only; path 1
    // matches the neutral model.
    const SmallImage image = SmallImage().ExtraLow(15).ExtraHigh(25);
    K7Model k7(1, image);
    K7Model neutral(1, SmallImage());
    EXPECT_NEAR(k7.model.AmplitudeCorrection(50e6, 0, 1, 0, 0.0, -1),
                neutral.model.AmplitudeCorrection(50e6, 0, 1, 0, 0.0, -1) - 1.5, kTolerance);
    EXPECT_NEAR(k7.model.AmplitudeCorrection(500e6, 0, 1, 0, 0.0, -1),
                neutral.model.AmplitudeCorrection(500e6, 0, 1, 0, 0.0, -1) - 2.5, kTolerance);
    EXPECT_NEAR(k7.model.AmplitudeCorrection(500e6, 0, 1, 1, 0.0, -1),
                neutral.model.AmplitudeCorrection(500e6, 0, 1, 1, 0.0, -1), kTolerance);
    // The band argument, not the frequency, chooses low or high.
    EXPECT_NEAR(k7.model.AmplitudeCorrection(500e6, 0, 1, 0, 0.0, 0) -
                    neutral.model.AmplitudeCorrection(500e6, 0, 1, 0, 0.0, 0),
                -1.5, kTolerance);
}

TEST(CorrectionsK7, PreamplifierTerms)
{
    // Preamp codes act at 10 codes per dB: 200 codes lower the high band by 20 dB, 100 codes lower
    // the low band by 10 dB, and the roll-off points shrink the low-band term at the lowest
    // frequencies.
    SmallImage image = SmallImage().PreampHighAll(200).PreampLowAll(100);
    image.Rolloff(0, 64).Rolloff(4, 32).Rolloff(5, 96);
    K7Model k7(2, image);
    // Evaluates with the flag off, then on, and returns the difference, leaving m_preamp true.
    const auto withAndWithout = [&](double f) {
        k7.model.m_preamp = false;
        const double off = k7.model.AmplitudeCorrection(f, 0, 1, 2, 0.0, -1);
        k7.model.m_preamp = true;
        return k7.model.AmplitudeCorrection(f, 0, 1, 2, 0.0, -1) - off;
    };
    EXPECT_NEAR(withAndWithout(1e9), -20.0, kTolerance);
    EXPECT_NEAR(withAndWithout(50e6), -10.0, kTolerance);
    // 500 kHz: roll-off points 4 and 5 with s = 0: 10 - 32/32.
    EXPECT_NEAR(withAndWithout(500e3), -(10.0 - 1.0), kTolerance);
    // 300 kHz: both forms give 10 - 64/32.
    EXPECT_NEAR(withAndWithout(300e3), -(10.0 - 2.0), kTolerance);
    // 130 kHz: the quadratic form.
    EXPECT_NEAR(withAndWithout(130e3), -(10.0 - (2.0 + 4.0)), kTolerance);

    // Type 1 has no preamplifier term and clears the flag.
    K7Model type1(1, image);
    // Set to true so the check below shows that type 1 evaluation clears it as a side effect.
    type1.model.m_preamp = true;
    const double corrected = type1.model.AmplitudeCorrection(1e9, 0, 1, 1, 0.0, -1);
    EXPECT_FALSE(type1.model.m_preamp);
    EXPECT_NEAR(corrected, K7Model(1, SmallImage()).model.AmplitudeCorrection(1e9, 0, 1, 1, 0.0, -1), kTolerance);
}

TEST(CorrectionsK7, TemperatureRowsRelativeToRowSix)
{
    K7Table table;
    for (int row = 0; row < 16; ++row) {
        // Each main row holds its own index, so the correction moves by the negative of the
        // blended row number less 6.
        table.AllMain(row, row);
    }
    K7Model k7(2, SmallImage(), table);
    K7Model neutral(2, SmallImage());
    struct Case {
        double temperature;
        double main;  // blended row value less row 6
    };
    // The cases fit rows at 10-degree steps, clamped to rows 0 and 12. 45 degrees blends rows 4
    // and 5 to 4.5, giving -1.5, and 115 gives 11.5 - 6 = 5.5. -5 and 0 give row 0, and 200 gives
    // row 12.
    const Case cases[] = {{-5, -6}, {0, -6}, {45, -1.5}, {60, 0}, {115, 5.5}, {200, 6}};
    for (const Case& entry : cases) {
        k7.model.m_temperature = entry.temperature;
        neutral.model.m_temperature = entry.temperature;
        for (double f : {20e6, 800e6}) {
            // A positive table correction lowers the result.
            EXPECT_NEAR(k7.model.AmplitudeCorrection(f, 2, 1, 1, 0.0, -1) -
                            neutral.model.AmplitudeCorrection(f, 2, 1, 1, 0.0, -1),
                        -entry.main, 1e-9)
                << entry.temperature << " degrees, " << f << " Hz";
        }
    }
}

TEST(CorrectionsK7, PreampAndIfTableTerms)
{
    K7Table table;
    for (int row = 0; row < 16; ++row) {
        // Preamp temperature rows hold the row index; IF temperature rows hold 1.0 in every row.
        table.AllPreampTemp(row, row).AllIfTemp(row, 1.0);
    }
    K7Model k7(2, SmallImage(), table);
    K7Model neutral(2, SmallImage());
    k7.model.m_temperature = neutral.model.m_temperature = 45.0;  // rows 4 and 5, weight 0.5
    const auto difference = [&](int path, bool preamp) {
        k7.model.m_preamp = neutral.model.m_preamp = preamp;
        return k7.model.AmplitudeCorrection(1e9, 0, 1, path, 0.0, -1) -
               neutral.model.AmplitudeCorrection(1e9, 0, 1, path, 0.0, -1);
    };
    // The IF term is absolute and only for ifPath exactly 1; the preamp term uses the lower row.
    EXPECT_NEAR(difference(1, false), -1.0, 1e-9);
    EXPECT_NEAR(difference(0, false), 0.0, 1e-9);
    EXPECT_NEAR(difference(2, false), 0.0, 1e-9);
    // With the preamp on, path 0 moves by row 4 less row 6, giving +2 dB, rather than using the
    // 4.5 blend.
    EXPECT_NEAR(difference(0, true), -(4.0 - 6.0), 1e-9);
}

TEST(CorrectionsK7, EqualTemperaturesAndLowBandEdge)
{
    K7Table table;
    for (int row = 0; row < 16; ++row) {
        // All rows share 25 degrees; main values equal the row index, and low-band points 148 and
        // 149 hold the row index and twice it.
        table.Temperature(row, 25.0).AllMain(row, row);
        table.MainLow(row, 148, 0, row).MainLow(row, 149, 0, 2.0 * row);
    }
    K7Model k7(2, SmallImage(), table);
    K7Model neutral(2, SmallImage());
    // Equal temperatures: weight 0, so row 11 alone (T is not below any of rows 1 to 11).
    k7.model.m_temperature = neutral.model.m_temperature = 25.0;
    EXPECT_NEAR(k7.model.AmplitudeCorrection(1e9, 1, 1, 1, 0.0, -1) -
                    neutral.model.AmplitudeCorrection(1e9, 1, 1, 1, 0.0, -1),
                -(11.0 - 6.0), 1e-9);
    // 149.5 MHz: points 148 and 149 with t = 1.5, extrapolating, in row 11 less row 6.
    const double row11 = -0.5 * 11.0 + 1.5 * 22.0;
    const double row6 = -0.5 * 6.0 + 1.5 * 12.0;
    EXPECT_NEAR(k7.model.AmplitudeCorrection(149.5e6, 0, 1, 1, 0.0, -1) -
                    neutral.model.AmplitudeCorrection(149.5e6, 0, 1, 1, 0.0, -1),
                -(row11 - row6), 1e-9);
}

TEST(CorrectionsK7, ChooseAttenGainBandAndDetector)
{
    K7Model k7(2, SmallImage());
    struct Case {
        double v;
        int atten;
        int gain;
    };
    // Between the listed points, gain 2 holds below -12 with attenuation 0 to 2. Gain 1 holds from
    // -12 to below 5 with attenuation 1 to 3, and gain 0 from 5 upward with attenuation 2 or 3.
    const Case cases[] = {{-30, 0, 2}, {-22, 1, 2}, {-17, 2, 2}, {-12, 1, 1}, {-5, 2, 1},
                          {0, 3, 1},   {4.9, 3, 1}, {5, 2, 0},   {11, 3, 0},  {30, 3, 0}};
    for (const Case& entry : cases) {
        int atten = -1;
        int gain = -1;
        k7.model.ChooseAttenGain(2.0, entry.v - 1.0, &atten, &gain);
        EXPECT_EQ(atten, entry.atten) << entry.v;
        EXPECT_EQ(gain, entry.gain) << entry.v;
    }
    // The high band starts exactly at 150 MHz. K7 DetectorPower returns 0.0, and timebase word
    // 32768 gives 1.0 with 1e-9 per step, for both types.
    EXPECT_EQ(k7.model.BandIndex(149.999e6), 0);
    EXPECT_EQ(k7.model.BandIndex(150e6), 1);
    EXPECT_EQ(k7.model.DetectorPower(1e9, 1, 0, 1000), 0.0);
    EXPECT_EQ(K7Model(2, SmallImage().TimebaseWord(32768)).model.m_timebaseCorrection, 1.0);
    EXPECT_DOUBLE_EQ(K7Model(1, SmallImage().TimebaseWord(32769)).model.m_timebaseCorrection, 1.000000001);
}

TEST(CorrectionsK7, AnyImageBytesParseWithoutFault)
{
    // Fixed seed 11 keeps the random 458624-byte table and 4096-byte image repeatable. The loop
    // then uses temperatures and frequencies outside any real range, NaN included, attenuation
    // index 9 and band argument 1, and passes if nothing faults.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> table(458624);
    std::vector<uint8_t> small(4096);
    for (uint8_t& b : table) {
        b = static_cast<uint8_t>(byte(random));
    }
    for (uint8_t& b : small) {
        b = static_cast<uint8_t>(byte(random));
    }
    ModelFromImages<CorrectionsK7> k7(2, table, small);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double t : {-50.0, 25.0, 300.0, nan}) {
        k7.model.m_temperature = t;
        k7.model.m_preamp = t > 0;
        for (double f : {0.0, 200e3, 600e3, 5e6, 150e6, 7e9, 1e13, -1e6, nan}) {
            (void)k7.model.AmplitudeCorrection(f, 3, 2, 1, f / 1e4, -1);
            (void)k7.model.AmplitudeCorrection(f, 9, 0, 0, -1e9, 1);
        }
    }
    SUCCEED();
}

}  // namespace
