/*
 * Exercises Open against a simulated analyzer on a virtual clock. Each test plants the calibration
 * files on disk, adds a SimAnalyzer that records every frame it receives, and calls Open; most
 * also inject replies or failures. Checks cover the returned status, the order of 'R' queries and
 * 'Z' writes, the virtual times at which frames went out, and the state left behind: open
 * interfaces, the device-table entry and its corrections. Tests that loop over cases close the
 * device and call Bus().Reset() before the next case plants its files again.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "cal_test_support.h"
#include "calibration/corrections_k9.h"

namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// Serial passed to Open and used to name the planted files; AddAnalyzer receives the same value as
// the eight-digit string "12345678".
constexpr int kSerial = 12345678;

class CalibrationOpen : public CalibrationTest {
protected:
    // Files in place, so that only the monitor checks and Init talk to the instrument.
    void PlantFiles(const calfix::K9Table& table = calfix::K9Table())
    {
        WriteFileBytes(SmallFile(kSerial), calfix::SmallImage().File());
        // The default is a neutral K9Table; callers pass a modified table when a test needs a
        // given timebase word or reference trim in the file.
        WriteFileBytes(TableFile(kSerial), table.File());
    }
    // Keeps only 'R' queries and 'Z' writes, in send order, so expectations can list the start-up
    // checks and calibration writes without the rest of the traffic; 'E' frames are checked
    // separately through FramesOf.
    static std::vector<Bytes> QueriesAndWrites(const SimAnalyzer& analyzer)
    {
        std::vector<Bytes> out;
        for (const SimFrame& frame : analyzer.Frames()) {
            if (frame.Letter() == 'R' || frame.Letter() == 'Z') {
                out.push_back(frame.bytes);
            }
        }
        return out;
    }
    // Returns the time of the first frame whose bytes match exactly; when none matches it records
    // a non-fatal failure and returns 0, so the test continues.
    static uint64_t TimeOf(const SimAnalyzer& analyzer, const Bytes& bytes)
    {
        for (const SimFrame& frame : analyzer.Frames()) {
            if (frame.bytes == bytes) {
                return frame.timeMs;
            }
        }
        ADD_FAILURE() << "frame not sent";
        return 0;
    }
};

TEST_F(CalibrationOpen, WarmingOvenFailsAfterThePortCycleAndOpensLater)
{
    PlantFiles();
    auto analyzer = AddAnalyzer("12345678", '3', '1');
    // The last argument is matched by the AdvanceMs(60000) below: before it the open reports the
    // oven warming, after it the same serial opens.
    analyzer->Monitors().SetOven(0x00C2, 150, 60000);
    int handle = -1;
    // The failed open leaves the handle at -1, no interface open and exactly one re-enumeration,
    // yet entry 0 of the device table already records the K9 OCXO type.
    EXPECT_EQ(Open(kSerial, &handle), vzStatusOcxoWarmingUp);
    EXPECT_EQ(handle, -1);
    // Virtual time shows the wait: at least 5.5 s pass inside Open, and the oven query 'R' 'x'
    // goes out no earlier than 3 s in.
    EXPECT_GE(VirtualClock::NowMs(), 5500u);
    EXPECT_GE(TimeOf(*analyzer, {'R', 'x'}), 3000u);
    EXPECT_EQ(analyzer->Reenumerations(), 1);
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
    EXPECT_EQ(g_deviceTable[0].DeviceType(), vzDeviceTypeK9Ocxo);
    // During the failed open the oven query is the only 'R' or 'Z' frame, so none of the later
    // checks or Init writes were sent.
    EXPECT_THAT(QueriesAndWrites(*analyzer), ElementsAre(Bytes{'R', 'x'}));

    VirtualClock::AdvanceMs(60000);
    // Clearing the recorded frames makes the next expectation cover only the second open.
    analyzer->ClearFrames();
    ASSERT_EQ(Open(kSerial, &handle), vzStatusNoError);
    // Open: oven check, monitor check; Init: reference trim, crossover, oscillator monitor.
    EXPECT_THAT(QueriesAndWrites(*analyzer),
                ElementsAre(Bytes{'R', 'x'}, Bytes{'R', 'j'}, Bytes{'R', 'a'}, Bytes{'R', 'a'},
                            Bytes{'R', 'f', 0x34, 0x12}, Bytes{'Z', '2', 0x00, 0xA6}, Bytes{'R', 'x'}));
}

TEST_F(CalibrationOpen, SilentOscillatorMonitorIsNotReadAsAWarmingOven)
{
    PlantFiles();
    auto analyzer = AddAnalyzer("12345678", '3', '1');
    // A zero-byte reply from the oscillator monitor still lets Open succeed with no port cycle,
    // unlike the warming oven of the previous test.
    analyzer->Monitors().LimitReply(SimQuery::Oscillator, 0);
    int handle = -1;
    EXPECT_EQ(Open(kSerial, &handle), vzStatusNoError);
    EXPECT_EQ(analyzer->Reenumerations(), 0);
}

TEST_F(CalibrationOpen, StartupMonitorCheck)
{
    // monitorA lists successive readings the monitor hands out, replyBytes caps the reply length
    // (-1 in the cases with a full reply), rc is the expected status and monitorJReads the
    // expected count of 'R' 'j' queries.
    struct Case {
        const char* name;
        char revision;
        std::vector<uint16_t> monitorA;
        int replyBytes;
        int rc;
        int monitorJReads;
    };
    // On revision '0', 187 passes and 186 is low. A low first reading costs a second 'R' 'j'
    // query, and the open passes only if the next reading passes. A passing first reading followed
    // by a low second one fails with one query. A reply cut to 0 or 1 byte fails after two
    // queries, like a low reading.
    const std::vector<Case> cases = {
        {"passes at once", '0', {187}, -1, vzStatusNoError, 1},
        {"low, then passes a second later", '0', {186, 187}, -1, vzStatusNoError, 2},
        {"low twice", '0', {186, 186}, -1, vzStatusStartupCheckFailed, 2},
        {"passes at first, low at the second reading", '0', {200, 100}, -1, vzStatusStartupCheckFailed, 1},
        {"type 4 low twice", '1', {0}, -1, vzStatusStartupCheckFailed, 2},
        {"silent monitor", '0', {187}, 0, vzStatusStartupCheckFailed, 2},
        {"one byte only", '0', {0x0100}, 1, vzStatusStartupCheckFailed, 2},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        PlantFiles();
        auto analyzer = AddAnalyzer("12345678", '3', entry.revision);
        analyzer->Monitors().SetMonitorA(entry.monitorA);
        analyzer->Monitors().LimitReply(SimQuery::MonitorA, entry.replyBytes);
        int handle = -1;
        // Resetting the clock per case makes the 1000 ms check below measure from this case's
        // start.
        VirtualClock::Reset();
        EXPECT_EQ(Open(kSerial, &handle), entry.rc);
        int monitorJ = 0;
        for (const Bytes& frame : QueriesAndWrites(*analyzer)) {
            monitorJ += frame == Bytes{'R', 'j'} ? 1 : 0;
        }
        EXPECT_EQ(monitorJ, entry.monitorJReads);
        // Two 'R' 'j' queries mean a retry, and the last 'R' frame then lands at least 1000 ms in.
        if (entry.monitorJReads == 2) {
            const auto frames = analyzer->FramesOf('R');
            EXPECT_GE(frames.back().timeMs, 1000u);
        }
        // A failed check must leave no interface open, send no 'E' frame and leave entry 0
        // unclaimed; a successful open is closed so that the next case starts fresh.
        if (entry.rc != vzStatusNoError) {
            EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
            EXPECT_TRUE(analyzer->FramesOf('E').empty());
            EXPECT_FALSE(g_deviceTable[0].IsClaimed());
        } else {
            ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);
        }
        // Clears the simulated bus so the next case can plant files and add a new analyzer.
        Bus().Reset();
    }
}

TEST_F(CalibrationOpen, LostCalibrationWriteFailsTheOpen)
{
    // The reference trim and the crossover code are the frames Init writes; the 'R' queries of
    // the start-up checks before the trim still get through (type 3: 'R' 'j' and 'R' 'a' twice,
    // type 4 the oscillator monitor first).
    struct Case {
        const char* name;
        char revision;
        // letter picks the frame type to fail, skip is how many frames of that letter pass first
        // (3 and 4 'R' frames for the two revisions, none for the first 'Z'), and delivered is
        // false in the lost cases and true in the reported-failed ones.
        char letter;
        int skip;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"reference trim lost", '0', 'R', 3, false},
        {"reference trim reported failed", '1', 'R', 4, true},
        {"crossover lost", '0', 'Z', 0, false},
        {"crossover reported failed", '1', 'Z', 0, true},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        PlantFiles();
        auto analyzer = AddAnalyzer("12345678", '3', entry.revision);
        // Exactly one frame of that letter on the command interface fails, after skip matching
        // frames have gone through.
        analyzer->FailWrites(SimAnalyzer::kCommandInterface, static_cast<uint8_t>(entry.letter), 1, entry.delivered,
                             entry.skip);
        int handle = -1;
        // Both kinds of failed write give the USB error and roll back: the handle stays -1, no
        // interface is open, and entry 0 is neither claimed nor open.
        EXPECT_EQ(Open(kSerial, &handle), vzStatusUsbError);
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
        EXPECT_FALSE(g_deviceTable[0].IsClaimed());
        EXPECT_FALSE(g_deviceTable[0].IsOpen());
        Bus().Reset();

        // The same instrument without the fault opens.
        PlantFiles();
        AddAnalyzer("12345678", '3', entry.revision);
        ASSERT_EQ(Open(kSerial, &handle), vzStatusNoError);
        ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);
        Bus().Reset();
    }
}

TEST_F(CalibrationOpen, SmallerModelsHaveNoMonitorChecks)
{
    // Models '1' and '2' with a K7 table open and send no 'R' or 'Z' frame, even with monitor A at
    // 0, a reading that fails the type 4 case above.
    for (char model : {'1', '2'}) {
        PlantFiles();
        WriteFileBytes(TableFile(kSerial), calfix::K7Table().File());
        auto analyzer = AddAnalyzer("12345678", model, '0');
        analyzer->Monitors().SetMonitorA({0});
        int handle = -1;
        ASSERT_EQ(Open(kSerial, &handle), vzStatusNoError);
        EXPECT_TRUE(QueriesAndWrites(*analyzer).empty());
        ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);
        Bus().Reset();
    }
}

TEST_F(CalibrationOpen, OvenOscillatorForcesTheTimebaseFactorToOne)
{
    struct Case {
        char revision;
        uint16_t oscillator;
        double factor;
    };
    // Timebase word 32968 gives 1 + 200 × 1e-9 = 1.0000002. Oscillator reading 40 on revision '0'
    // keeps that factor, while 66 on '0' and 120 on '1' force it to 1.0.
    for (const Case entry : {Case{'0', 40, 1.0000002}, Case{'0', 66, 1.0}, Case{'1', 120, 1.0}}) {
        PlantFiles(calfix::K9Table().TimebaseWord(32968).ReferenceTrim(0x00C0));
        auto analyzer = AddAnalyzer("12345678", '3', entry.revision);
        analyzer->Monitors().SetOven(entry.oscillator, entry.oscillator, 0);
        int handle = -1;
        ASSERT_EQ(Open(kSerial, &handle), vzStatusNoError);
        EXPECT_DOUBLE_EQ(g_deviceTable[handle].Calibration().m_corrections->m_timebaseCorrection, entry.factor)
            << entry.oscillator;
        // Reference trim 0x00C0 travels escaped and arrives unescaped; 100 ms pass before the next command.
        const uint64_t trimAt = TimeOf(*analyzer, {'R', 'f', 0xC0, 0x00});
        // The gap between the trim write and the crossover write is exactly 105 ms of virtual
        // time, and the analyzer counts no frame errors.
        EXPECT_EQ(TimeOf(*analyzer, {'Z', '2', 0x00, 0xA6}) - trimAt, 105u);
        EXPECT_EQ(analyzer->FrameErrors(), 0);
        ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);
        Bus().Reset();
    }
}

TEST_F(CalibrationOpen, ReopeningWithAnotherModelReplacesTheModel)
{
    PlantFiles();
    auto larger = AddAnalyzer("12345678", '3', '0');
    int handle = -1;
    ASSERT_EQ(Open(kSerial, &handle), vzStatusNoError);
    // Slot 0 first holds K9 corrections for the model '3' analyzer.
    EXPECT_NE(dynamic_cast<CorrectionsK9*>(g_deviceTable[0].Calibration().m_corrections.get()), nullptr);
    ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);
    Bus().Reset();

    // After closing and resetting the bus, a model '1' analyzer with serial "00000042" opens as 42
    // into the same slot 0. Its corrections are replaced by non-K9 ones of the K7 basic type, with
    // an attenuation step of 5.0.
    AddAnalyzer("00000042", '1', '0');
    ASSERT_EQ(Open(42, &handle), vzStatusNoError);
    ASSERT_EQ(handle, 0);
    EXPECT_EQ(dynamic_cast<CorrectionsK9*>(g_deviceTable[0].Calibration().m_corrections.get()), nullptr);
    EXPECT_EQ(g_deviceTable[0].Calibration().m_deviceType, vzDeviceTypeK7Basic);
    EXPECT_EQ(g_deviceTable[0].Link().AttenStep(), 5.0);
}

TEST_F(CalibrationOpen, FailedLoadKeepsTheUserAreaFactorOnTheNewModel)
{
    // No files are planted, so Open reports the download failure. The corrections object still
    // exists, carries the analyzer's user-area factor 1.0000025 unchanged, and no interface stays
    // open.
    auto analyzer = AddAnalyzer("12345678", '3', '0');
    analyzer->SetUserAreaFactor(1.0000025);
    int handle = -1;
    EXPECT_EQ(Open(kSerial, &handle), vzStatusCalDownloadFailed);
    ASSERT_NE(g_deviceTable[0].Calibration().m_corrections, nullptr);
    EXPECT_EQ(g_deviceTable[0].Calibration().m_corrections->m_timebaseCorrection, 1.0000025);
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
}

}  // namespace
