// Starting and stopping measurements through vzInitiate and vzAbort, the engine choice as seen
// from outside, and the mode checks of the data and query exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cal_test_support.h"
#include "sim_monitors.h"

namespace {

class MeasurementControl : public CalibrationTest {
protected:
    void Open(int deviceType)
    {
        const char model = deviceType <= 2 ? static_cast<char>('0' + deviceType) : '3';
        m_analyzer = AddAnalyzer(std::to_string(kSerial), model, deviceType == 4 ? '1' : '0');
        WriteFileBytes(SmallFile(kSerial), calfix::SmallImage().File());
        WriteFileBytes(TableFile(kSerial), deviceType <= 2 ? calfix::K7Table().File() : calfix::K9Table().File());
        ASSERT_EQ(vzOpenDeviceBySerialNumber(&m_handle, kSerial), vzStatusNoError);
    }

    [[nodiscard]] int Mode() const { return g_deviceTable[m_handle].Mode(); }

    // Points of the running sweep.
    [[nodiscard]] size_t SweepLength() const
    {
        int length = 0;
        double startFreq = 0.0;
        double bin = 0.0;
        EXPECT_EQ(vzQuerySweepInfo(m_handle, &length, &startFreq, &bin), vzStatusNoError);
        return static_cast<size_t>(std::max(length, 0));
    }

    // 150 to 250 MHz with an RBW the fast engine takes as it is.
    void ConfigureFastSweep() const
    {
        ASSERT_EQ(vzConfigCenterSpan(m_handle, 200e6, 100e6), vzStatusNoError);
        ASSERT_EQ(vzConfigSweepCoupling(m_handle, 10e3, 10e3, false), vzStatusNoError);
    }

    // A getter loops on another thread while this thread holds the device and vzAbort runs on a
    // third: once the getter has been released, whileHeld runs, still holding the device. Returns
    // the stop's result, which comes after the device is let go.
    template <typename WhileHeld>
    int StopWhileTheDeviceIsHeld(WhileHeld whileHeld)
    {
        std::vector<double> min(SweepLength());
        std::vector<double> max(min.size());
        auto getter = std::async(std::launch::async, [&] {
            int rc = vzStatusNoError;
            while (rc == vzStatusNoError) rc = vzGetSweep_64f(m_handle, min.data(), max.data());
            return rc;
        });
        std::future<int> stop;
        {
            const std::unique_lock<std::mutex> busy = g_deviceTable[m_handle].LockControl();
            stop = std::async(std::launch::async, [&] { return vzAbort(m_handle); });
            // Bounded only so that a getter left waiting fails the test instead of hanging it.
            const bool released = getter.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            EXPECT_TRUE(released);
            if (released) {
                EXPECT_EQ(getter.get(), vzStatusNotConfigured);
                whileHeld(stop);
            }
        }
        return stop.get();
    }

    static constexpr int kSerial = 31415926;
    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
};

struct StartCase {
    std::string name;
    int deviceType;
    double start;
    double stop;
    double rbw;
    double vbw;
    bool imageReject;
    int status;     // of vzInitiate
    double rbwRun;  // RBW of the working copy afterwards
};

// Every sweep regime starts on its engine, with its clamps (none for the broadband engine).
TEST_F(MeasurementControl, SweepStartsOnItsEngineWithItsClamps)
{
    const std::vector<StartCase> cases = {
        {"fast, nothing clamped", 2, 100e6, 300e6, 10e3, 10e3, false, vzStatusNoError, 10e3},
        {"fast: 199.9 MHz from 200 MHz with RBW 400 kHz, clamped", 2, 200e6, 399.9e6, 400e3, 400e3, false,
         vzStatusBandwidthClamped, 250e3},
        {"type 1 always fast: RBW 10 Hz becomes 6.5 kHz", 1, 1e9, 1.05e9, 10, 10, false, vzStatusBandwidthClamped,
         6500},
        {"fast with image reject below 16 MHz", 2, 10e6, 11e6, 10e3, 10e3, true, vzStatusNoError, 10e3},
        {"video ratio above 256 / N is capped", 2, 100e6, 300e6, 20e3, 1e3, false, vzStatusBandwidthClamped, 20e3},
        {"broadband, RBW kept", 2, 200e6, 400e6, 400e3, 400e3, false, vzStatusNoError, 400e3},
        {"slow: span 150 kHz, RBW 200 kHz becomes 120 kHz", 2, 100e6, 100.15e6, 200e3, 200e3, false,
         vzStatusBandwidthClamped, 120e3},
        {"slow, nothing clamped", 2, 100e6, 100.15e6, 1e3, 1e3, false, vzStatusNoError, 1e3},
        {"midrange: RBW 10 Hz becomes 30 Hz", 2, 1e9, 1.002e9, 10, 10, false, vzStatusBandwidthClamped, 30},
        {"midrange without image reject from 10 MHz", 2, 10e6, 11e6, 10e3, 10e3, false, vzStatusNoError, 10e3},
    };
    int opened = 0;
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (opened != c.deviceType) {
            if (m_handle >= 0) {
                ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
            }
            Bus().Reset();
            Open(c.deviceType);
            opened = c.deviceType;
        }
        ASSERT_EQ(vzConfigCenterSpan(m_handle, (c.start + c.stop) / 2, c.stop - c.start), vzStatusNoError);
        ASSERT_EQ(vzConfigSweepCoupling(m_handle, c.rbw, c.vbw, c.imageReject), vzStatusNoError);
        EXPECT_EQ(vzInitiate(m_handle, vzModeSweep), c.status);
        if (c.status >= 0) {
            EXPECT_EQ(Mode(), vzModeSweep);
            EXPECT_EQ(g_deviceTable[m_handle].Settings().m_rbw, c.rbwRun);
            // The handle's record keeps what the caller configured.
            EXPECT_EQ(g_settingsTable[m_handle].m_rbw, c.rbw);
        } else {
            EXPECT_EQ(Mode(), vzModeIdle);
        }
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
        EXPECT_EQ(Mode(), vzModeIdle);
    }
}

