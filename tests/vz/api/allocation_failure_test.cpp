// An allocation that fails on the caller's thread anywhere inside an export must come back as a
// status, never as an exception through the C interface, and must leave the slot usable.
#include <functional>
#include <string>
#include <vector>

#include "cal_test_support.h"
#include "failing_allocation.h"

namespace {

constexpr int kSerial = 12345678;
constexpr uint64_t kMostAllocationsTried = 4000;

class AllocationFailure : public CalibrationTest {
protected:
    // Runs `call` with its 1st, 2nd, ... allocation failing, until a run completes without
    // reaching the failure; `cleanUp` runs after each failed run. Every run must return a status.
    static void FailEachAllocationOf(const std::string& name, const std::function<int()>& call,
                                     const std::function<void()>& cleanUp)
    {
        for (uint64_t nth = 1; nth <= kMostAllocationsTried; ++nth) {
            int status = vzStatusNoError;
            bool escaped = false;
            failing_allocation::FailNth(nth);
            try {
                status = call();
            } catch (...) {
                escaped = true;
            }
            const bool failed = failing_allocation::Disarm();
            ASSERT_FALSE(escaped) << name << ": an exception left the export when allocation " << nth << " failed";
            if (!failed) {
                EXPECT_EQ(status, vzStatusNoError) << name << " without a failure";
                return;
            }
            EXPECT_LE(status, vzStatusNoError) << name << " reported success when allocation " << nth << " failed";
            cleanUp();
        }
        FAIL() << name << " made more than " << kMostAllocationsTried << " allocations";
    }

    static int OpenedHandle()
    {
        for (int handle = 0; handle < kDeviceSlots; ++handle) {
            if (g_deviceTable[handle].IsOpen()) {
                return handle;
            }
        }
        return -1;
    }
};

TEST_F(AllocationFailure, ListingAndOpeningReportEveryFailureAndLeaveTheSlotFree)
{
    AddCalibratedAnalyzer(kSerial, 3);
    FailEachAllocationOf(
        "vzGetSerialNumberList",
        [] {
            int serials[8] = {};
            int count = 0;
            return vzGetSerialNumberList(serials, &count);
        },
        [] {});
    FailEachAllocationOf(
        "vzOpenDeviceBySerialNumber",
        [] {
            int handle = -1;
            return vzOpenDeviceBySerialNumber(&handle, kSerial);
        },
        [] {
            // A failed open leaves nothing claimed.
            EXPECT_EQ(OpenedHandle(), -1);
        });
    ASSERT_GE(OpenedHandle(), 0);
}

TEST_F(AllocationFailure, StartingAndReadingASweepReportEveryFailure)
{
    int handle = -1;
    AddCalibratedAnalyzer(kSerial, 1);
    ASSERT_EQ(Open(kSerial, &handle), vzStatusNoError);
    ASSERT_EQ(vzConfigCenterSpan(handle, 150e6, 10e6), vzStatusNoError);
    ASSERT_GE(vzConfigSweepCoupling(handle, 10e3, 10e3, false), vzStatusNoError);
    FailEachAllocationOf(
        "vzInitiate", [handle] { return vzInitiate(handle, vzModeSweep); }, [] {});

    int length = 0;
    double start = 0.0;
    double bin = 0.0;
    ASSERT_EQ(vzQuerySweepInfo(handle, &length, &start, &bin), vzStatusNoError);
    std::vector<double> min(length);
    std::vector<double> max(length);
    FailEachAllocationOf(
        "vzGetSweep_64f", [&] { return vzGetSweep_64f(handle, min.data(), max.data()); }, [] {});
}

}  // namespace
