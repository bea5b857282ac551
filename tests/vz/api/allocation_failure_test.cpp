// An allocation that fails on the caller's thread anywhere inside an export must come back as a
// status, never as an exception through the C interface, and must leave the slot usable.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "sim_driver_call.h"
#include "sim_sample_streams.h"
#include "tg_test_support.h"

namespace {

constexpr int kSerial = 12345678;

// A failed run reports an error, or no error where an export gives up only an optional part of its
// work. The simulated driver's own records and replies are not the library's allocations.
constexpr failing_allocation::StatusRule kRule{vzStatusNoError, true, 4000, &SimDriverCallInProgress};

// Binds every run in this file to kRule, so each case supplies only the export's name, the call
// that returns its status, and the cleanup run after a failed attempt.
void FailEachAllocationOf(const std::string& name, const std::function<int()>& call,
                          const std::function<void()>& cleanUp)
{
    failing_allocation::FailEachAllocationOf(name, kRule, call, cleanUp);
}

// Scans the device table from slot 0 and returns the lowest open slot, or -1 when none is open;
// with a single simulated analyzer this is that analyzer's handle, and -1 is what nothingOpen
// expects after each failed open.
int OpenedHandle()
{
    for (int handle = 0; handle < kDeviceSlots; ++handle) {
        if (g_deviceTable[handle].IsOpen()) {
            return handle;
        }
    }
    return -1;
}

class AllocationFailure : public CalibrationTest {};

TEST_F(AllocationFailure, ListingAndOpeningReportEveryFailureAndLeaveTheSlotFree)
{
    AddCalibratedAnalyzer(kSerial, 3);
    // Listing claims nothing, so no cleanup is needed between runs and only the returned status is
    // judged.
    FailEachAllocationOf(
        "vzGetSerialNumberList",
        [] {
            // Eight entries is the most the listing export fills, as AtMostEightAnalyzersAreListed
            // checks, so the array cannot be overrun.
            int serials[8] = {};
            int count = 0;
            return vzGetSerialNumberList(serials, &count);
        },
        [] {});
    // A failed open leaves nothing claimed.
    const auto nothingOpen = [] { EXPECT_EQ(OpenedHandle(), -1); };
    // After each failed open, nothingOpen checks that no slot was left open; the run that
    // completes leaves the analyzer open.
    FailEachAllocationOf(
        "vzOpenDeviceBySerialNumber",
        [] {
            int handle = -1;
            return vzOpenDeviceBySerialNumber(&handle, kSerial);
        },
        nothingOpen);
    // The completing run must have opened the analyzer, and it is closed here because an open
    // analyzer is no longer listed, so vzOpenDevice below would find nothing to open.
    ASSERT_GE(OpenedHandle(), 0);
    ASSERT_EQ(vzCloseDevice(OpenedHandle()), vzStatusNoError);
    // vzOpenDevice takes the next listed analyzer rather than a serial number, and is held to the
    // same rule.
    FailEachAllocationOf(
        "vzOpenDevice",
        [] {
            int handle = -1;
            return vzOpenDevice(&handle);
        },
        nothingOpen);
    // Shows that the completing run of vzOpenDevice opened the analyzer.
    ASSERT_GE(OpenedHandle(), 0);
}

// What an export case works on: the handle and the caller's buffers, sized by `prepare`.
struct Workbench {
    // Stays -1 until the test body opens the analyzer; ReopenRunning may overwrite it with a new
    // handle.
    int handle = -1;
    // Double buffers serve the _64f exports and float buffers the _32f, IQ, audio and real-time
    // exports, which take up to four outputs.
    std::vector<double> d1, d2;
    std::vector<float> f1, f2, f3, f4;

