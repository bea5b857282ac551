/*
 * Reads typed fields out of a flat little-endian calibration image that callers fill page by page
 * through Page. Each accessor checks its index with WQ_ASSERT, turns it into a byte offset from
 * its field's base, and decodes through Int16At or Int32At, so every field read shares one byte
 * assembly.
 */
#include "wq_calibration.h"

#include <bit>
#include <cmath>

#include "wq_assert.h"

namespace {

constexpr size_t kTrimAOffset = 8;
constexpr size_t kTrimBOffset = 104;
constexpr size_t kLevelCorrectionOffset = 200;
constexpr size_t kFrequencyOffsetOffset = 1544;

}  // namespace

std::span<uint8_t, kCalPageSize> CalibrationTable::Page(size_t page)
{
    WQ_ASSERT(page < kCalPageCount);
    return std::span<uint8_t, kCalPageSize>(m_bytes.data() + page * kCalPageSize, kCalPageSize);
}

bool CalibrationTable::Calibrated() const
{
    // An erased image reads -1 here, so it fails before the offset check.
    if (!m_complete || Int32At(0) != 1) return false;
    for (int index = 0; index < kFrequencyOffsets; ++index)
        if (!std::isfinite(FrequencyOffset(index))) return false;
    return true;
}

int16_t CalibrationTable::TrimA(int band) const
{
    WQ_ASSERT(band >= 0 && band < kTrimBands);
    return Int16At(kTrimAOffset + 2 * static_cast<size_t>(band));
}

int16_t CalibrationTable::TrimB(int band) const
{
    WQ_ASSERT(band >= 0 && band < kTrimBands);
    return Int16At(kTrimBOffset + 2 * static_cast<size_t>(band));
}

int16_t CalibrationTable::LevelCorrection(int row, int step) const
{
    WQ_ASSERT(row >= 0 && row < kLevelGridRows && step >= 0 && step < kAttenuatorSteps);
    // Rows hold 48 steps each: row 1, step 2 reads offset 200 + 2 x 50 = 300.
    return Int16At(kLevelCorrectionOffset + 2 * static_cast<size_t>(row * kAttenuatorSteps + step));
}

float CalibrationTable::FrequencyOffset(int index) const
{
    WQ_ASSERT(index >= 0 && index < kFrequencyOffsets);
    return std::bit_cast<float>(static_cast<uint32_t>(Int32At(kFrequencyOffsetOffset + 4 * static_cast<size_t>(index))));
}

int16_t CalibrationTable::Int16At(size_t offset) const
{
    // Low byte first: 0x34 then 0x12 gives 0x1234, and 0xFF, 0xFF gives -1.
    return static_cast<int16_t>(m_bytes[offset] | m_bytes[offset + 1] << 8);
}

int32_t CalibrationTable::Int32At(size_t offset) const
{
    const uint32_t value = uint32_t{m_bytes[offset]} | uint32_t{m_bytes[offset + 1]} << 8 |
                           uint32_t{m_bytes[offset + 2]} << 16 | uint32_t{m_bytes[offset + 3]} << 24;
    return static_cast<int32_t>(value);
}
