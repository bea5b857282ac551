// The instrument's calibration memory as the open reads it when the calibration folder holds no
// files: the EEPROM's small image, the flash image (both images, on instruments that keep them
// there) and the timebase factor in the chip's EEPROM user area, patched, cut short or dropped by
// the fuzzer; then the correction model built from them.
#include <cstring>

#include "cal_fixture_writer.h"
#include "sim_cal_memory.h"
#include "vz_api.h"
#include "vz_fuzz_rig.h"

namespace {

const vzfuzz::Bytes& NeutralEeprom()
{
    static const vzfuzz::Bytes image = calfix::SmallImage().Image();
    return image;
}

const vzfuzz::Bytes& NeutralFlash(char model)
{
    static const vzfuzz::Bytes smaller = calfix::SmallerFlash(calfix::SmallImage().Image(), calfix::K7Table().File());
    static const vzfuzz::Bytes larger = calfix::LargerFlash(calfix::K9Table().File());
    return model == '3' ? larger : smaller;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const char model = in.PickValueInArray({'1', '2', '3'});
    const char revision = in.PickValueInArray({'0', '1'});
    vzfuzz::Bytes eeprom = NeutralEeprom();
    vzfuzz::Bytes flash = NeutralFlash(model);
    vzfuzz::Patch(in, eeprom, in.ConsumeIntegralInRange(0, 8));
    vzfuzz::Patch(in, flash, in.ConsumeIntegralInRange(0, 16));

    vzfuzz::Session session;
    SimAnalyzer& analyzer = session.AddAnalyzer(model, revision);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        analyzer.SetUserAreaFactor(1.0);
        break;
    case 1:
        analyzer.SetUserAreaFactor(vzfuzz::HostileDouble(in));
        break;
    default:
        analyzer.SetUserArea(in.ConsumeBytes<uint8_t>(SimAnalyzer::kUserAreaSize));
        break;
    }
    SimCalMemory& memory = analyzer.CalMemory();
    memory.SetEeprom(eeprom);
    memory.SetFlash(flash);
    if (in.ConsumeBool()) {
        memory.CutFlashAfter(in.ConsumeIntegralInRange<std::size_t>(0, flash.size()));
    }
    if (in.ConsumeBool()) {
        memory.LimitEepromReplies(in.ConsumeIntegralInRange<std::size_t>(0, 4));
    }
    if (in.ConsumeBool()) {
        memory.DropEepromWord(in.ConsumeIntegralInRange<std::size_t>(0, 1023) * 4, in.ConsumeIntegralInRange(1, 3));
    }
    vzfuzz::OpenAndMeasure(in);
    return 0;
}
