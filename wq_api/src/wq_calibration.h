// The generator's calibration image: 64 flash pages of 32 bytes, little-endian.
//
//   offset  type       count    field
//   0       int32      1        valid flag: 1 calibrated, anything else uncalibrated
//   4       int32      1        serial number (-1 when erased)
//   8       int16      48       IQ trim A by carrier band
//   104     int16      48       IQ trim B by carrier band
//   200     int16      14 x 48  level correction, 0.01 dB, by level-grid row and attenuator step
//   1544    float32    35       frequency offset, dB, by offset index
//   1684    bytes      364      not used
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wq_usbio.h"

inline constexpr size_t kCalPageCount = 64;
inline constexpr size_t kCalImageSize = kCalPageCount * kCalPageSize;
inline constexpr int kTrimBands = 48;
inline constexpr int kLevelGridRows = 14;
inline constexpr int kAttenuatorSteps = 48;
inline constexpr int kFrequencyOffsets = 35;

class CalibrationTable {
public:
    // Starts erased (all bytes 0xFF): uncalibrated, serial -1.
    CalibrationTable() { Erase(); }

    std::span<uint8_t, kCalPageSize> Page(size_t page);
    void Erase() { m_bytes.fill(0xFF); }
    // A page of the image never arrived: its bytes are not the generator's, so the image no
    // longer counts as calibrated.
    void MarkIncomplete() { m_complete = false; }

    // Valid flag 1, every page arrived and every frequency offset is finite; otherwise the
    // nominal level model applies.
    bool Calibrated() const;
    int32_t SerialNumber() const { return Int32At(4); }
    int16_t TrimA(int band) const;
    int16_t TrimB(int band) const;
    // 0.01 dB units.
    int16_t LevelCorrection(int row, int step) const;
    // dB.
    float FrequencyOffset(int index) const;

private:
    int16_t Int16At(size_t offset) const;
    int32_t Int32At(size_t offset) const;

    std::array<uint8_t, kCalImageSize> m_bytes{};
    bool m_complete = true;
};
