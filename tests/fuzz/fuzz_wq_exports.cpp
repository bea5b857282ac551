// Sequences of the generator library's exports with hostile arguments (NaN, infinities, huge,
// negative and denormal values, bad handles, null pointers) against one simulated generator. No
// call may abort, hang or touch memory it was not given.
#include <array>

#include "fuzz_input.h"
#include "generator_rig.h"
#include "wq_api.h"
#include "wq_fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    wqtest::GeneratorRig rig;
    rig.Add(wqfuzz::NeutralFlash(in.ConsumeBool()));
    int handle = -1;
    for (int n = 0; n < 24 && in.remaining_bytes() > 0; ++n) {
        const int target = in.ConsumeIntegralInRange(0, 3) == 0 ? fuzzin::HostileInt(in) : handle;
        std::array<uint8_t, 32> page{};
        int serials[16] = {};
        int count = 0;
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: (void)wqGetDeviceList(in.ConsumeBool() ? serials : nullptr, in.ConsumeBool() ? &count : nullptr); break;
        case 1: {
            int opened = -1;
            if (wqOpenDevice(in.ConsumeBool() ? &opened : nullptr) == wqStatusNoError) handle = opened;
            break;
        }
        case 2: {
            int opened = -1;
            const int serial = in.ConsumeBool() ? wqfuzz::kSerial : fuzzin::HostileInt(in);
            if (wqOpenDeviceBySerial(in.ConsumeBool() ? &opened : nullptr, serial) == wqStatusNoError) handle = opened;
            break;
        }
        case 3: (void)wqCloseDevice(target); break;
        case 4:
            if (wqGetStatusString(fuzzin::HostileInt(in)) == nullptr || wqGetAPIVersion() == nullptr) std::abort();
            break;
        case 5:
            (void)wqSetCalFlash(target, static_cast<unsigned>(fuzzin::HostileInt(in)), in.ConsumeBool() ? page.data() : nullptr);
            break;
        case 6: (void)wqEraseCalFlash(target); break;
        default: wqfuzz::CallExport(in, target, true); break;
        }
    }
    return 0;
}