TEST_F(MeasurementControl, UnknownModesLeaveTheDeviceIdle)
{
    Open(1);
    ConfigureFastSweep();
    for (int mode : {-2, 5, 7}) {
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        EXPECT_EQ(vzInitiate(m_handle, mode), vzStatusInvalidParameter) << mode;
        EXPECT_EQ(Mode(), vzModeIdle);
    }
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    EXPECT_EQ(vzInitiate(m_handle, vzModeIdle), vzStatusNoError);
    EXPECT_EQ(Mode(), vzModeIdle);
}

TEST_F(MeasurementControl, GettersAndQueriesCheckTheMode)
{
    Open(2);
    double min[4] = {};
    double max[4] = {};
    float min32[4] = {};
    float max32[4] = {};
    int start = 0;
    int stop = 0;
    int length = 0;
    double startFreq = 0.0;
    double bin = 0.0;
    double poi = 0.0;

    // Idle.
    EXPECT_EQ(vzGetSweep_64f(m_handle, min, max), vzStatusNotConfigured);
    EXPECT_EQ(vzGetSweep_32f(m_handle, min32, max32), vzStatusNotConfigured);
    EXPECT_EQ(vzGetPartialSweep_64f(m_handle, min, max, &start, &stop), vzStatusNotConfigured);
    EXPECT_EQ(vzGetPartialSweep_32f(m_handle, min32, max32, &start, &stop), vzStatusNotConfigured);
    EXPECT_EQ(vzQuerySweepInfo(m_handle, &length, &startFreq, &bin), vzStatusNotConfigured);
    EXPECT_EQ(vzQueryStreamInfo(m_handle, &length, &bin, &bin), vzStatusNotConfigured);
    EXPECT_EQ(vzQueryRealTimeFrameInfo(m_handle, &length, &length), vzStatusNotConfigured);
    EXPECT_EQ(vzQueryRealTimePoi(m_handle, &poi), vzStatusNotConfigured);
    // The device's own IQ calls see an idle handle as the exports do: a stop or close that lands
    // between the export's checks and the device call must not read as another mode.
    float samples[2 * 4] = {};
    vzIQDataBlock block{};
    block.m_samples = samples;
    block.m_sampleCount = 4;
    EXPECT_EQ(vzGetIQData(m_handle, &block), vzStatusNotConfigured);
    EXPECT_EQ(g_deviceTable[m_handle].GetIQData(&block), vzStatusNotConfigured);
    EXPECT_EQ(g_deviceTable[m_handle].GetIQ32f(samples, 4, 0), vzStatusNotConfigured);
    // A required pointer is checked before the mode.
    EXPECT_EQ(vzGetSweep_32f(m_handle, min32, nullptr), vzStatusNullParameter);
    EXPECT_EQ(vzQuerySweepInfo(m_handle, &length, nullptr, &bin), vzStatusNullParameter);

    // Sweeping.
    ConfigureFastSweep();
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    EXPECT_EQ(vzQuerySweepInfo(m_handle, &length, &startFreq, &bin), vzStatusNoError);
    EXPECT_GT(length, 0);
    EXPECT_NEAR(startFreq, 150e6, bin);
    EXPECT_EQ(vzQueryStreamInfo(m_handle, nullptr, nullptr, nullptr), vzStatusNotConfigured);
    EXPECT_EQ(vzQueryRealTimeFrameInfo(m_handle, nullptr, nullptr), vzStatusNotConfigured);
    EXPECT_EQ(vzQueryRealTimePoi(m_handle, &poi), vzStatusNotConfigured);
    EXPECT_EQ(vzGetIQData(m_handle, &block), vzStatusWrongMode);
    EXPECT_EQ(g_deviceTable[m_handle].GetIQData(&block), vzStatusWrongMode);
    float volts = 0.0f;
    EXPECT_EQ(vzQueryDiagnostics(m_handle, &volts), vzStatusDeviceActive);
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    EXPECT_EQ(vzQueryDiagnostics(m_handle, &volts), vzStatusNoError);
    EXPECT_EQ(volts, 5.0f);  // this type 2 instrument has no supply readings
}

