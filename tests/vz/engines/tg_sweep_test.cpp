// End-to-end tracking-generator sweeps on every device type: the simulated generator's output
// passes a device under test chosen by the test into the simulated analyzer, which follows the
// generator in lockstep (wide mode) or is captured point by point (narrow mode). With the thru
// stored, the trace reads the device's gain in dB at the generator's frequency of each point.
//
// Tolerance 0.3 dB: the thru and the measurement see the same frequencies, bins and codes, so only
// noise (-100 dBFS) separates them; stop bands reach 45 dB down.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "engines/engine_tg_sweep.h"
#include "other_thread_wait.h"
#include "sim_sample_streams.h"
#include "tg_test_support.h"
#include "virtual_clock.h"

namespace {

constexpr double kToleranceDb = 0.3;
constexpr int kAnalyzerSerial = 12345678;

// A band-pass: 0 dB at 150 MHz, falling 3 dB per (10 MHz)^2, held at -45 dB.
double BandPassDb(double hz)
{
    const double x = (hz - 150e6) / 10e6;
    return std::max(-45.0, -3.0 * x * x);
}

double ThruDb(double) { return 0.0; }

enum class SweepGetter { Whole64, Partial64, Whole32, Partial32 };

const char* Name(SweepGetter getter)
{
    switch (getter) {
    case SweepGetter::Whole64: return "vzGetSweep_64f";
    case SweepGetter::Partial64: return "vzGetPartialSweep_64f";
    case SweepGetter::Whole32: return "vzGetSweep_32f";
    case SweepGetter::Partial32: return "vzGetPartialSweep_32f";
    }
    return "?";
}

// What one getter call left in arrays that were all NaN before it, widened to doubles.
struct Delivery {
    int status = 0;
    int stop = 0;
    std::vector<double> min;
    std::vector<double> max;
};

bool Untouched(const std::vector<double>& trace)
{
    return std::all_of(trace.begin(), trace.end(), [](double v) { return std::isnan(v); });
}

// Millivolts are positive; the dB levels of the sweeps that use this check are all negative.
bool InMillivolts(const std::vector<double>& trace)
{
    return std::all_of(trace.begin(), trace.end(), [](double v) { return std::isfinite(v) && v > 0.0; });
}

class TgSweepTest : public TgTest, public ::testing::WithParamInterface<int> {
protected:
    static char ModelDigit(int type) { return type <= 2 ? static_cast<char>('0' + type) : '3'; }
    static char Revision(int type) { return type == 4 ? '1' : '0'; }

    void SetUp() override
    {
        TgTest::SetUp();
        DetachAllGenerators();
        const int type = GetParam();
        m_analyzer = AddAnalyzer(std::to_string(kAnalyzerSerial), ModelDigit(type), Revision(type));
        WriteFileBytes(SmallFile(kAnalyzerSerial), calfix::SmallImage().File());
        WriteFileBytes(TableFile(kAnalyzerSerial), type <= 2 ? calfix::K7Table().File() : calfix::K9Table().File());
        ASSERT_EQ(vzOpenDeviceBySerialNumber(&m_handle, kAnalyzerSerial), vzStatusNoError);
        m_generator = AddGenerator();
        m_generator->SetDeviceUnderTest(ThruDb);
        m_analyzer->Stream().SetTrackingGenerator(m_generator);
        ASSERT_EQ(vzAttachTg(m_handle), vzStatusNoError);
    }

    void TearDown() override
    {
        if (m_analyzer) m_analyzer->Stream().SetTrackingGenerator(nullptr);
        TgTest::TearDown();
        DetachAllGenerators();
    }

    void Configure(double center, double span, int points, bool highDynamicRange, bool highSensitivity)
    {
        ASSERT_EQ(vzConfigCenterSpan(m_handle, center, span), vzStatusNoError);
        ASSERT_EQ(vzConfigTgSweep(m_handle, points, highDynamicRange, highSensitivity), vzStatusNoError);
    }

