/*
 * Lays out calibration contents in a flash image as little-endian fields at fixed offsets, fills
 * the unused tail with a repeating byte pattern, and slices an image into the library's
 * calibration pages.
 */
#include "calibration_image.h"

#include <algorithm>
#include <bit>

namespace wqsim {
namespace {

void Put16(FlashImage& image, size_t at, int16_t value)
{
    image[at] = static_cast<uint8_t>(value);
    // Low byte first: -2 is stored as 0xFE then 0xFF.
    image[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

void Put32(FlashImage& image, size_t at, uint32_t value)
{
    for (size_t k = 0; k < 4; ++k) image[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

}  // namespace

FlashImage BuildFlash(const CalibrationContents& contents)
{
    FlashImage image{};
    // The unused tail carries bytes a cooked tty would rewrite or swallow.
    constexpr uint8_t kAwkward[] = {0x03, 0x04, 0x0A, 0x0D, 0x11, 0x13, 0x7F};
    // The tail starts where the frequency offsets end: 35 four-byte floats from 1544 reach 1684.
    // The pattern is keyed on the absolute index and repeats every seven bytes.
    for (size_t i = 1684; i < image.size(); ++i) image[i] = kAwkward[i % sizeof kAwkward];
    Put32(image, 0, static_cast<uint32_t>(contents.valid));
    Put32(image, 4, static_cast<uint32_t>(contents.serial));
    for (size_t k = 0; k < 48; ++k) {
        Put16(image, 8 + 2 * k, contents.trimA[k]);
        Put16(image, 104 + 2 * k, contents.trimB[k]);
    }
    for (size_t row = 0; row < 14; ++row)
        for (size_t step = 0; step < 48; ++step) Put16(image, 200 + 2 * (row * 48 + step), contents.levelCorrection[row][step]);
    for (size_t k = 0; k < 35; ++k) Put32(image, 1544 + 4 * k, std::bit_cast<uint32_t>(contents.frequencyOffset[k]));
    return image;
}

CalibrationContents NeutralCalibration(int32_t serial)
{
    CalibrationContents contents;
    contents.serial = serial;
    for (auto& row : contents.levelCorrection)
        for (size_t step = 0; step < row.size(); ++step) row[step] = static_cast<int16_t>(2400 - 100 * static_cast<int>(step));
    return contents;
}

FlashImage UncalibratedFlash(int32_t serial)
{
    CalibrationContents contents;
    contents.valid = 0;
    contents.serial = serial;
    return BuildFlash(contents);
}

CalibrationTable LoadedTable(const FlashImage& flash)
{
    CalibrationTable table;
    for (size_t page = 0; page < kCalPageCount; ++page)
        std::copy_n(flash.begin() + static_cast<std::ptrdiff_t>(page * kCalPageSize), kCalPageSize, table.Page(page).begin());
    return table;
}

}  // namespace wqsim
