// Real-time frame building without threads or instrument: the geometry of a table of settings,
// the pixel-level converters at their edges (including values no float-to-int conversion may
// see), and the frames built from synthetic spectra: detectors, hit density and persistence.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/aligned_array.h"
#include "engines/realtime_frames.h"

namespace {

// Sample rate every geometry here derives its bin size from: each FFT bin is kSampleRate / fftSize
// Hz wide, e.g. about 29.67 Hz for N = 16384.
constexpr double kSampleRate = 486111.1111111111;
// Factor by which persistence shrinks with each frame after a hit; the burst test compares against
// it with exact equality, multiplying in float one frame at a time.
constexpr float kDecay = 0.9003311607511613f;

// One row of settings with the geometry expected from them. The rows agree with hop = fftSize ×
// advance and fftsPerFrame = ceil(kSampleRate / rate / hop): for 16384 and 0.125, hop is 2048 and
// 16203.7 / 2048 = 7.9 gives 8.
struct GeometryCase {
    std::string name;
    int fftSize;
    double span;
    double advance;
    int rate;
    int points;
    int width;
    int binsPerColumn;
    int hop;
    int fftsPerFrame;
};

class RealTimeGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(RealTimeGeometryTest, FollowsTheGeometryRules)
{
    const GeometryCase& c = GetParam();
    const double centre = 1e9;
    const RealTimeGeometry g = PlanRealTime(c.fftSize, c.span, c.advance, c.rate, centre);
    EXPECT_EQ(g.fftSize, c.fftSize);
    // Bin size is exact division, so EXPECT_DOUBLE_EQ holds without tolerance.
    EXPECT_DOUBLE_EQ(g.binSize, kSampleRate / c.fftSize);
    EXPECT_EQ(g.points, c.points);
    EXPECT_EQ(g.frameWidth, c.width);
    EXPECT_EQ(g.binsPerColumn, c.binsPerColumn);
    EXPECT_EQ(g.hop, c.hop);
    EXPECT_EQ(g.fftsPerFrame, c.fftsPerFrame);
    // Point-of-intercept time covers one FFT plus one hop of samples.
    EXPECT_DOUBLE_EQ(g.poiSeconds, (c.fftSize + c.hop) / kSampleRate);
    // Point len/2 is the tuned centre (bin N/2), for odd lengths too.
    EXPECT_EQ(g.firstBin + g.points / 2, c.fftSize / 2);
    // Integer division puts the start half the points below the centre: for 423 points, 211 bins
    // below.
    EXPECT_DOUBLE_EQ(g.startFreq, centre - (c.points / 2) * g.binSize);
}

// Rows with binsPerColumn 1 have frameWidth = points; the others fold 16 or 4 points into a column
// (8432 / 16 = 527, 3372 / 4 = 843). The "one_fft" row has a hop of 163840 samples, far more than
// one frame at 30 per second holds, yet still gets one FFT.
INSTANTIATE_TEST_SUITE_P(
    Settings, RealTimeGeometryTest,
    ::testing::Values(GeometryCase{"rbw100_span250k", 16384, 250e3, 0.125, 30, 8432, 527, 16, 2048, 8},
                      GeometryCase{"rbw10k_span1k_odd", 256, 1e3, 0.125, 30, 3, 3, 1, 32, 507},
                      GeometryCase{"rbw1k_span100k_odd", 2048, 100e3, 0.125, 30, 423, 423, 1, 256, 64},
                      GeometryCase{"rbw3k_span250k_odd", 1024, 250e3, 0.125, 30, 529, 529, 1, 128, 127},
                      GeometryCase{"rbw10k_advance10_rate4", 256, 250e3, 10.0, 4, 134, 134, 1, 2560, 48},
                      GeometryCase{"rbw100_advance10_one_fft", 16384, 250e3, 10.0, 30, 8432, 527, 16, 163840, 1},
                      GeometryCase{"rbw300_span50k", 8192, 50e3, 0.5, 10, 845, 845, 1, 4096, 12},
                      GeometryCase{"rbw100_span100k_halved_twice", 16384, 100e3, 0.125, 30, 3372, 843, 4, 2048, 8}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

TEST(RealTimeGeometry, RefusesValuesNoStartLetsThrough)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An FFT length of 1000 is refused, while 2048 with the same arguments is accepted by the
    // table rows.
    EXPECT_THROW(PlanRealTime(1000, 100e3, 0.125, 30, 1e9), std::invalid_argument);
    EXPECT_THROW(PlanRealTime(2048, nan, 0.125, 30, 1e9), std::invalid_argument);
    EXPECT_THROW(PlanRealTime(2048, 100e3, nan, 30, 1e9), std::invalid_argument);
    EXPECT_THROW(PlanRealTime(2048, 100e3, 0.125, 0, 1e9), std::invalid_argument);
    // At 256 points a bin is about 1899 Hz, so the FFT covers about 486 kHz in all, less than the
    // 500 kHz asked.
    EXPECT_THROW(PlanRealTime(256, 500e3, 0.125, 30, 1e9), std::invalid_argument);
}

// One input value for a converter and the pixel level it must produce; the name labels failures.
struct LevelCase {
    std::string name;
    float value;
    int level;
};

// Reference -10 dBm, range 100 dB: level = nearest((v + 110) x 2.56), within 0..255.
TEST(RealTimePixels, LogLevelsSaturateAtBothEnds)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Worked levels: -60 gives 50 × 2.56 = 128; "just below the top" gives 99.414 × 2.56 = 254.5,
    // which must round to the even 254; infinities, NaN and ±1e30 must clamp without passing
    // through an out-of-range float-to-int conversion.
    const std::vector<LevelCase> cases = {
        {"reference", -10.0f, 255},        {"bottom", -110.0f, 0},          {"middle", -60.0f, 128},
        {"above reference", 30.0f, 255},   {"below bottom", -500.0f, 0},    {"minus infinity", -inf, 0},
        {"NaN", std::nanf(""), 0},         {"infinity", inf, 255},          {"huge", 1e30f, 255},
        {"minus huge", -1e30f, 0},         {"one level", -110.0f + 1.0f / 2.56f, 1},
        {"just below the top", -10.0f - 1.5f / 2.56f, 254},
    };
    AlignedArray<float> src(cases.size());
    AlignedArray<int32_t> dst(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) src[i] = cases[i].value;
    // Both arrays are AlignedArray so the converter sees the same kind of buffers as in the
    // frames; all cases go in one call, so each element's result is independent of its neighbours.
    SpectrumToPixelsLog(src.data(), dst.data(), static_cast<int>(cases.size()), 100.0f, -10.0f);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(dst[i], cases[i].level) << cases[i].name;
}

// Reference 0 dBm = 223.6 mV at level 255; 0 mV at level 0.
TEST(RealTimePixels, LinearLevelsRunFromZeroToTheReferenceVoltage)
{
    const float inf = std::numeric_limits<float>::infinity();
    // 46.9897 dB above 1 mV is 223.6 mV, the voltage level 255 stands for.
    const float referenceMv = static_cast<float>(std::pow(10.0, 46.9897 / 20.0));
    const std::vector<LevelCase> cases = {
        {"reference", referenceMv, 255}, {"zero", 0.0f, 0},   {"half", referenceMv * 100.0f / 255.0f, 100},
        {"twice", 2.0f * referenceMv, 255}, {"NaN", std::nanf(""), 0}, {"infinity", inf, 255},
        {"negative", -5.0f, 0},
    };
    AlignedArray<float> src(cases.size());
    AlignedArray<int32_t> dst(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) src[i] = cases[i].value;
    // Range 50 and reference 0 dBm; the expected levels scale linearly from 0 mV to the reference
    // voltage, e.g. referenceMv × 100 / 255 gives 100, and negative or NaN voltages give 0.
    SpectrumToPixelsLinear(src.data(), dst.data(), static_cast<int>(cases.size()), 50.0f, 0.0f);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(dst[i], cases[i].level) << cases[i].name;
}

// Range 256 dB above reference 0 dBm: one level per dB, level = nearest(v + 256), so that values
// halfway between two levels are exact and must go to the even one.
TEST(RealTimePixels, HalfwayLevelsGoToTheEvenOne)
{
    // -0.5 + 256 = 255.5 rounds to the even 256, which then clamps to 255; -255.5 gives 0.5, which
    // rounds to 0.
    const std::vector<LevelCase> cases = {
        {"0.5", -255.5f, 0}, {"1.5", -254.5f, 2}, {"2.5", -253.5f, 2},
        {"127.5", -128.5f, 128}, {"254.5", -1.5f, 254}, {"255.5", -0.5f, 255},
    };
    AlignedArray<float> src(cases.size());
    AlignedArray<int32_t> dst(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) src[i] = cases[i].value;
    SpectrumToPixelsLog(src.data(), dst.data(), static_cast<int>(cases.size()), 256.0f, 0.0f);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(dst[i], cases[i].level) << cases[i].name;
}

// A hand-made geometry on an FFT of 16 points.
RealTimeGeometry GeometryOf16(int points, int width, int binsPerColumn, int firstBin, int ffts)
{
    // Only the fields set below are given values; the frames tests never read startFreq or
    // poiSeconds.
    RealTimeGeometry g;
    g.fftSize = 16;
    g.binSize = kSampleRate / 16;
    g.hop = 2;
    g.fftsPerFrame = ffts;
    g.points = points;
    g.firstBin = firstBin;
    g.frameWidth = width;
    g.binsPerColumn = binsPerColumn;
    return g;
}

// A small geometry: N 16, 4 points from bin 6, 2 columns of 2 points, 3 FFTs per frame. Levels
// with reference 0 dBm and range 100 dB, no corrections: a power of 10^(v/10) reads v dBm.
class RealTimeFramesTest : public ::testing::Test {
protected:
    // kB is bins per column: points 0 and 1 form column 0, points 2 and 3 column 1. Each frame
    // puts kB × kFfts = 6 level entries into every column.
    static constexpr int kN = 16;
    static constexpr int kPoints = 4;
    static constexpr int kFfts = 3;
    static constexpr int kWidth = 2;
    static constexpr int kB = 2;

