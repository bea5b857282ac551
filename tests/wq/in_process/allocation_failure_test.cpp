// An allocation that fails on the caller's thread anywhere inside an export must come back as an
// error status, never as an exception through the C interface, and must leave the handle usable
// (an open that fails leaves its slot free and the generator openable).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "generator_rig.h"
#include "serial_port_in_process.h"
#include "waveform_fixture.h"

namespace {

constexpr int kSerial = 4242;

// A failed run must report an error. The in-process serial port's own allocations are not the
// library's.
constexpr failing_allocation::StatusRule kRule{wqStatusNoError, false, 20000, wqsim::InsideSerialStandIn};

void FailEachAllocationOf(const std::string& name, const std::function<int()>& call,
                          const std::function<void()>& cleanUp)
{
    failing_allocation::FailEachAllocationOf(name, kRule, call, cleanUp);
}

bool SlotEmpty(int handle)
{
    int serial = 0;
    return wqGetSerialNumber(handle, &serial) == wqStatusInvalidDeviceHandle;
}

TEST(AllocationFailure, ListingAndOpeningReportEveryFailureAndLeaveTheSlotFree)
{
    wqtest::GeneratorRig rig;
    rig.AddUncalibrated(kSerial);
    FailEachAllocationOf(
        "wqGetDeviceList",
        [] {
            int serials[16] = {};
            int count = 0;
            return wqGetDeviceList(serials, &count);
        },
        [] {});
    // The slot stays free and the port closed: the generator is still listed, as not open.
    const auto nothingOpen = [] {
        EXPECT_TRUE(SlotEmpty(0));
        int serials[16] = {};
        int count = 0;
        ASSERT_EQ(wqGetDeviceList(serials, &count), wqStatusNoError);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(serials[0], kSerial);
    };
    int handle = -1;
    FailEachAllocationOf("wqOpenDevice", [&] { return wqOpenDevice(&handle); }, nothingOpen);
    EXPECT_EQ(handle, 0);
    ASSERT_EQ(wqCloseDevice(handle), wqStatusNoError);
    FailEachAllocationOf("wqOpenDeviceBySerial", [&] { return wqOpenDeviceBySerial(&handle, kSerial); }, nothingOpen);
    EXPECT_EQ(handle, 0);
}

struct ExportCase {
    std::string name;
    std::function<int(int handle)> call;
};

const std::vector<int> kBits = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0};
const std::vector<int> kSymbols = {0, 3, 1, 2, 7, 5, 4, 6, 2, 2, 1, 0, 3, 7, 6, 5};
const std::vector<double> kInPhase = {0.0, 0.5, 1.0, 0.5, 0.0, -0.5, -1.0, -0.5};
const std::vector<double> kQuadrature = {1.0, 0.5, 0.0, -0.5, -1.0, -0.5, 0.0, 0.5};

std::vector<ExportCase> ExportCases()
{
    return {
        {"wqGetSerialNumber",
         [](int h) {
             int serial = 0;
             return wqGetSerialNumber(h, &serial);
         }},
        {"wqSetFrequencyAmplitude", [](int h) { return wqSetFrequencyAmplitude(h, 1.5e9, -20); }},
        {"wqRFOff", [](int h) { return wqRFOff(h); }},
        {"wqSetCW", [](int h) { return wqSetCW(h); }},
        {"wqSetAM", [](int h) { return wqSetAM(h, 1e3, 50, wqShapeSine); }},
        {"wqSetFM", [](int h) { return wqSetFM(h, 1e4, 1e5, wqShapeTriangle); }},
        {"wqSetPulse", [](int h) { return wqSetPulse(h, 1e-4, 1e-5); }},
        {"wqSetSweep", [](int h) { return wqSetSweep(h, 1e-3, 1e6); }},
        {"wqSetMultitone", [](int h) { return wqSetMultitone(h, 64, 1e5, 0.0, wqPhaseModeNewman); }},
        {"wqSetASK",
         [](int h) {
             return wqSetASK(h, 1e5, wqFilterRaisedCosine, 0.35, 0.5, kBits.data(), static_cast<int>(kBits.size()));
         }},
        {"wqSetFSK",
         [](int h) {
             return wqSetFSK(h, 1e5, wqFilterGaussian, 0.5, 1.0, kBits.data(), static_cast<int>(kBits.size()));
         }},
        {"wqSetPSK",
         [](int h) {
             return wqSetPSK(h, 1e6, wqPskModulation16QAM, wqFilterRootRaisedCosine, 0.35, kSymbols.data(),
                             static_cast<int>(kSymbols.size()));
         }},
        {"wqSetVSB", [](int h) { return wqSetVSB(h, 1e6, kSymbols.data(), static_cast<int>(kSymbols.size())); }},
        {"wqSetCustomIQ",
         [](int h) {
             return wqSetCustomIQ(h, 1e6, kInPhase.data(), kQuadrature.data(), static_cast<int>(kInPhase.size()), 1);
         }},
        {"wqQueryPulse",
         [](int h) {
             double period = 0;
             double width = 0;
             return wqQueryPulse(h, &period, &width);
         }},
        {"wqQuerySymbolClockRate",
         [](int h) {
             double rate = 0;
             return wqQuerySymbolClockRate(h, &rate);
         }},
        {"wqQueryClockError",
         [](int h) {
             double error = 0;
             return wqQueryClockError(h, &error);
         }},
        {"wqSetIQNullValue", [](int h) { return wqSetIQNullValue(h, 10, -10); }},
        {"wqTrimIQ", [](int h) { return static_cast<int>(wqTrimIQ(h, 3, -3)); }},
        {"wqSetCalFlash",
         [](int h) {
             const uint8_t page[32] = {1, 2, 3};
             return static_cast<int>(wqSetCalFlash(h, 5, page));
         }},
        {"wqGetCalFlash",
         [](int h) {
             uint8_t page[32] = {};
             return static_cast<int>(wqGetCalFlash(h, 5, page));
         }},
        {"wqEraseCalFlash", [](int h) { return static_cast<int>(wqEraseCalFlash(h)); }},
    };
}

