// Calibration holder of one device slot: the correction model and the two raw images it is built
// from. The images are allocated once per slot and never cleared between opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "calibration/device_corr.h"

class CalibrationData {
public:
    static constexpr std::size_t kTableImageSize = 768000;
    static constexpr std::size_t kEepromImageSize = 4096;

    // Table image zero-filled, small image zero-filled, no model.
    CalibrationData();

    std::unique_ptr<DeviceCorr> m_corrections;   // null until the first open
    int m_deviceType = 0;                        // 1 to 4, copied by the correction loader
    std::vector<uint8_t> m_tableImage;           // kTableImageSize bytes
    std::vector<uint8_t> m_eepromImage;          // kEepromImageSize bytes
};
