// A session against the simulated generator whose 64-byte replies the fuzzer rewrites (bit flips,
// a forged acknowledge byte, whole replies replaced): open, settings and modulations, close.
#include <algorithm>
#include <vector>

#include "generator_rig.h"
#include "wq_api.h"
#include "wq_fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // The calls take their own share of the input, so that their arguments stay stable while the
    // replies change.
    const std::vector<uint8_t> calls = in.ConsumeBytes<uint8_t>(std::min<std::size_t>(in.remaining_bytes(), 64));
    FuzzedDataProvider args(calls.data(), calls.size());

    wqtest::GeneratorRig rig;
    wqsim::SimulatedGenerator& generator = rig.Add(wqfuzz::NeutralFlash(args.ConsumeBool()));
    generator.SetLogLimit(0);
    generator.SetReplyHook([&in](std::array<uint8_t, wqsim::kPacket>& reply) {
        if (in.remaining_bytes() == 0) return;
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: reply[in.ConsumeIntegralInRange<std::size_t>(0, reply.size() - 1)] ^= in.ConsumeIntegral<uint8_t>(); break;
        case 1: reply[2] = in.ConsumeIntegral<uint8_t>(); break;
        case 2: {
            const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(reply.size());
            std::copy(bytes.begin(), bytes.end(), reply.begin());
            break;
        }
        default: break;
        }
    });
    int handle = -1;
    const int opened = wqOpenDevice(&handle);
    for (int n = 0; n < 4 && args.remaining_bytes() > 0; ++n) {
        wqfuzz::CallExport(args, opened == wqStatusNoError ? handle : 0, false);
    }
    generator.SetReplyHook({});
    return 0;
}
