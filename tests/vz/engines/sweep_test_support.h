// Shared fixture of the end-to-end sweep tests of the midrange, slow and broadband engines: an
// analyzer of the parameter's device type with neutral calibration files, opened; the sweep
// geometry the library reports; whole traces.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cal_test_support.h"
#include "calibration/device_corr.h"
#include "other_thread_wait.h"
#include "sim_sample_streams.h"
#include "sim_scene.h"
#include "virtual_clock.h"

namespace sweeptest {

using ::EventuallyTrue;

// Starts a full-sweep getter of `length` bins on `handle`; once `toStop` (given the getter's result,
// 1 while it has not returned) has brought the engine to the point of the stop, stops the measurement and waits for the getter to return before `release`
// lets the instrument's time go on (the stopping engine may wait for it). Returns the getter's
// result (1 when it never returned).
template <typename ToStop, typename Release>
int AbortedGetterResult(int handle, int length, ToStop toStop, Release release)
{
    std::vector<double> min(static_cast<std::size_t>(length));
    std::vector<double> max(static_cast<std::size_t>(length));
    std::atomic<int> result{1};
    std::thread getter([&] { result = vzGetSweep_64f(handle, min.data(), max.data()); });
    toStop(result);
    std::thread aborter([&] { EXPECT_EQ(vzAbort(handle), vzStatusNoError); });
    EXPECT_TRUE(EventuallyTrue([&] { return result.load() != 1; })) << "the stop does not release the getter";
    release();
    aborter.join();
    getter.join();
    return result.load();
}

// The stop lands at virtual time stopMs: the clock is held there until an engine thread waits at
// it. For engines whose getters do not sleep.
inline int GetterResultWhenAbortedAtLimit(int handle, int length, uint64_t stopMs)
{
    VirtualClock::SetLimitMs(stopMs);
    return AbortedGetterResult(
        handle, length,
        [](const std::atomic<int>&) { EXPECT_TRUE(EventuallyTrue([] { return VirtualClock::WaitersAtLimit() > 0; })); },
        [] { VirtualClock::ClearLimit(); });
}

// The engine cannot reach the instrument while the bus is held: a getter started then waits, and
// no sweep can complete before the stop. The bus is let go once the getter has returned.
inline int GetterResultWhenAbortedWithTheBusHeld(int handle, int length)
{
    std::unique_lock<std::recursive_mutex> holdBus(SimUsbBus::Instance().Mutex());
    return AbortedGetterResult(
        handle, length,
        [](const std::atomic<int>& result) {
            // Time for the getter to reach its wait; a stop that comes before it must be answered
            // alike.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(result.load(), 1) << "a getter returned while no sweep could complete";
        },
        [&holdBus] { holdBus.unlock(); });
}

struct SweepInfoValues {
    int length = 0;
    double startHz = 0.0;
    double binHz = 0.0;
    [[nodiscard]] int IndexOf(double hz) const { return static_cast<int>(std::lround((hz - startHz) / binHz)); }
    [[nodiscard]] double FrequencyOf(int index) const { return startHz + index * binHz; }
};

struct Trace {
    std::vector<double> min;
    std::vector<double> max;
};

inline std::string TypeName(const ::testing::TestParamInfo<int>& info) { return "Type" + std::to_string(info.param); }

class SweepEngineTest : public CalibrationTest, public ::testing::WithParamInterface<int> {
protected:
    static char ModelDigit(int type) { return type <= 2 ? static_cast<char>('0' + type) : '3'; }
    static char Revision(int type) { return type == 4 ? '1' : '0'; }

    // Attaches an analyzer of the parameter's type with neutral correction files and opens it; in a
    // virtual time of its own when ownTime (an instrument measured beside another).
    std::shared_ptr<SimAnalyzer> OpenAnalyzer(int serial, int* handle, bool ownTime = false)
    {
        const int type = GetParam();
        auto analyzer = AddAnalyzer(std::to_string(serial), ModelDigit(type), Revision(type));
        if (ownTime) analyzer->UseOwnTime();
        WriteFileBytes(SmallFile(serial), SmallModelImage().File());
        WriteFileBytes(TableFile(serial), type <= 2 ? calfix::K7Table().File() : LargeModelTable().File());
        EXPECT_EQ(vzOpenDeviceBySerialNumber(handle, serial), vzStatusNoError);
        return analyzer;
    }

    // The calibration the analyzer is opened with: the small image (both models) and the larger
    // model's table.
    virtual calfix::SmallImage SmallModelImage() const { return calfix::SmallImage(); }
    virtual calfix::K9Table LargeModelTable() const { return calfix::K9Table(); }

    void SetUp() override
    {
        CalibrationTest::SetUp();
        m_analyzer = OpenAnalyzer(12345678, &m_handle);
        ASSERT_TRUE(g_deviceTable[m_handle].IsOpen());
    }

