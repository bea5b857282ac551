/*
 * Checks the argument rules shared by the exports that take a handle, by the list and open
 * exports, and by the calibration-folder setter. HandleExports wraps each handle export in a
 * lambda that takes a handle and a flag asking for one required pointer to be null. The main test
 * drives every entry through out-of-range handles, closed slots and, where the entry has a
 * required pointer, an open slot with that pointer null. The SimBusTest fixture supplies the
 * simulated bus, attached analyzers and g_deviceTable.
 */
#include <functional>
#include <string>
#include <vector>

#include "calibration/cal_folder.h"
#include "sim_bus_fixture.h"

namespace {

// An export that takes a handle; `withNull` passes null for its required pointer (when it has one).
struct HandleExport {
    // Used only in SCOPED_TRACE, to label failures with the export's name.
    std::string name;
    // When false, the open-handle null call is never made; several such entries pass nullptr for
    // every pointer they take, so only the range and open-flag checks are made on them.
    bool hasRequiredPointer;
    // Takes a handle and whether to null the required pointer, and returns the export's status.
    std::function<int(int handle, bool withNull)> call;
};

// Built afresh on each call. Which pointer the flag nulls differs between entries (first, middle
// or last), so the null check is tried at several argument positions.
std::vector<HandleExport> HandleExports()
{
    return {
        {"vzCloseDevice", false, [](int h, bool) { return vzCloseDevice(h); }},
        {"vzCloseDeviceWithCycle", false, [](int h, bool) { return vzCloseDeviceWithCycle(h); }},
        {"vzPreset", false, [](int h, bool) { return vzPreset(h); }},
        {"vzGetSerialNumber", true,
         [](int h, bool withNull) {
             int serial = 0;
             return vzGetSerialNumber(h, withNull ? nullptr : &serial);
         }},
        {"vzGetFirmwareString", true,
         [](int h, bool withNull) {
             char firmware[16] = {};
             return vzGetFirmwareString(h, withNull ? nullptr : firmware);
         }},
        {"vzGetDeviceType", true,
         [](int h, bool withNull) {
             int type = 0;
             return vzGetDeviceType(h, withNull ? nullptr : &type);
         }},
        {"vzConfigAcquisition", false, [](int h, bool) { return vzConfigAcquisition(h, 0, 0); }},
        {"vzConfigCenterSpan", false, [](int h, bool) { return vzConfigCenterSpan(h, 900e6, 2e6); }},
        {"vzConfigLevel", false, [](int h, bool) { return vzConfigLevel(h, -20.0); }},
        {"vzConfigGainAtten", false, [](int h, bool) { return vzConfigGainAtten(h, -1, -1, false); }},
        {"vzConfigSweepCoupling", false, [](int h, bool) { return vzConfigSweepCoupling(h, 3000.0, 3000.0, false); }},
        {"vzConfigRBWShape", false, [](int h, bool) { return vzConfigRBWShape(h, 1); }},
        {"vzConfigProcUnits", false, [](int h, bool) { return vzConfigProcUnits(h, 0); }},
        {"vzConfigIQ", false, [](int h, bool) { return vzConfigIQ(h, 2, 225000.0); }},
        {"vzConfigAudio", false,
         [](int h, bool) { return vzConfigAudio(h, 0, 100e6, 120000.0, 100000.0, 8000.0, 75.0); }},
        {"vzConfigRealTime", false, [](int h, bool) { return vzConfigRealTime(h, 100.0, 30); }},
        {"vzConfigRealTimeOverlap", false, [](int h, bool) { return vzConfigRealTimeOverlap(h, 0.125); }},
        {"vzConfigTgSweep", false, [](int h, bool) { return vzConfigTgSweep(h, 200, true, true); }},
        {"vzInitiate", false, [](int h, bool) { return vzInitiate(h, vzModeIdle); }},
        {"vzAbort", false, [](int h, bool) { return vzAbort(h); }},
        {"vzQuerySweepInfo", true,
         [](int h, bool withNull) {
             int length = 0;
             double start = 0.0;
             // start is passed for two pointers; only the last one is nulled when withNull is set.
             return vzQuerySweepInfo(h, &length, &start, withNull ? nullptr : &start);
         }},
        {"vzQueryStreamInfo", false, [](int h, bool) { return vzQueryStreamInfo(h, nullptr, nullptr, nullptr); }},
        {"vzQueryRealTimeFrameInfo", false, [](int h, bool) { return vzQueryRealTimeFrameInfo(h, nullptr, nullptr); }},
        {"vzQueryRealTimePoi", true,
         [](int h, bool withNull) {
             double poi = 0.0;
             return vzQueryRealTimePoi(h, withNull ? nullptr : &poi);
         }},
        {"vzGetSweep_32f", true,
         [](int h, bool withNull) {
             float trace[1] = {};
             // Here the second buffer is nulled, while the 64-bit variant nulls the first, so both
             // positions are covered.
             return vzGetSweep_32f(h, trace, withNull ? nullptr : trace);
         }},
        {"vzGetSweep_64f", true,
         [](int h, bool withNull) {
             double trace[1] = {};
             return vzGetSweep_64f(h, withNull ? nullptr : trace, trace);
         }},
        {"vzGetPartialSweep_32f", true,
         [](int h, bool withNull) {
             float trace[1] = {};
             int start = 0;
             // The 32-bit variant nulls the last pointer; the 64-bit variant below nulls the first
             // of the two int pointers.
             return vzGetPartialSweep_32f(h, trace, trace, &start, withNull ? nullptr : &start);
         }},
        {"vzGetPartialSweep_64f", true,
         [](int h, bool withNull) {
             double trace[1] = {};
             int start = 0;
             return vzGetPartialSweep_64f(h, trace, trace, withNull ? nullptr : &start, &start);
         }},
        {"vzGetRealTimeFrame", false,
         [](int h, bool) { return vzGetRealTimeFrame(h, nullptr, nullptr, nullptr, nullptr); }},
        {"vzQueryTemperature", true,
         [](int h, bool withNull) {
             float celsius = 0.0f;
             return vzQueryTemperature(h, withNull ? nullptr : &celsius);
         }},
        {"vzQueryDiagnostics", true,
         [](int h, bool withNull) {
             float volts = 0.0f;
             return vzQueryDiagnostics(h, withNull ? nullptr : &volts);
         }},
        {"vzAttachTg", false, [](int h, bool) { return vzAttachTg(h); }},
        {"vzIsTgAttached", true,
         [](int h, bool withNull) {
             bool attached = false;
             return vzIsTgAttached(h, withNull ? nullptr : &attached);
         }},
        {"vzStoreTgThru", false, [](int h, bool) { return vzStoreTgThru(h, 1); }},
        {"vzSetTg", false, [](int h, bool) { return vzSetTg(h, 1e9, -20.0); }},
        {"vzSetTgReference", false, [](int h, bool) { return vzSetTgReference(h, 0); }},
        {"vzGetTgFreqAmpl", false, [](int h, bool) { return vzGetTgFreqAmpl(h, nullptr, nullptr); }},
    };
}

// Adds nothing to SimBusTest; it only gives these tests their suite name.
class HandleRules : public SimBusTest {};

TEST_F(HandleRules, EveryExportChecksRangeOpenFlagAndPointersInThatOrder)
{
    // The one analyzer opens into slot 0, which leaves slots 1 to 7 closed for the not-open
    // checks.
    AddAnalyzer("12345678");
    int handle = -1;
    ASSERT_EQ(vzOpenDeviceBySerialNumber(&handle, 12345678), vzStatusNoError);
    ASSERT_EQ(handle, 0);

    for (const HandleExport& entry : HandleExports()) {
        SCOPED_TRACE(entry.name);
        const uint64_t before = VirtualClock::NowMs();
        // Both neighbours of the slot range (-1 and 8) and both int extremes. Because 8 is refused
        // and 7 only counts as not open, the test expects slots 0 to 7.
        for (int outOfRange : {-1, 8, -2147483647 - 1, 2147483647}) {
            EXPECT_EQ(entry.call(outOfRange, true), vzStatusInvalidDevice) << "handle " << outOfRange;
        }
        // A closed slot is refused before its pointers are looked at, and at once.
        EXPECT_EQ(entry.call(1, true), vzStatusDeviceNotOpen);
        // Slots 1 and 7 lie inside the range but are not open. Slot 1 is tried with the required
        // pointer null, slot 7 with it set.
        EXPECT_EQ(entry.call(7, false), vzStatusDeviceNotOpen);
        // before was read ahead of the out-of-range calls as well, so those calls must also take
        // no virtual time.
        EXPECT_EQ(VirtualClock::NowMs(), before);
        if (entry.hasRequiredPointer) {
            EXPECT_EQ(entry.call(handle, true), vzStatusNullParameter);
            // A null pointer on an open slot is refused without closing the device.
            EXPECT_TRUE(g_deviceTable[handle].IsOpen());
        }
    }
}

TEST_F(HandleRules, ListAndOpenExportsRejectNullPointers)
{
    int serials[8] = {};
    int count = 0;
    // No analyzer is attached here, yet the by-serial opens still give the null-parameter status,
    // so their pointer check comes before any search.
    EXPECT_EQ(vzGetSerialNumberList(nullptr, &count), vzStatusNullParameter);
    EXPECT_EQ(vzGetSerialNumberList(serials, nullptr), vzStatusNullParameter);
    EXPECT_EQ(vzOpenDeviceBySerialNumber(nullptr, 12345678), vzStatusNullParameter);
    EXPECT_EQ(vzOpenDeviceBySerialNumberWithoutCycle(nullptr, 12345678), vzStatusNullParameter);
}

TEST_F(HandleRules, OpenWithNullHandleIsNotFoundWithoutAnalyzerAndNullWithOne)
{
    // vzOpenDevice reports that no device exists before it looks at its pointer; once an analyzer
    // is present, the null pointer is what fails.
    EXPECT_EQ(vzOpenDevice(nullptr), vzStatusDeviceNotFound);

    AddAnalyzer("12345678");
    EXPECT_EQ(vzOpenDevice(nullptr), vzStatusNullParameter);
    // A refused open must leave every slot unclaimed and no bus interface open.
    for (const Device& device : g_deviceTable) {
        EXPECT_FALSE(device.IsClaimed());
    }
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
}

TEST_F(HandleRules, CalFolderAcceptsNullAndText)
{
    EXPECT_EQ(vzSetCalFilePath("/tmp/cal/"), vzStatusNoError);
    EXPECT_EQ(CalFilePath(), "/tmp/cal/");
    // Null is accepted and resets the folder to the empty path rather than being refused.
    EXPECT_EQ(vzSetCalFilePath(nullptr), vzStatusNoError);
    EXPECT_EQ(CalFilePath(), "");
}

}  // namespace