    // Every buffer gets the same zero-filled length, so any output pointer an export is handed is
    // at least as long as the largest figure Running found.
    void Size(size_t values)
    {
        for (auto* v : {&d1, &d2}) v->assign(values, 0.0);
        for (auto* v : {&f1, &f2, &f3, &f4}) v->assign(values, 0.0f);
    }
};

// kNone adds no generator; kOnTheBus puts one on the analyzer's stream without attaching it, as
// vzAttachTg's own case needs; kAttached also attaches it with vzAttachTg before prepare runs.
enum class Generator { kNone, kOnTheBus, kAttached };  // tracking generator before `prepare`

struct ExportCase {
    std::string name;
    // Passed to AddCalibratedAnalyzer; most cases use type 1, while cases that need another model
    // name it, such as type 3 for vzSetTimebase and vzConfigIFOutput.
    int deviceType;
    Generator generator;
    // Brings the device to the state the export works in (allocations do not fail here).
    std::function<void(Workbench&)> prepare;
    // Returns the export's status converted to int, which is the value the allocation-failure rule
    // judges.
    std::function<int(Workbench&)> call;
    // Restores that state after a failed run; by default nothing is needed.
    std::function<void(Workbench&)> restore = {};
};

// Prepare step for exports that need only an open device and no running measurement.
void Idle(Workbench&) {}

// A measurement of this mode on a span and RBW it accepts; the buffers sized for what it delivers.
std::function<void(Workbench&)> Running(int mode, double center = 150e6, double span = 10e6, double rbw = 10e3)
{
    // Captures the parameters by value, so the returned closure stays valid after Running returns
    // and repeats the whole setup each time it is invoked.
    return [=](Workbench& bench) {
        ASSERT_EQ(vzConfigCenterSpan(bench.handle, center, span), vzStatusNoError);
        // ASSERT_GE rather than ASSERT_EQ because a non-negative warning status such as a clamped
        // value still leaves the coupling applied.
        ASSERT_GE(vzConfigSweepCoupling(bench.handle, rbw, rbw, false), vzStatusNoError);
        // Only the tracking-generator sweep needs its own configuration, here 100 points, before
        // it can start.
        if (mode == vzModeTgSweep) {
            ASSERT_EQ(vzConfigTgSweep(bench.handle, 100, true, false), vzStatusNoError);
        }
        // Initiation may also return a warning and still start the measurement.
        ASSERT_GE(vzInitiate(bench.handle, mode), vzStatusNoError);
        // Starts from a floor of 32768 values and is raised by whichever of the two queries
        // answers; for example, a 640 by 480 real-time frame would raise it to 307200.
        size_t values = 2 * 16384;
        int length = 0;
        double start = 0.0;
        double bin = 0.0;
        // A mode that does not answer one of these queries leaves the floor in place, so neither
        // status is asserted.
        if (vzQuerySweepInfo(bench.handle, &length, &start, &bin) == vzStatusNoError) {
            values = std::max(values, static_cast<size_t>(length));
        }
        int width = 0;
        int height = 0;
        if (vzQueryRealTimeFrameInfo(bench.handle, &width, &height) == vzStatusNoError) {
            // The product is taken in size_t so that a large width times height cannot overflow
            // int.
            values = std::max(values, static_cast<size_t>(width) * static_cast<size_t>(height));
        }
        bench.Size(values);
    };
}

// A close that failed must leave the slot either open or free: reopen and restart when it is free.
std::function<void(Workbench&)> ReopenRunning(int mode)
{
    return [=](Workbench& bench) {
        // A close that failed but left the slot open left the measurement running, so nothing
        // needs restoring.
        if (g_deviceTable[bench.handle].IsOpen()) return;
        ASSERT_FALSE(g_deviceTable[bench.handle].IsClaimed()) << "closed slot left claimed";
        // Reopening writes the new handle into bench.handle, and the measurement is restarted with
        // Running's default centre, span and RBW.
        ASSERT_EQ(vzOpenDeviceBySerialNumber(&bench.handle, kSerial), vzStatusNoError);
        Running(mode)(bench);
    };
}

// The export may have stopped the measurement: start it again.
std::function<void(Workbench&)> Restart(int mode)
{
    return [=](Workbench& bench) {
        // Only restarts when the export left the device in a different mode, such as after vzAbort
        // or vzInitiate to idle, so that the next run starts from the same measurement.
        if (g_deviceTable[bench.handle].Mode() != mode) Running(mode)(bench);
    };
}

// Builds the prepare closures once and shares them among cases; cases that can close, preset or
// stop the device get ReopenRunning or Restart, and all other cases keep the empty default
// restore.
std::vector<ExportCase> ExportCases()
{
    const auto sweep = Running(vzModeSweep);
    const auto iq = Running(vzModeIQ, 100e6, 1e6, 1e3);
    const auto realTime = Running(vzModeRealTime, 100e6, 250e3, 100);
    const auto audio = Running(vzModeAudio, 100e6, 1e6, 1e3);
    // The slow, midrange and broadband variants give the same sweep exports different centres,
    // spans and RBWs, so each configuration gets its own allocation-failure run.
    const auto slowSweep = Running(vzModeSweep, 100e6, 150e3, 1e3);
    const auto midrangeSweep = Running(vzModeSweep, 1e9, 2e6, 1e3);
    const auto broadbandSweep = Running(vzModeSweep, 1e9, 1e9, 1e6);
    const auto tgSweep = Running(vzModeTgSweep);
    return {
        {"vzCloseDevice", 1, Generator::kNone, sweep, [](Workbench& b) { return vzCloseDevice(b.handle); },
         ReopenRunning(vzModeSweep)},
        {"vzCloseDeviceWithCycle", 1, Generator::kNone, sweep,
         [](Workbench& b) { return vzCloseDeviceWithCycle(b.handle); },
         ReopenRunning(vzModeSweep)},
        {"vzPreset", 4, Generator::kNone, sweep, [](Workbench& b) { return vzPreset(b.handle); },
         ReopenRunning(vzModeSweep)},
        {"vzSetCalFilePath", 1, Generator::kNone, Idle,
         [](Workbench&) { return vzSetCalFilePath("/tmp/vz-allocation-folder/"); }},
        {"vzGetSerialNumber", 1, Generator::kNone, Idle,
         [](Workbench& b) {
             int serial = 0;
             return vzGetSerialNumber(b.handle, &serial);
         }},
        {"vzGetFirmwareString", 1, Generator::kNone, Idle,
         [](Workbench& b) {
             char firmware[16] = {};
             return vzGetFirmwareString(b.handle, firmware);
         }},
        {"vzGetDeviceType", 1, Generator::kNone, Idle,
         [](Workbench& b) {
             int type = 0;
             return vzGetDeviceType(b.handle, &type);
         }},
        {"vzConfigAcquisition", 1, Generator::kNone, Idle,
         [](Workbench& b) { return vzConfigAcquisition(b.handle, vzDetectorMinMax, vzScaleLog); }},
        {"vzConfigCenterSpan", 1, Generator::kNone, Idle,
         [](Workbench& b) { return vzConfigCenterSpan(b.handle, 1e9, 20e6); }},
        {"vzConfigLevel", 1, Generator::kNone, Idle, [](Workbench& b) { return vzConfigLevel(b.handle, -20.0); }},
        {"vzConfigGainAtten", 1, Generator::kNone, Idle,
         [](Workbench& b) { return vzConfigGainAtten(b.handle, 10, 1, false); }},
        {"vzConfigSweepCoupling", 1, Generator::kNone, Idle,
         [](Workbench& b) { return vzConfigSweepCoupling(b.handle, 30e3, 30e3, true); }},
        {"vzConfigRBWShape", 1, Generator::kNone, Idle, [](Workbench& b) { return vzConfigRBWShape(b.handle, 1); }},
        {"vzConfigProcUnits", 1, Generator::kNone, Idle, [](Workbench& b) { return vzConfigProcUnits(b.handle, 1); }},
        {"vzConfigRealTimeOverlap", 1, Generator::kNone, Idle,
         [](Workbench& b) { return vzConfigRealTimeOverlap(b.handle, 0.5); }},
        {"vzConfigTgSweep", 1, Generator::kNone, Idle,
         [](Workbench& b) { return vzConfigTgSweep(b.handle, 200, false, false); }},
        {"vzConfigAudio", 1, Generator::kNone, Idle,
         [](Workbench& b) { return vzConfigAudio(b.handle, vzAudioTypeFM, 100e6, 120e3, 8e3, 20.0, 75.0); }},
        {"vzConfigIQ", 1, Generator::kNone, Idle, [](Workbench& b) { return vzConfigIQ(b.handle, 2, 1e6); }},
        {"vzConfigRealTime", 1, Generator::kNone, Idle,
         [](Workbench& b) { return vzConfigRealTime(b.handle, 100.0, 30); }},
        {"vzInitiate, fast sweep", 1, Generator::kNone, sweep,
         [](Workbench& b) { return vzInitiate(b.handle, vzModeSweep); }},
        {"vzInitiate, slow sweep", 1, Generator::kNone, slowSweep,
         [](Workbench& b) { return vzInitiate(b.handle, vzModeSweep); }},
        {"vzInitiate, midrange sweep", 1, Generator::kNone, midrangeSweep,
         [](Workbench& b) { return vzInitiate(b.handle, vzModeSweep); }},
        {"vzInitiate, broadband sweep", 1, Generator::kNone, broadbandSweep,
         [](Workbench& b) { return vzInitiate(b.handle, vzModeSweep); }},
        {"vzInitiate, real time", 1, Generator::kNone, realTime,
         [](Workbench& b) { return vzInitiate(b.handle, vzModeRealTime); }},
        {"vzInitiate, IQ", 1, Generator::kNone, iq,
         [](Workbench& b) { return vzInitiate(b.handle, vzModeIQ); }},
        {"vzInitiate, audio", 1, Generator::kNone, audio,
         [](Workbench& b) { return vzInitiate(b.handle, vzModeAudio); }},
        {"vzInitiate, tracking-generator sweep", 1, Generator::kAttached, tgSweep,
         [](Workbench& b) { return vzInitiate(b.handle, vzModeTgSweep); }},
        {"vzInitiate, idle", 1, Generator::kNone, sweep, [](Workbench& b) { return vzInitiate(b.handle, vzModeIdle); },
         Restart(vzModeSweep)},
        {"vzAbort", 1, Generator::kNone, sweep, [](Workbench& b) { return vzAbort(b.handle); }, Restart(vzModeSweep)},
        {"vzQuerySweepInfo", 1, Generator::kNone, sweep,
         [](Workbench& b) {
             int length = 0;
             double start = 0.0;
             double bin = 0.0;
             return vzQuerySweepInfo(b.handle, &length, &start, &bin);
         }},
        {"vzQueryStreamInfo", 1, Generator::kNone, iq,
         [](Workbench& b) {
             int length = 0;
             double bandwidth = 0.0;
             double rate = 0.0;
             return vzQueryStreamInfo(b.handle, &length, &bandwidth, &rate);
         }},
        {"vzQueryRealTimeFrameInfo", 1, Generator::kNone, realTime,
         [](Workbench& b) {
             int width = 0;
             int height = 0;
             return vzQueryRealTimeFrameInfo(b.handle, &width, &height);
         }},
        {"vzQueryRealTimePoi", 1, Generator::kNone, realTime,
         [](Workbench& b) {
             double poi = 0.0;
             return vzQueryRealTimePoi(b.handle, &poi);
         }},
        {"vzGetSweep_32f", 1, Generator::kNone, sweep,
         [](Workbench& b) { return vzGetSweep_32f(b.handle, b.f1.data(), b.f2.data()); }},
        {"vzGetSweep_64f, slow sweep", 1, Generator::kNone, slowSweep,
         [](Workbench& b) { return vzGetSweep_64f(b.handle, b.d1.data(), b.d2.data()); }},
        {"vzGetPartialSweep_32f", 1, Generator::kNone, midrangeSweep,
         [](Workbench& b) {
             int start = 0;
             int stop = 0;
             return vzGetPartialSweep_32f(b.handle, b.f1.data(), b.f2.data(), &start, &stop);
         }},
        {"vzGetPartialSweep_64f", 1, Generator::kNone, broadbandSweep,
         [](Workbench& b) {
             int start = 0;
             int stop = 0;
             return vzGetPartialSweep_64f(b.handle, b.d1.data(), b.d2.data(), &start, &stop);
         }},
        {"vzGetRealTimeFrame", 1, Generator::kNone, realTime,
         [](Workbench& b) {
             return vzGetRealTimeFrame(b.handle, b.f1.data(), b.f2.data(), b.f3.data(), b.f4.data());
         }},
        {"vzGetIQ_32f", 1, Generator::kNone, iq,
         [](Workbench& b) { return vzGetIQ_32f(b.handle, b.f1.data()); }},
        {"vzGetIQ_64f", 1, Generator::kNone, iq,
         [](Workbench& b) { return vzGetIQ_64f(b.handle, b.d1.data()); }},
        {"vzGetIQ", 1, Generator::kNone, iq,
         [](Workbench& b) { return vzGetIQ(b.handle, b.f1.data(), 1000, 1); }},
        {"vzGetIQData", 1, Generator::kNone, iq,
         [](Workbench& b) {
             // The block asks for 1000 samples into f1, well inside the at least 32768 floats that
             // Running sized it to.
             vzIQDataBlock block{};
             block.m_samples = b.f1.data();
             block.m_sampleCount = 1000;
             return vzGetIQData(b.handle, &block);
         }},
        {"vzGetIQDataUnpacked", 1, Generator::kNone, iq,
         [](Workbench& b) {
             int remaining = 0;
             int lost = 0;
             int seconds = 0;
             int milliseconds = 0;
             return vzGetIQDataUnpacked(b.handle, b.f1.data(), 1000, 0, &remaining, &lost, &seconds, &milliseconds);
         }},
        {"vzGetAudio", 1, Generator::kNone, audio,
         [](Workbench& b) { return vzGetAudio(b.handle, b.f1.data()); }},
        {"vzQueryTemperature", 4, Generator::kNone, Idle,
         [](Workbench& b) {
             float celsius = 0.0f;
             return vzQueryTemperature(b.handle, &celsius);
         }},
        {"vzQueryDiagnostics", 4, Generator::kNone, Idle,
         [](Workbench& b) {
             float volts = 0.0f;
             return vzQueryDiagnostics(b.handle, &volts);
         }},
        {"vzSetTimebase", 3, Generator::kNone, sweep,
         [](Workbench& b) { return vzSetTimebase(b.handle, vzTimebaseInternalAlt); },
         Restart(vzModeSweep)},
        {"vzSetTimebaseCorrection", 1, Generator::kNone, sweep,
         [](Workbench& b) { return static_cast<int>(vzSetTimebaseCorrection(b.handle, 1.0 + 1e-6)); }},
        {"vzGetTimebaseCorrection", 1, Generator::kNone, Idle,
         [](Workbench& b) {
             double factor = 0.0;
             // The timebase exports' results are converted to the int status that the case's call
             // must return.
             return static_cast<int>(vzGetTimebaseCorrection(b.handle, &factor));
         }},
        {"vzAdjustTimebase", 1, Generator::kNone, sweep,
         [](Workbench& b) { return static_cast<int>(vzAdjustTimebase(b.handle, 1.0 - 1e-6)); }},
        {"vzConfigIFOutput", 3, Generator::kNone, sweep,
         [](Workbench& b) { return vzConfigIFOutput(b.handle, 1e9, 70e6, 10, 0); }, Restart(vzModeSweep)},
        {"vzSelfTest", 2, Generator::kNone, sweep,
         [](Workbench& b) {
             vzSelfTestResult result{};
             return vzSelfTest(b.handle, &result);
         },
         Restart(vzModeSweep)},
        {"vzAttachTg", 1, Generator::kOnTheBus, Idle, [](Workbench& b) { return vzAttachTg(b.handle); },
         [](Workbench& b) {
             // A generator whose tables could not be read is not left attached.
             bool attached = true;
             ASSERT_EQ(vzIsTgAttached(b.handle, &attached), vzStatusNoError);
             // attached starts as true, so a query that wrote nothing would fail this check
             // instead of passing it.
             EXPECT_FALSE(attached);
         }},
        {"vzIsTgAttached", 1, Generator::kAttached, Idle,
         [](Workbench& b) {
             bool attached = false;
             return vzIsTgAttached(b.handle, &attached);
         }},
        {"vzSetTg", 1, Generator::kAttached, Idle, [](Workbench& b) { return vzSetTg(b.handle, 1e9, -20.0); }},
        {"vzSetTgReference", 1, Generator::kAttached, Idle, [](Workbench& b) { return vzSetTgReference(b.handle, 0); }},
        {"vzGetTgFreqAmpl", 1, Generator::kAttached, Idle,
         [](Workbench& b) {
             double frequency = 0.0;
             double amplitude = 0.0;
             return vzGetTgFreqAmpl(b.handle, &frequency, &amplitude);
         }},
        {"vzStoreTgThru", 1, Generator::kAttached, tgSweep,
         [](Workbench& b) { return vzStoreTgThru(b.handle, VZ_TG_THRU); }},
    };
}

// m_analyzer is kept in the fixture so that TearDown can unhook the generator from the analyzer's
// stream.
class ExportAllocationFailure : public TgTest, public ::testing::WithParamInterface<ExportCase> {
protected:
    void SetUp() override
    {
        TgTest::SetUp();
        // Detaching every generator both here and after TearDown keeps a generator added by one
        // case from reaching the next.
        DetachAllGenerators();
    }
    void TearDown() override
    {
        // m_analyzer is still null if the test stopped before adding an analyzer, so the generator
        // is unhooked only when one exists.
        if (m_analyzer) m_analyzer->Stream().SetTrackingGenerator(nullptr);
        TgTest::TearDown();
        DetachAllGenerators();
    }

