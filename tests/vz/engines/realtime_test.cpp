// End-to-end tests of real-time mode: the simulated analyzer renders a scene through its LO
// model into the continuous stream, the library builds frames, the host reads them through the
// exports.
//
// Levels: a tone of P dBm reads P plus the chain gain before correction; the engine adds the
// correction of the neutral calibration files for the point's frequency and IF offset, which the
// test asks of the opened device's own model. With the reference level at -0.3125 dBm and a range
// of 100 dB, -30 dBm is exactly level 180, 0.2 dB from the next level boundary.
//
// The stream runs as fast as the simulator renders it, far faster than the instrument, and the
// host would read overwritten slots: tests that follow frames in order release the samples of
// one frame after the other through the simulator's stream gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "cal_test_support.h"
#include "calibration/device_corr.h"
#include "other_thread_wait.h"
#include "sim_sample_streams.h"
#include "sim_scene.h"

namespace {

constexpr double kSampleRate = 486111.1111111111;
constexpr double kToneDbm = -30.0;
constexpr double kRefDbm = -0.3125;
constexpr double kRangeDb = 100.0;
constexpr int kToneLevel = 180;
constexpr double kLevelToleranceDb = 0.1;
constexpr float kDecay = 0.9003311607511613f;
constexpr int kMovingFrames = 39;
// RBW 1 kHz over 100 kHz: N 2048, 423 points (odd), one point per column, 64 FFTs of 256 samples
// per frame.
constexpr double kRbwHz = 1000.0;
constexpr double kSpanHz = 100e3;
constexpr int kPoints = 423;
constexpr int kFftSize = 2048;
constexpr int kHop = 256;
constexpr int kFfts = 64;
constexpr int kFrameSamples = kFfts * kHop;

char ModelDigit(int type) { return type <= 2 ? static_cast<char>('0' + type) : '3'; }
char Revision(int type) { return type == 4 ? '1' : '0'; }

struct Info {
    int length = 0;
    double startHz = 0.0;
    double binHz = 0.0;
    int width = 0;
    int height = 0;
    double poi = 0.0;
};

struct Frame {
    std::vector<float> min;
    std::vector<float> max;
    std::vector<float> density;
    std::vector<float> persistence;
    int width = 0;
    [[nodiscard]] float Density(int column, int row) const { return density[static_cast<size_t>(row * width + column)]; }
    [[nodiscard]] float Persistence(int column, int row) const
    {
        return persistence[static_cast<size_t>(row * width + column)];
    }
};

class RealTimeFixture : public CalibrationTest {
protected:
    std::shared_ptr<SimAnalyzer> OpenAnalyzer(int type, int* handle)
    {
        const int serial = 12345678;
        auto analyzer = AddAnalyzer(std::to_string(serial), ModelDigit(type), Revision(type));
        WriteFileBytes(SmallFile(serial), calfix::SmallImage().File());
        WriteFileBytes(TableFile(serial), type <= 2 ? calfix::K7Table().File() : calfix::K9Table().File());
        EXPECT_EQ(vzOpenDeviceBySerialNumber(handle, serial), vzStatusNoError);
        m_opened.push_back(analyzer);
        return analyzer;
    }

    // A gated stream holds the clock: the gate opens before the measurement stops.
    void TearDown() override
    {
        for (const auto& analyzer : m_opened) analyzer->Stream().OpenContinuousGate();
        CalibrationTest::TearDown();
    }

    static void Configure(int handle, double center, double span, double rbw, double advance = 0.125, int rate = 30,
                          int detector = vzDetectorMinMax)
    {
        ASSERT_EQ(vzConfigCenterSpan(handle, center, span), vzStatusNoError);
        ASSERT_EQ(vzConfigLevel(handle, kRefDbm), vzStatusNoError);
        ASSERT_EQ(vzConfigGainAtten(handle, 0, 1, false), vzStatusNoError);
        ASSERT_GE(vzConfigSweepCoupling(handle, rbw, rbw, false), vzStatusNoError);
        ASSERT_EQ(vzConfigAcquisition(handle, detector, vzScaleLog), vzStatusNoError);
        ASSERT_EQ(vzConfigRealTime(handle, kRangeDb, rate), vzStatusNoError);
        ASSERT_EQ(vzConfigRealTimeOverlap(handle, advance), vzStatusNoError);
    }

