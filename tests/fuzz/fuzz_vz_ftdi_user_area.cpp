// Raw EEPROM images of the FTDI chips as read from word 0: locating the user area and planning a
// write into it must refuse what they do not recognise and never read or write out of bounds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "link/ftdi_user_area.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto chip = static_cast<FtdiChip>(in.ConsumeIntegralInRange<int>(0, static_cast<int>(FtdiChip::Unknown)));
    const std::vector<uint8_t> payload = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
    const bool sealed = in.ConsumeBool();
    std::vector<uint8_t> image = in.ConsumeRemainingBytes<uint8_t>();
    // A valid checksum over the chip's EEPROM size, so that the layout checks behind it are reached.
    const std::size_t sealedBytes = image.size() >= 256 ? 256 : 128;
    if (sealed && image.size() >= sealedBytes) {
        const uint16_t checksum = FtdiEepromChecksum(image, sealedBytes);
        image[sealedBytes - 2] = static_cast<uint8_t>(checksum & 0xFF);
        image[sealedBytes - 1] = static_cast<uint8_t>(checksum >> 8);
    }
    (void)FtdiUserAreaSupported(chip);
    (void)FtdiEepromReadBytes(chip);
    const auto layout = FtdiLocateUserArea(chip, image);
    if (layout && (layout->eepromBytes > image.size() || layout->userStart + layout->userBytes > layout->eepromBytes)) {
        std::abort();
    }
    const auto write = FtdiPlanUserAreaWrite(chip, image, payload);
    if (write && !layout) {
        std::abort();
    }
    return 0;
}
