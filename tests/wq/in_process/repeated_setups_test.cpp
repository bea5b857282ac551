// Repeated setups give the same requests, over the in-process serial port: over a pseudo-terminal a
// reply that a busy machine delays past the link's read time-out makes the link send its request
// again, and the two rounds would differ by that retry, not by anything the setups do.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

#include "waveform_fixture.h"

namespace {

using wqtest::TemporaryWorkingDirectory;
using TableTest = wqtest::WaveformTest;

TEST_F(TableTest, RepeatedSetupsSendTheSameRequests)
{
    TemporaryWorkingDirectory directory;
    const int symbols[] = {0, 1, 1, 0, 1, 1, 1, 0};
    const int vsb[] = {0, 7, 3, 5, 2, 6, 1, 4};
    const std::function<int()> setups[] = {
        [&] { return wqSetFM(Handle(), 1000, 1e5, wqShapeSine); },
        [&] { return wqSetSweep(Handle(), 1e-3, 1e7); },
        [&] { return wqSetPulse(Handle(), 1e-3, 1e-6); },
        [&] { return wqSetFSK(Handle(), 1e6, wqFilterGaussian, 0.5, 1.0, symbols, 8); },
        [&] { return wqSetMultitone(Handle(), 4, 1e5, 0, wqPhaseModeZero); },
        [&] { return wqSetMultitone(Handle(), 5, 1e5, 0, wqPhaseModeZero); },
        [&] { return wqSetPSK(Handle(), 1e6, wqPskModulationBPSK, wqFilterRectangular, 0, symbols, 8); },
        [&] { return wqSetVSB(Handle(), 1e6, vsb, 8); },
        [&] { return wqSetAM(Handle(), 1000, 50, wqShapeSine); },
        [&] { return wqSetASK(Handle(), 1e6, wqFilterRootRaisedCosine, 0.3, 0.5, symbols, 8); },
    };
    for (size_t k = 0; k < std::size(setups); ++k) {
        std::vector<std::vector<std::array<uint8_t, 64>>> logs;
        for (int round = 0; round < 2; ++round) {
            Generator().ClearLog();
            (void)setups[k]();
            std::vector<std::array<uint8_t, 64>> requests;
            for (const auto& entry : Generator().Log()) requests.push_back(entry.bytes);
            logs.push_back(requests);
            // A setup between the two must not change the second one either.
            (void)wqSetPulse(Handle(), 1e-3, 1e-6);
        }
        EXPECT_EQ(logs[0].size(), logs[1].size()) << "setup " << k;
        EXPECT_TRUE(logs[0] == logs[1]) << "setup " << k;
    }
    EXPECT_EQ(wqSetCW(Handle()), wqStatusNoError);
    EXPECT_NEAR(Generator().OutputLevelDbm(), -30, 1e-9);
    EXPECT_NEAR(Generator().Carrier()->FrequencyHz(), 1e9, 1.0);
}

}  // namespace