    std::vector<double> Sweep(int expectedStatus = vzStatusNoError)
    {
        int length = 0;
        double start = 0.0;
        double bin = 0.0;
        EXPECT_EQ(vzQuerySweepInfo(m_handle, &length, &start, &bin), vzStatusNoError);
        std::vector<double> min(static_cast<std::size_t>(length));
        std::vector<double> max(static_cast<std::size_t>(length));
        EXPECT_EQ(vzGetSweep_64f(m_handle, min.data(), max.data()), expectedStatus);
        EXPECT_EQ(min, max);
        return max;
    }

    // A getter after a failure still waits for the next measurement (wide: a sweep, narrow: a
    // point) and delivers it with the USB error, so that a host paced by it does not spin.
    void ExpectMeasuredWithUsbError()
    {
        int length = 0;
        double startFreq = 0.0;
        double bin = 0.0;
        ASSERT_EQ(vzQuerySweepInfo(m_handle, &length, &startFreq, &bin), vzStatusNoError);
        std::vector<double> min(static_cast<std::size_t>(length), std::nan(""));
        std::vector<double> max(min.size(), std::nan(""));
        int start = -1;
        int stop = -1;
        EXPECT_EQ(vzGetPartialSweep_64f(m_handle, min.data(), max.data(), &start, &stop), vzStatusUsbError);
        ASSERT_GE(start, 0);
        ASSERT_LT(start, stop);
        ASSERT_LE(stop, length);
        for (int i = start; i < stop; ++i) EXPECT_FALSE(std::isnan(max[static_cast<std::size_t>(i)])) << i;
    }

    Delivery Deliver(SweepGetter getter)
    {
        const auto length = static_cast<std::size_t>(Engine().SweepLength());
        Delivery delivery;
        delivery.min.assign(length, std::numeric_limits<double>::quiet_NaN());
        delivery.max.assign(length, std::numeric_limits<double>::quiet_NaN());
        std::vector<float> min32(length, std::numeric_limits<float>::quiet_NaN());
        std::vector<float> max32(length, std::numeric_limits<float>::quiet_NaN());
        int start = 0;
        delivery.stop = static_cast<int>(length);
        switch (getter) {
        case SweepGetter::Whole64:
            delivery.status = vzGetSweep_64f(m_handle, delivery.min.data(), delivery.max.data());
            return delivery;
        case SweepGetter::Partial64:
            delivery.status =
                vzGetPartialSweep_64f(m_handle, delivery.min.data(), delivery.max.data(), &start, &delivery.stop);
            return delivery;
        case SweepGetter::Whole32: delivery.status = vzGetSweep_32f(m_handle, min32.data(), max32.data()); break;
        case SweepGetter::Partial32:
            delivery.status = vzGetPartialSweep_32f(m_handle, min32.data(), max32.data(), &start, &delivery.stop);
            break;
        }
        std::copy(min32.begin(), min32.end(), delivery.min.begin());
        std::copy(max32.begin(), max32.end(), delivery.max.begin());
        return delivery;
    }

    TgSweepEngine& Engine() { return dynamic_cast<TgSweepEngine&>(*g_deviceTable[m_handle].RunningEngine()); }

    // Generator frequency of point i (the list's start plus i steps, in its 10 Hz units).
    double PointHz(int i)
    {
        const TgSweepEngine& engine = Engine();
        double step = 0.0;
        int length = 0;
        double start = 0.0;
        EXPECT_EQ(vzQuerySweepInfo(m_handle, &length, &start, &step), vzStatusNoError);
        if (engine.NarrowMode()) return start + i * step;
        return std::trunc(engine.Plan().generatorStart * 0.1) * 10.0 + i * std::trunc(step * 0.1) * 10.0;
    }

