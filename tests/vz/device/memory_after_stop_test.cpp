// Memory held after measurements stop: a host that starts and stops measurements for hours must
// find an idle device holding about what it held after its first measurement, not the large
// buffers of every start since.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cal_test_support.h"
#include "dsp/aligned_array.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorQuarantine = true;
#else
constexpr bool kAllocatorQuarantine = false;
#endif
constexpr const char* kQuarantineReason = "AddressSanitizer keeps freed blocks in its quarantine on purpose";

// Resident bytes of the process.
size_t ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

double Megabytes(size_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Once the process has freed one large heap block, glibc serves blocks of that size from its heap
// and keeps them when they are freed. The signal buffers must go back all the same.
TEST(MemoryAfterStop, LargeSignalBuffersGoBackToTheSystemWhenFreed)
{
    if (kAllocatorQuarantine) GTEST_SKIP() << kQuarantineReason;
    constexpr size_t kBytes = 16 << 20;
    void* heapBlock = std::malloc(kBytes);
    ASSERT_NE(heapBlock, nullptr);
    std::memset(heapBlock, 1, kBytes);
    std::free(heapBlock);

    for (int round = 0; round < 3; ++round) {
        const size_t before = ResidentBytes();
        {
            AlignedArray<double> buffer(kBytes / sizeof(double));
            std::fill(buffer.begin(), buffer.end(), 1.0);
            ASSERT_GT(ResidentBytes(), before + kBytes / 2) << "round " << round;
        }
        EXPECT_LT(ResidentBytes(), before + kBytes / 8) << "round " << round;
    }
}

struct ModeCase {
    std::string name;
    int mode;
    double center;
    double span;
    double rbw;
};

class MemoryAfterStopTest : public CalibrationTest {
protected:
    void SetUp() override
    {
        CalibrationTest::SetUp();
        m_analyzer = AddCalibratedAnalyzer(kSerial, 2);
        ASSERT_EQ(Open(kSerial, &m_handle), vzStatusNoError);
    }

    // One start, one read of what the mode delivers, one stop. The simulator's record of the
    // exchange is dropped: it is not the library's memory.
    void Cycle(const ModeCase& c)
    {
        ASSERT_EQ(vzConfigCenterSpan(m_handle, c.center, c.span), vzStatusNoError);
        ASSERT_GE(vzConfigSweepCoupling(m_handle, c.rbw, c.rbw, false), vzStatusNoError);
        ASSERT_GE(vzInitiate(m_handle, c.mode), vzStatusNoError);
        switch (c.mode) {
        case vzModeSweep: {
            int length = 0;
            double start = 0.0;
            double bin = 0.0;
            ASSERT_EQ(vzQuerySweepInfo(m_handle, &length, &start, &bin), vzStatusNoError);
            std::vector<float> min(static_cast<size_t>(length));
            std::vector<float> max(min.size());
            EXPECT_EQ(vzGetSweep_32f(m_handle, min.data(), max.data()), vzStatusNoError);
            break;
        }
        case vzModeRealTime:
            EXPECT_EQ(vzGetRealTimeFrame(m_handle, nullptr, nullptr, nullptr, nullptr), vzStatusNoError);
            break;
        case vzModeIQ: {
            std::vector<float> iq(2 * static_cast<size_t>(g_deviceTable[m_handle].IQBlockLength()));
            EXPECT_EQ(vzGetIQ_32f(m_handle, iq.data()), vzStatusNoError);
            break;
        }
        case vzModeAudio: {
            std::vector<float> audio(4096);
            EXPECT_EQ(vzGetAudio(m_handle, audio.data()), vzStatusNoError);
            break;
        }
        default: FAIL() << "mode " << c.mode;
        }
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
        m_analyzer->ClearFrames();
        Bus().ClearCalls();
    }

    static constexpr int kSerial = 16180339;
    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
};

// Resident memory after 20 more start/read/stop cycles of each mode against the first: what the
// device keeps when idle must not grow with the number of starts.
TEST_F(MemoryAfterStopTest, TwentyMoreCyclesOfEachModeKeepWhatTheFirstKept)
{
    const std::vector<ModeCase> cases = {
        {"fast sweep", vzModeSweep, 200e6, 100e6, 10e3},
        {"slow sweep", vzModeSweep, 100e6, 150e3, 1e3},
        {"midrange sweep", vzModeSweep, 1e9, 2e6, 1e3},
        {"broadband sweep", vzModeSweep, 1e9, 1e9, 1e6},
        {"real time, largest window", vzModeRealTime, 100e6, 250e3, 100},
        {"IQ", vzModeIQ, 100e6, 1e6, 1e3},
        {"audio", vzModeAudio, 100e6, 1e6, 1e3},
    };
    constexpr size_t kGrowthAtMost = 16 << 20;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cycle(c);
        const size_t first = ResidentBytes();
        for (int i = 0; i < 20; ++i) Cycle(c);
        const size_t after = ResidentBytes();
        RecordProperty(c.name, std::to_string(Megabytes(first)) + " MB after the first cycle, " +
                                   std::to_string(Megabytes(after)) + " MB after 21");
        std::printf("%-26s resident after 1 cycle %7.1f MB, after 21 %7.1f MB\n", c.name.c_str(),
                    Megabytes(first), Megabytes(after));
        if (!kAllocatorQuarantine) {
            EXPECT_LT(after, first + kGrowthAtMost);
        }
    }
}

}  // namespace
