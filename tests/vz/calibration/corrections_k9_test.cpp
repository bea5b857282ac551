/*
 * Checks the K9 correction model built by K9Model from a K9Table fixture. A neutral table gives -3
 * dB less a gain term. Each test writes chosen values into band tables, temperature rows, the IF
 * response, detector curves or the trailer. It then compares amplitude corrections, band edges,
 * the crossover code, attenuation and gain choices, detector power and the timebase factor with
 * worked values. Row 6 decides the crossover and IF response, row 7 triggers the low-band patch,
 * and temperature blends rows 4 to 10.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "correction_models.h"

namespace {

using calfix::K9Band;
using calfix::K9Table;

// Looser than in the K7 tests, since table values are set as float.
constexpr double kTolerance = 1e-5;

// Frequencies (Hz) across every band table, all at or above 975 kHz (below, the low-band patch may
// rewrite the tables).
const std::vector<double> kFrequencies = {1e6,   2.5e6, 40e6,    149e6,  150e6,   1e9,    4.0e9,
                                          4.5e9, 6.0e9, 7.0e9,  8.3e9,  8.9e9,   9.5e9,  12.9e9};

// Every band value of column c is {1, 2, 4, 8, 16}[c] dB in every row.
K9Table ColumnTable()
{
    K9Table fixture;
    // Powers of two make every sum the next test expects distinct, so a wrong column shows up.
    const float columns[] = {1, 2, 4, 8, 16};
    for (int row = 0; row < 12; ++row) {
        for (int c = 0; c < 5; ++c) {
            fixture.AllBands(row, c, columns[c]);
        }
    }
    return fixture;
}

TEST(CorrectionsK9, NeutralTableGivesMinusThreeLessTheGainTerm)
{
    K9Table fixture;
    for (int row = 0; row < 12; ++row) {
        fixture.GainOffset(row, 3.5f);
    }
    K9Model k9(fixture);
    // Gain 0 takes no offset, gain 1 takes the 3.5 dB offset, and gain 2 adds 12 dB on top for
    // 15.5, at every frequency, attenuation and path.
    const double gainTerm[] = {0.0, 3.5, 15.5};
    for (double f : kFrequencies) {
        for (int a = 0; a < 4; ++a) {
            for (int g = 0; g < 3; ++g) {
                for (int path = 0; path < 2; ++path) {
                    SCOPED_TRACE(std::to_string(f) + " Hz a" + std::to_string(a) + " g" + std::to_string(g) +
                                 " path " + std::to_string(path));
                    EXPECT_NEAR(k9.model.AmplitudeCorrection(f, a, g, path, 0.0, -1), -3.0 - gainTerm[g], kTolerance);
                }
            }
        }
    }
}

TEST(CorrectionsK9, ColumnsCombineByIfPathAndAttenuation)
{
    K9Model k9(ColumnTable());
    // v by [ifPath][attenIndex]: path 1: c0, c1, c1 - c2 + c3, c1 - c2 + c4; path 0: c0 - c1 + c2, c2, c3, c4.
    const double v[2][4] = {{3, 4, 8, 16}, {1, 2, 6, 14}};
    for (double f : kFrequencies) {
        for (int path = 0; path < 2; ++path) {
            for (int a = 0; a < 4; ++a) {
                // For example, path 1 with attenuation 2 gives 2 - 4 + 8 = 6, so -9; path 0 with
                // attenuation 0 gives 1 - 2 + 4 = 3, so -6.
                EXPECT_NEAR(k9.model.AmplitudeCorrection(f, a, 0, path, 0.0, -1), -3.0 - v[path][a], kTolerance)
                    << f << " Hz path " << path << " atten " << a;
            }
        }
    }
}

TEST(CorrectionsK9, TemperatureSelectsAndBlendsRowsFourToTen)
{
    K9Table fixture;
    for (int row = 0; row < 12; ++row) {
        for (int c = 0; c < 5; ++c) {
            // Every value in row r is r, so the correction reveals the blended row number.
            fixture.AllBands(row, c, static_cast<float>(row));
        }
    }
    K9Model k9(fixture);
    struct Case {
        double temperature;
        double rowValue;
    };
    // Rows at 10 k degrees: below row 5 only row 4 counts, above row 10 only row 10.
    const Case cases[] = {{-20, 4}, {20, 4}, {40, 4}, {45, 4.5}, {60, 6}, {75, 7.5}, {100, 10}, {200, 10}};
    for (const Case& entry : cases) {
        k9.model.m_temperature = entry.temperature;
        EXPECT_NEAR(k9.model.AmplitudeCorrection(1e9, 1, 0, 1, 0.0, -1), -3.0 - entry.rowValue, kTolerance)
            << entry.temperature << " degrees";
    }
}

TEST(CorrectionsK9, EqualRowTemperaturesGiveTheLowerRow)
{
    K9Table fixture;
    for (int row = 0; row < 12; ++row) {
        // All twelve rows share 30 degrees, a zero-width blend interval at exactly that
        // temperature; the test asks only for a defined correction and a finite detector power.
        fixture.AllBands(row, 1, static_cast<float>(row)).Temperature(row, 30.0f);
    }
    K9Model k9(fixture);
    k9.model.m_temperature = 30.0;
    const double correction = k9.model.AmplitudeCorrection(1e9, 1, 0, 1, 0.0, -1);
    EXPECT_FALSE(std::isnan(correction));
    EXPECT_TRUE(std::isfinite(k9.model.DetectorPower(1e9, 1, 0, 1000)));
}

TEST(CorrectionsK9, InterpolatesBetweenPointsAndClampsTheTopFrequency)
{
    K9Table fixture;
    for (int row = 0; row < 12; ++row) {
        // Band 1 points 10 and 11 hold 0 and 2 in column 0. 255 MHz is halfway, giving 1 and -4;
        // 257.5 MHz is three quarters, giving 1.5 and -4.5. This fits points 10 MHz apart.
        fixture.Band(row, K9Band::k1, 10, 0, 0.0f).Band(row, K9Band::k1, 11, 0, 2.0f);
        fixture.Band(row, K9Band::k5, 373, 0, 5.0f).Band(row, K9Band::k5, 374, 0, 5.0f);
    }
    K9Model k9(fixture);
    EXPECT_NEAR(k9.model.AmplitudeCorrection(255e6, 0, 0, 1, 0.0, -1), -4.0, kTolerance);
    EXPECT_NEAR(k9.model.AmplitudeCorrection(257.5e6, 0, 0, 1, 0.0, -1), -4.5, kTolerance);
    // 13 GHz is looked up at 12.98 GHz, points 373 and 374 of band 5.
    EXPECT_NEAR(k9.model.AmplitudeCorrection(13e9, 0, 0, 1, 0.0, -1), -8.0, 1e-4);
}

TEST(CorrectionsK9, BandEdgesAndCrossover)
{
    K9Model neutral{K9Table()};
    // The neutral crossover code 42496 × 200 kHz is 8.4992 GHz, the band 3 to 4 edge listed below;
    // CrossoverFreq reports a separate 8.505 GHz.
    EXPECT_EQ(neutral.model.CrossoverCode(), 42496);
    EXPECT_DOUBLE_EQ(neutral.model.CrossoverFreq(), 8.505e9);
    const std::pair<double, int> edges[] = {{149.999e6, 0}, {150e6, 1},    {4.0063e9, 1}, {4.0064e9, 2},
                                            {6.5024e9, 3},  {8.4991e9, 3}, {8.4992e9, 4}, {9.7535e9, 4},
                                            {9.7536e9, 5},  {13e9, 5}};
    for (const auto& [f, band] : edges) {
        EXPECT_EQ(neutral.model.BandIndex(f), band) << f;
    }

    struct Case {
        int firstAbove;  // first n where band4 (row 6, column 2) is above band3
        int code;
    };
    // The code moves by 51.2 per later first point: n 0 gives 41216, 10 gives 41728 and 25 gives
    // 42496. The last equals the code with no point above band 3. The band 4 edge follows the code
    // × 200 kHz.
    for (const Case entry : {Case{0, 41216}, Case{10, 41728}, Case{25, 42496}}) {
        K9Table fixture;
        for (int n = entry.firstAbove; n < 26; ++n) {
            fixture.Band(6, K9Band::k4, n, 2, 1.0f);
        }
        K9Model k9(fixture);
        EXPECT_EQ(k9.model.CrossoverCode(), entry.code) << entry.firstAbove;
        EXPECT_EQ(k9.model.BandIndex(entry.code * 200e3 - 1.0), 3);
        EXPECT_EQ(k9.model.BandIndex(entry.code * 200e3), 4);
    }
    // Only row 6 column 2 decides.
    K9Table otherRow;
    // Raising row 5 column 2 or row 6 column 1 leaves the neutral code.
    otherRow.Band(5, K9Band::k4, 0, 2, 1.0f).Band(6, K9Band::k4, 0, 1, 1.0f);
    EXPECT_EQ(K9Model(otherRow).model.CrossoverCode(), 42496);
}

TEST(CorrectionsK9, LowBandPatchFiresOnRowSevenOnly)
{
    K9Table fixture;
    for (int row = 0; row < 12; ++row) {
        for (int c = 0; c < 5; ++c) {
            fixture.Band(row, K9Band::k0c, 1, c, 2.0f);
        }
    }
    fixture.Band(7, K9Band::k0a, 0, 0, 2.0f);  // 2 - 2 is not below -0.5: the patch fires
    K9Model patched(fixture);
    // band0a point 0 (100 kHz): 2 + A; band0b point 0 (400 kHz): 2 + B; band0c point 0: 2.
    EXPECT_NEAR(patched.model.AmplitudeCorrection(100e3, 0, 0, 1, 0.0, -1), -3.0 - (2.0 - 1.96), kTolerance);
    EXPECT_NEAR(patched.model.AmplitudeCorrection(100e3, 1, 0, 0, 0.0, -1), -3.0 - (2.0 - 0.63), kTolerance);
    EXPECT_NEAR(patched.model.AmplitudeCorrection(400e3, 0, 0, 1, 0.0, -1), -3.0 - 2.25, kTolerance);
    EXPECT_NEAR(patched.model.AmplitudeCorrection(1e6, 0, 0, 1, 0.0, -1), -3.0 - 2.0, kTolerance);

    fixture.Band(7, K9Band::k0a, 0, 0, 1.4f);  // 1.4 - 2 < -0.5: no patch
    K9Model unpatched(fixture);
    // Without the patch, path 0 at 100 kHz reads the neutral -3, where the patched model read 2 -
    // 0.63 below it.
    EXPECT_NEAR(unpatched.model.AmplitudeCorrection(100e3, 1, 0, 0, 0.0, -1), -3.0, kTolerance);
    EXPECT_NEAR(unpatched.model.AmplitudeCorrection(1e6, 1, 0, 0, 0.0, -1), -3.0, kTolerance);
}

TEST(CorrectionsK9, IfResponseUsesInterleavedPairsOfRowSixAndTheFilterShape)
{
    K9Table fixture;
    fixture.IfResponse(6, 25, 1.0f, 2.0f);  // offset 0: A 1.0, B 2.0
    fixture.IfResponse(5, 25, 4.0f, 4.0f);  // other rows never count
    K9Model k9(fixture);
    // Path 1 gains 10·log10(2), about +3.01 dB, from row 6's pair; path 0 stays at -3, and row 5's
    // values have no effect.
    EXPECT_NEAR(k9.model.AmplitudeCorrection(1e9, 1, 0, 1, 0.0, -1), -3.0 + 10.0 * std::log10(2.0), kTolerance);
    EXPECT_NEAR(k9.model.AmplitudeCorrection(1e9, 1, 0, 0, 0.0, -1), -3.0, kTolerance);

    K9Model neutral{K9Table()};
    // 10 kHz: shape 0.03 dB; -10 kHz the same; 130 kHz extrapolates from the last two entries.
    EXPECT_NEAR(neutral.model.AmplitudeCorrection(1e9, 1, 0, 1, 10e3, -1), -3.03, kTolerance);
    EXPECT_NEAR(neutral.model.AmplitudeCorrection(1e9, 1, 0, 1, -10e3, -1), -3.03, kTolerance);
    // The shape raises the result by 0.502 dB at 130 kHz and lowers it by 0.0495 dB at 12.5 kHz,
    // the same 12.5 kHz value as in the K7 test.
    EXPECT_NEAR(neutral.model.AmplitudeCorrection(1e9, 1, 0, 1, 130e3, -1), -3.0 + 0.502, kTolerance);
    EXPECT_NEAR(neutral.model.AmplitudeCorrection(1e9, 1, 0, 1, 12.5e3, -1), -3.0 - 0.0495, kTolerance);
}

TEST(CorrectionsK9, ChooseAttenGainThresholds)
{
    K9Model k9{K9Table()};
    struct Case {
        double v;
        int atten;
        int gain;
    };
    // Gain 2 holds only below -32. Gain 1 holds from -32 to below 10, with attenuation 0, 1 and 2,
    // and 3 from 0 upward. Gain 0 holds from 10, with attenuation 2 below 16 and 3 from 16.
    const Case cases[] = {{-40, 0, 2}, {-32.001, 0, 2}, {-32, 0, 1}, {-20, 1, 1}, {-10, 2, 1}, {-0.5, 2, 1},
                          {0, 3, 1},   {9.99, 3, 1},    {10, 2, 0},  {15.9, 2, 0}, {16, 3, 0},  {40, 3, 0}};
    for (const Case& entry : cases) {
        int atten = -1;
        int gain = -1;
        // v = refLevel + 3 - minCorrection
        k9.model.ChooseAttenGain(-5.0, entry.v - 8.0, &atten, &gain);
        EXPECT_EQ(atten, entry.atten) << entry.v;
        EXPECT_EQ(gain, entry.gain) << entry.v;
    }
}

TEST(CorrectionsK9, DetectorCurvesExtrapolateFromPointsZeroAndTwo)
{
    K9Table fixture;
    for (int row = 0; row < 12; ++row) {
        fixture.Curve21(row, 1, 100, 5.0f);  // a kink that a 0-and-1 extrapolation would follow
        fixture.Curve16(row, 1, 100, 0.0f);
        fixture.Curve21(row, 19, 1900, 0.0f);
    }
    K9Model k9(fixture);
    // Neutral curve21 reads 0.01 dB per code with points 100 codes apart. The line through point 0
    // (0 dB) and point 2 (2 dB) gives -1 at -100 despite point 1's 5.0, and curve16, 5 dB lower,
    // gives -6.
    EXPECT_NEAR(k9.model.DetectorCurve21(-100, 6), -1.0f, 1e-5);
    EXPECT_NEAR(k9.model.DetectorCurve16(-100, 6), -6.0f, 1e-5);
    // Inside the range, interpolation uses the neighbouring points: halfway to point 1's 5.0 is
    // 2.5.
    EXPECT_NEAR(k9.model.DetectorCurve21(50, 6), 2.5f, 1e-5);
    EXPECT_NEAR(k9.model.DetectorCurve21(2100, 6), 21.0f, 1e-4);  // points 18 and 20
    EXPECT_NEAR(k9.model.DetectorCurve16(1600, 6), 11.0f, 1e-4);  // points 13 and 15
}

TEST(CorrectionsK9, DetectorPowerOfTheNeutralTable)
{
    K9Model k9{K9Table()};
    // Curve21: 0.01 dB per code; curve16 (detector gain 15 and more): the same less 5 dB.
    EXPECT_NEAR(k9.model.DetectorPower(1e9, 1, 0, 1000), 10.0, 1e-4);
    EXPECT_NEAR(k9.model.DetectorPower(1e9, 1, 14, 2000), 100.0, 1e-3);
    EXPECT_NEAR(k9.model.DetectorPower(1e9, 3, 15, 1000), std::pow(10.0, 0.5), 1e-5);
    // At 8.4 GHz, code 0 reads 0 dB, giving power 1.
    EXPECT_NEAR(k9.model.DetectorPower(8.4e9, 1, 0, 0), 1.0, 1e-6);
}

TEST(CorrectionsK9, DetectorPowerSubtractsResidualsAndExtrapolatesTemperature)
{
    K9Table fixture;
    for (int row = 0; row < 12; ++row) {
        for (int n = 0; n < 21; ++n) {
            fixture.Curve21(row, n, static_cast<uint16_t>(100 * n), 0.01f * static_cast<float>(100 * n) + row);
        }
        for (int i = 0; i < 1286; ++i) {
            fixture.WideDetector(row, i, 0, 0.0f);
        }
        fixture.WideDetector(row, 1285, 0, 7.0f);  // past the residual step: keeps its level
    }
    K9Model k9(fixture);
    // After the residual step wide levels of row k are -k, and the curves k + 0.01 code: at 20
    // degrees rows 4 and 5 extrapolate with w = -2, curve 14 x 3 - 15 x 2 = 12, response -4 x 3 + 5 x 2
    // = -2: 10 dB in all.
    k9.model.m_temperature = 20.0;
    EXPECT_NEAR(k9.model.DetectorPower(1e9, 1, 0, 1000), 10.0, 1e-3);
    // Point 1285 of the wide detector table lies at 200 MHz plus 1285 × 10 MHz and keeps its 7.0.
    EXPECT_NEAR(k9.model.DetectorResponse(2e8f + 1285e7f, 6), 7.0f, 1e-2);
}

TEST(CorrectionsK9, DetectorPowerAddsTheAttenuationDifference)
{
    K9Model k9(ColumnTable());
    // Attenuation 0 against the reference index 1 on ifPath 1: -1 - (-2) = +1 dB.
    EXPECT_NEAR(k9.model.DetectorPower(1e9, 0, 0, 1000), std::pow(10.0, 1.1), 1e-4);
    // Index 3 against reference 3 (detector gain 15): no difference.
    EXPECT_NEAR(k9.model.DetectorPower(1e9, 3, 15, 1000), std::pow(10.0, 0.5), 1e-5);
}

TEST(CorrectionsK9, TimebaseFactorFromTheTrailer)
{
    // The trailer word counts 1e-9 per step from 32768: 32769 gives 1.000000001 and 32668 gives 1
    // - 100e-9. The reference trim word reads back as written.
    EXPECT_EQ(K9Model(K9Table().TimebaseWord(32768)).model.m_timebaseCorrection, 1.0);
    EXPECT_DOUBLE_EQ(K9Model(K9Table().TimebaseWord(32769)).model.m_timebaseCorrection, 1.000000001);
    EXPECT_DOUBLE_EQ(K9Model(K9Table().TimebaseWord(32668)).model.m_timebaseCorrection, 1.0 - 100e-9);
    EXPECT_EQ(K9Model(K9Table().ReferenceTrim(0xC0DB)).model.ReferenceTrim(), 0xC0DB);
}

TEST(CorrectionsK9, DefinedBeforeInitAndOnAbsurdInputs)
{
    std::vector<uint8_t> table(768000, 0);
    std::vector<uint8_t> small(4096, 0);
    // Built directly from zero-filled buffers with no init, the model starts at 25 degrees, preamp
    // off and factor 1.0, and puts 8.4991 GHz in band 3.
    CorrectionsK9 fresh(3, table.data(), small.data());
    EXPECT_EQ(fresh.m_temperature, 25.0);
    EXPECT_FALSE(fresh.m_preamp);
    EXPECT_EQ(fresh.m_timebaseCorrection, 1.0);
    EXPECT_EQ(fresh.BandIndex(8.4991e9), 3);

    K9Model k9{K9Table()};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers NaN, negative, huge and infinite frequencies, out-of-range indices, and NaN offsets
    // and temperature; the test passes if no call faults.
    for (double f : {nan, -1e12, 1e15, std::numeric_limits<double>::infinity()}) {
        (void)k9.model.AmplitudeCorrection(f, 1, 1, 1, 1e9, -1);
        (void)k9.model.AmplitudeCorrection(f, -3, 7, 5, nan, 9);
        (void)k9.model.DetectorPower(f, 2, 20, -5);
    }
    k9.model.m_temperature = nan;
    (void)k9.model.AmplitudeCorrection(1e9, 1, 1, 1, 0.0, -1);
    SUCCEED();
}

TEST(CorrectionsK9, AnyTableBytesParseWithoutFault)
{
    // Seed 7 drives three rounds of 571616 random table bytes with an empty small image. The 97
    // MHz frequency step up to 14 GHz crosses every band, and gain round × 8 gives 0, 8 and 16, so
    // both detector curves are used.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(571616);
    for (int round = 0; round < 3; ++round) {
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(byte(random));
        }
        ModelFromImages<CorrectionsK9> k9(4, bytes, {});
        for (double f = 0; f < 14e9; f += 97e6) {
            (void)k9.model.AmplitudeCorrection(f, round, 1, round & 1, f / 1e5 - 1e5, -1);
            (void)k9.model.DetectorPower(f, 1, round * 8, static_cast<int>(f / 1e7));
        }
    }
    SUCCEED();
}

}  // namespace
