// Starts of the streaming measurements (IQ, audio, real time) on an open handle, each at a fixed
// set-up, waiting until its stream delivers: the status the host sees of a read once the
// measurement runs (1 when the set-up or the start was refused). The audio and real-time starts
// give their second read's status: the first may come before a failure of the set-up is known.
#pragma once

#include <vector>

#include "vz_api.h"

namespace streammodes {

inline int IQReadStatus(int handle)
{
    if (vzConfigCenterSpan(handle, 100e6, 1e5) != vzStatusNoError) return 1;
    if (vzConfigIQ(handle, 4, 50e3) != vzStatusNoError) return 1;
    if (vzInitiate(handle, vzModeIQ) != vzStatusNoError) return 1;
    std::vector<float> samples(2 * 256);
    vzIQDataBlock block{};
    block.m_samples = samples.data();
    block.m_sampleCount = 256;
    return vzGetIQData(handle, &block);
}

inline int AudioStatus(int handle)
{
    if (vzConfigAudio(handle, vzAudioTypeAM, 100e6, 20000.0, 8000.0, 100.0, 75.0) != vzStatusNoError) return 1;
    if (vzInitiate(handle, vzModeAudio) != vzStatusNoError) return 1;
    std::vector<float> audio(4096);
    (void)vzGetAudio(handle, audio.data());
    return vzGetAudio(handle, audio.data());
}

inline int RealTimeStatus(int handle)
{
    if (vzConfigCenterSpan(handle, 100e6, 100e3) != vzStatusNoError) return 1;
    if (vzConfigSweepCoupling(handle, 1e3, 1e3, false) < vzStatusNoError) return 1;
    if (vzConfigRealTime(handle, 100.0, 30) != vzStatusNoError) return 1;
    if (vzInitiate(handle, vzModeRealTime) != vzStatusNoError) return 1;
    (void)vzGetRealTimeFrame(handle, nullptr, nullptr, nullptr, nullptr);
    return vzGetRealTimeFrame(handle, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace streammodes
