/*
 * Tests opening, closing and slot handling of the vz device exports against a simulated bus, plus
 * reading the timebase factor from the user area during the open. Each test adds simulated
 * analyzers with AddAnalyzer and drives the vz* calls. It then checks four things: the bus call
 * log, the analyzer's frames, the VirtualClock, and the Device entries in g_deviceTable. The "A"
 * and "B" suffixed serials are the two interfaces of one analyzer; the test names place the data
 * interface on "A" and the command interface on "B". Looping tests call Bus().Reset() between
 * cases so each case reopens the same serial from a clean bus.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "other_thread_wait.h"
#include "sim_bus_fixture.h"

namespace {

using ::testing::ElementsAre;

class DeviceOpen : public SimBusTest {
protected:
    // Returns the serials of every logged call of one operation, in log order, so ElementsAre
    // checks both the interfaces touched and their order.
    static std::vector<std::string> SerialsOf(SimOp op)
    {
        std::vector<std::string> serials;
        for (const SimCall& call : Bus().CallsOf(op)) {
            serials.push_back(call.serial);
        }
        return serials;
    }
};

// One row of the type table: the model and revision characters put into the version string, then
// the type, diagnostics support and attenuation step the open should derive from them.
struct TypeCase {
    char model;
    char revision;
    int type;
    bool diagnostics;
    double attenStep;
};

TEST_F(DeviceOpen, VersionStringDecidesTheDeviceType)
{
    const std::vector<TypeCase> cases = {
        {'1', '0', vzDeviceTypeK7Basic, false, 5.0},   {'1', '1', vzDeviceTypeK7Basic, false, 5.0},
        {'2', '0', vzDeviceTypeK7Preamp, false, 5.0},  {'2', '1', vzDeviceTypeK7Preamp, true, 5.0},
        {'3', '0', vzDeviceTypeK9Basic, false, 10.0},  {'3', '1', vzDeviceTypeK9Ocxo, true, 10.0},
        {'3', '2', vzDeviceTypeK9Ocxo, true, 10.0},
    };
    // Each case closes its handle and resets the bus, so every open lands in slot 0 again.
    for (const TypeCase& entry : cases) {
        SCOPED_TRACE(std::string("model ") + entry.model + " revision " + entry.revision);
        auto analyzer = AddAnalyzer("12345678", entry.model, entry.revision);
        int handle = -1;
        ASSERT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusNoError);
        ASSERT_EQ(handle, 0);
        int type = 0;
        ASSERT_EQ(vzGetDeviceType(handle, &type), vzStatusNoError);
        EXPECT_EQ(type, entry.type);
        int serial = 0;
        ASSERT_EQ(vzGetSerialNumber(handle, &serial), vzStatusNoError);
        EXPECT_EQ(serial, 12345678);
        // The buffer is filled with 'x' first, so the string comparison only passes if the export
        // itself wrote a terminator within the 16 bytes, after at most 15 characters of the
        // version.
        char firmware[16];
        std::memset(firmware, 'x', sizeof firmware);
        ASSERT_EQ(vzGetFirmwareString(handle, firmware), vzStatusNoError);
        EXPECT_EQ(std::string(firmware), SimIdentity::MakeVersion(entry.model, entry.revision).substr(0, 15));

        Device& device = g_deviceTable[handle];
        // Only revision '1' is expected to keep its calibration in flash, whatever the model
        // character.
        EXPECT_EQ(device.CalInFlash(), entry.revision == '1');
        EXPECT_EQ(device.Link().DiagnosticsSupported(), entry.diagnostics);
        EXPECT_EQ(device.Link().AttenStep(), entry.attenStep);
        EXPECT_EQ(device.Link().LinkDeviceType(), entry.type);
        EXPECT_EQ(device.Link().Planner().m_largeModel, entry.type >= 3);
        // Right after the open no front-end mode has been sent, so the value is still its initial
        // -100.
        EXPECT_EQ(device.Link().SentFrontEndMode(), -100);
        EXPECT_STREQ(device.SerialString(), "12345678");

        ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);
        // Clears the bus before the next case adds an analyzer under the same serial.
        Bus().Reset();
    }
}

TEST_F(DeviceOpen, OpenSequenceOnTheWire)
{
    auto analyzer = AddAnalyzer("12345678");
    int handle = -1;
    ASSERT_EQ(vzOpenDevice(&handle), vzStatusNoError);
    std::vector<uint8_t> letters;
    for (const SimFrame& frame : analyzer->Frames()) {
        letters.push_back(frame.Letter());
    }
    // Fixed prefix of frame letters every open sends, compared letter by letter in order.
    const std::vector<uint8_t> start = {'3', '3', '3', 'L', 'I', 'I', 'I', 'I', 'I', 'L', 'V'};
    ASSERT_GE(letters.size(), start.size());
    EXPECT_EQ(std::vector<uint8_t>(letters.begin(), letters.begin() + start.size()), start);
    // Then only the correction loader's EEPROM reads, unless an earlier open stored the files.
    EXPECT_TRUE(std::all_of(letters.begin() + start.size(), letters.end(), [](uint8_t letter) { return letter == 'E'; }));
    // Both interfaces are opened in the order "A", "B". The device query and the user-area read go
    // only to "B", and that read is the last bus call of the open.
    EXPECT_THAT(SerialsOf(SimOp::Open), ElementsAre("12345678A", "12345678B"));
    EXPECT_THAT(SerialsOf(SimOp::QueryOpenDevice), ElementsAre("12345678B"));
    EXPECT_THAT(SerialsOf(SimOp::ReadUserArea), ElementsAre("12345678B"));
    const auto calls = Bus().Calls();
    EXPECT_EQ(calls.back().op, SimOp::ReadUserArea);
    EXPECT_EQ(analyzer->FrameErrors(), 0);
}

TEST_F(DeviceOpen, DestructorClosesAnOpenSlot)
{
    // Opens through a Device object directly rather than a handle, to check that leaving its scope
    // closes both interfaces.
    AddAnalyzer("12345678");
    {
        Device device;
        DeviceSettings record;
        ASSERT_EQ(device.Open(12345678, record), vzStatusNoError);
        EXPECT_TRUE(device.IsOpen());
        // Drops the open's calls so that only the closes made by the destructor are counted below.
        Bus().ClearCalls();
    }
    EXPECT_THAT(SerialsOf(SimOp::Close), ElementsAre("12345678A", "12345678B"));
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
}

TEST_F(DeviceOpen, CloseClosesDataThenCommandInterfaceAndFreesTheSlot)
{
    auto analyzer = AddAnalyzer("12345678");
    int handle = -1;
    ASSERT_EQ(vzOpenDevice(&handle), vzStatusNoError);
    Bus().ClearCalls();
    // Closing must not wait: the virtual clock stays where it was, and no re-enumeration happens.
    const uint64_t before = VirtualClock::NowMs();
    EXPECT_EQ(vzCloseDevice(handle), vzStatusNoError);
    EXPECT_EQ(VirtualClock::NowMs(), before);
    EXPECT_THAT(SerialsOf(SimOp::Close), ElementsAre("12345678A", "12345678B"));
    EXPECT_TRUE(Bus().CallsOf(SimOp::Reenumerate).empty());
    EXPECT_FALSE(g_deviceTable[handle].IsClaimed());
    // A second close of the freed slot is refused, and the next open claims that same slot again.
    EXPECT_EQ(vzCloseDevice(handle), vzStatusDeviceNotOpen);

    int again = -1;
    ASSERT_EQ(vzOpenDevice(&again), vzStatusNoError);
    EXPECT_EQ(again, handle);
}

TEST_F(DeviceOpen, PresetCyclesTheDataPortClosesAndWaits)
{
    auto analyzer = AddAnalyzer("12345678");
    int handle = -1;
    ASSERT_EQ(vzOpenDevice(&handle), vzStatusNoError);
    Bus().ClearCalls();
    const uint64_t before = VirtualClock::NowMs();
    EXPECT_EQ(vzPreset(handle), vzStatusNoError);
    // Preset waits at least 2500 ms of virtual time after cycling the port, so the instrument can
    // come back.
    EXPECT_GE(VirtualClock::NowMs() - before, 2500u);
    EXPECT_THAT(SerialsOf(SimOp::Reenumerate), ElementsAre("12345678A"));
    EXPECT_THAT(SerialsOf(SimOp::Close), ElementsAre("12345678A", "12345678B"));
    // The re-enumeration of "A" is the first call; the closes of both interfaces come after it.
    EXPECT_EQ(Bus().Calls().front().op, SimOp::Reenumerate);
    EXPECT_EQ(analyzer->Reenumerations(), 1);
    EXPECT_FALSE(g_deviceTable[handle].IsClaimed());

    // The instrument is back after the wait and opens again.
    ASSERT_EQ(vzOpenDevice(&handle), vzStatusNoError);
    EXPECT_EQ(vzCloseDeviceWithCycle(handle), vzStatusNoError);
    EXPECT_EQ(analyzer->Reenumerations(), 2);
}

TEST_F(DeviceOpen, FailedOpensFreeTheSlotAndWriteNoHandle)
{
    auto analyzer = AddAnalyzer("12345678");
    int handle = -1;
    // A serial with no analyzer fails without writing the handle, which keeps its -1.
    EXPECT_EQ(vzOpenDeviceBySerialNumber(&handle, 87654321), vzStatusDeviceNotFound);
    EXPECT_EQ(handle, -1);

    // With the data interface refusing its next 10 opens, the open gives up after exactly 2500 ms
    // of virtual time (the clock is reset just before) and leaves no interface open.
    analyzer->FailNextOpens(SimAnalyzer::kDataInterface, 10);
    VirtualClock::Reset();
    EXPECT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusDeviceNotFound);
    EXPECT_EQ(VirtualClock::NowMs(), 2500u);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);

    // A single refused command-interface open is enough to fail the whole open, again with nothing
    // left open.
    analyzer->FailNextOpens(SimAnalyzer::kCommandInterface, 1);
    EXPECT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusDeviceNotFound);
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);

    for (const Device& device : g_deviceTable) {
        EXPECT_FALSE(device.IsClaimed());
    }
    // After all three failures no slot stays claimed, so a later open still gets slot 0.
    ASSERT_EQ(vzOpenDeviceBySerialNumberWithoutCycle(&handle, 12345678), vzStatusNoError);
    EXPECT_EQ(handle, 0);
}

TEST_F(DeviceOpen, NinthOpenFindsNoSlotAndTouchesNothing)
{
    // Fills all slots, one analyzer per slot, each open getting the next handle 0 to 7.
    for (int i = 0; i < 8; ++i) {
        AddAnalyzer(std::to_string(20000000 + i));
        int handle = -1;
        ASSERT_EQ(vzOpenDeviceBySerialNumber(&handle, 20000000 + i), vzStatusNoError);
        EXPECT_EQ(handle, i);
    }
    AddAnalyzer("30000000");
    Bus().ClearCalls();
    // The -77 sentinel shows the failed open does not write the handle.
    int handle = -77;
    EXPECT_EQ(vzOpenDeviceBySerialNumber(&handle, 30000000), vzStatusNoFreeSlot);
    EXPECT_EQ(handle, -77);
    // The free-slot check comes before any bus traffic: not a single call is logged.
    EXPECT_TRUE(Bus().Calls().empty());
    EXPECT_EQ(vzOpenDevice(&handle), vzStatusNoFreeSlot);
    EXPECT_EQ(handle, -77);
}

TEST_F(DeviceOpen, UnknownModelCyclesThePortAndTriesOnceMore)
{
    // Model '9' is not recognised; after the port cycle the analyzer reports model '2', revision
    // '0', which the retry accepts.
    auto analyzer = AddAnalyzer("12345678", '9', '0');
    analyzer->Identity().SetVersionAfterReset(SimIdentity::MakeVersion('2', '0'));
    int handle = -1;
    ASSERT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusNoError);
    int type = 0;
    ASSERT_EQ(vzGetDeviceType(handle, &type), vzStatusNoError);
    EXPECT_EQ(type, vzDeviceTypeK7Preamp);

    const auto cycles = Bus().CallsOf(SimOp::Reenumerate);
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].serial, "12345678A");
    const auto opens = Bus().CallsOf(SimOp::Open);
    // Four opens, two before the cycle and two after. The third is the first after the cycle and
    // must wait at least 2500 ms after it.
    ASSERT_EQ(opens.size(), 4u);
    EXPECT_GE(opens[2].timeMs - cycles[0].timeMs, 2500u);
    // Only the first attempt's two interfaces are closed; the second pair stays open for the
    // returned handle.
    EXPECT_THAT(SerialsOf(SimOp::Close), ElementsAre("12345678A", "12345678B"));
}

TEST_F(DeviceOpen, ModelUnrecognisedTwiceIsNotFoundWithBothInterfacesClosed)
{
    const std::string full = SimIdentity::MakeVersion('3', '1');
    // A model digit no analyzer has; a reply too short to hold the revision; no reply at all.
    for (const std::string& version : {SimIdentity::MakeVersion('9', '0'), full.substr(0, 9), std::string()}) {
        SCOPED_TRACE("version of " + std::to_string(version.size()) + " bytes");
        auto analyzer = AddAnalyzer("12345678");
        analyzer->Identity().SetVersion(version);
        int handle = -1;
        VirtualClock::Reset();
        EXPECT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusDeviceNotFound);
        EXPECT_EQ(handle, -1);
        // Each one still costs one port cycle, its wait of at least 2500 ms and a second pair of
        // opens before the open reports not found with nothing left open.
        EXPECT_GE(VirtualClock::NowMs(), 2500u);
        EXPECT_EQ(Bus().CallsOf(SimOp::Reenumerate).size(), 1u);
        EXPECT_EQ(Bus().CallsOf(SimOp::Open).size(), 4u);
        EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
        EXPECT_FALSE(g_deviceTable[0].IsClaimed());
        Bus().Reset();
    }
}

TEST_F(DeviceOpen, InstrumentLateBackFromThePortCycleIsNotFound)
{
    auto analyzer = AddAnalyzer("12345678", '9', '0');
    analyzer->Identity().SetVersionAfterReset(SimIdentity::MakeVersion('1', '0'));
    // The analyzer comes back 4000 ms after its cycle, later than the open waits, so the retry
    // after the cycle fails.
    analyzer->SetReenumerateDelayMs(4000);
    int handle = -1;
    EXPECT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusDeviceNotFound);
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);

    // Together with the time the failed open already spent, 2000 ms more puts the clock past the
    // 4000 ms delay, so a fresh open finds the analyzer.
    VirtualClock::AdvanceMs(2000);
    EXPECT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusNoError);
}

TEST_F(DeviceOpen, FailedSerialQueryKeepsTheSearchedSerialNumber)
{
    auto first = AddAnalyzer("11111111");
    int handle = -1;
    ASSERT_EQ(vzOpenDeviceBySerialNumber(&handle, 11111111), vzStatusNoError);
    ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);

    auto second = AddAnalyzer("00000042");
    // The second analyzer's device-info query fails. The open still succeeds, and the handle
    // reports the serial that was searched for, 42, with the eight-digit zero-padded string
    // "00000042".
    second->FailDeviceInfoQuery(true);
    ASSERT_EQ(vzOpenDeviceBySerialNumber(&handle, 42), vzStatusNoError);
    ASSERT_EQ(handle, 0);
    int serial = 0;
    ASSERT_EQ(vzGetSerialNumber(handle, &serial), vzStatusNoError);
    EXPECT_EQ(serial, 42);
    EXPECT_STREQ(g_deviceTable[handle].SerialString(), "00000042");
}

// One user-area case: the bytes stored, how many bytes a read may return (-1 in the full-read
// cases), whether the open should take the factor, and the factor expected.
struct UserAreaCase {
    std::string name;
    std::vector<uint8_t> area;
    int readLimit;
    bool accepted;
    double factor;
};

// Builds a 16-byte area whose first 8 bytes are zero and whose last 8 hold the double in host byte
// order.
std::vector<uint8_t> AreaWith(double factor)
{
    std::vector<uint8_t> area(16, 0);
    std::memcpy(area.data() + 8, &factor, sizeof factor);
    return area;
}

std::vector<UserAreaCase> UserAreaCases()
{
    // 1.0011 lies 0.0011 from 1 and is refused, while 0.9995 lies 0.0005 away and is taken. The
    // two short reads carry a valid factor and are refused only because fewer than 16 bytes
    // arrive.
    return {
        {"zero", AreaWith(0.0), -1, false, 0},
        {"erased", std::vector<uint8_t>(16, 0xFF), -1, false, 0},
        {"NaN", AreaWith(std::numeric_limits<double>::quiet_NaN()), -1, false, 0},
        {"infinite", AreaWith(std::numeric_limits<double>::infinity()), -1, false, 0},
        {"far from 1", AreaWith(1.01), -1, false, 0},
        {"just outside", AreaWith(1.0011), -1, false, 0},
        {"negative", AreaWith(-1.0), -1, false, 0},
        {"valid above", AreaWith(1.0000025), -1, true, 1.0000025},
        {"valid below", AreaWith(0.9995), -1, true, 0.9995},
        {"short read", AreaWith(1.0000025), 15, false, 0},
        {"nothing read", AreaWith(1.0000025), 0, false, 0},
    };
}

TEST_F(DeviceOpen, UserAreaTimebaseFactorIsTakenOnlyWhenPlausible)
{
    for (const UserAreaCase& entry : UserAreaCases()) {
        SCOPED_TRACE(entry.name);
        auto analyzer = AddAnalyzer("12345678", '3', '0');
        analyzer->SetUserArea(entry.area);
        analyzer->LimitUserAreaReads(entry.readLimit);
        int handle = -1;
        ASSERT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusNoError);
        const std::optional<double> factor = g_deviceTable[handle].UserTimebaseFactor();
        ASSERT_EQ(factor.has_value(), entry.accepted);
        if (entry.accepted) {
            EXPECT_EQ(*factor, entry.factor);
        }
        // Whatever the outcome, the open reads the area exactly once, from "B", asking for 16
        // bytes.
        const auto reads = Bus().CallsOf(SimOp::ReadUserArea);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].serial, "12345678B");
        EXPECT_EQ(reads[0].arg0, 16u);
        ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);
        Bus().Reset();
    }
}

TEST_F(DeviceOpen, UserAreaFactorReplacesTheCorrectionModelsFactor)
{
    auto analyzer = AddAnalyzer("12345678");
    analyzer->SetUserAreaFactor(1.0000025);
    int handle = -1;
    ASSERT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusNoError);
    ASSERT_EQ(handle, 0);
    ASSERT_NE(g_deviceTable[0].Calibration().m_corrections, nullptr);
    // The factor taken from the user area replaces the one the correction model holds.
    EXPECT_EQ(g_deviceTable[0].Calibration().m_corrections->m_timebaseCorrection, 1.0000025);
}

TEST_F(DeviceOpen, ConcurrentOpensClaimDifferentSlots)
{
    constexpr int kThreads = 4;
    for (int i = 0; i < kThreads; ++i) {
        AddAnalyzer(std::to_string(40000000 + i));
    }
    int handles[kThreads] = {-1, -1, -1, -1};
    int results[kThreads] = {};
    // The threads spin until go is set, so their opens start together and race for slots.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            results[i] = vzOpenDeviceBySerialNumber(&handles[i], 40000000 + i);
        });
    }
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Each thread wrote only its own results and handles entries, and join has finished before
    // they are read here. A slot seen twice, or a handle reporting another thread's serial, shows
    // the claims overlapped.
    std::vector<bool> used(kDeviceSlots, false);
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(results[i], vzStatusNoError);
        ASSERT_GE(handles[i], 0);
        ASSERT_LT(handles[i], kDeviceSlots);
        EXPECT_FALSE(used[handles[i]]) << "slot " << handles[i] << " claimed twice";
        used[handles[i]] = true;
        int serial = 0;
        ASSERT_EQ(vzGetSerialNumber(handles[i], &serial), vzStatusNoError);
        EXPECT_EQ(serial, 40000000 + i);
    }
}

// A thread keeps calling on its handle while another thread closes and opens it again: the first
// call that finds the handle open must see its settings record already reset, never while the open
// still writes it (the thread checker sees the write, whatever the timing).
TEST_F(DeviceOpen, AHandleIsSeenOpenOnlyWithItsSettingsReset)
{
    AddAnalyzer("12345678");
    int handle = -1;
    ASSERT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusNoError);
    // Non-default settings before the close, so a reopen that did not reset the record would fail
    // the comparisons with a default DeviceSettings below.
    ASSERT_EQ(vzConfigCenterSpan(handle, 100e6, 1e6), vzStatusNoError);
    ASSERT_EQ(vzConfigSweepCoupling(handle, 1000.0, 100.0, true), vzStatusNoError);
    ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);

    std::atomic<int> result{vzStatusDeviceNotOpen};
    bool opened = false;
    // Polls vzInitiate until it stops reporting the handle closed; opened records whether that
    // moment came.
    std::thread caller([&] {
        opened = EventuallyTrue([&] {
            result = vzInitiate(handle, vzModeIdle);
            return result != vzStatusDeviceNotOpen;
        });
    });
    int reopened = -1;
    EXPECT_EQ(vzOpenDeviceBySerialNumber(&reopened, 12345678), vzStatusNoError);
    caller.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(reopened, handle);
    // The first call that saw the handle open succeeded, and the settings left behind equal the
    // defaults.
    EXPECT_EQ(result, vzStatusNoError);
    const DeviceSettings& taken = g_deviceTable[handle].Settings();
    const DeviceSettings defaults;
    EXPECT_EQ(taken.m_centerFreq, defaults.m_centerFreq);
    EXPECT_EQ(taken.m_span, defaults.m_span);
    EXPECT_EQ(taken.m_rbw, defaults.m_rbw);
    EXPECT_EQ(taken.m_vbw, defaults.m_vbw);
    EXPECT_EQ(taken.m_imageReject, defaults.m_imageReject);
}

TEST(TimebaseFactor, NeedsSixteenBytes)
{
    // The factor needs the full 16 bytes: with 15 the helper returns no value at all.
    const std::vector<uint8_t> area = AreaWith(1.0000025);
    EXPECT_EQ(TimebaseFactorFromUserArea(area.data(), 16), 1.0000025);
    EXPECT_FALSE(TimebaseFactorFromUserArea(area.data(), 15).has_value());
}

}  // namespace
