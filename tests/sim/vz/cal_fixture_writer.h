// Builders of calibration images whose corrections are known, for the simulated analyzer's
// EEPROM and flash, the test server and the correction files. Written from the documented byte
// offsets on their own, sharing no layout code with the library, so that a layout fault in the
// library's parser cannot be mirrored here.
//
// Every builder starts neutral:
// - small image: response curves at their zero (128), IF responses 1.0 (100), gain codes 128
//   (type 2: d0 16.0 dB, d2 12.0 dB), reference codes 32768 (-10.5 dB), timebase word 32768
//   (factor 1.0), no preamplifier or roll-off terms, no type-1 extras;
// - smaller-model table: every main, preamplifier and IF term 0, row k at 10 k degrees Celsius;
// - larger-model table: IF responses (1, 1), band values 0 except band0a of row 7 column 0 (-1,
//   which keeps the low-band patch off), detector records {0, 0}, curve21 codes 0, 100, ..., 2000
//   at 0.01 dB per code, curve16 codes 0, 100, ..., 1500 at 0.01 dB per code - 5, gain offsets 0,
//   row k at 10 k degrees Celsius, reference trim 0x1234, timebase word 32768.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace calfix {

using Bytes = std::vector<uint8_t>;

inline constexpr std::size_t kSmallImageBytes = 4096;
inline constexpr std::size_t kSmallFileBytes = 3128;
inline constexpr std::size_t kK9TableBytes = 571616;
inline constexpr std::size_t kK7TableBytes = 458624;

class SmallImage {
public:
    SmallImage();
    // Attenuation index a, point i (low: (i + 1) MHz, high: 150 MHz + 10 MHz i).
    SmallImage& ResponseLow(int a, int i, uint8_t value);
    SmallImage& ResponseHigh(int a, int i, uint8_t value);
    SmallImage& AllResponse(int a, uint8_t low, uint8_t high);
    SmallImage& IfFirst(int j, uint8_t value);
    SmallImage& IfSecond(int j, uint8_t value);
    SmallImage& Gain0Code(uint16_t code);
    SmallImage& Gain2Code(uint16_t code);
    SmallImage& ReferenceHigh(uint16_t code);
    SmallImage& ReferenceLow(uint16_t code);
    SmallImage& TimebaseWord(uint16_t word);
    SmallImage& ExtraLow(uint8_t value);
    SmallImage& ExtraHigh(uint8_t value);
    SmallImage& PreampLowAll(uint8_t value);
    SmallImage& PreampHighAll(uint8_t value);
    SmallImage& Rolloff(int j, uint8_t value);
    [[nodiscard]] const Bytes& Image() const { return m_bytes; }  // 4096 bytes
    [[nodiscard]] Bytes File() const;                             // the first 3128 bytes

private:
    Bytes m_bytes;
};

// The larger model's band tables in file order.
enum class K9Band { k0a, k0b, k0c, k0d, k1, k2, k3, k4, k5 };

class K9Table {
public:
    K9Table();
    K9Table& Band(int row, K9Band band, int point, int column, float value);
    // Every point of every band table of this row and column.
    K9Table& AllBands(int row, int column, float value);
    K9Table& IfResponse(int row, int j, float a, float b);
    K9Table& WideDetector(int row, int i, uint16_t code, float level);
    K9Table& FineDetector(int row, int i, uint16_t code, float level);
    K9Table& Curve21(int row, int n, uint16_t code, float level);
    K9Table& Curve16(int row, int n, uint16_t code, float level);
    K9Table& GainOffset(int row, float db);
    K9Table& Temperature(int row, float celsius);
    K9Table& ReferenceTrim(uint16_t value);
    K9Table& TimebaseWord(uint16_t word);
    [[nodiscard]] const Bytes& File() const { return m_bytes; }  // 571616 bytes

private:
    Bytes m_bytes;
};

class K7Table {
public:
    K7Table();
    // Main value of row k at attenuation index a; low point i at i MHz, high at 150 MHz + 10 MHz i.
    K7Table& MainLow(int row, int i, int a, double db);
    K7Table& MainHigh(int row, int i, int a, double db);
    // Every main value of the row, all points and attenuation indices.
    K7Table& AllMain(int row, double db);
    K7Table& AllPreampTemp(int row, double db);
    K7Table& AllIfTemp(int row, double db);
    K7Table& Temperature(int row, double celsius);
    [[nodiscard]] const Bytes& File() const { return m_bytes; }  // 458624 bytes

private:
    // A 150-point low series at block offset lowOffset and a 426-point high one at highOffset.
    void FillLowAndHigh(int row, std::size_t lowOffset, std::size_t highOffset, double db);

    Bytes m_bytes;
};

// Flash images as the instrument sends them after 'E' F1 A5 03 n: 4 header bytes, then the
// smaller model's small image and table (466948 bytes in all) or the larger model's table
// (577540 bytes), padded with 0xFF.
Bytes SmallerFlash(const Bytes& smallImage, const Bytes& table);
Bytes LargerFlash(const Bytes& table);

}  // namespace calfix
