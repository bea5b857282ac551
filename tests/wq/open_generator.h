// One uncalibrated simulated generator (serial 1001) opened through the exports, for the tests of
// the exports themselves. Every request it got must have been well formed.
#pragma once

#include <gtest/gtest.h>

#include "generator_rig.h"

namespace wqtest {

// Opens the first generator that is not open yet; its handle, -1 when none opened.
inline int OpenOne()
{
    int handle = -1;
    EXPECT_EQ(wqOpenDevice(&handle), wqStatusNoError);
    return handle;
}

class OpenGenerator : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = OpenOne();
        ASSERT_EQ(h, 0);
    }
    void TearDown() override { EXPECT_EQ(generator.ProtocolErrors(), 0); }

    GeneratorRig rig;
    wqsim::SimulatedGenerator& generator = rig.AddUncalibrated(1001);
    int h = -1;
};

}  // namespace wqtest
