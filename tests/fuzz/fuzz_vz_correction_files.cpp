// The two correction files ("%08d.kqr", "D%08d.bin") as found in the calibration folder, patched
// by the fuzzer, and the correction model the open builds from them, queried over the whole
// frequency range and at the temperatures the instrument can report.
#include <algorithm>

#include "vz_api.h"
#include "vz_fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int deviceType = in.ConsumeIntegralInRange(1, 4);
    vzfuzz::Bytes small = vzfuzz::NeutralSmallFile();
    vzfuzz::Bytes table = vzfuzz::NeutralTable(deviceType);
    // Files copied from a blank (00) or erased (FF) instrument, else neutral ones.
    if (const int start = in.ConsumeIntegralInRange(0, 2); start != 0) {
        const uint8_t fill = start == 1 ? 0x00 : 0xFF;
        std::fill(small.begin(), small.end(), fill);
        std::fill(table.begin(), table.end(), fill);
    }
    vzfuzz::Patch(in, small, in.ConsumeIntegralInRange(0, 8));
    vzfuzz::Patch(in, table, in.ConsumeIntegralInRange(0, 16));

    vzfuzz::Session session;
    session.AddAnalyzer(deviceType);
    session.PlantFiles(small, table);
    vzfuzz::OpenAndMeasure(in);
    return 0;
}