TEST_F(MeasurementControl, TemperatureIsReadWhileIdleAndRememberedWhileRunning)
{
    Open(3);
    m_analyzer->Monitors().SetTemperature(31.5);
    float celsius = 0.0f;
    ASSERT_EQ(vzQueryTemperature(m_handle, &celsius), vzStatusNoError);
    EXPECT_EQ(celsius, 31.5f);

    ConfigureFastSweep();
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    m_analyzer->Monitors().SetTemperature(40.0);
    m_analyzer->ClearFrames();
    ASSERT_EQ(vzQueryTemperature(m_handle, &celsius), vzStatusNoError);
    EXPECT_EQ(celsius, 31.5f);
    ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    ASSERT_EQ(vzQueryTemperature(m_handle, &celsius), vzStatusNoError);
    EXPECT_EQ(celsius, 40.0f);
}

TEST_F(MeasurementControl, AbortSwitchesAnActiveIfOutputOffAndCloseStopsTheEngine)
{
    Open(4);
    ConfigureFastSweep();
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    // One sweep: the engine's start-up commands are behind us.
    std::vector<double> min(SweepLength());
    std::vector<double> max(min.size());
    ASSERT_EQ(vzGetSweep_64f(m_handle, min.data(), max.data()), vzStatusNoError);
    ASSERT_EQ(g_deviceTable[m_handle].Link().ConfigureIFOutput(1e9, 70e6, 12, 20, 1), 0);
    m_analyzer->ClearFrames();
    ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    std::vector<std::vector<uint8_t>> frames;
    for (const SimFrame& frame : m_analyzer->Frames()) frames.push_back(frame.bytes);
    // The engine's stop command (type 4), then the IF output off.
    EXPECT_EQ(frames, (std::vector<std::vector<uint8_t>>{{'Z', '3', 0}, {'C', 0}}));
    EXPECT_FALSE(g_deviceTable[m_handle].Link().IfOutputActive());

    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    EXPECT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
    EXPECT_EQ(g_deviceTable[m_handle].Mode(), vzModeIdle);
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
}

// A stop button on one thread and a measurement loop on another: each start and stop runs whole,
// so neither frees the window, processor or engine the other is building or using.
TEST_F(MeasurementControl, InitiateAndAbortOnTwoThreadsRunOneAtATime)
{
    Open(2);
    ConfigureFastSweep();
    std::atomic<bool> starting{true};
    std::thread stopper([&] {
        while (starting.load()) EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    });
    // Fast, slow and midrange sweeps and the real-time mode: each its own window and processor.
    const struct {
        double center;
        double span;
        double rbw;
        int mode;
    } starts[] = {
        {200e6, 100e6, 10e3, vzModeSweep},
        {100e6, 150e3, 1e3, vzModeSweep},
        {1e9, 2e6, 1e3, vzModeSweep},
        {100e6, 200e3, 1e3, vzModeRealTime},
    };
    for (int round = 0; round < 50; ++round) {
        for (const auto& start : starts) {
            ASSERT_EQ(vzConfigCenterSpan(m_handle, start.center, start.span), vzStatusNoError);
            ASSERT_EQ(vzConfigSweepCoupling(m_handle, start.rbw, start.rbw, false), vzStatusNoError);
            EXPECT_EQ(vzInitiate(m_handle, start.mode), vzStatusNoError);
        }
    }
    starting.store(false);
    stopper.join();
    ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    EXPECT_EQ(Mode(), vzModeIdle);
    EXPECT_EQ(g_deviceTable[m_handle].RunningEngine(), nullptr);
}

