// Two analyzers on two threads: each instrument's time goes on with its own traffic, so one that
// is busy elsewhere (here it only answers temperature queries, which wait on the clock) moves
// none of the other's time-outs. Every sweep of the undisturbed analyzer must succeed, on each of
// the engines that time their reads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sweep_test_support.h"

namespace {

using sweeptest::SweepEngineTest;
using sweeptest::Trace;

class InstrumentTimeTest : public SweepEngineTest {};

struct SweepKind {
    const char* engine;
    double center;
    double span;
    double rbw;
};

TEST_P(InstrumentTimeTest, AnotherAnalyzerBusyOnItsOwnThreadMovesNoTimeOut)
{
    int other = -1;
    const auto second = OpenAnalyzer(23456789, &other, true);
    ASSERT_NE(other, m_handle);
    std::atomic<bool> sweeping{true};
    std::atomic<int> queries{0};
    std::thread busy([&] {
        while (sweeping.load()) {
            float celsius = 0.0f;
            EXPECT_EQ(vzQueryTemperature(other, &celsius), vzStatusNoError);
            queries.fetch_add(1);
        }
    });
    const SweepKind kinds[] = {
        {"slow", 100e6, 150e3, 1e3},
        {"midrange", 1e9, 2e6, 1e3},
        {"fast", 200e6, 100e6, 10e3},
    };
    for (const SweepKind& kind : kinds) {
        SCOPED_TRACE(kind.engine);
        Configure(kind.center, kind.span, kind.rbw, false);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
        for (int sweep = 0; sweep < 10; ++sweep) {
            int status = 1;
            (void)FullSweep(&status);
            EXPECT_EQ(status, vzStatusNoError) << "sweep " << sweep;
        }
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
    sweeping.store(false);
    busy.join();
    EXPECT_GT(queries.load(), 0);
    EXPECT_GT(second->Time()->NowMs(), 0u) << "the other analyzer's queries wait in its own time";
}

INSTANTIATE_TEST_SUITE_P(DeviceTypes, InstrumentTimeTest, ::testing::Values(2, 3, 4), sweeptest::TypeName);

}  // namespace