    static void SetScene(SimAnalyzer& analyzer, const std::vector<SimTone>& tones)
    {
        SimScene scene;
        for (const SimTone& tone : tones) scene.AddTone(tone);
        analyzer.Stream().SetScene(scene);
    }

    static Info Query(int handle)
    {
        Info info;
        EXPECT_EQ(vzQuerySweepInfo(handle, &info.length, &info.startHz, &info.binHz), vzStatusNoError);
        EXPECT_EQ(vzQueryRealTimeFrameInfo(handle, &info.width, &info.height), vzStatusNoError);
        EXPECT_EQ(vzQueryRealTimePoi(handle, &info.poi), vzStatusNoError);
        return info;
    }

    std::vector<std::shared_ptr<SimAnalyzer>> m_opened;

    static Frame ReadFrame(int handle, const Info& info, int expectedStatus = vzStatusNoError)
    {
        Frame frame;
        frame.width = info.width;
        frame.min.assign(static_cast<size_t>(info.length), 0.0f);
        frame.max.assign(static_cast<size_t>(info.length), 0.0f);
        frame.density.assign(static_cast<size_t>(info.width * info.height), -1.0f);
        frame.persistence.assign(static_cast<size_t>(info.width * info.height), -1.0f);
        EXPECT_EQ(vzGetRealTimeFrame(handle, frame.min.data(), frame.max.data(), frame.density.data(),
                                     frame.persistence.data()),
                  expectedStatus);
        return frame;
    }

    // The engine's correction of point i: IF offsets relative to the start frequency's place on
    // the tuned axis (the synthesizer's residual of a few hertz left out).
    static double Correction(int handle, const Info& info, double centerHz, double spanHz, int i)
    {
        DeviceCorr* model = g_deviceTable[handle].Calibration().m_corrections.get();
        const double timebase = model->m_timebaseCorrection;
        const double tunedCenter = centerHz / timebase;
        const double ifShift = (centerHz - spanHz / 2) / timebase - (tunedCenter - (info.length / 2) * info.binHz);
        const double d = (i - info.length / 2) * info.binHz;
        return model->AmplitudeCorrection(tunedCenter + d, 0, 1, 1, d - ifShift, -1);
    }

    // Releases to the host the samples that complete the first `frames` frames of the default
    // geometry (an FFT is taken once more than N samples wait; samples come in blocks of 4096).
    static void ReleaseFrames(SimAnalyzer& analyzer, int frames)
    {
        const int64_t needed = kFftSize + (static_cast<int64_t>(frames) * kFfts - 1) * kHop + 1;
        analyzer.Stream().SetContinuousGate(static_cast<uint64_t>((needed + 4095) / 4096 * 4096));
    }

    static int PeakIndex(const std::vector<float>& trace)
    {
        return static_cast<int>(std::max_element(trace.begin(), trace.end()) - trace.begin());
    }

    // Density level of a reading in the default display (reference -0.3125 dBm, range 100 dB).
    static int LevelOf(double dbm) { return static_cast<int>(std::lround((dbm - (kRefDbm - kRangeDb)) * 2.56)); }

