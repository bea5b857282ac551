// The whole analyzer library over the shipped FTDI layer: the simulated analyzer answers behind an
// FT2232H emulated under umockdev, and the tests drive it through the exported functions, with
// the real clock. The chip lives for the whole process (the layer's libusb context does); each
// case puts a fresh instrument model behind it. The unplug case comes last: the chip does not come
// back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/device_table.h"
#include "calibration/device_corr.h"
#include "emulated_analyzer.h"
#include "sim_analyzer.h"
#include "sim_cal_memory.h"
#include "sim_sample_streams.h"
#include "sim_scene.h"
#include "sim_synth_model.h"
#include "vz_api.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kSerial = 12345678;
constexpr double kSampleRate = 486111.1111111111;
constexpr double kStepHz = SimSampleStreams::kStepHz;
constexpr double kFirstIfHz = 10.7e6;
constexpr double kMixShiftHz = 5555.56;
constexpr double kToneDbm = -30.0;
constexpr double kRbwHz = 10e3;
constexpr double kLevelToleranceDb = 0.05;
constexpr size_t kPeakWindowBins = 300;
// How far apart in delay the stamps of a second of IQ may lie: a loaded machine delays some
// blocks, by less than the library's 275 ms wait for a stream block (beyond it the stream reports
// an error), but stamps that drift from the sample count by more than that over a second (a rate
// off by a third) are caught.
constexpr double kStampDelaySpreadMs = 300.0;

EmulatedAnalyzer* g_analyzer = nullptr;
bool g_unplugged = false;

struct ModelCase {
    const char* name;
    char model;
    char revision;  // '1': calibration kept in the instrument's flash
    int deviceType;
};
// One analyzer of each model.
const ModelCase kModels[] = {
    {"smaller model", '2', '1', vzDeviceTypeK7Preamp},
    {"larger model", '3', '1', vzDeviceTypeK9Ocxo},
};

double StepCentreHz(int step) { return step * kStepHz - kFirstIfHz; }

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vz_usb_emulation_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A fresh model behind the chip, an empty calibration folder, and the analyzer opened through the
// exports with its calibration fetched from the instrument.
class OpenedAnalyzer {
public:
    // cycle: open with the port cycle first (the chip's port reset cycles the model too).
    explicit OpenedAnalyzer(const ModelCase& model, bool cycle = false)
    {
        m_model = std::make_shared<SimAnalyzer>(std::to_string(kSerial), model.model, model.revision);
        g_analyzer->Connect(m_model);
        const std::string folder = m_folder.Path().string() + "/";
        EXPECT_EQ(vzSetCalFilePath(folder.c_str()), vzStatusNoError);
        int serials[8] = {};
        int count = 0;
        EXPECT_EQ(vzGetSerialNumberList(serials, &count), vzStatusNoError);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(serials[0], kSerial);
        m_status = cycle ? vzOpenDeviceBySerialNumber(&m_handle, kSerial)
                         : vzOpenDeviceBySerialNumberWithoutCycle(&m_handle, kSerial);
    }
    ~OpenedAnalyzer()
    {
        if (m_handle >= 0) {
            EXPECT_EQ(Close(), vzStatusNoError);
        }
        EXPECT_EQ(vzSetCalFilePath(nullptr), vzStatusNoError);
    }
    OpenedAnalyzer(const OpenedAnalyzer&) = delete;
    OpenedAnalyzer& operator=(const OpenedAnalyzer&) = delete;

    [[nodiscard]] int Close()
    {
        const int status = vzCloseDevice(m_handle);
        m_handle = -1;
        return status;
    }
    [[nodiscard]] int Status() const { return m_status; }
    [[nodiscard]] int Handle() const { return m_handle; }
    [[nodiscard]] SimAnalyzer& Model() const { return *m_model; }
    [[nodiscard]] const std::filesystem::path& Folder() const { return m_folder.Path(); }

    void SetTone(double rfHz) const
    {
        SimScene scene;
        scene.AddTone(SimTone{rfHz, kToneDbm});
        m_model->Stream().SetScene(scene);
    }

private:
    TemporaryFolder m_folder;
    std::shared_ptr<SimAnalyzer> m_model;
    int m_handle = -1;
    int m_status = vzStatusNoError;
};

struct SweepInfo {
    int length = 0;
    double startHz = 0.0;
    double binHz = 0.0;
};