    std::shared_ptr<SimAnalyzer> m_analyzer;
};

// Each export, run in the state it works in, with each of its allocations failing in turn; the
// run that completes shows the device (and its measurement) still working.
TEST_P(ExportAllocationFailure, ReportsEveryFailureAsAStatusAndKeepsTheDeviceWorking)
{
    const ExportCase& c = GetParam();
    Workbench bench;
    m_analyzer = AddCalibratedAnalyzer(kSerial, c.deviceType);
    ASSERT_EQ(Open(kSerial, &bench.handle), vzStatusNoError);
    // Both kOnTheBus and kAttached put a generator on the stream; only kAttached attaches it.
    if (c.generator != Generator::kNone) {
        m_analyzer->Stream().SetTrackingGenerator(AddGenerator());
    }
    if (c.generator == Generator::kAttached) {
        ASSERT_EQ(vzAttachTg(bench.handle), vzStatusNoError);
    }
    c.prepare(bench);
    // An ASSERT inside prepare returns only from the lambda, so this check is what stops the test
    // when preparation failed.
    ASSERT_FALSE(HasFatalFailure());
    // Both lambdas capture bench by reference, so a handle that restore reopens is the one the
    // next run of the call uses.
    FailEachAllocationOf(
        c.name, [&] { return c.call(bench); },
        [&] {
            // Cases without a restore hold an empty std::function, which tests false here instead
            // of being called.
            if (c.restore) c.restore(bench);
        });
}

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

// Each generated test name comes from passing the case's name through TestNameOf, since the case
// names contain spaces and commas.
INSTANTIATE_TEST_SUITE_P(EveryExport, ExportAllocationFailure, ::testing::ValuesIn(ExportCases()),
                         [](const ::testing::TestParamInfo<ExportCase>& info) { return failing_allocation::TestNameOf(info.param.name); });

}  // namespace