    static RealTimeGeometry SmallGeometry(int ffts = kFfts)
    {
        return GeometryOf16(kPoints, kWidth, kB, kN / 2 - kPoints / 2, ffts);
    }

    // An FFT whose sweep points read these levels (dBm); bins outside the sweep are zero.
    static std::vector<std::complex<double>> Spectrum(const std::vector<double>& dbm)
    {
        // Value-initialised, so every bin outside the four sweep points is exactly zero.
        std::vector<std::complex<double>> spectrum(kN);
        for (int i = 0; i < kPoints; ++i) {
            // A real amplitude of sqrt(10^(dbm/10)) has power 10^(dbm/10), read back as dbm with
            // no correction; -infinity dBm gives amplitude 0.
            spectrum[kN / 2 - kPoints / 2 + i] = {std::sqrt(std::pow(10.0, dbm[i] / 10.0)), 0.0};
        }
        return spectrum;
    }

    // Expected log level for reference 0 dBm and range 100 dB: -20 dBm gives 80 × 2.56 = 204.8, so
    // 205; -80 gives 51.2, so 51. lround rounds halves away from zero, so it is only used on
    // values that are not halfway.
    static int Level(double dbm) { return static_cast<int>(std::lround((dbm + 100.0) * 2.56)); }

    // Copied frame sized as CopyFrame fills it: one value per point for each sweep, and kWidth ×
    // 256 pixels for density and persistence.
    struct Frame {
        std::vector<float> min = std::vector<float>(kPoints);
        std::vector<float> max = std::vector<float>(kPoints);
        std::vector<float> density = std::vector<float>(kWidth * 256);
        std::vector<float> persistence = std::vector<float>(kWidth * 256);
        // Pixels are stored level-major: row level, column within that row, so index = level ×
        // kWidth + column.
        [[nodiscard]] float Density(int column, int level) const { return density[level * kWidth + column]; }
        [[nodiscard]] float Persistence(int column, int level) const { return persistence[level * kWidth + column]; }
    };