// One full sweep of a tone at the centre of LO step `step`: the trace's peak sits at the tone's
// bin and reads its level (the chain's reading plus the opened model's correction there).
// `stream`: the command letter of the stream the engine is expected to run ('N' step ranges for
// the fast sweep, 'X' segment sweeps for the midrange sweep).
void ExpectToneInSweep(const OpenedAnalyzer& analyzer, double center, double span, int step, uint8_t stream)
{
    const int handle = analyzer.Handle();
    const double tone = StepCentreHz(step);
    analyzer.SetTone(tone);
    ASSERT_EQ(vzConfigCenterSpan(handle, center, span), vzStatusNoError);
    ASSERT_EQ(vzConfigSweepCoupling(handle, kRbwHz, kRbwHz, false), vzStatusNoError);
    ASSERT_EQ(vzConfigGainAtten(handle, 0, 1, false), vzStatusNoError);
    ASSERT_EQ(vzConfigAcquisition(handle, vzDetectorMinMax, vzScaleLog), vzStatusNoError);
    analyzer.Model().ClearFrames();
    ASSERT_EQ(vzInitiate(handle, vzModeSweep), vzStatusNoError);
    SweepInfo info;
    ASSERT_EQ(vzQuerySweepInfo(handle, &info.length, &info.startHz, &info.binHz), vzStatusNoError);
    std::vector<double> min(static_cast<size_t>(info.length));
    std::vector<double> max(static_cast<size_t>(info.length));
    ASSERT_EQ(vzGetSweep_64f(handle, min.data(), max.data()), vzStatusNoError);

    const auto index = static_cast<size_t>(std::lround((tone - info.startHz) / info.binHz));
    ASSERT_LT(index, max.size());
    // Without image rejection the tone's image shows 21.4 MHz lower: the peak is sought near the tone.
    const auto from = max.begin() + static_cast<ptrdiff_t>(index > kPeakWindowBins ? index - kPeakWindowBins : 0);
    const auto to = max.begin() + static_cast<ptrdiff_t>(std::min(index + kPeakWindowBins, max.size()));
    EXPECT_EQ(static_cast<size_t>(std::max_element(from, to) - max.begin()), index);
    DeviceCorr& model = *g_deviceTable[handle].Calibration().m_corrections;
    const double lo = std::floor((tone + kFirstIfHz) / kStepHz + 0.5) * kStepHz;
    const double expected =
        SimExpectedToneDb(analyzer.Model().Stream().Scene(), analyzer.Model().Synth().State(), kToneDbm) +
        model.AmplitudeCorrection(tone, 0, 1, 1, -kMixShiftHz, model.BandIndex(lo));
    EXPECT_NEAR(max[index], expected, kLevelToleranceDb);
    EXPECT_EQ(vzAbort(handle), vzStatusNoError);
    EXPECT_FALSE(analyzer.Model().FramesOf(stream).empty()) << "no '" << stream << "' stream";
}

int64_t StampMs(const vzIQDataBlock& block)
{
    return static_cast<int64_t>(static_cast<uint32_t>(block.m_timeSeconds)) * 1000 + block.m_timeMilliseconds;
}

int64_t WallClockMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<int64_t>(now.tv_sec) & 0xFFFFFFFF) * 1000 + now.tv_nsec / 1000000;
}

class AnalyzerOverUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (g_unplugged) {
            GTEST_SKIP() << "the emulated chip was unplugged";
        }
    }
};

TEST_F(AnalyzerOverUsb, OpensWithCalibrationFromTheInstrumentAndSweepsTheSceneTone)
{
    for (const ModelCase& model : kModels) {
        SCOPED_TRACE(model.name);
        const OpenedAnalyzer analyzer(model, &model == &kModels[0]);
        ASSERT_EQ(analyzer.Status(), vzStatusNoError);
        int type = 0;
        EXPECT_EQ(vzGetDeviceType(analyzer.Handle(), &type), vzStatusNoError);
        EXPECT_EQ(type, model.deviceType);
        // Both images came from the instrument's flash and are kept as files now.
        EXPECT_EQ(analyzer.Model().CalMemory().FlashRequests(), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(analyzer.Folder()),
                                std::filesystem::directory_iterator()),
                  2);
        {
            SCOPED_TRACE("fast sweep");
            ExpectToneInSweep(analyzer, 150.0123e6, 100e6, 700, 'N');
        }
        {
            SCOPED_TRACE("midrange sweep");
            ExpectToneInSweep(analyzer, 50.0123e6, 2e6, 303, 'X');
        }
    }
}

