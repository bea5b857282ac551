// The tracking generator's calibration image in the calibration folder: "%08d.tg" of its serial
// number, the 4096 bytes of the image exactly.
#pragma once

#include <cstdint>
#include <string>

#include "link/tg_interface.h"

class TgCalFolderStore final : public TgCalibrationStore {
public:
    // The file name of a serial number in the current calibration folder; empty when no folder.
    [[nodiscard]] static std::string FileName(int serialNumber);
    [[nodiscard]] bool Read(int serialNumber, uint8_t* image) override;
    void Write(int serialNumber, const uint8_t* image) override;
};
