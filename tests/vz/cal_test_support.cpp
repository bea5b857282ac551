/*
 * Implements the calibration test support: a global gtest environment that points the library at a
 * suite-wide simulated calibration server, whole-file read and write helpers, and the
 * CalibrationTest fixture. Each test gets a fresh temporary calibration folder and a server of its
 * own. TearDown points the library back at the suite server before that per-test server is
 * destroyed. The file-name helpers produce the same names the loader creates, so tests can plant
 * or inspect files directly.
 */
#include "cal_test_support.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "calibration/cal_download.h"
#include "calibration/http_download.h"

namespace {

// Short limits: the stalled-server cases wait for them in real time.
constexpr HttpTimeouts kTestTimeouts{2000, 1, 5000};

class CalibrationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A proxy configured for the machine must not divert requests to the local servers.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        SetHttpTimeouts(kTestTimeouts);
        // Set before any test runs, so fixtures that install no server of their own still reach
        // the suite server.
        SetCalServerBaseUrl(SuiteCalServer().BaseUrl());
    }
};

// Registering during static initialisation puts the environment in place before the tests run;
// gtest takes ownership of the object.
[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CalibrationEnvironment);

}  // namespace

SimCalServer& SuiteCalServer()
{
    // Created on the first call and never deleted, so the reference stays valid for every test and
    // for teardown.
    static SimCalServer* const server = [] {
        auto* created = new SimCalServer;
        // Every path without an answer of its own gets a 200 with a neutral K9 table.
        created->ServeByDefault(SimHttpAnswer{200, calfix::K9Table().File(), -1, -1, {}});
        return created;
    }();
    return *server;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, the iterator pair is then empty, and the result is
    // an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    // trunc drops any earlier contents, so a shorter write leaves no old bytes behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void CalibrationTest::SetUp()
{
    SimBusTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "vz_cal_XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern then holds the created folder's name; a
    // null return fails the setup.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    // Folder() ends with a separator, so the library puts its files inside the folder rather than
    // using the folder name as a prefix.
    ASSERT_EQ(vzSetCalFilePath(Folder().c_str()), vzStatusNoError);
    m_server = std::make_unique<SimCalServer>();
    SetCalServerBaseUrl(m_server->BaseUrl());
}

void CalibrationTest::TearDown()
{
    SimBusTest::TearDown();
    // Points the library back at the suite server before m_server is destroyed, so no later open
    // reaches a server that is gone.
    SetCalServerBaseUrl(SuiteCalServer().BaseUrl());
    m_server.reset();
    ASSERT_EQ(vzSetCalFilePath(nullptr), vzStatusNoError);
    std::error_code ignored;
    // Errors are ignored so that a folder which cannot be removed does not fail the test.
    std::filesystem::remove_all(m_folder, ignored);
}

std::filesystem::path CalibrationTest::SmallFile(int serial) const
{
    char name[32];
    // Zero-padded to eight digits: serial 12345 gives 00012345.kqr.
    std::snprintf(name, sizeof name, "%08d.kqr", serial);
    return m_folder / name;
}

std::filesystem::path CalibrationTest::TableFile(int serial) const
{
    char name[32];
    // The same padding with a D prefix: serial 12345 gives D00012345.bin.
    std::snprintf(name, sizeof name, "D%08d.bin", serial);
    return m_folder / name;
}

std::vector<std::string> CalibrationTest::FolderEntries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted because directory order is unspecified and the tests compare with ElementsAre.
    std::sort(names.begin(), names.end());
    return names;
}

int CalibrationTest::Open(int serial, int* handle) { return vzOpenDeviceBySerialNumber(handle, serial); }

std::shared_ptr<SimAnalyzer> CalibrationTest::AddCalibratedAnalyzer(int serial, int deviceType)
{
    // Types 1 and 2 map to models '1' and '2'. Types 3 and 4 both map to '3', and type 4 is told
    // apart by revision '1'.
    const char model = deviceType <= 2 ? static_cast<char>('0' + deviceType) : '3';
    auto analyzer = AddAnalyzer(std::to_string(serial), model, deviceType == 4 ? '1' : '0');
    WriteFileBytes(SmallFile(serial), calfix::SmallImage().File());
    // Types 1 and 2 take the K7 table; types 3 and 4 take the K9 table.
    WriteFileBytes(TableFile(serial), deviceType <= 2 ? calfix::K7Table().File() : calfix::K9Table().File());
    return analyzer;
}

std::shared_ptr<SimAnalyzer> CalibrationTest::OpenNeutralAnalyzer(int type, int serial, int* handle, bool ownTime)
{
    auto analyzer = AddCalibratedAnalyzer(serial, type);
    // Own time is set before the open so that the whole open runs in the analyzer's own virtual
    // time.
    if (ownTime) analyzer->UseOwnTime();
    EXPECT_EQ(vzOpenDeviceBySerialNumber(handle, serial), vzStatusNoError);
    return analyzer;
}
