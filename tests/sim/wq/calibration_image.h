// Builds generator flash images from known calibration contents, written byte by byte here
// (independently of the library's parser).
#pragma once

#include <array>
#include <cstdint>

#include "simulated_generator.h"
#include "wq_calibration.h"

namespace wqsim {

struct CalibrationContents {
    int32_t valid = 1;
    int32_t serial = 0;
    std::array<int16_t, 48> trimA{};
    std::array<int16_t, 48> trimB{};
    std::array<std::array<int16_t, 48>, 14> levelCorrection{};  // 0.01 dB, [grid row][attenuator step]
    std::array<float, 35> frequencyOffset{};                     // dB
};

FlashImage BuildFlash(const CalibrationContents& contents);

// Calibrated image whose corrections reproduce the nominal level model exactly:
// level correction 24 dB - 1 dB per attenuator step, no frequency offsets.
CalibrationContents NeutralCalibration(int32_t serial);

// Image with valid flag 0 and the given serial: the library uses the nominal level model.
FlashImage UncalibratedFlash(int32_t serial);

// The library's view of a flash image, as if read page by page at open.
CalibrationTable LoadedTable(const FlashImage& flash);

}  // namespace wqsim