    // Stores the thru with the thru connected, then reads the band-pass.
    void ExpectBandPassAfterThru(int sweepsUntilStored)
    {
        (void)Sweep();
        ASSERT_EQ(vzStoreTgThru(m_handle, VZ_TG_THRU), vzStatusNoError);
        for (int i = 0; i < sweepsUntilStored; ++i) (void)Sweep();
        m_generator->SetDeviceUnderTest(BandPassDb);
        const std::vector<double> trace = Sweep();
        for (std::size_t i = 0; i < trace.size(); ++i) {
            const double hz = PointHz(static_cast<int>(i));
            EXPECT_NEAR(trace[i], BandPassDb(hz), kToleranceDb) << "point " << i << " at " << hz << " Hz";
        }
    }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    std::shared_ptr<SimTrackingGenerator> m_generator;
    int m_handle = -1;
};

// Steps above 800 kHz: one point per several LO cells (sync 217), start centred in its cell.
TEST_P(TgSweepTest, WideSweepReadsTheDeviceUnderTestAfterTheThru)
{
    Configure(150e6, 100e6, 10, true, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
    EXPECT_FALSE(Engine().NarrowMode());
    EXPECT_EQ(Engine().Plan().syncPointsPerStep, 217);
    EXPECT_DOUBLE_EQ(Engine().Plan().generatorStart, 100.05e6);
    ExpectBandPassAfterThru(1);
}

// 10 kHz steps: 20 points per LO cell, the cells stepped downwards.
TEST_P(TgSweepTest, WideSweepWithSeveralPointsPerCell)
{
    Configure(150e6, 2e6, 200, true, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
    EXPECT_EQ(Engine().Plan().syncPointsPerStep, 20);
    m_generator->SetDeviceUnderTest(ThruDb);
    (void)Sweep();
    ASSERT_EQ(vzStoreTgThru(m_handle, VZ_TG_THRU), vzStatusNoError);
    (void)Sweep();
    // A 6 dB pad.
    m_generator->SetDeviceUnderTest([](double) { return -6.0; });
    for (const double value : Sweep()) EXPECT_NEAR(value, -6.0, kToleranceDb);
}

TEST_P(TgSweepTest, NarrowSweepReadsTheDeviceUnderTestAfterTheThru)
{
    Configure(150e6, 100e3, 10, false, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
    EXPECT_TRUE(Engine().NarrowMode());
    (void)Sweep();
    ASSERT_EQ(vzStoreTgThru(m_handle, VZ_TG_THRU), vzStatusNoError);
    (void)Sweep();
    m_generator->SetDeviceUnderTest([](double hz) { return -0.2e-3 * (hz - 150e6) - 3.0; });
    const std::vector<double> trace = Sweep();
    ASSERT_EQ(trace.size(), 11u);
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const double hz = PointHz(static_cast<int>(i));
        EXPECT_NEAR(trace[i], -0.2e-3 * (hz - 150e6) - 3.0, kToleranceDb) << i;
    }
}

// Partial calls in narrow mode return the points measured since the previous call, and a call
// after the last point starts the next sweep with fresh counters.
TEST_P(TgSweepTest, NarrowPartialCallsReportEachPointOnce)
{
    Configure(150e6, 100e3, 10, false, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
    std::vector<double> min(11);
    std::vector<double> max(11);
    for (int sweep = 0; sweep < 2; ++sweep) {
        int reported = 0;
        while (reported < 11) {
            int start = -1;
            int stop = -1;
            ASSERT_EQ(vzGetPartialSweep_64f(m_handle, min.data(), max.data(), &start, &stop), vzStatusNoError);
            EXPECT_EQ(start, reported);
            EXPECT_GE(stop, start);
            reported = stop;
        }
        EXPECT_EQ(reported, 11);
    }
}

TEST_P(TgSweepTest, AbortEndsAPassOnASilentInstrumentWithinAPoint)
{
    Configure(500.5e6, 999e6, 1000, false, false);
    SimStreamFaults faults;
    faults.silenceAfterBytes = 0;
    m_analyzer->Stream().SetFaults(faults);
    ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
    std::vector<double> trace(static_cast<std::size_t>(Engine().SweepLength()));
    std::atomic<int> result{1};
    // Well into the pass (a silent point costs 100 ms): the worker waits at the limit when the
    // stop comes, and goes on only once the getter has returned.
    VirtualClock::SetLimitMs(VirtualClock::NowMs() + 5000);
    std::thread getter([&] { result = vzGetSweep_64f(m_handle, trace.data(), trace.data()); });
    const bool atLimit = EventuallyTrue([] { return VirtualClock::WaitersAtLimit() > 0; });
    const uint64_t abortAt = VirtualClock::NowMs();
    std::thread stopper([&] { EXPECT_EQ(vzAbort(m_handle), vzStatusNoError); });
    EXPECT_TRUE(EventuallyTrue([&] { return result.load() != 1; })) << "the stop does not release the getter";
    VirtualClock::ClearLimit();
    stopper.join();
    getter.join();
    EXPECT_TRUE(atLimit) << "the pass never reached the limit";
    EXPECT_LT(VirtualClock::NowMs() - abortAt, 1000u);
    // The getter ends either by the abort or, when the silent points' failed reads reached it
    // first, with the USB error; never with a trace.
    EXPECT_TRUE(result.load() == vzStatusNotConfigured || result.load() == vzStatusUsbError) << result.load();
}

// The instrument goes on sending the blocks of a pass after the sync is switched off: an abort in
// the middle of a wide pass must not leave them to the next user of the link, here a narrow sweep
// whose first capture would read them where its header belongs (device type 1 reads no
// temperature, so its narrow set-up never looks at the link before the capture).
TEST_P(TgSweepTest, AnAbortedWidePassLeavesNothingForTheNextNarrowSweep)
{
    Configure(500.5e6, 999e6, 1024, false, false);
    // The clock is frozen before the start and moves a millisecond at a time, each time a thread
    // has gone to sleep on it, until the pass has run 300 ms; it stays frozen until the abort has
    // cleared the running flag (which the getter's return shows), so the worker cannot finish the
    // pass in between.
    VirtualClock::Freeze();
    std::atomic<bool> started{false};
    std::thread starter([&] {
        EXPECT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
        started = true;
    });
    const bool startReturned = StepFrozenClockUntil([&] { return started.load(); });
    if (!startReturned) VirtualClock::Thaw();
    starter.join();
    ASSERT_TRUE(startReturned) << "the start does not return";
    std::vector<double> trace(static_cast<std::size_t>(Engine().SweepLength()));
    std::atomic<int> result{1};
    std::thread getter([&] { result = vzGetSweep_64f(m_handle, trace.data(), trace.data()); });
    const bool reached = StepFrozenClockUntil([&] {
        const std::vector<SimFrame> ranges = m_analyzer->FramesOf('N');
        return !ranges.empty() && VirtualClock::NowMs() >= ranges.front().timeMs + 300;
    });
    const bool midPass = reached && m_analyzer->Stream().Current() == SimSampleStreams::Kind::TgSync;
    std::thread stopper([&] { EXPECT_EQ(vzAbort(m_handle), vzStatusNoError); });
    EXPECT_TRUE(EventuallyTrue([&] { return result.load() != 1; })) << "the stop does not release the getter";
    VirtualClock::Thaw();
    stopper.join();
    getter.join();
    ASSERT_TRUE(reached) << "the worker stopped sleeping before 300 ms of the pass";
    ASSERT_TRUE(midPass);

    Configure(150e6, 50e3, 10, false, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
    ASSERT_TRUE(Engine().NarrowMode());
    for (int sweep = 0; sweep < 2; ++sweep) (void)Sweep();
}

TEST_P(TgSweepTest, UnplugMakesTheGettersReportTheUsbError)
{
    Configure(150e6, 100e6, 10, false, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
    (void)Sweep();
    m_analyzer->Unplug();
    (void)Sweep(vzStatusUsbError);
    // Sticky, and each call still waits for a pass of its own: a host paced by the getter must
    // not spin.
    const uint64_t before = VirtualClock::NowMs();
    (void)Sweep(vzStatusUsbError);
    EXPECT_GT(VirtualClock::NowMs(), before);
}

TEST_P(TgSweepTest, NarrowCaptureFailureIsAUsbError)
{
    Configure(150e6, 100e3, 10, false, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
    (void)Sweep();
    SimStreamFaults faults;
    faults.silenceAfterBytes = 0;
    m_analyzer->Stream().SetFaults(faults);
    (void)Sweep(vzStatusUsbError);
}

// The analyzer's sync to the generator ('O', 'G') and its LO step range ('N') are reported when
// their writes fail, though the instrument took them and the data come as usual.
TEST_P(TgSweepTest, AFailedSyncOrStepRangeCommandIsAUsbError)
{
    for (const char letter : {'O', 'G', 'N'}) {
        SCOPED_TRACE(letter);
        Configure(150e6, 100e6, 10, false, false);
        ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
        (void)Sweep();
        m_analyzer->FailWrites(SimAnalyzer::kCommandInterface, static_cast<uint8_t>(letter), 1, true);
        (void)Sweep(vzStatusUsbError);
        ExpectMeasuredWithUsbError();
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

// Without its stimulus a sweep would read like a device under test that blocks everything: once
// the generator is gone, the getters report the USB error, and a new start is refused until the
// generator is attached again.
TEST_P(TgSweepTest, AnUnpluggedGeneratorFailsTheSweepUntilAttachedAgain)
{
    for (const double span : {100e6, 100e3}) {
        SCOPED_TRACE(testing::Message() << "span " << span);
        Configure(150e6, span, 10, false, false);
        ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
        (void)Sweep();
        m_generator->Unplug();
        (void)Sweep(vzStatusUsbError);
        ExpectMeasuredWithUsbError();
        ExpectMeasuredWithUsbError();
        bool attached = true;
        EXPECT_EQ(vzIsTgAttached(m_handle, &attached), vzStatusNoError);
        EXPECT_FALSE(attached);
        EXPECT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusTgNotFound);
        m_generator->Replug();
        ASSERT_EQ(vzAttachTg(m_handle), vzStatusNoError);
        ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
        (void)Sweep();
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

// Nothing would drive the device under test: the start is refused, and the device is left idle
// whatever ran before, in either sweep mode.
TEST_P(TgSweepTest, AStartWithoutAGeneratorIsRefused)
{
    DetachAllGenerators();
    for (const double span : {100e6, 100e3}) {
        for (const int before : {vzModeIdle, vzModeSweep}) {
            SCOPED_TRACE(testing::Message() << "span " << span << ", mode before " << before);
            Configure(150e6, span, 10, false, false);
            ASSERT_GE(vzInitiate(m_handle, before), vzStatusNoError);
            EXPECT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusTgNotFound);
            int length = 0;
            double start = 0.0;
            double bin = 0.0;
            EXPECT_EQ(vzQuerySweepInfo(m_handle, &length, &start, &bin), vzStatusNotConfigured);
            std::vector<double> trace(16, 0.0);
            EXPECT_EQ(vzGetSweep_64f(m_handle, trace.data(), trace.data()), vzStatusNotConfigured);
            EXPECT_EQ(vzStoreTgThru(m_handle, VZ_TG_THRU), vzStatusNotConfigured);
            // The generator's exports answer as they do while idle.
            EXPECT_EQ(vzSetTg(m_handle, 1e9, -20.0), vzStatusTgNotFound);
        }
    }
    EXPECT_TRUE(m_analyzer->FramesOf('O').empty());
}

TEST_P(TgSweepTest, GeneratorExportsReportAnUnpluggedGenerator)
{
    ASSERT_EQ(vzSetTg(m_handle, 1e9, -20.0), vzStatusNoError);
    m_generator->Unplug();
    EXPECT_EQ(vzSetTg(m_handle, 2e9, -20.0), vzStatusUsbError);
    bool attached = true;
    EXPECT_EQ(vzIsTgAttached(m_handle, &attached), vzStatusNoError);
    EXPECT_FALSE(attached);
    EXPECT_EQ(vzSetTg(m_handle, 2e9, -20.0), vzStatusTgNotFound);
    EXPECT_EQ(vzSetTgReference(m_handle, 0), vzStatusTgNotFound);
    double freq = 0.0;
    double ampl = 0.0;
    EXPECT_EQ(vzGetTgFreqAmpl(m_handle, &freq, &ampl), vzStatusTgNotFound);
}

// The exports that drive the generator refuse while it sweeps; the thru store only works then.
TEST_P(TgSweepTest, GeneratorExportsByMode)
{
    double freq = -1.0;
    double ampl = -1.0;
    EXPECT_EQ(vzStoreTgThru(m_handle, VZ_TG_THRU), vzStatusNotConfigured);
    EXPECT_EQ(vzStoreTgThru(m_handle, 3), vzStatusInvalidParameter);
    EXPECT_EQ(vzSetTg(m_handle, 1e9, -20.0), vzStatusNoError);
    EXPECT_EQ(vzGetTgFreqAmpl(m_handle, &freq, &ampl), vzStatusNoError);
    EXPECT_DOUBLE_EQ(freq, 1e9);
    EXPECT_DOUBLE_EQ(ampl, -20.0);
    Configure(150e6, 100e6, 10, false, false);
    ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
    EXPECT_EQ(vzSetTg(m_handle, 1e9, -20.0), vzStatusNotConfigured);
    EXPECT_EQ(vzSetTgReference(m_handle, 0), vzStatusNotConfigured);
    EXPECT_EQ(vzGetTgFreqAmpl(m_handle, &freq, &ampl), vzStatusNotConfigured);
    EXPECT_EQ(vzStoreTgThru(m_handle, VZ_TG_THRU_PAD), vzStatusNoError);
    EXPECT_EQ(vzStoreTgThru(m_handle, 0), vzStatusInvalidParameter);
    EXPECT_EQ(vzAttachTg(m_handle), vzStatusNoError);
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    // The sync is switched off after the sweep.
    const auto frames = m_analyzer->FramesOf('O');
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().bytes, (std::vector<uint8_t>{'O', 0x00}));
}

// In millivolts, a sweep whose thread has ended on a failure (memory running out under a read,
// thrown here by the device under test's model on the engine's thread) may leave the caller's
// arrays as they were, but never hands over its dB trace unconverted: not from the calls that
// waited for the failed sweep, nor from those after it. The failure comes at the first point of
// a sweep, or in its middle, after a narrow sweep has published its first points.
TEST_P(TgSweepTest, AnEndedSweepNeverDeliversDbWhereMillivoltsAreAsked)
{
    constexpr double kDisarmed = std::numeric_limits<double>::infinity();
    // The first reading at or above this frequency fails, once.
    auto failFromHz = std::make_shared<std::atomic<double>>(kDisarmed);
    // -20 dB: the trace reads -20 dB relative to the generator's level at every point.
    m_generator->SetDeviceUnderTest([failFromHz](double hz) {
        double armed = failFromHz->load();
        while (hz >= armed) {
            if (failFromHz->compare_exchange_weak(armed, kDisarmed)) throw std::bad_alloc();
        }
        return -20.0;
    });
    ASSERT_EQ(vzConfigAcquisition(m_handle, vzDetectorAverage, vzScaleLinear), vzStatusNoError);
    for (const double span : {100e6, 100e3}) {
        for (const int failingPoint : {0, 5}) {
            for (const SweepGetter getter :
                 {SweepGetter::Whole64, SweepGetter::Partial64, SweepGetter::Whole32, SweepGetter::Partial32}) {
                SCOPED_TRACE(testing::Message()
                             << "span " << span << ", point " << failingPoint << ", " << Name(getter));
                Configure(150e6, span, 10, false, false);
                ASSERT_EQ(vzInitiate(m_handle, vzModeTgSweep), vzStatusNoError);
                const int length = Engine().SweepLength();
                // A whole sweep first, so that the worker waits for the next request when the
                // failure is armed and meets it in the sweep that the next calls ask for.
                Delivery delivered;
                do {
                    delivered = Deliver(getter);
                    ASSERT_EQ(delivered.status, vzStatusNoError);
                    EXPECT_TRUE(InMillivolts(delivered.min));
                    EXPECT_TRUE(InMillivolts(delivered.max));
                } while (delivered.stop < length);
                failFromHz->store(PointHz(failingPoint) - 1.0);
                // Calls that come before the failure deliver the points measured until then.
                for (int call = 0; call <= length; ++call) {
                    delivered = Deliver(getter);
                    if (delivered.status != vzStatusNoError) break;
                    EXPECT_TRUE(InMillivolts(delivered.min));
                    EXPECT_TRUE(InMillivolts(delivered.max));
                }
                // Disarmed in any case: the stop reads on, on this thread.
                EXPECT_EQ(failFromHz->exchange(kDisarmed), kDisarmed);
                EXPECT_EQ(delivered.status, vzStatusUsbError);
                EXPECT_TRUE(Untouched(delivered.min) || InMillivolts(delivered.min));
                EXPECT_TRUE(Untouched(delivered.max) || InMillivolts(delivered.max));
                const Delivery after = Deliver(getter);
                EXPECT_EQ(after.status, vzStatusUsbError);
                EXPECT_TRUE(Untouched(after.min));
                EXPECT_TRUE(Untouched(after.max));
                ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceTypes, TgSweepTest, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "Type" + std::to_string(info.param); });

TEST(TgStepSize, OneTwoFiveTable)
{
    EXPECT_DOUBLE_EQ(ChooseTgStepSize(1e6, 200), 5000.0);
    EXPECT_DOUBLE_EQ(ChooseTgStepSize(39.0, 1024), 10.0);
    EXPECT_DOUBLE_EQ(ChooseTgStepSize(15.0, 10), 10.0);
    EXPECT_DOUBLE_EQ(ChooseTgStepSize(100e6, 10), 10e6);
    EXPECT_DOUBLE_EQ(ChooseTgStepSize(13e9, 1024), 10e6);
}

TEST(TgPeakSearch, StaysInsideTheWrittenSpectrum)
{
    struct Case {
        bool thru;
        int remembered;
        int lo, hi;
    };
    for (const Case& c : {Case{false, 50, 14, 127}, Case{true, 50, 49, 51}, Case{true, 127, 126, 127},
                          Case{true, 14, 14, 15}}) {
        const TgPeakRange range = TgPeakSearchRange(128, c.thru, c.remembered);
        EXPECT_EQ(range.lo, c.lo) << c.remembered;
        EXPECT_EQ(range.hi, c.hi) << c.remembered;
    }
    // Equal maxima go to the highest bin.
    const double spectrum[5] = {1.0, 3.0, 2.0, 3.0, 0.0};
    EXPECT_EQ(TgPeakBin(spectrum, 0, 4), 3);
    EXPECT_EQ(TgPeakBin(spectrum, 0, 2), 1);
}

TEST(TgListPlan, LockstepPlans)
{
    // 10 kHz steps from 10 MHz (even cell): downwards, no extra blocks.
    TgListPlan plan = PlanTgList(10e6, 12e6, 10e3, 201, 1.0, 1.0);
    EXPECT_EQ(plan.loLastStep, 50);
    EXPECT_EQ(plan.loFirstStep, 59);
    EXPECT_EQ(plan.syncPointsPerStep, 20);
    EXPECT_EQ(plan.syncOffset, 0);
    EXPECT_EQ(plan.extraBlocks, 0);
    EXPECT_EQ(plan.fixedBinPoints, 0);
    // From 1.15 MHz (odd cell): upwards, half a cell of points offset.
    plan = PlanTgList(1.15e6, 3.15e6, 10e3, 201, 1.0, 1.0);
    EXPECT_EQ(plan.loFirstStep, 6);
    EXPECT_EQ(plan.loLastStep, 16);
    EXPECT_EQ(plan.syncOffset, 5);
    EXPECT_EQ(plan.extraBlocks, 11 * 20 - 5 - 201 + 1);
    // Below 100 kHz in one cell: every point at the fixed bin.
    // From 10 kHz: the points of the lowest cell are read at the fixed bin.
    plan = PlanTgList(10e3, 60e3, 1e3, 51, 1.0, 1.0);
    EXPECT_EQ(plan.loFirstStep, 1);
    EXPECT_EQ(plan.loLastStep, 0);
    EXPECT_EQ(plan.syncOffset, 10);
    EXPECT_EQ(plan.fixedBinPoints, 190);
    // The generator factor applies only with a timebase factor other than 1.
    EXPECT_DOUBLE_EQ(PlanTgList(10e6, 12e6, 10e3, 201, 1.0, 1.001).generatorStart, 10e6);
    EXPECT_DOUBLE_EQ(PlanTgList(10e6, 12e6, 10e3, 201, 1.0000001, 1.001).generatorStart, 10.01e6);
    // Steps above 800 kHz: the start moves to the middle of its 100 kHz cell.
    EXPECT_DOUBLE_EQ(PlanTgList(100.02e6, 200e6, 1e6, 101, 1.0000001, 1.001).generatorStart, 100.05e6);
}

}  // namespace
