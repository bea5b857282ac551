/*
 * Writes calibration fixtures byte by byte into zero-filled vectors of fixed size. Each setter
 * computes an absolute offset from a row block, a section base and an index. It then stores a
 * little-endian integer or a float's bit pattern through one helper that checks bounds with at(),
 * and returns the builder so calls chain. Each constructor lays down the neutral values through
 * the same setters, and the flash functions place a finished image and table behind a four-byte
 * header in 0xFF padding.
 */
#include "cal_fixture_writer.h"

#include <algorithm>
#include <cstring>

namespace calfix {

namespace {

// Stores the low count bytes of value, least significant first: value 0x1234 with count 2 at
// offset 10 gives out[10] = 0x34 and out[11] = 0x12. at() throws std::out_of_range when a byte
// would fall outside out.
void PutBytesLe(Bytes& out, std::size_t at, uint64_t value, int count)
{
    for (int n = 0; n < count; ++n) {
        out.at(at + static_cast<std::size_t>(n)) = static_cast<uint8_t>(value >> (8 * n));
    }
}

void PutU16(Bytes& out, std::size_t at, uint16_t value) { PutBytesLe(out, at, value, 2); }

// Stores the float's bit pattern, so 1.0f becomes 00 00 80 3F in file order.
void PutF32(Bytes& out, std::size_t at, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutBytesLe(out, at, bits, 4);
}

void PutF64(Bytes& out, std::size_t at, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutBytesLe(out, at, bits, 8);
}

// Larger model, per row block of 47634 bytes.
std::size_t K9Row(int row) { return 47634u * static_cast<std::size_t>(row); }
// Band table starts within a column group of 7684 bytes, in bytes, and their point counts.
constexpr std::size_t kK9BandOffset[] = {0, 24, 48, 168, 264, 1868, 3272, 4676, 6180};
// Each offset is the previous one plus four bytes per point of the previous band (24 + 6 × 4 = 48,
// 264 + 401 × 4 = 1868). The last band ends at 6180 + 376 × 4 = 7684, one column group.
constexpr int kK9BandCount[] = {6, 6, 30, 24, 401, 351, 351, 376, 376};

// Smaller model, per row block of 28648 bytes.
std::size_t K7Row(int row) { return 28648u * static_cast<std::size_t>(row); }

}  // namespace

// The neutral image is set through the same setters tests use, over a zeroed 4096-byte vector, so
// bytes no setter touches stay 0.
SmallImage::SmallImage() : m_bytes(kSmallImageBytes, 0)
{
    for (int a = 0; a < 4; ++a) {
        AllResponse(a, 128, 128);
    }
    for (int j = 0; j < 52; ++j) {
        IfFirst(j, 100);
        IfSecond(j, 100);
    }
    Gain0Code(128).Gain2Code(128).ReferenceHigh(32768).ReferenceLow(32768).TimebaseWord(32768);
}

SmallImage& SmallImage::ResponseLow(int a, int i, uint8_t value)
{
    // Low series take 150 bytes per attenuation index from 132, so the four end at 732. at()
    // checks the offset only against the whole 4096-byte image.
    m_bytes.at(132 + 150 * static_cast<std::size_t>(a) + static_cast<std::size_t>(i)) = value;
    return *this;
}

SmallImage& SmallImage::ResponseHigh(int a, int i, uint8_t value)
{
    // Four high series of 426 bytes from 732 end at 2436, where the first IF table starts.
    m_bytes.at(732 + 426 * static_cast<std::size_t>(a) + static_cast<std::size_t>(i)) = value;
    return *this;
}

SmallImage& SmallImage::AllResponse(int a, uint8_t low, uint8_t high)
{
    for (int i = 0; i < 150; ++i) {
        ResponseLow(a, i, low);
    }
    for (int i = 0; i < 426; ++i) {
        ResponseHigh(a, i, high);
    }
    return *this;
}

SmallImage& SmallImage::IfFirst(int j, uint8_t value)
{
    // The two 52-byte IF tables at 2436 and 2488 are followed by five 16-bit words at 2540 to
    // 2549.
    m_bytes.at(2436 + static_cast<std::size_t>(j)) = value;
    return *this;
}

SmallImage& SmallImage::IfSecond(int j, uint8_t value)
{
    m_bytes.at(2488 + static_cast<std::size_t>(j)) = value;
    return *this;
}

SmallImage& SmallImage::Gain0Code(uint16_t code) { PutU16(m_bytes, 2540, code); return *this; }
SmallImage& SmallImage::Gain2Code(uint16_t code) { PutU16(m_bytes, 2542, code); return *this; }
SmallImage& SmallImage::ReferenceHigh(uint16_t code) { PutU16(m_bytes, 2544, code); return *this; }
SmallImage& SmallImage::ReferenceLow(uint16_t code) { PutU16(m_bytes, 2546, code); return *this; }
SmallImage& SmallImage::TimebaseWord(uint16_t word) { PutU16(m_bytes, 2548, word); return *this; }
SmallImage& SmallImage::ExtraLow(uint8_t value) { m_bytes.at(129) = value; return *this; }
SmallImage& SmallImage::ExtraHigh(uint8_t value) { m_bytes.at(130) = value; return *this; }

SmallImage& SmallImage::PreampLowAll(uint8_t value)
{
    // The preamplifier series, 150 bytes at 2552 and 426 at 2702, end at 3128, which is why File()
    // keeps exactly the first 3128 bytes.
    std::fill_n(m_bytes.begin() + 2552, 150, value);
    return *this;
}

SmallImage& SmallImage::PreampHighAll(uint8_t value)
{
    std::fill_n(m_bytes.begin() + 2702, 426, value);
    return *this;
}

SmallImage& SmallImage::Rolloff(int j, uint8_t value)
{
    // Roll-off bytes start at 112, below the two extras at 129 and 130.
    m_bytes.at(112 + static_cast<std::size_t>(j)) = value;
    return *this;
}

Bytes SmallImage::File() const { return Bytes(m_bytes.begin(), m_bytes.begin() + kSmallFileBytes); }

// Worked neutral values: curve21 point n = 20 gets code 2000 at 20.0 dB, and curve16 point n = 15
// gets code 1500 at 10.0 dB.
K9Table::K9Table() : m_bytes(kK9TableBytes, 0)
{
    for (int row = 0; row < 12; ++row) {
        for (int j = 0; j < 52; ++j) {
            IfResponse(row, j, 1.0f, 1.0f);
        }
        for (int n = 0; n < 21; ++n) {
            Curve21(row, n, static_cast<uint16_t>(100 * n), 0.01f * static_cast<float>(100 * n));
        }
        for (int n = 0; n < 16; ++n) {
            Curve16(row, n, static_cast<uint16_t>(100 * n), 0.01f * static_cast<float>(100 * n) - 5.0f);
        }
        Temperature(row, 10.0f * static_cast<float>(row));
    }
    Band(7, K9Band::k0a, 0, 0, -1.0f);
    ReferenceTrim(0x1234).TimebaseWord(32768);
}

K9Table& K9Table::Band(int row, K9Band band, int point, int column, float value)
{
    const auto b = static_cast<std::size_t>(band);
    // Bands start at 416, right after 52 IF pairs of 8 bytes; column c adds 7684 c. Five columns
    // end at 416 + 5 × 7684 = 38836, where the wide detector records begin. Example: row 1, band
    // k1, point 2, column 1 is 47634 + 416 + 7684 + 264 + 8 = 56006.
    const std::size_t at = K9Row(row) + 416 + 7684 * static_cast<std::size_t>(column) + kK9BandOffset[b] +
                           4 * static_cast<std::size_t>(point);
    PutF32(m_bytes, at, value);
    return *this;
}

K9Table& K9Table::AllBands(int row, int column, float value)
{
    // Walks all nine bands by their counts, 1921 points per column.
    for (int b = 0; b < 9; ++b) {
        for (int i = 0; i < kK9BandCount[b]; ++i) {
            Band(row, static_cast<K9Band>(b), i, column, value);
        }
    }
    return *this;
}

K9Table& K9Table::IfResponse(int row, int j, float a, float b)
{
    PutF32(m_bytes, K9Row(row) + 8 * static_cast<std::size_t>(j), a);
    PutF32(m_bytes, K9Row(row) + 8 * static_cast<std::size_t>(j) + 4, b);
    return *this;
}

K9Table& K9Table::WideDetector(int row, int i, uint16_t code, float level)
{
    // Six-byte records: a 16-bit code, then a float level. The 7716 bytes from 38836 to 46552 hold
    // 1286 wide records.
    const std::size_t at = K9Row(row) + 38836 + 6 * static_cast<std::size_t>(i);
    PutU16(m_bytes, at, code);
    PutF32(m_bytes, at + 2, level);
    return *this;
}

K9Table& K9Table::FineDetector(int row, int i, uint16_t code, float level)
{
    // Fine records run from 46552 to 47392, 140 of them, up to the curve21 levels.
    const std::size_t at = K9Row(row) + 46552 + 6 * static_cast<std::size_t>(i);
    PutU16(m_bytes, at, code);
    PutF32(m_bytes, at + 2, level);
    return *this;
}

K9Table& K9Table::Curve21(int row, int n, uint16_t code, float level)
{
    // Each curve keeps its levels and its codes in separate arrays: curve21 levels at 47392 (84
    // bytes), curve16 levels at 47476, curve21 codes at 47540 and curve16 codes at 47582, ending
    // at 47614.
    PutF32(m_bytes, K9Row(row) + 47392 + 4 * static_cast<std::size_t>(n), level);
    PutU16(m_bytes, K9Row(row) + 47540 + 2 * static_cast<std::size_t>(n), code);
    return *this;
}

K9Table& K9Table::Curve16(int row, int n, uint16_t code, float level)
{
    PutF32(m_bytes, K9Row(row) + 47476 + 4 * static_cast<std::size_t>(n), level);
    PutU16(m_bytes, K9Row(row) + 47582 + 2 * static_cast<std::size_t>(n), code);
    return *this;
}

K9Table& K9Table::GainOffset(int row, float db)
{
    // Gain offset and temperature are the last fields a row gets, at 47614 and 47618; bytes 47622
    // to 47633 of each row are left as built.
    PutF32(m_bytes, K9Row(row) + 47614, db);
    return *this;
}

K9Table& K9Table::Temperature(int row, float celsius)
{
    PutF32(m_bytes, K9Row(row) + 47618, celsius);
    return *this;
}

K9Table& K9Table::ReferenceTrim(uint16_t value)
{
    // The two table-wide words sit after the 12 row blocks (12 × 47634 = 571608); the last four
    // bytes of the 571616-byte table are left zero.
    PutU16(m_bytes, 571608, value);
    return *this;
}

K9Table& K9Table::TimebaseWord(uint16_t word)
{
    PutU16(m_bytes, 571610, word);
    return *this;
}

// Only temperatures are set; every correction term stays at the zero the vector starts with.
K7Table::K7Table() : m_bytes(kK7TableBytes, 0)
{
    for (int row = 0; row < 16; ++row) {
        Temperature(row, 10.0 * row);
    }
}

K7Table& K7Table::MainLow(int row, int i, int a, double db)
{
    // Each attenuation block is 4608 bytes: 150 low doubles (1200 bytes), then 426 high doubles
    // (3408 bytes). Four blocks from 832 end at 19264, where the preamplifier series start.
    PutF64(m_bytes, K7Row(row) + 832 + 4608 * static_cast<std::size_t>(a) + 8 * static_cast<std::size_t>(i), db);
    return *this;
}

K7Table& K7Table::MainHigh(int row, int i, int a, double db)
{
    PutF64(m_bytes, K7Row(row) + 832 + 4608 * static_cast<std::size_t>(a) + 1200 + 8 * static_cast<std::size_t>(i),
           db);
    return *this;
}

K7Table& K7Table::AllMain(int row, double db)
{
    for (int a = 0; a < 4; ++a) {
        for (int i = 0; i < 150; ++i) {
            MainLow(row, i, a, db);
        }
        for (int i = 0; i < 426; ++i) {
            MainHigh(row, i, a, db);
        }
    }
    return *this;
}

K7Table& K7Table::AllPreampTemp(int row, double db)
{
    // Preamplifier low at 19264 and high at 20464; the IF terms follow at 23872 and 25072, and
    // their high series ends at 28480.
    FillLowAndHigh(row, 19264, 20464, db);
    return *this;
}

K7Table& K7Table::AllIfTemp(int row, double db)
{
    FillLowAndHigh(row, 23872, 25072, db);
    return *this;
}

void K7Table::FillLowAndHigh(int row, std::size_t lowOffset, std::size_t highOffset, double db)
{
    for (std::size_t i = 0; i < 150; ++i) {
        PutF64(m_bytes, K7Row(row) + lowOffset + 8 * i, db);
    }
    for (std::size_t i = 0; i < 426; ++i) {
        PutF64(m_bytes, K7Row(row) + highOffset + 8 * i, db);
    }
}

K7Table& K7Table::Temperature(int row, double celsius)
{
    // The temperature sits 16 bytes into the block that starts at 28480. Sixteen rows of 28648
    // bytes end at 458368, short of the 458624-byte table.
    PutF64(m_bytes, K7Row(row) + 28480 + 16, celsius);
    return *this;
}

Bytes SmallerFlash(const Bytes& smallImage, const Bytes& table)
{
    // 466948 bytes of 0xFF; only header bytes 0 and 1 are set, so 2 and 3 stay 0xFF. smallImage
    // must hold at least 4096 bytes (Image(), not File()), and the table must fit the 462848 bytes
    // after offset 4100; a 458624-byte K7 table leaves 4224 bytes of padding.
    Bytes flash(4 + 114 * 4096, 0xFF);
    flash[0] = 0x51;
    flash[1] = 0x56;
    std::copy(smallImage.begin(), smallImage.begin() + 4096, flash.begin() + 4);
    std::copy(table.begin(), table.end(), flash.begin() + 4100);
    return flash;
}

Bytes LargerFlash(const Bytes& table)
{
    // 577540 bytes; a 571616-byte K9 table at offset 4 ends at 571620, leaving 5920 bytes of 0xFF.
    Bytes flash(4 + 141 * 4096, 0xFF);
    flash[0] = 0x51;
    flash[1] = 0x56;
    std::copy(table.begin(), table.end(), flash.begin() + 4);
    return flash;
}

}  // namespace calfix
