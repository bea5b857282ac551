// Byte layouts of the analyzer's calibration data: the small image (EEPROM, first 3128 bytes
// stored as the "%08d.kqr" file), the two models' correction tables ("D%08d.bin") and the flash
// image that carries them. All fields little-endian; offsets and sizes in bytes.
#pragma once

#include <cstddef>

namespace cal_layout {

// Small image: 4096 bytes in memory, the first 3128 stored.
inline constexpr std::size_t kSmallImageSize = 4096;
inline constexpr std::size_t kSmallFileSize = 3128;
inline constexpr std::size_t kPreampRolloff = 112;    // byte[15], point j at 300 kHz + 50 kHz j
inline constexpr std::size_t kExtraLow = 129;         // byte, x 0.1 dB (type 1, ifPath 0, < 150 MHz)
inline constexpr std::size_t kExtraHigh = 130;        // byte, the same from 150 MHz
inline constexpr std::size_t kResponseLow = 132;      // byte[4][150], point i at (i + 1) MHz
inline constexpr std::size_t kResponseHigh = 732;     // byte[4][426], point i at 150 MHz + 10 MHz i
inline constexpr std::size_t kIfResponseFirst = 2436;   // byte[52], used when ifPath is not 0
inline constexpr std::size_t kIfResponseSecond = 2488;  // byte[52], used when ifPath is 0
inline constexpr std::size_t kGain0Code = 2540;       // uint16
inline constexpr std::size_t kGain2Code = 2542;       // uint16
inline constexpr std::size_t kReferenceHigh = 2544;   // uint16, from 150 MHz
inline constexpr std::size_t kReferenceLow = 2546;    // uint16, below 150 MHz
inline constexpr std::size_t kSmallTimebaseWord = 2548;  // uint16
inline constexpr std::size_t kPreampLow = 2552;       // byte[150], point i at (i + 1) MHz
inline constexpr std::size_t kPreampHigh = 2702;      // byte[426], point i at 150 MHz + 10 MHz i
inline constexpr int kLowPoints = 150;
inline constexpr int kHighPoints = 426;
inline constexpr int kRolloffPoints = 15;
inline constexpr int kIfPoints = 52;

// Larger-model table: 12 blocks (temperature rows) and an 8-byte trailer.
inline constexpr std::size_t kK9TableSize = 571616;
inline constexpr int kK9Rows = 12;
inline constexpr std::size_t kK9Block = 47634;
inline constexpr std::size_t kK9IfResponse = 0;       // 52 pairs {float A, float B}
inline constexpr std::size_t kK9BandTables = 416;     // 5 column groups of 1921 float
inline constexpr std::size_t kK9ColumnGroup = 7684;
inline constexpr int kK9Columns = 5;
inline constexpr int kK9BandPoints = 1921;            // points of all band tables of one column
inline constexpr std::size_t kK9WideDetector = 38836;  // 1286 records {uint16 code, float level}
inline constexpr std::size_t kK9FineDetector = 46552;  // 100 records
inline constexpr std::size_t kK9DetectorRecord = 6;
inline constexpr int kK9WideRecords = 1286;
inline constexpr int kK9FineRecords = 100;
inline constexpr std::size_t kK9Curve21Level = 47392;  // float[21]
inline constexpr std::size_t kK9Curve16Level = 47476;  // float[16]
inline constexpr std::size_t kK9Curve21Code = 47540;   // uint16[21]
inline constexpr std::size_t kK9Curve16Code = 47582;   // uint16[16]
inline constexpr std::size_t kK9GainOffset = 47614;    // float
inline constexpr std::size_t kK9Temperature = 47618;   // float
inline constexpr std::size_t kK9ReferenceTrim = 571608;  // uint16
inline constexpr std::size_t kK9TimebaseWord = 571610;   // uint16

// Smaller-model table: 16 blocks of float64 and 256 bytes not read.
inline constexpr std::size_t kK7TableSize = 458624;
inline constexpr int kK7Rows = 16;
inline constexpr std::size_t kK7Block = 28648;
inline constexpr std::size_t kK7Main = 832;            // per attenuation index a at + 4608 a
inline constexpr std::size_t kK7MainStride = 4608;     // 150 mainLow then 426 mainHigh
inline constexpr std::size_t kK7PreampTempLow = 19264;
inline constexpr std::size_t kK7PreampTempHigh = 20464;
inline constexpr std::size_t kK7IfTempLow = 23872;
inline constexpr std::size_t kK7IfTempHigh = 25072;
inline constexpr std::size_t kK7Temperature = 28496;   // element 2 of 6 float64 at 28480

// Flash image: 4 header bytes, then whole pages.
inline constexpr std::size_t kFlashHeader = 4;
inline constexpr std::size_t kFlashPage = 4096;
inline constexpr int kFlashPagesSmaller = 0x72;
inline constexpr int kFlashPagesLarger = 0x8D;
// Bytes copied into the table image: on the smaller model the 112 pages after the small image
// (the last page is not used), on the larger one every page.
inline constexpr std::size_t kFlashTableBytesSmaller = 112 * kFlashPage;
inline constexpr std::size_t kFlashTableBytesLarger = kFlashPagesLarger * kFlashPage;

// Images held per slot.
inline constexpr std::size_t kTableImageSize = 768000;

static_assert(kK9Rows * kK9Block + 8 == kK9TableSize);
static_assert(kK9BandTables + kK9Columns * kK9ColumnGroup == kK9WideDetector);
static_assert(kK9ColumnGroup == kK9BandPoints * 4);
static_assert(kK9WideDetector + kK9WideRecords * kK9DetectorRecord == kK9FineDetector);
static_assert(kK7Rows * kK7Block + 256 == kK7TableSize);
static_assert(kK7Main + 4 * kK7MainStride == kK7PreampTempLow);
static_assert(kPreampHigh + kHighPoints == kSmallFileSize);
static_assert(kFlashTableBytesLarger <= kTableImageSize && kFlashTableBytesSmaller <= kTableImageSize);

}  // namespace cal_layout