class ExportAllocationFailure : public wqtest::WaveformTest, public ::testing::WithParamInterface<ExportCase> {};

// Each export on an open generator with each of its allocations failing in turn; the run that
// completes shows the handle still working.
TEST_P(ExportAllocationFailure, ReportsEveryFailureAsAnErrorAndKeepsTheHandle)
{
    const wqtest::TemporaryWorkingDirectory directory;
    const ExportCase& c = GetParam();
    const int handle = Handle();
    FailEachAllocationOf(
        c.name, [&] { return c.call(handle); }, [&] { ASSERT_FALSE(SlotEmpty(handle)) << "handle lost"; });
}

// The first reply to each command comes short: the link notes a failed transfer and tries again,
// and the second reply is whole.
void AnswerEachCommandShortOnce(wqsim::SimulatedGenerator& generator)
{
    generator.ClearFaults();
    for (const uint8_t command : {2, 3, 10, 11, 12, 14, 15, 16, 21, 22, 23, 254})
        generator.InjectFault(command, wqsim::Fault::ShortReply, 1);
}

// The same after a short reply to each command: noting a failed transfer must not cost an
// allocation that leaves the export.
TEST_P(ExportAllocationFailure, ReportsEveryFailureAsAnErrorAlsoAfterAShortReply)
{
    const wqtest::TemporaryWorkingDirectory directory;
    const ExportCase& c = GetParam();
    const int handle = Handle();
    AnswerEachCommandShortOnce(Generator());
    FailEachAllocationOf(c.name, [&] { return c.call(handle); }, [&] {
        ASSERT_FALSE(SlotEmpty(handle)) << "handle lost";
        AnswerEachCommandShortOnce(Generator());
    });
}

void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(EveryExport, ExportAllocationFailure, ::testing::ValuesIn(ExportCases()),
                         [](const ::testing::TestParamInfo<ExportCase>& info) { return failing_allocation::TestNameOf(info.param.name); });

// A close whose allocation fails either closed the generator or left it open and closable; also
// when the reply to its RF off comes short first.
TEST(AllocationFailure, CloseReportsEveryFailure)
{
    for (const bool shortReply : {false, true}) {
        SCOPED_TRACE(shortReply ? "short reply to the RF off" : "whole replies");
        wqtest::GeneratorRig rig;
        auto& generator = rig.AddUncalibrated(kSerial);
        int handle = -1;
        const auto open = [&] {
            ASSERT_EQ(wqOpenDevice(&handle), wqStatusNoError);
            if (shortReply) AnswerEachCommandShortOnce(generator);
        };
        ASSERT_NO_FATAL_FAILURE(open());
        FailEachAllocationOf("wqCloseDevice", [&] { return wqCloseDevice(handle); }, [&] {
            if (SlotEmpty(handle)) open();
        });
        EXPECT_TRUE(SlotEmpty(handle));
    }
}

}  // namespace