    // Feeds one frame of FFTs and copies the slot it completed.
    static Frame BuildFrame(RealTimeFrames& frames, const std::vector<std::vector<double>>& ffts)
    {
        // The slot being built is read before the FFTs go in, because completing the frame moves
        // BuildSlot on.
        const int slot = frames.BuildSlot();
        for (size_t k = 0; k < ffts.size(); ++k) {
            const bool completed = frames.AddSpectrum(Spectrum(ffts[k]).data());
            // AddSpectrum reports completion only on the frame's last FFT, never earlier.
            EXPECT_EQ(completed, k + 1 == ffts.size());
        }
        // After one complete frame the build slot has moved exactly one slot on, wrapping at
        // kSlots.
        EXPECT_EQ(frames.BuildSlot(), (slot + 1) % RealTimeFrames::kSlots);
        Frame frame;
        frames.CopyFrame(slot, frame.min.data(), frame.max.data(), frame.density.data(), frame.persistence.data());
        return frame;
    }

    // One frame of identical FFTs, every point at the same level.
    static std::vector<std::vector<double>> Steady(double dbm, int ffts = kFfts)
    {
        return std::vector<std::vector<double>>(static_cast<size_t>(ffts), std::vector<double>(kPoints, dbm));
    }
};

TEST_F(RealTimeFramesTest, MinMaxDetectorKeepsTheExtremesAndTheBurstOnlyInTheMaximum)
{
    RealTimeFrames frames(SmallGeometry(), false, true, 0.0, 100.0);
    const std::vector<double> floor(kPoints, -80.0);
    std::vector<double> burst = floor;
    burst[1] = -20.0;
    const Frame frame = BuildFrame(frames, {floor, burst, floor});
    EXPECT_NEAR(frame.max[1], -20.0f, 1e-4);
    EXPECT_NEAR(frame.min[1], -80.0f, 1e-4);
    EXPECT_NEAR(frame.max[0], -80.0f, 1e-4);
    // Point 1 lies in column 0: one of its B x F = 6 entries hit the burst's level.
    EXPECT_FLOAT_EQ(frame.Density(0, Level(-20.0)), 1.0f / (40 * kB * kFfts));
    // The other five entries of column 0 sit at -80 dBm, and all six of column 1 do, each worth 1
    // / (40 × 6).
    EXPECT_FLOAT_EQ(frame.Density(0, Level(-80.0)), 5.0f / (40 * kB * kFfts));
    EXPECT_FLOAT_EQ(frame.Density(1, Level(-80.0)), 6.0f / (40 * kB * kFfts));
    EXPECT_EQ(frame.Persistence(0, Level(-20.0)), 1.0f);
    EXPECT_EQ(frame.Persistence(1, Level(-20.0)), 0.0f);
}

TEST_F(RealTimeFramesTest, AverageDetectorGivesEqualSweeps)
{
    RealTimeFrames frames(SmallGeometry(), true, true, 0.0, 100.0);
    const Frame frame = BuildFrame(frames, {std::vector<double>(kPoints, -30.0), std::vector<double>(kPoints, -40.0),
                                            std::vector<double>(kPoints, -50.0)});
    // Averaging is done on power, not on dB: the mean of 1e-3, 1e-4 and 1e-5 mW is 3.7e-4 mW,
    // about -34.3 dBm.
    const double mean = 10.0 * std::log10((1e-3 + 1e-4 + 1e-5) / 3.0);
    for (int i = 0; i < kPoints; ++i) {
        EXPECT_NEAR(frame.max[i], mean, 1e-4);
        EXPECT_EQ(frame.min[i], frame.max[i]);
    }
}

TEST_F(RealTimeFramesTest, OneFftPerFrameGivesEqualSweeps)
{
    RealTimeFrames frames(SmallGeometry(1), false, true, 0.0, 100.0);
    const Frame frame = BuildFrame(frames, {{-30.0, -40.0, -50.0, -60.0}});
    for (int i = 0; i < kPoints; ++i) EXPECT_EQ(frame.min[i], frame.max[i]);
    EXPECT_NEAR(frame.max[3], -60.0f, 1e-4);
}

// A pixel hit once: persistence 1 in that frame, decay^k k frames later while the moving window
// of 39 frames still holds the hit, 0 from the 39th frame on; its density stays 1/(40 B F) as long.
// The density of every column adds up to k/40 for the k-th frame and to 39/40 from then on.
TEST_F(RealTimeFramesTest, BurstDecaysByThePersistenceRulesAndLeavesTheMovingWindow)
{
    // The burst goes to point 2, which falls in column 1 (2 / kB = 1).
    RealTimeFrames frames(SmallGeometry(), false, true, 0.0, 100.0);
    const int burstLevel = Level(-20.0);
    std::vector<double> burst(kPoints, -80.0);
    burst[2] = -20.0;
    // Only the first FFT of the first frame carries the burst; every later frame is steady at -80
    // dBm.
    const Frame first = BuildFrame(frames, {burst, Steady(-80.0)[0], Steady(-80.0)[0]});
    EXPECT_EQ(first.Persistence(1, burstLevel), 1.0f);
    float expected = 1.0f;
    const float single = 1.0f / (40 * kB * kFfts);
    for (int k = 1; k <= 45; ++k) {
        const Frame frame = BuildFrame(frames, Steady(-80.0));
        // The expected value is built by repeated float multiplication, so EXPECT_EQ below can
        // demand the same bits.
        expected = k < RealTimeFrames::kMovingFrames ? kDecay * expected : 0.0f;
        EXPECT_EQ(frame.Persistence(1, burstLevel), expected) << "frame " << k;
        EXPECT_FLOAT_EQ(frame.Density(1, burstLevel), k < RealTimeFrames::kMovingFrames ? single : 0.0f)
            << "frame " << k;
        // A level hit in every frame keeps persistence 1.
        EXPECT_EQ(frame.Persistence(1, Level(-80.0)), 1.0f);
        EXPECT_NEAR(frame.max[2], -80.0f, 1e-4);
        for (int c = 0; c < kWidth; ++c) {
            double sum = 0.0;
            for (int r = 0; r < 256; ++r) sum += frame.Density(c, r);
            // Each frame adds kB × kFfts entries of 1 / (40 kB kFfts) to a column, that is 1/40;
            // after k + 1 frames the window holds min(k + 1, kMovingFrames) of them.
            EXPECT_NEAR(sum, std::min(k + 1, RealTimeFrames::kMovingFrames) / 40.0, 1e-6) << "frame " << k;
        }
    }
}

// Zero power (minus infinity dBm) is level 0; the delivered sweep is floored instead of -inf.
TEST_F(RealTimeFramesTest, ZeroPowerIsTheBottomLevelAndAFiniteSweepValue)
{
    // Every point of every FFT carries zero power here.
    RealTimeFrames frames(SmallGeometry(), false, true, 0.0, 100.0);
    const Frame frame = BuildFrame(frames, Steady(-std::numeric_limits<double>::infinity()));
    // All 6 entries of column 0 land on level 0, so the pixel holds 6 / (40 × 6) = 1/40.
    EXPECT_FLOAT_EQ(frame.Density(0, 0), kB * kFfts / (40.0f * kB * kFfts));
    for (float v : frame.max) {
        EXPECT_TRUE(std::isfinite(v));
        // The model test below floors power at 1e-30 before taking the log, which with no
        // correction gives -300 dBm.
        EXPECT_LT(v, -250.0f);
    }
}

TEST_F(RealTimeFramesTest, LinearScaleCountsMillivoltLevelsAndKeepsDbmSweeps)
{
    // logScale false: pixel levels come from millivolts, while the sweeps stay in dBm.
    RealTimeFrames frames(SmallGeometry(), false, false, 0.0, 100.0);
    // 0.4 of the reference voltage (-7.96 dBm against 0 dBm) is level 0.4 x 255 = 102.
    const double dbm = 20.0 * std::log10(0.4);
    const Frame frame = BuildFrame(frames, Steady(dbm));
    // All six entries of column 0 land on level 102, giving 6 / (40 × 6) = 1/40.
    EXPECT_FLOAT_EQ(frame.Density(0, 102), 1.0f / 40.0f);
    EXPECT_NEAR(frame.max[0], dbm, 1e-4);
}

struct BadGeometryCase {
    std::string name;
    int points;
    int width;
    int binsPerColumn;
    int firstBin;
    int ffts;
};

// Geometries that would make the frames read beyond the FFT or count beyond an image.
TEST(RealTimeFramesGeometry, RefusesGeometriesOutsideTheFftOrTheImage)
{
    // Worked cases: first bin 10 + 8 points reaches bin 18 of 16; 3 columns × 2 bins needs 6
    // points but only 4 exist; 32768 FFTs × 2 bins per column lets one pixel reach 65536 = 2^16
    // hits in a frame.
    const std::vector<BadGeometryCase> cases = {
        {"points beyond the FFT", 8, 4, 2, 10, 2}, {"negative first bin", 4, 2, 2, -1, 2},
        {"columns beyond the points", 4, 3, 2, 4, 2}, {"points beyond the columns", 6, 2, 2, 4, 2},
        {"no FFT per frame", 4, 2, 2, 4, 0}, {"no column", 4, 0, 2, 4, 2},
        {"no bin per column", 4, 2, 0, 4, 2}, {"no point", 0, 0, 1, 4, 2},
        {"a pixel could count 2^16 levels in a frame", 4, 2, 2, 4, 32768},
    };
    for (const BadGeometryCase& c : cases) {
        // Each case changes one field of an otherwise valid geometry: 4 points from bin 4, 2
        // columns of 2.
        const RealTimeGeometry g = GeometryOf16(c.points, c.width, c.binsPerColumn, c.firstBin, c.ffts);
        EXPECT_THROW(RealTimeFrames(g, false, true, 0.0, 100.0), std::invalid_argument) << c.name;
    }
}

// Frames against a plain model of their definitions, FFT by FFT: levels from the public
// converters, one histogram per frame, hits summed over the last 39 frames, persistence as
// decay^(frames since the last hit) while those hold a hit. Random levels reach beyond both ends
// of the display, some bins are zero, and 90 frames wrap the history and the slots.
class RealTimeFramesModelTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(RealTimeFramesModelTest, FramesFollowAPlainModelOfTheirDefinitions)
{
    const auto [average, logScale] = GetParam();
    constexpr int kN = 16, kPoints = 6, kWidth = 3, kB = 2, kF = 3, kFrames = 90, kLevels = 256;
    constexpr int kFirst = 5;
    const RealTimeGeometry g = GeometryOf16(kPoints, kWidth, kB, kFirst, kF);
    const double ref = -20.0;
    const double range = 60.0;
    RealTimeFrames frames(g, average, logScale, ref, range);
    std::vector<double> correction(kPoints);
    // Corrections run from -2 dB at point 0 to +1.75 dB at point 5, so any mix-up between points
    // shows.
    for (int i = 0; i < kPoints; ++i) correction[i] = -2.0 + 0.75 * i;
    frames.SetCorrections(correction.data());