// The stop of a stop button waits while another call holds the device (a start, a self test, a
// close with port cycle), but a getter waiting on a third thread returns at once.
TEST_F(MeasurementControl, AbortReleasesAWaitingGetterBeforeItWaitsForTheDevice)
{
    Open(2);
    ConfigureFastSweep();
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    EXPECT_EQ(StopWhileTheDeviceIsHeld([](std::future<int>& stop) {
                  EXPECT_EQ(stop.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
              }),
              vzStatusNoError);
    EXPECT_EQ(Mode(), vzModeIdle);
    EXPECT_EQ(g_deviceTable[m_handle].RunningEngine(), nullptr);
}

// While a stop waits for the device, the call holding it still finds the measurement running:
// its engine has not yet sent its stop commands, so nothing may read the instrument beside it.
TEST_F(MeasurementControl, AStopWaitingForTheDeviceLeavesTheMeasurementToTheCallHoldingIt)
{
    Open(3);
    m_analyzer->Monitors().SetTemperature(31.5);
    float celsius = 0.0f;
    ASSERT_EQ(vzQueryTemperature(m_handle, &celsius), vzStatusNoError);
    ConfigureFastSweep();
    ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    m_analyzer->Monitors().SetTemperature(40.0);
    EXPECT_EQ(StopWhileTheDeviceIsHeld([&](std::future<int>&) {
                  // What vzQueryTemperature and vzQueryDiagnostics do while they hold the device.
                  EXPECT_EQ(Mode(), vzModeSweep);
                  EXPECT_EQ(g_deviceTable[m_handle].QueryTemperature(), 31.5f);
                  float volts = 0.0f;
                  EXPECT_EQ(g_deviceTable[m_handle].QueryDiagnostics(&volts), vzStatusDeviceActive);
              }),
              vzStatusNoError);
    EXPECT_EQ(Mode(), vzModeIdle);
    ASSERT_EQ(vzQueryTemperature(m_handle, &celsius), vzStatusNoError);
    EXPECT_EQ(celsius, 40.0f);
}

// A measurement loop reading every kind of data on one thread while another starts each mode,
// stops it and closes and reopens the device: every getter returns (the stops and closes never
// wait for one without end) and answers with a status of the state it met.
TEST_F(MeasurementControl, GettersOnOneThreadBesideStartsStopsAndClosesOnAnother)
{
    Open(2);
    const int handle = m_handle;
    std::atomic<bool> reading{true};
    std::atomic<int> calls{0};
    std::thread reader([&] {
        std::vector<double> sweep(size_t{1} << 20);
        std::vector<float> sweep32(sweep.size());
        std::vector<float> samples(2 * 4096);
        for (int kind = 0; reading.load(); kind = (kind + 1) % 4) {
            int start = 0;
            int stop = 0;
            int rc = vzStatusNoError;
            switch (kind) {
            case 0: rc = vzGetSweep_64f(handle, sweep.data(), sweep.data()); break;
            case 1: rc = vzGetPartialSweep_32f(handle, sweep32.data(), sweep32.data(), &start, &stop); break;
            case 2: rc = vzGetIQ(handle, samples.data(), 4096, 0); break;
            default: rc = vzGetAudio(handle, samples.data()); break;
            }
            EXPECT_TRUE(rc == vzStatusNoError || rc == vzStatusNotConfigured || rc == vzStatusWrongMode ||
                        rc == vzStatusDeviceNotOpen)
                << "getter " << kind << ": " << rc;
            calls.fetch_add(1);
        }
    });
    const int modes[] = {vzModeSweep, vzModeIQ, vzModeAudio, vzModeSweep};
    for (int round = 0; round < 8; ++round) {
        for (const int mode : modes) {
            if (mode == vzModeSweep) ConfigureFastSweep();
            EXPECT_EQ(vzInitiate(handle, mode), vzStatusNoError);
            // The reader meets the running measurement before it is stopped.
            const int seen = calls.load();
            while (calls.load() < seen + 2) std::this_thread::yield();
            EXPECT_EQ(vzAbort(handle), vzStatusNoError);
        }
        EXPECT_EQ(vzInitiate(handle, vzModeIQ), vzStatusNoError);
        EXPECT_EQ(vzCloseDevice(handle), vzStatusNoError);
        int reopened = -1;
        EXPECT_EQ(vzOpenDeviceBySerialNumber(&reopened, kSerial), vzStatusNoError);
        if (reopened != handle) break;
    }
    reading.store(false);
    reader.join();
    EXPECT_EQ(Mode(), vzModeIdle);
}

// A close on one thread and starts on another: a start that comes after the close finds the
// handle closed and leaves no engine on the closed link.
TEST_F(MeasurementControl, StartsAfterACloseOnAnotherThreadFindTheHandleClosed)
{
    Open(2);
    ConfigureFastSweep();
    std::atomic<int> started{0};
    auto starter = std::async(std::launch::async, [&] {
        int rc = vzStatusNoError;
        while (rc == vzStatusNoError) {
            rc = vzInitiate(m_handle, vzModeSweep);
            started.fetch_add(1);
        }
        return rc;
    });
    while (started.load() < 20) std::this_thread::yield();
    EXPECT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
    EXPECT_EQ(starter.get(), vzStatusDeviceNotOpen);
    EXPECT_EQ(Mode(), vzModeIdle);
    EXPECT_EQ(g_deviceTable[m_handle].RunningEngine(), nullptr);
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
}

}  // namespace
