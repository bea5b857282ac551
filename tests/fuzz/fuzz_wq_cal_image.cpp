// The generator's calibration flash as the open reads it page by page, patched by the fuzzer,
// and the level and frequency corrections built from it, used by carrier and level settings.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "generator_rig.h"
#include "wq_api.h"
#include "wq_fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const wqsim::FlashImage neutral = wqfuzz::NeutralFlash(in.ConsumeBool());
    std::vector<uint8_t> image(neutral.begin(), neutral.end());
    fuzzin::Patch(in, image, in.ConsumeIntegralInRange(0, 16));
    wqsim::FlashImage flash;
    std::memcpy(flash.data(), image.data(), flash.size());

    wqtest::GeneratorRig rig;
    rig.Add(flash);
    int handle = -1;
    if (wqOpenDevice(&handle) != wqStatusNoError) {
        return 0;
    }
    for (int n = 0; n < 6 && in.remaining_bytes() > 0; ++n) {
        (void)wqSetFrequencyAmplitude(handle, in.ConsumeFloatingPointInRange(1e6, 6.5e9),
                                      in.ConsumeFloatingPointInRange(-80.0, 20.0));
    }
    wqfuzz::CallExport(in, handle, false);
    return 0;
}