    static double ColumnSum(const Frame& frame, int column)
    {
        double sum = 0.0;
        for (int r = 0; r < 256; ++r) sum += frame.Density(column, r);
        return sum;
    }
};

struct ToneCase {
    int type;
    double centerHz;
};

class RealTimeToneTest : public RealTimeFixture, public ::testing::WithParamInterface<ToneCase> {};

// A steady tone on the frequency of point 300 reads there at its level in both sweeps, and lies in
// column 300 at its level in the frame in all of the frame's FFTs: the column's density there is
// 1/40 in the first frame and 2/40 in the second (shared with a neighbouring level when the
// reading lies near a level boundary).
TEST_P(RealTimeToneTest, SteadyToneLiesAtItsPointLevelColumnAndRow)
{
    int handle = -1;
    auto analyzer = OpenAnalyzer(GetParam().type, &handle);
    const double center = GetParam().centerHz;
    Configure(handle, center, kSpanHz, kRbwHz);
    const int point = 300;
    // The axis the engine reports: start = centre - (len / 2) x bin.
    const double binHz = kSampleRate / kFftSize;
    const double toneHz = center - (kPoints / 2) * binHz + point * binHz;
    SetScene(*analyzer, {SimTone{toneHz, kToneDbm}});
    ReleaseFrames(*analyzer, 1);
    ASSERT_EQ(vzInitiate(handle, vzModeRealTime), vzStatusNoError);
    const Info info = Query(handle);
    ASSERT_EQ(info.length, kPoints);
    ASSERT_EQ(info.width, kPoints);
    ASSERT_DOUBLE_EQ(info.binHz, binHz);
    ASSERT_DOUBLE_EQ(info.startHz, center - (kPoints / 2) * binHz);

    const Frame first = ReadFrame(handle, info);
    ReleaseFrames(*analyzer, 2);
    const Frame second = ReadFrame(handle, info);
    const double expected = SimExpectedToneDb(analyzer->Stream().Scene(), analyzer->Synth().State(), kToneDbm) +
                            Correction(handle, info, center, kSpanHz, point);
    const int level = LevelOf(expected);
    ASSERT_GT(level, 10);
    ASSERT_LT(level, 245);
    int k = 0;
    for (const Frame* frame : {&first, &second}) {
        ++k;
        EXPECT_EQ(PeakIndex(frame->max), point);
        EXPECT_EQ(PeakIndex(frame->min), point);
        EXPECT_NEAR(frame->max[point], expected, kLevelToleranceDb);
        EXPECT_NEAR(frame->min[point], expected, kLevelToleranceDb);
        float near = 0.0f;
        for (int r = level - 1; r <= level + 1; ++r) near += frame->Density(point, r);
        EXPECT_FLOAT_EQ(near, k / 40.0f) << "frame " << k;
        EXPECT_EQ(frame->Persistence(point, LevelOf(frame->max[point])), 1.0f);
        // Far from the tone the noise floor lies below the display.
        EXPECT_FLOAT_EQ(frame->Density(50, 0), k / 40.0f);
        EXPECT_EQ(frame->Persistence(50, level), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceTypes, RealTimeToneTest,
    ::testing::Values(ToneCase{1, 100.0123e6}, ToneCase{1, 1.0e9}, ToneCase{2, 100.0123e6}, ToneCase{2, 1.0e9},
                      ToneCase{3, 100.0123e6}, ToneCase{3, 1.0e9}, ToneCase{3, 5.0e9}, ToneCase{3, 7.0e9},
                      ToneCase{4, 100.0123e6}, ToneCase{4, 1.0e9}, ToneCase{4, 5.0e9}, ToneCase{4, 7.0e9},
                      ToneCase{4, 10.0e9}),
    [](const ::testing::TestParamInfo<ToneCase>& info) {
        return "Type" + std::to_string(info.param.type) + "_" +
               std::to_string(static_cast<long long>(info.param.centerHz / 1e6)) + "MHz";
    });

class RealTimeTest : public RealTimeFixture {
protected:
    void SetUp() override
    {
        RealTimeFixture::SetUp();
        m_analyzer = OpenAnalyzer(1, &m_handle);
    }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
};

struct QueryCase {
    std::string name;
    double rbw;
    double span;
    double advance;
    int rate;
    int status;
    int fftSize;
    int points;
    int width;
    int hop;
};

// The queries answer the geometry of the settings: bin fs / N, start centre - (len / 2) x bin,
// W x 256, POI (N + hop) / fs.
TEST_F(RealTimeTest, QueriesAnswerTheGeometryOfATableOfSettings)
{
    const std::vector<QueryCase> cases = {
        {"rbw 100 Hz span 250 kHz", 100.0, 250e3, 0.125, 30, vzStatusNoError, 16384, 8432, 527, 2048},
        {"rbw 10 kHz span 1 kHz", 10e3, 1e3, 0.125, 30, vzStatusNoError, 256, 3, 3, 32},
        {"rbw 3 kHz span 250 kHz", 3e3, 250e3, 0.125, 30, vzStatusNoError, 1024, 529, 529, 128},
        {"rbw 50 Hz clamped", 50.0, 100e3, 0.125, 30, vzStatusBandwidthClamped, 16384, 3372, 843, 2048},
        {"rbw 20 kHz clamped", 20e3, 250e3, 10.0, 4, vzStatusBandwidthClamped, 256, 134, 134, 2560},
        {"rbw 300 Hz span 50 kHz", 300.0, 50e3, 0.5, 10, vzStatusNoError, 8192, 845, 845, 4096},
    };
    const double center = 433.92e6;
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(m_handle, center, c.span, c.rbw, c.advance, c.rate);
        // No samples: nothing but the geometry is looked at.
        m_analyzer->Stream().SetContinuousGate(0);
        ASSERT_EQ(vzInitiate(m_handle, vzModeRealTime), c.status);
        const Info info = Query(m_handle);
        const double bin = kSampleRate / c.fftSize;
        EXPECT_EQ(info.length, c.points);
        EXPECT_DOUBLE_EQ(info.binHz, bin);
        EXPECT_DOUBLE_EQ(info.startHz, center - (c.points / 2) * bin);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, 256);
        EXPECT_DOUBLE_EQ(info.poi, (c.fftSize + c.hop) / kSampleRate);
        m_analyzer->Stream().OpenContinuousGate();
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
    double poi = 0.0;
    EXPECT_EQ(vzQueryRealTimePoi(m_handle, &poi), vzStatusNotConfigured) << "real-time mode only";
}

TEST_F(RealTimeTest, SpansOutsideOneToTwoHundredFiftyKilohertzLeaveTheDeviceIdle)
{
    for (const double span : {500.0, 251e3}) {
        Configure(m_handle, 100e6, span, kRbwHz);
        EXPECT_EQ(vzInitiate(m_handle, vzModeRealTime), vzStatusInvalidParameter);
        EXPECT_EQ(g_deviceTable[m_handle].Mode(), vzModeIdle);
        float sweep[4] = {};
        EXPECT_EQ(vzGetRealTimeFrame(m_handle, sweep, sweep, nullptr, nullptr), vzStatusNotConfigured);
    }
}

// With an odd number of points the tuned centre lies at point len / 2, where the reported axis
// puts it; so does every other bin.
TEST_F(RealTimeTest, OddLengthsLabelEveryPointWithItsFrequency)
{
    const double center = 250.0e6;
    struct OddCase {
        double rbw;
        double span;
        int points;
        int offsetBins;
    };
    for (const OddCase& c : {OddCase{10e3, 1e3, 3, 0}, OddCase{kRbwHz, kSpanHz, kPoints, 0},
                             OddCase{kRbwHz, kSpanHz, kPoints, -150}, OddCase{3e3, 250e3, 529, 101}}) {
        SCOPED_TRACE("points " + std::to_string(c.points) + " offset " + std::to_string(c.offsetBins));
        Configure(m_handle, center, c.span, c.rbw);
        const double bin = kSampleRate / std::pow(2.0, std::ceil(std::log2(3.2 * kSampleRate / c.rbw)));
        SetScene(*m_analyzer, {SimTone{center + c.offsetBins * bin, kToneDbm}});
        ASSERT_EQ(vzInitiate(m_handle, vzModeRealTime), vzStatusNoError);
        const Info info = Query(m_handle);
        ASSERT_EQ(info.length, c.points);
        const Frame frame = ReadFrame(m_handle, info);
        const int expected = static_cast<int>(std::lround((center + c.offsetBins * bin - info.startHz) / info.binHz));
        EXPECT_EQ(expected, c.points / 2 + c.offsetBins);
        EXPECT_EQ(PeakIndex(frame.max), expected);
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

// A frame asked for right after the start waits for the processing to build it: while the
// instrument has delivered nothing, the getter waits; the frame it then returns holds the hits of
// one frame in every column (1/40). The following frames fill the moving window of 39 frames.
TEST_F(RealTimeTest, FramesReadRightAfterStartAreBuiltAndFillTheMovingWindow)
{
    Configure(m_handle, 100e6, kSpanHz, kRbwHz);
    SetScene(*m_analyzer, {SimTone{100.01e6, kToneDbm}});
    m_analyzer->Stream().SetContinuousGate(0);
    ASSERT_EQ(vzInitiate(m_handle, vzModeRealTime), vzStatusNoError);
    const Info info = Query(m_handle);
    std::atomic<bool> returned{false};
    Frame first;
    std::thread host([&] {
        first = ReadFrame(m_handle, info);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()) << "a frame before any sample arrived";
    ReleaseFrames(*m_analyzer, 1);
    host.join();
    for (int c = 0; c < info.width; ++c) ASSERT_NEAR(ColumnSum(first, c), 1.0 / 40.0, 1e-6) << "column " << c;

    for (int k = 2; k <= kMovingFrames + 3; ++k) {
        ReleaseFrames(*m_analyzer, k);
        const Frame frame = ReadFrame(m_handle, info);
        const double expected = std::min(k, kMovingFrames) / 40.0;
        for (int c = 0; c < info.width; ++c) {
            ASSERT_NEAR(ColumnSum(frame, c), expected, 1e-5) << "frame " << k << " column " << c;
        }
        for (int i = 0; i < info.length; ++i) {
            ASSERT_TRUE(std::isfinite(frame.min[i]) && std::isfinite(frame.max[i])) << "frame " << k;
            ASSERT_LE(frame.min[i], frame.max[i]) << "frame " << k;
        }
    }
}

// A tone sounding for 2048 samples in the 11th frame: the maximum sweep of the frames that saw it
// shows it, their minimum sweep does not; each pixel it hit has persistence 1 in its last frame
// with a hit, decay^k k frames later, and 0 (with density 0) from the 39th frame on.
TEST_F(RealTimeTest, BurstShowsInTheMaximumAndDecaysByThePersistenceRules)
{
    Configure(m_handle, 100e6, kSpanHz, kRbwHz);
    const int point = 250;
    const double binHz = kSampleRate / 2048;
    SimTone burst{100e6 + (point - kPoints / 2) * binHz, kToneDbm};
    burst.fromSample = 10 * kFrameSamples + 6000;
    burst.untilSample = burst.fromSample + 2048;
    SetScene(*m_analyzer, {burst});
    m_analyzer->Stream().SetContinuousGate(0);
    ASSERT_EQ(vzInitiate(m_handle, vzModeRealTime), vzStatusNoError);
    const Info info = Query(m_handle);

    const int framesRead = 10 + kMovingFrames + 12;
    std::vector<Frame> frames;
    for (int k = 0; k < framesRead; ++k) {
        ReleaseFrames(*m_analyzer, k + 1);
        frames.push_back(ReadFrame(m_handle, info));
    }
    std::vector<int> burstFrames;
    for (int k = 0; k < framesRead; ++k) {
        if (frames[k].max[point] > kToneDbm - 10.0) burstFrames.push_back(k);
    }
    ASSERT_FALSE(burstFrames.empty());
    EXPECT_EQ(burstFrames.front(), 10);
    ASSERT_LE(burstFrames.back() - burstFrames.front(), 1) << "a burst shorter than a frame";
    ASSERT_LT(burstFrames.back() + kMovingFrames, framesRead);
    for (int k : burstFrames) EXPECT_LT(frames[k].min[point], kToneDbm - 40.0);

    // Pixels of the tone's column above the noise (level 0): only the burst reaches them.
    int hitPixels = 0;
    for (int row = 1; row < 256; ++row) {
        int lastHit = -1;
        float expected = 0.0f;
        for (int k = 0; k < framesRead; ++k) {
            const float p = frames[k].Persistence(point, row);
            if (p == 1.0f) {
                lastHit = k;
                expected = 1.0f;
                continue;
            }
            const int since = lastHit < 0 ? kMovingFrames : k - lastHit;
            expected = since < kMovingFrames ? kDecay * expected : 0.0f;
            ASSERT_EQ(p, expected) << "row " << row << " frame " << k;
            ASSERT_EQ(frames[k].Density(point, row) > 0.0f, since < kMovingFrames) << "row " << row << " frame " << k;
        }
        if (lastHit >= 0) {
            ++hitPixels;
            EXPECT_TRUE(std::find(burstFrames.begin(), burstFrames.end(), lastHit) != burstFrames.end()) << row;
        }
    }
    EXPECT_GT(hitPixels, 0);
}

// The sweeps are in dBm whatever the scale; the scale decides the frame's levels (millivolts from
// 0 to the reference level's voltage on the linear scale). The average detector gives equal
// sweeps.
TEST_F(RealTimeTest, ScaleAndDetectorShapeTheFrameAsConfigured)
{
    struct Case {
        int detector;
        int scale;
    };
    const int point = 300;
    const double binHz = kSampleRate / kFftSize;
    const double center = 100e6;
    SetScene(*m_analyzer, {SimTone{center + (point - kPoints / 2) * binHz, kToneDbm}});
    for (const Case c : {Case{vzDetectorAverage, vzScaleLog}, Case{vzDetectorMinMax, vzScaleLinear},
                         Case{vzDetectorAverage, vzScaleLinear}}) {
        SCOPED_TRACE("detector " + std::to_string(c.detector) + " scale " + std::to_string(c.scale));
        Configure(m_handle, center, kSpanHz, kRbwHz, 0.125, 30, c.detector);
        ASSERT_EQ(vzConfigAcquisition(m_handle, c.detector, c.scale), vzStatusNoError);
        ReleaseFrames(*m_analyzer, 1);
        ASSERT_EQ(vzInitiate(m_handle, vzModeRealTime), vzStatusNoError);
        const Info info = Query(m_handle);
        const Frame frame = ReadFrame(m_handle, info);
        const double expected = SimExpectedToneDb(m_analyzer->Stream().Scene(), m_analyzer->Synth().State(),
                                                  kToneDbm) +
                                Correction(m_handle, info, center, kSpanHz, point);
        EXPECT_NEAR(frame.max[point], expected, kLevelToleranceDb);
        if (c.detector == vzDetectorAverage) {
            for (int i = 0; i < info.length; ++i) ASSERT_EQ(frame.min[i], frame.max[i]) << i;
        }
        const double level = c.scale == vzScaleLog ? (expected - (kRefDbm - kRangeDb)) * 2.56
                                                   : 255.0 * std::pow(10.0, (expected - kRefDbm) / 20.0);
        const int row = static_cast<int>(std::lround(level));
        float near = 0.0f;
        for (int r = row - 1; r <= row + 1; ++r) near += frame.Density(point, r);
        EXPECT_FLOAT_EQ(near, 1.0f / 40.0f) << "level " << level;
        m_analyzer->Stream().OpenContinuousGate();
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

TEST_F(RealTimeTest, SweepGettersRefuseWithoutWriting)
{
    Configure(m_handle, 100e6, kSpanHz, kRbwHz);
    ASSERT_EQ(vzInitiate(m_handle, vzModeRealTime), vzStatusNoError);
    const Info info = Query(m_handle);
    std::vector<float> min32(static_cast<size_t>(info.length), 7.0f);
    std::vector<float> max32 = min32;
    std::vector<double> min64(static_cast<size_t>(info.length), 7.0);
    std::vector<double> max64 = min64;
    int start = -5;
    int stop = -5;
    EXPECT_EQ(vzGetSweep_32f(m_handle, min32.data(), max32.data()), vzStatusWrongMode);
    EXPECT_EQ(vzGetSweep_64f(m_handle, min64.data(), max64.data()), vzStatusWrongMode);
    EXPECT_EQ(vzGetPartialSweep_32f(m_handle, min32.data(), max32.data(), &start, &stop), vzStatusWrongMode);
    EXPECT_EQ(vzGetPartialSweep_64f(m_handle, min64.data(), max64.data(), &start, &stop), vzStatusWrongMode);
    for (int i = 0; i < info.length; ++i) {
        ASSERT_EQ(min32[i], 7.0f);
        ASSERT_EQ(max32[i], 7.0f);
        ASSERT_EQ(min64[i], 7.0);
        ASSERT_EQ(max64[i], 7.0);
    }
    EXPECT_EQ(start, -5);
    EXPECT_EQ(stop, -5);
    // A frame with every output null only moves on to the next slot.
    EXPECT_EQ(vzGetRealTimeFrame(m_handle, nullptr, nullptr, nullptr, nullptr), vzStatusNoError);
}

// A getter reading frames on another thread ends promptly with vzStatusNotConfigured when the
// measurement is stopped.
TEST_F(RealTimeTest, AbortEndsAGetterOnAnotherThread)
{
    Configure(m_handle, 100e6, 250e3, 100.0);
    ASSERT_EQ(vzInitiate(m_handle, vzModeRealTime), vzStatusNoError);
    const Info info = Query(m_handle);
    std::atomic<int> frames{0};
    std::atomic<int> last{vzStatusNoError};
    std::thread host([&] {
        std::vector<float> sweep(static_cast<size_t>(info.length));
        int rc = vzStatusNoError;
        while ((rc = vzGetRealTimeFrame(m_handle, sweep.data(), sweep.data(), nullptr, nullptr)) == vzStatusNoError) {
            ++frames;
        }
        last = rc;
    });
    EXPECT_TRUE(EventuallyTrue([&] { return frames.load() >= 2 || last.load() != vzStatusNoError; }))
        << "no frames come";
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    EXPECT_TRUE(EventuallyTrue([&] { return last.load() != vzStatusNoError; })) << "the getter still waits";
    host.join();
    EXPECT_EQ(last.load(), vzStatusNotConfigured);
    EXPECT_EQ(m_analyzer->Stream().Current(), SimSampleStreams::Kind::None);
}

// Two host threads reading frames while the stream runs as fast as the simulator delivers (the
// processing thread falls behind and the reader drops blocks): every frame either gets is whole,
// all its columns holding the same number of hits, k/40 with k up to 39, and its maximum sweep
// peaks at the tone.
TEST_F(RealTimeTest, HostsOnTwoThreadsGetWholeFramesFromAFreeRunningStream)
{
    Configure(m_handle, 100e6, kSpanHz, kRbwHz);
    SetScene(*m_analyzer, {SimTone{100.01e6, kToneDbm}});
    ASSERT_EQ(vzInitiate(m_handle, vzModeRealTime), vzStatusNoError);
    const Info info = Query(m_handle);
    const int tonePoint = static_cast<int>(std::lround((100.01e6 - info.startHz) / info.binHz));
    auto readFrames = [&] {
        for (int n = 0; n < 60; ++n) {
            const Frame frame = ReadFrame(m_handle, info);
            const double sum = ColumnSum(frame, 0);
            const double hits = sum * 40.0;
            ASSERT_NEAR(hits, std::round(hits), 1e-3) << "frame " << n;
            ASSERT_GE(hits, 1.0 - 1e-3) << "frame " << n;
            ASSERT_LE(hits, kMovingFrames + 1e-3) << "frame " << n;
            for (int c = 1; c < info.width; ++c) ASSERT_NEAR(ColumnSum(frame, c), sum, 1e-6) << "frame " << n;
            ASSERT_NEAR(PeakIndex(frame.max), tonePoint, 1) << "frame " << n;
        }
    };
    std::thread second(readFrames);
    readFrames();
    second.join();
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
}

// A stalled stream or an unplugged instrument: frames keep coming and report the USB error.
TEST_F(RealTimeTest, FailedReadsAreReportedWhileFramesKeepComing)
{
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged" : "stalled");
        Configure(m_handle, 100e6, kSpanHz, kRbwHz);
        SimStreamFaults faults;
        if (!unplug) faults.silenceAfterBytes = 4 + 20 * 16384;
        m_analyzer->Stream().SetFaults(faults);
        ASSERT_EQ(vzInitiate(m_handle, vzModeRealTime), vzStatusNoError);
        const Info info = Query(m_handle);
        if (unplug) {
            (void)ReadFrame(m_handle, info);
            m_analyzer->Unplug();
        }
        int rc = vzStatusNoError;
        for (int k = 0; k < 200 && rc == vzStatusNoError; ++k) {
            rc = vzGetRealTimeFrame(m_handle, nullptr, nullptr, nullptr, nullptr);
        }
        EXPECT_EQ(rc, vzStatusUsbError);
        const Frame frame = ReadFrame(m_handle, info, vzStatusUsbError);
        EXPECT_GT(ColumnSum(frame, 0), 0.0);
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

}  // namespace
