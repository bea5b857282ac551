/*
 * Tests how opening an analyzer obtains its two calibration images, a small file and a table file,
 * in the per-test folder. Files that are present and valid are used as they are; a missing one is
 * fetched from a source that depends on the analyzer. Revision 0 reads the small image from EEPROM
 * on models 1 and 2, downloads the table on models 2 and 3, and stores zeros for the model-1
 * table. Revision 1 reads both images from flash and never downloads. A failed fetch must leave no
 * files, no open or claimed slot and no open interface. Further tests cover size and time limits,
 * redirects, invalid files, and file and folder naming.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "calibration/cal_download.h"
#include "calibration/http_download.h"
#include "cal_test_support.h"
#include "calibration/corrections_k7.h"
#include "calibration/corrections_k9.h"
#include "calibration/known_folder.h"

namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// kTablePath is this serial's server path: P followed by the first four digits of the serial, then
// the table file name.
constexpr int kSerial = 12345678;
const std::string kTablePath = "/custdata/P1234/D12345678.bin";

class CalibrationLoader : public CalibrationTest {
protected:
    std::shared_ptr<SimAnalyzer> Analyzer(char model, char revision)
    {
        m_analyzer = AddAnalyzer("12345678", model, revision);
        return m_analyzer;
    }
    [[nodiscard]] int OpenIt()
    {
        m_handle = -1;
        return Open(kSerial, &m_handle);
    }
    // Reads slot 0, where these tests open their analyzer.
    [[nodiscard]] DeviceCorr* Model() const { return g_deviceTable[0].Calibration().m_corrections.get(); }
    // Counts frames of kind 'E' that are five bytes long and have 0xFF as their second byte; a
    // full EEPROM read shows 2048 of them in these tests.
    [[nodiscard]] int EepromFrames() const
    {
        int count = 0;
        for (const SimFrame& frame : m_analyzer->FramesOf('E')) {
            count += frame.bytes.size() == 5 && frame.bytes[1] == 0xFF ? 1 : 0;
        }
        return count;
    }
    void ServeTable(const Bytes& body) { Server().Serve(kTablePath, SimHttpAnswer{200, body, -1, -1, {}}); }
    // Checks that a failed open left nothing behind. That means the download-failed status, an
    // empty folder and the handle still at -1. Slot 0 must be neither open nor claimed, no
    // interface may be open, and there must be no 'Z' frame, which the failure message calls Init.
    void ExpectNoFilesAndClosed(int rc)
    {
        EXPECT_EQ(rc, vzStatusCalDownloadFailed);
        EXPECT_TRUE(FolderEntries().empty());
        EXPECT_EQ(m_handle, -1);
        EXPECT_FALSE(g_deviceTable[0].IsOpen());
        EXPECT_FALSE(g_deviceTable[0].IsClaimed());
        EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
        EXPECT_TRUE(m_analyzer->FramesOf('Z').empty()) << "Init ran";
    }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
};

TEST_F(CalibrationLoader, FilesPresentAreUsedAsTheyAre)
{
    // These values differ from the neutral ones, so the test can see that they reached the device
    // and the model.
    const calfix::K9Table table = calfix::K9Table().ReferenceTrim(0x0BCD).TimebaseWord(32868);
    const calfix::SmallImage small = calfix::SmallImage().ReferenceHigh(12345);
    WriteFileBytes(SmallFile(kSerial), small.File());
    WriteFileBytes(TableFile(kSerial), table.File());
    const auto before = std::filesystem::last_write_time(TableFile(kSerial));
    auto analyzer = Analyzer('3', '0');
    analyzer->Monitors().SetOven(40, 40, 0);  // no oven: the table's timebase factor stands
    ASSERT_EQ(OpenIt(), vzStatusNoError);
    EXPECT_TRUE(analyzer->FramesOf('E').empty());
    EXPECT_TRUE(Server().Requests().empty());
    // An unchanged modification time shows that the existing table file was not rewritten.
    EXPECT_EQ(std::filesystem::last_write_time(TableFile(kSerial)), before);
    EXPECT_THAT(FolderEntries(), ElementsAre("12345678.kqr", "D12345678.bin"));
    // Init ran on the file contents.
    const auto queries = analyzer->FramesOf('R');
    const auto trim = std::find_if(queries.begin(), queries.end(), [](const SimFrame& f) { return f.bytes[1] == 'f'; });
    ASSERT_NE(trim, queries.end());
    // The trim 0x0BCD is sent low byte first, after 'R' and 'f'.
    EXPECT_EQ(trim->bytes, (Bytes{'R', 'f', 0xCD, 0x0B}));
    EXPECT_DOUBLE_EQ(Model()->m_timebaseCorrection, 1.0000001);
    EXPECT_NE(dynamic_cast<CorrectionsK9*>(Model()), nullptr);
}

TEST_F(CalibrationLoader, Type1WithoutFilesReadsTheEepromAndStoresZerosForTheTable)
{
    auto analyzer = Analyzer('1', '0');
    const calfix::SmallImage small = calfix::SmallImage().ReferenceLow(30000).TimebaseWord(32778);
    analyzer->CalMemory().SetEeprom(small.Image());
    // An earlier instrument in this slot left its table bytes behind.
    std::fill(g_deviceTable[0].Calibration().m_tableImage.begin(), g_deviceTable[0].Calibration().m_tableImage.end(),
              uint8_t{0x5A});
    ASSERT_EQ(OpenIt(), vzStatusNoError);
    EXPECT_EQ(EepromFrames(), 2048);
    EXPECT_TRUE(Server().Requests().empty());
    EXPECT_EQ(ReadFileBytes(SmallFile(kSerial)), small.File());
    EXPECT_EQ(ReadFileBytes(TableFile(kSerial)), Bytes(calfix::kK7TableBytes, 0));
    EXPECT_THAT(FolderEntries(), ElementsAre("12345678.kqr", "D12345678.bin"));
    EXPECT_DOUBLE_EQ(Model()->m_timebaseCorrection, 1.00000001);
    EXPECT_NE(dynamic_cast<CorrectionsK7*>(Model()), nullptr);
}

TEST_F(CalibrationLoader, Type2WithoutFilesReadsTheEepromAndDownloadsTheTable)
{
    auto analyzer = Analyzer('2', '0');
    const calfix::K7Table table = calfix::K7Table().AllMain(4, 1.25);
    ServeTable(table.File());
    ASSERT_EQ(OpenIt(), vzStatusNoError);
    EXPECT_EQ(EepromFrames(), 2048);
    // Exactly one request: a GET for this serial's table path, with the expected user agent and
    // no-cache headers.
    const auto requests = Server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kTablePath);
    EXPECT_EQ(requests[0].userAgent, "MyAgent");
    EXPECT_EQ(requests[0].cacheControl, "no-cache");
    EXPECT_EQ(requests[0].pragma, "no-cache");
    EXPECT_EQ(ReadFileBytes(TableFile(kSerial)), table.File());
    EXPECT_EQ(ReadFileBytes(SmallFile(kSerial)), calfix::SmallImage().File());

    // The next open finds both files and fetches nothing.
    ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
    // Frames are cleared so that the EEPROM count below covers only the second open.
    analyzer->ClearFrames();
    ASSERT_EQ(OpenIt(), vzStatusNoError);
    EXPECT_EQ(EepromFrames(), 0);
    // Still one request in total, so the second open fetched nothing.
    EXPECT_EQ(Server().Requests().size(), 1u);
}

TEST_F(CalibrationLoader, OnlyTheMissingSourceIsFetched)
{
    // Type 3, table missing: download only, and the small file is rewritten from its own bytes.
    WriteFileBytes(SmallFile(kSerial), calfix::SmallImage().ReferenceHigh(1).File());
    auto analyzer = Analyzer('3', '0');
    ServeTable(calfix::K9Table().File());
    ASSERT_EQ(OpenIt(), vzStatusNoError);
    EXPECT_EQ(EepromFrames(), 0);
    EXPECT_EQ(Server().Requests().size(), 1u);
    // The small file keeps its own planted contents, not the default image.
    EXPECT_EQ(ReadFileBytes(SmallFile(kSerial)), calfix::SmallImage().ReferenceHigh(1).File());
    EXPECT_EQ(ReadFileBytes(TableFile(kSerial)).size(), calfix::kK9TableBytes);
}

TEST_F(CalibrationLoader, FlashInstrumentsTakeBothImagesFromFlashAndNeverDownload)
{
    // Larger model, only the small file missing: the table is refreshed from flash too.
    const calfix::K9Table flashTable = calfix::K9Table().ReferenceTrim(0x4321);
    WriteFileBytes(TableFile(kSerial), calfix::K9Table().File());
    auto analyzer = Analyzer('3', '1');
    analyzer->CalMemory().SetFlash(calfix::LargerFlash(flashTable.File()));
    ASSERT_EQ(OpenIt(), vzStatusNoError);
    // A single flash read of the size this test expects for the larger model.
    EXPECT_THAT(analyzer->CalMemory().FlashPageCounts(), ElementsAre(0x8D));
    EXPECT_EQ(EepromFrames(), 0);
    EXPECT_TRUE(Server().Requests().empty());
    // The table comes from flash and replaces the file that was already present.
    EXPECT_EQ(ReadFileBytes(TableFile(kSerial)), flashTable.File());
    // The larger model's flash holds no small image: the file holds zeros, not stale bytes.
    EXPECT_EQ(ReadFileBytes(SmallFile(kSerial)), Bytes(calfix::kSmallFileBytes, 0));
    ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);

    // Smaller model with both files missing.
    auto smaller = AddAnalyzer("22222222", '2', '1');
    const calfix::SmallImage small = calfix::SmallImage().Gain0Code(100);
    const calfix::K7Table table = calfix::K7Table().Temperature(15, 321.0);
    smaller->CalMemory().SetFlash(calfix::SmallerFlash(small.Image(), table.File()));
    int handle = -1;
    ASSERT_EQ(Open(22222222, &handle), vzStatusNoError);
    // One flash read also serves the smaller model and yields both of its files.
    EXPECT_THAT(smaller->CalMemory().FlashPageCounts(), ElementsAre(0x72));
    EXPECT_EQ(ReadFileBytes(SmallFile(22222222)), small.File());
    EXPECT_EQ(ReadFileBytes(TableFile(22222222)), table.File());
    EXPECT_TRUE(Server().Requests().empty());
}

TEST_F(CalibrationLoader, IncompleteFetchesFailWithoutFiles)
{
    struct Case {
        const char* name;
        char model;
        char revision;
        std::function<void(SimAnalyzer&, SimCalServer&)> fault;
    };
    // Each case installs one fault; the first installs none, and the per-test server does not
    // serve its path. 399999 bytes is one byte under the smaller table's minimum and 571615 one
    // under the larger table's (see DownloadSizeLimits).
    const std::vector<Case> cases = {
        {"table not on the server (404)", '2', '0', [](SimAnalyzer&, SimCalServer&) {}},
        {"server error", '3', '0',
         [](SimAnalyzer&, SimCalServer& server) { server.Serve(kTablePath, {500, Bytes(600000, 1), -1, -1, {}}); }},
        {"connection dropped mid-body", '3', '0',
         [](SimAnalyzer&, SimCalServer& server) {
             server.Serve(kTablePath, {200, calfix::K9Table().File(), 300000, -1, {}});
         }},
        {"smaller table too short", '2', '0',
         [](SimAnalyzer&, SimCalServer& server) { server.Serve(kTablePath, {200, Bytes(399999, 0), -1, -1, {}}); }},
        {"larger table short of its trailer", '3', '0',
         [](SimAnalyzer&, SimCalServer& server) { server.Serve(kTablePath, {200, Bytes(571615, 0), -1, -1, {}}); }},
        {"silent EEPROM", '2', '0',
         [](SimAnalyzer& analyzer, SimCalServer&) { analyzer.CalMemory().LimitEepromReplies(0); }},
        {"EEPROM word that never answers", '1', '0',
         [](SimAnalyzer& analyzer, SimCalServer&) { analyzer.CalMemory().DropEepromWordAlways(2548); }},
        {"flash transfer cut", '2', '1',
         [](SimAnalyzer& analyzer, SimCalServer&) { analyzer.CalMemory().CutFlashAfter(200000); }},
        {"larger flash transfer cut", '3', '1',
         [](SimAnalyzer& analyzer, SimCalServer&) { analyzer.CalMemory().CutFlashAfter(577539); }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto analyzer = Analyzer(entry.model, entry.revision);
        entry.fault(*analyzer, Server());
        ExpectNoFilesAndClosed(OpenIt());
        // The bus is reset between cases, since the next case attaches a fresh analyzer under the
        // same serial.
        Bus().Reset();
    }
}

TEST_F(CalibrationLoader, StalledServerFailsWithinTheTimeLimits)
{
    // Silent from the start: the low-speed limit ends it. Stalled mid-body: the total limit.
    const HttpTimeouts suite = GetHttpTimeouts();
    for (long stallAfter : {0L, 100000L}) {
        SCOPED_TRACE(stallAfter);
        // With no data at all, the total limit is 60 s, so only the low-speed limit can end the
        // wait inside the 10 s bound; the mid-body stall gets a 1.5 s total limit.
        SetHttpTimeouts(HttpTimeouts{2000, 1, stallAfter == 0 ? 60000 : 1500});
        Analyzer('3', '0');
        Server().Serve(kTablePath, {200, calfix::K9Table().File(), -1, stallAfter, {}});
        const auto start = std::chrono::steady_clock::now();
        ExpectNoFilesAndClosed(OpenIt());
        // A wall-clock bound, because the download waits in real time.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        Bus().Reset();
    }
    SetHttpTimeouts(suite);
}

TEST_F(CalibrationLoader, NoServerConfiguredFailsAtOnce)
{
    // An empty base URL and a non-HTTP one both fail before any request is made.
    SetCalServerBaseUrl("");
    auto analyzer = Analyzer('3', '0');
    ExpectNoFilesAndClosed(OpenIt());
    SetCalServerBaseUrl("ftp://127.0.0.1/");
    ExpectNoFilesAndClosed(OpenIt());
    EXPECT_TRUE(Server().Requests().empty());
}

TEST_F(CalibrationLoader, DownloadSizeLimits)
{
    struct Case {
        char model;
        std::size_t bytes;
        int rc;
    };
    // 400000 bytes is the smaller table's minimum and 571616 the larger table's; 800000 shows that
    // a longer body is accepted too.
    const Case cases[] = {{'2', 400000, vzStatusNoError}, {'2', 399999, vzStatusCalDownloadFailed},
                          {'3', 571616, vzStatusNoError}, {'3', 800000, vzStatusNoError}};
    for (const Case& entry : cases) {
        SCOPED_TRACE(std::to_string(entry.bytes) + " bytes for model " + entry.model);
        // Both files are removed so that every case downloads.
        std::filesystem::remove(SmallFile(kSerial));
        std::filesystem::remove(TableFile(kSerial));
        Analyzer(entry.model, '0');
        Bytes body(entry.bytes);
        for (std::size_t i = 0; i < body.size(); ++i) {
            // i*7 cut to a byte gives a pattern that reveals each byte's position; for example,
            // byte 40 holds 280 mod 256 = 24.
            body[i] = static_cast<uint8_t>(i * 7);
        }
        ServeTable(body);
        EXPECT_EQ(OpenIt(), entry.rc);
        if (entry.rc == vzStatusNoError) {
            const Bytes& image = g_deviceTable[0].Calibration().m_tableImage;
            // The image keeps at most 768000 bytes. A 571616-byte body fills its start, and the
            // remaining 196384 bytes must be zero; of an 800000-byte body only the first 768000
            // bytes are kept.
            const std::size_t kept = std::min<std::size_t>(entry.bytes, 768000);
            EXPECT_TRUE(std::equal(body.begin(), body.begin() + static_cast<long>(kept), image.begin()));
            EXPECT_TRUE(
                std::all_of(image.begin() + static_cast<long>(kept), image.end(), [](uint8_t b) { return b == 0; }));
            ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
        }
        Bus().Reset();
    }
}

TEST_F(CalibrationLoader, RedirectsAreFollowed)
{
    SetCalServerBaseUrl(Server().BaseUrl() + "/");  // a trailing separator makes no "//"
    Analyzer('3', '0');
    // A 302 with a location sends the loader to a second path, which is served with the real
    // table.
    Server().Serve(kTablePath, {302, {}, -1, -1, "/moved/table.bin"});
    Server().Serve("/moved/table.bin", {200, calfix::K9Table().File(), -1, -1, {}});
    ASSERT_EQ(OpenIt(), vzStatusNoError);
    const auto requests = Server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Two requests, the first to the original path, which shows the redirect was followed.
    EXPECT_EQ(requests[0].path, kTablePath);
}

TEST_F(CalibrationLoader, FilesOfTheWrongKindOrSizeCountAsMissing)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&, const std::filesystem::path&)> plant;
    };
    // Each planting leaves something under both names that the loader must treat as missing. So
    // the flash instrument reads flash once and rewrites the table.
    const std::vector<Case> cases = {
        {"short table file",
         [](const auto& small, const auto& table) {
             WriteFileBytes(small, calfix::SmallImage().File());
             WriteFileBytes(table, Bytes(571615, 0));
         }},
        {"long small file",
         [](const auto& small, const auto& table) {
             WriteFileBytes(small, Bytes(3129, 0));
             WriteFileBytes(table, calfix::K9Table().File());
         }},
        {"empty files",
         [](const auto& small, const auto& table) {
             WriteFileBytes(small, {});
             WriteFileBytes(table, {});
         }},
        {"a folder and a FIFO under the names",
         [](const auto& small, const auto& table) {
             std::filesystem::create_directory(small);
             ASSERT_EQ(mkfifo(table.c_str(), 0644), 0);
         }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // remove_all is used because an earlier case may have left a folder under the name.
        std::filesystem::remove_all(SmallFile(kSerial));
        std::filesystem::remove_all(TableFile(kSerial));
        entry.plant(SmallFile(kSerial), TableFile(kSerial));
        Analyzer('3', '1');
        ASSERT_EQ(OpenIt(), vzStatusNoError);
        EXPECT_EQ(m_analyzer->CalMemory().FlashRequests(), 1);
        EXPECT_EQ(ReadFileBytes(TableFile(kSerial)), calfix::K9Table().File());
        ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
        Bus().Reset();
    }
}

TEST_F(CalibrationLoader, FileNamesAndFolderPrefix)
{
    AddAnalyzer("00012345", '1', '0');
    int handle = -1;
    // Serial 12345 is zero-padded in both file names and in the server path, whose P part takes
    // the first four padded digits.
    ASSERT_EQ(Open(12345, &handle), vzStatusNoError);
    EXPECT_THAT(FolderEntries(), ElementsAre("00012345.kqr", "D00012345.bin"));
    EXPECT_EQ(CalTablePath(12345), "/custdata/P0001/D00012345.bin");
    ASSERT_EQ(vzCloseDevice(handle), vzStatusNoError);

    // A folder without a trailing separator is a prefix of the file names in its parent.
    const std::string prefix = Folder() + "inner";
    // Without a trailing separator, the file names are joined to "inner" directly, so the files
    // land in the test folder with that prefix.
    ASSERT_EQ(vzSetCalFilePath(prefix.c_str()), vzStatusNoError);
    ASSERT_EQ(Open(12345, &handle), vzStatusNoError);
    EXPECT_THAT(FolderEntries(), ElementsAre("00012345.kqr", "D00012345.bin", "inner00012345.kqr",
                                             "innerD00012345.bin"));
}

TEST_F(CalibrationLoader, DefaultFolderWhenNoneIsSet)
{
    // Null clears the folder, so the files go to the default folder under the user data folder
    // rather than into the test folder.
    ASSERT_EQ(vzSetCalFilePath(nullptr), vzStatusNoError);
    AddAnalyzer("00077777", '1', '0');
    int handle = -1;
    ASSERT_EQ(Open(77777, &handle), vzStatusNoError);
    const std::filesystem::path folder = std::filesystem::path(UserDataFolder()) / "Quorvane" / "cal_files";
    EXPECT_EQ(ReadFileBytes(folder / "00077777.kqr"), calfix::SmallImage().File());
    EXPECT_TRUE(FolderEntries().empty());
    // The default folder lies outside the test folder, so its files are removed here.
    std::filesystem::remove(folder / "00077777.kqr");
    std::filesystem::remove(folder / "D00077777.bin");
}

}  // namespace