    // Manual front end (attenuator 0, gain index 1, no preamplifier), min/max detector.
    void Configure(double center, double span, double rbw, bool imageReject, int scale = vzScaleLog)
    {
        ASSERT_EQ(vzConfigCenterSpan(m_handle, center, span), vzStatusNoError);
        ASSERT_EQ(vzConfigSweepCoupling(m_handle, rbw, rbw, imageReject), vzStatusNoError);
        ASSERT_EQ(vzConfigGainAtten(m_handle, 0, 1, false), vzStatusNoError);
        ASSERT_EQ(vzConfigAcquisition(m_handle, vzDetectorMinMax, scale), vzStatusNoError);
    }

    void SetTones(const std::vector<double>& rfHz, double dBm)
    {
        SimScene scene;
        for (double rf : rfHz) scene.AddTone(SimTone{rf, dBm});
        m_analyzer->Stream().SetScene(scene);
    }

    SweepInfoValues Info() const
    {
        SweepInfoValues info;
        EXPECT_EQ(vzQuerySweepInfo(m_handle, &info.length, &info.startHz, &info.binHz), vzStatusNoError);
        return info;
    }

    Trace FullSweep(int* status = nullptr) const
    {
        const SweepInfoValues info = Info();
        Trace trace{std::vector<double>(info.length), std::vector<double>(info.length)};
        const int rc = vzGetSweep_64f(m_handle, trace.min.data(), trace.max.data());
        if (status != nullptr) {
            *status = rc;
        } else {
            EXPECT_EQ(rc, vzStatusNoError);
        }
        return trace;
    }

    DeviceCorr& Model() const { return *g_deviceTable[m_handle].Calibration().m_corrections; }

    // What the simulated chain makes of a tone of dBm with the instrument as it is set now.
    double ChainReadingDb(double dBm) const
    {
        return SimExpectedToneDb(m_analyzer->Stream().Scene(), m_analyzer->Synth().State(), dBm);
    }

    // The running sweep has seen a failed read: the full getter reports the USB error, leaves the
    // caller's trace alone, and keeps reporting it.
    void ExpectStickyUsbErrorWithoutTrace()
    {
        const SweepInfoValues info = Info();
        std::vector<double> min(info.length, 7.0);
        std::vector<double> max(info.length, 7.0);
        EXPECT_EQ(vzGetSweep_64f(m_handle, min.data(), max.data()), vzStatusUsbError);
        EXPECT_EQ(std::count(max.begin(), max.end(), 7.0), info.length);
        EXPECT_EQ(vzGetSweep_64f(m_handle, min.data(), max.data()), vzStatusUsbError);
    }

    // Starts a full-sweep getter while the bus is held (the engine cannot reach the instrument, so
    // no sweep can complete and the getter waits), aborts the measurement and returns what the
    // getter returned. The bus stays held until the getter has returned: the abort stops the
    // engine and wakes the getter first, and only its join of the engine's threads waits for the
    // bus. Whether the getter already waits when the abort comes or asks after it, it must return
    // vzStatusNotConfigured.
    int GetterResultWhenAborted() const { return GetterResultWhenAbortedWithTheBusHeld(m_handle, Info().length); }

    // Waits until `sleepers` threads sleep beyond the frozen clock's time; false when they never do.
    static bool SleepersWait(int sleepers)
    {
        return EventuallyTrue([sleepers] { return VirtualClock::SleepersBeyondNow() >= sleepers; });
    }

    // The stop lands at the instrument's time stopAt(time at which the clock froze): the clock is
    // frozen, the getter asks and, once `asking` threads sleep (the getter's own sleep included),
    // time moves to the stop in one step; the measurement is stopped when the engine has taken all
    // it could and waits again. Leaves the clock running.
    template <typename StopAt>
    int GetterResultWhenAbortedAt(StopAt stopAt, int asking)
    {
        VirtualClock::Freeze();
        const auto toStop = [&](const std::atomic<int>&) {
            EXPECT_TRUE(SleepersWait(asking));
            const uint64_t frozenAt = VirtualClock::NowMs();
            const uint64_t stopMs = stopAt(frozenAt);
            EXPECT_GE(stopMs, frozenAt);
            VirtualClock::AdvanceMs(stopMs - frozenAt);
            EXPECT_TRUE(SleepersWait(1));
        };
        return AbortedGetterResult(m_handle, Info().length, toStop, [] { VirtualClock::Thaw(); });
    }

    static int PeakIndex(const std::vector<double>& trace, int from, int to)
    {
        from = std::max(from, 0);
        to = std::min(to, static_cast<int>(trace.size()));
        return static_cast<int>(std::max_element(trace.begin() + from, trace.begin() + to) - trace.begin());
    }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
};

}  // namespace sweeptest
