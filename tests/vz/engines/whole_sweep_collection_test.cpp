// A whole sweep collected from partial calls answers as one partial call would: whether its
// traces were written is told by its status alone, which is what the device converts by.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "engines/sweep_engine.h"
#include "vz_api.h"

namespace {

constexpr int kLength = 11;

struct Answer {
    int status;
    int stop;
};

struct CollectionCase {
    const char* name;
    std::vector<Answer> answers;  // one per partial call, in order
    int collected;
    bool converted;  // the device converts the traces to millivolts after this answer
    int host;        // what the host is told
};

TEST(WholeSweepCollection, AnswersWhetherTheTracesWereWritten)
{
    const int ended = kGetterThreadsEnded;
    const std::vector<CollectionCase> cases = {
        {"one call", {{vzStatusNoError, kLength}}, vzStatusNoError, true, vzStatusNoError},
        {"several calls", {{vzStatusNoError, 3}, {vzStatusNoError, kLength}}, vzStatusNoError, true, vzStatusNoError},
        {"failed read, measuring on",
         {{vzStatusUsbError, 3}, {vzStatusNoError, kLength}},
         vzStatusUsbError,
         true,
         vzStatusUsbError},
        {"ended before the first call", {{ended, 0}}, ended, false, vzStatusUsbError},
        {"ended after points were written", {{vzStatusNoError, 3}, {ended, 0}}, vzStatusUsbError, true,
         vzStatusUsbError},
        {"ended after a failed read", {{vzStatusUsbError, 3}, {ended, 0}}, vzStatusUsbError, true, vzStatusUsbError},
        {"stopped", {{vzStatusNotConfigured, 0}}, vzStatusNotConfigured, false, vzStatusNotConfigured},
        {"stopped after points were written", {{vzStatusNoError, 3}, {vzStatusNotConfigured, 0}},
         vzStatusNotConfigured, false, vzStatusNotConfigured},
    };
    for (const CollectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t calls = 0;
        const int collected = CollectWholeSweep(kLength, [&](int* start, int* stop) {
            const Answer answer = c.answers.at(calls++);
            *start = 0;
            *stop = answer.stop;
            return answer.status;
        });
        EXPECT_EQ(calls, c.answers.size());
        EXPECT_EQ(collected, c.collected);
        EXPECT_EQ(GetterWroteTraces(collected), c.converted);
        EXPECT_EQ(HostGetterStatus(collected), c.host);
    }
}

}  // namespace