    // A fixed seed makes every run draw the same spectra.
    std::mt19937 rng(5);
    // Levels from -95 to -10 dBm, beyond both ends of the -80 to -20 dBm display.
    std::uniform_real_distribution<double> level(ref - range - 15.0, ref + 10.0);
    std::uniform_real_distribution<double> phase(0.0, 6.283185307179586);
    std::vector<std::vector<int32_t>> history;  // per frame, W x 256 counts
    // Frame of the last hit for each pixel; -1000 marks never hit, which only matters once the
    // window holds hits.
    std::vector<std::vector<int>> lastHit(kWidth, std::vector<int>(kLevels, -1000));
    // Same decay formula for every frame, rounded to float once, then applied by repeated float
    // multiplication as the frames are expected to do.
    const float decay = static_cast<float>(std::pow(0.015, 0.025));
    for (int frame = 0; frame < kFrames; ++frame) {
        std::vector<int32_t> counts(static_cast<size_t>(kWidth * kLevels), 0);
        // For min/max, lo starts at FLT_MAX and hi at 0; for average, hi collects the sum of
        // powers and lo stays unused.
        std::vector<float> lo(kPoints, FLT_MAX), hi(kPoints, 0.0f);
        const int slot = frames.BuildSlot();
        for (int k = 0; k < kF; ++k) {
            AlignedArray<std::complex<double>> spectrum(kN);
            for (int b = 0; b < kN; ++b) {
                // About one bin in 16 is exactly zero, which gives -infinity dB and must land on
                // level 0 and on the 1e-30 floor in the sweeps.
                const bool zero = rng() % 16 == 0;
                spectrum[b] = zero ? std::complex<double>() : std::polar(std::pow(10.0, level(rng) / 20.0), phase(rng));
            }
            AlignedArray<float> values(kPoints);
            AlignedArray<int32_t> levels(kPoints);
            for (int i = 0; i < kPoints; ++i) {
                // The model squares and sums in float so its values match the frames bit for bit.
                const auto re = static_cast<float>(spectrum[kFirst + i].real());
                const auto im = static_cast<float>(spectrum[kFirst + i].imag());
                const float power = re * re + im * im;
                const auto c = static_cast<float>(correction[i]);
                // 4.342944622039795 is 10 / ln 10, so ln(power) times it is dB; the linear branch
                // turns power into millivolts at 223.6 mV per unit amplitude and applies the
                // correction as a voltage factor 10^(c/20).
                values[i] = logScale ? std::log(power) * 4.342944622039795f + c
                                     : std::sqrt(power) * 223.6f * static_cast<float>(std::pow(10.0, c / 20.0));
                if (average) {
                    hi[i] += power;
                } else {
                    lo[i] = std::min(lo[i], power);
                    hi[i] = std::max(hi[i], power);
                }
            }
            if (logScale) {
                SpectrumToPixelsLog(values.data(), levels.data(), kPoints, static_cast<float>(range), static_cast<float>(ref));
            } else {
                SpectrumToPixelsLinear(values.data(), levels.data(), kPoints, static_cast<float>(range), static_cast<float>(ref));
            }
            // The model's counts are column-major (column × 256 + level), unlike the level-major
            // output; point i belongs to column i / kB.
            for (int i = 0; i < kPoints; ++i) ++counts[static_cast<size_t>(i / kB * kLevels + levels[i])];
            EXPECT_EQ(frames.AddSpectrum(spectrum.data()), k == kF - 1);
        }
        history.push_back(counts);

        std::vector<float> minSweep(kPoints), maxSweep(kPoints), density(kWidth * kLevels), persistence(kWidth * kLevels);
        frames.CopyFrame(slot, minSweep.data(), maxSweep.data(), density.data(), persistence.data());
        for (int i = 0; i < kPoints; ++i) {
            // Multiplying by the reciprocal of kF keeps the same rounding as the expected sweep;
            // the mean is used as both minimum and maximum in average mode.
            const float mean = hi[i] * (1.0f / kF);
            const float low = average ? mean : lo[i];
            const float high = average ? mean : hi[i];
            const auto c = static_cast<float>(correction[i]);
            // Power is floored at 1e-30 before the log, so a frame of zero bins reads -300 dB plus
            // the correction rather than -infinity.
            EXPECT_FLOAT_EQ(minSweep[i], std::log(std::max(low, 1e-30f)) * 4.342944622039795f + c) << frame;
            EXPECT_FLOAT_EQ(maxSweep[i], std::log(std::max(high, 1e-30f)) * 4.342944622039795f + c) << frame;
        }
        for (int c = 0; c < kWidth; ++c) {
            for (int r = 0; r < kLevels; ++r) {
                const size_t pixel = static_cast<size_t>(c * kLevels + r);
                int32_t hits = 0;
                // The window sums at most kMovingFrames frames, fewer while fewer than that have
                // been built.
                for (int back = 0; back < RealTimeFrames::kMovingFrames && back <= frame; ++back) {
                    hits += history[static_cast<size_t>(frame - back)][pixel];
                }
                // lastHit is updated before the age is counted, so a pixel hit this frame has age
                // 0 and persistence 1.
                if (counts[pixel] > 0) lastHit[c][r] = frame;
                float expected = 0.0f;
                if (hits > 0) {
                    expected = 1.0f;
                    // Persistence is decay^age only while the window still holds a hit; once all
                    // hits leave it, it drops straight to 0.
                    for (int age = 0; age < frame - lastHit[c][r]; ++age) expected *= decay;
                }
                const size_t out = static_cast<size_t>(r * kWidth + c);
                // The scale is computed in double, cast to float, then multiplied by the hit count
                // in float; ASSERT_EQ stops at the first wrong pixel rather than printing
                // thousands.
                ASSERT_EQ(density[out], static_cast<float>(hits) * static_cast<float>(1.0 / (40.0 * kB * kF)))
                    << "frame " << frame << " column " << c << " level " << r;
                ASSERT_EQ(persistence[out], expected) << "frame " << frame << " column " << c << " level " << r;
            }
        }
    }
}

// Four instances, named by detector and scale, e.g. "AverageLog" or "MinMaxLinear".
INSTANTIATE_TEST_SUITE_P(DetectorsAndScales, RealTimeFramesModelTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "Average" : "MinMax") +
                                    (std::get<1>(info.param) ? "Log" : "Linear");
                         });

}  // namespace