// A second of IQ at the full rate: every block in order, none lost, stamped with the time of day
// at which the library received it, so that the stamps advance with the sample count.
TEST_F(AnalyzerOverUsb, StreamsASecondOfIQWithoutLossAndWithTrueTimeStamps)
{
    const OpenedAnalyzer analyzer(kModels[0]);
    ASSERT_EQ(analyzer.Status(), vzStatusNoError);
    const int handle = analyzer.Handle();
    analyzer.SetTone(100.01e6);
    ASSERT_EQ(vzConfigCenterSpan(handle, 100e6, 1e6), vzStatusNoError);
    ASSERT_EQ(vzConfigIQ(handle, 1, 200e3), vzStatusNoError);
    ASSERT_EQ(vzInitiate(handle, vzModeIQ), vzStatusNoError);
    double rate = 0.0;
    ASSERT_EQ(vzQueryStreamInfo(handle, nullptr, nullptr, &rate), vzStatusNoError);
    ASSERT_NEAR(rate, kSampleRate, 1e-3);

    constexpr int kBlock = 16384;
    const int blocks = static_cast<int>(std::ceil(kSampleRate / kBlock));
    const double blockMs = kBlock * 1000.0 / kSampleRate;
    std::vector<float> samples(2 * kBlock);
    std::vector<int64_t> stamps;
    const int64_t purged = WallClockMs();
    for (int b = 0; b < blocks; ++b) {
        vzIQDataBlock block{samples.data(), kBlock, b == 0 ? 1 : 0, 0, 0, 0, 0};
        ASSERT_EQ(vzGetIQData(handle, &block), vzStatusNoError) << "block " << b;
        EXPECT_EQ(block.m_samplesLost, 0) << "block " << b;
        stamps.push_back(StampMs(block));
        // Times of day of samples taken after the purge. A block is stamped when it has arrived
        // whole, and a read from within it adds the samples before, so a stamp may lie up to a
        // block beyond the time it is read at, never more.
        EXPECT_GE(stamps.back(), purged - 1) << "block " << b;
        EXPECT_LE(static_cast<double>(stamps.back()), static_cast<double>(WallClockMs()) + blockMs + 1.0)
            << "block " << b;
    }
    // A block's stamp is its arrival: the sample count's time plus a delay that varies with the
    // machine's load but never makes a stamp earlier than its samples allow.
    std::vector<double> delays;
    for (size_t b = 0; b < stamps.size(); ++b) {
        delays.push_back(static_cast<double>(stamps[b] - stamps.front()) - static_cast<double>(b) * blockMs);
    }
    const double earliest = *std::min_element(delays.begin(), delays.end());
    for (size_t b = 0; b < delays.size(); ++b) {
        EXPECT_LE(delays[b] - earliest, kStampDelaySpreadMs) << "block " << b;
    }
    EXPECT_EQ(vzAbort(handle), vzStatusNoError);
}

// Last: the chip does not come back.
TEST_F(AnalyzerOverUsb, UnplugIsReportedByAWaitingGetterWithinASecond)
{
    OpenedAnalyzer analyzer(kModels[0]);
    ASSERT_EQ(analyzer.Status(), vzStatusNoError);
    const int handle = analyzer.Handle();
    ASSERT_EQ(vzConfigCenterSpan(handle, 100e6, 1e6), vzStatusNoError);
    ASSERT_EQ(vzConfigIQ(handle, 1, 200e3), vzStatusNoError);
    ASSERT_EQ(vzInitiate(handle, vzModeIQ), vzStatusNoError);
    std::vector<float> samples(2 * 16384);
    vzIQDataBlock first{samples.data(), 16384, 1, 0, 0, 0, 0};
    ASSERT_EQ(vzGetIQData(handle, &first), vzStatusNoError);

    // Waits for more than the stream holds by then.
    auto getter = std::async(std::launch::async, [&] {
        std::vector<float> many(2 * 8 * 16384);
        vzIQDataBlock block{many.data(), 8 * 16384, 1, 0, 0, 0, 0};
        return vzGetIQData(handle, &block);
    });
    std::this_thread::sleep_for(50ms);
    const auto unplugged = SteadyClock::now();
    g_analyzer->Unplug();
    g_unplugged = true;
    ASSERT_EQ(getter.wait_for(5s), std::future_status::ready);
    const auto reported = SteadyClock::now() - unplugged;
    EXPECT_LT(reported, 1s);
    EXPECT_EQ(getter.get(), vzStatusUsbError);
    // Stopped, a query of the gone instrument waits for no reply either.
    EXPECT_EQ(vzAbort(handle), vzStatusNoError);
    const auto asked = SteadyClock::now();
    float celsius = 0.0f;
    EXPECT_EQ(vzQueryTemperature(handle, &celsius), vzStatusNoError);
    EXPECT_LT(SteadyClock::now() - asked, 1s);
    EXPECT_EQ(analyzer.Close(), vzStatusNoError);
    int serials[8] = {};
    int count = -1;
    EXPECT_EQ(vzGetSerialNumberList(serials, &count), vzStatusNoError);
    EXPECT_EQ(count, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!EmulatedFt2232h::PreloadActive()) {
        EmulatedFt2232h::RelaunchUnderPreload(argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The library's per-user folder: never the real one.
    const TemporaryFolder dataHome;
    setenv("XDG_DATA_HOME", dataHome.Path().c_str(), 1);
    std::unique_ptr<EmulatedAnalyzer> analyzer;
    try {
        analyzer = std::make_unique<EmulatedAnalyzer>(std::to_string(kSerial));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "emulated analyzer: %s\n", error.what());
        return 1;
    }
    g_analyzer = analyzer.get();
    const int result = RUN_ALL_TESTS();
    g_analyzer = nullptr;
    return result;
}
