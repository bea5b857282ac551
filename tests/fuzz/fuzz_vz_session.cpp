// A whole session against the simulated analyzer whose command replies and sample streams the
// fuzzer rewrites chunk by chunk (kept, bit-flipped, replaced, cut, extended or dropped): open,
// sweeps, the monitor queries, close.
#include <algorithm>

#include "vz_api.h"
#include "vz_fuzz_rig.h"

namespace {

void Rewrite(FuzzedDataProvider& in, std::vector<uint8_t>& bytes)
{
    if (in.remaining_bytes() == 0) {
        return;
    }
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        if (!bytes.empty()) {
            bytes[in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1)] ^= in.ConsumeIntegralInRange<uint8_t>(1, 255);
        }
        break;
    case 1:
        bytes = in.ConsumeBytes<uint8_t>(bytes.size());
        break;
    case 2:
        bytes.resize(in.ConsumeIntegralInRange<std::size_t>(0, bytes.size()));
        break;
    case 3: {
        const std::vector<uint8_t> more = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 32));
        bytes.insert(bytes.end(), more.begin(), more.end());
        break;
    }
    case 4:
        bytes.clear();
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int deviceType = in.ConsumeIntegralInRange(1, 4);
    vzfuzz::Session session;
    SimAnalyzer& analyzer = session.AddAnalyzer(deviceType);
    session.PlantFiles(vzfuzz::NeutralSmallFile(), vzfuzz::NeutralTable(deviceType));
    // Replies and streams take their own share of the input, so that the calls' arguments stay
    // stable while the bytes change.
    const std::size_t settingsBytes = std::min<std::size_t>(in.remaining_bytes(), 48);
    const std::vector<uint8_t> settings = in.ConsumeBytes<uint8_t>(settingsBytes);
    FuzzedDataProvider args(settings.data(), settings.size());
    analyzer.SetToHostFilter([&in](int, std::vector<uint8_t>& bytes) { Rewrite(in, bytes); });

    int handle = -1;
    if (vzfuzz::Session::Open(&handle) != vzStatusNoError) {
        return 0;
    }
    vzfuzz::SweepOnce(args, handle);
    float celsius = 0.0f;
    (void)vzQueryTemperature(handle, &celsius);
    float volts = 0.0f;
    (void)vzQueryDiagnostics(handle, &volts);
    vzfuzz::SweepOnce(args, handle);
    (void)vzCloseDevice(handle);
    return 0;
}
