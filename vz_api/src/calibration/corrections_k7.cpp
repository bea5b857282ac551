/*
 * Builds the smaller model's amplitude correction from the small image's byte curves and the
 * 16-row float64 table. The constructor only allocates a zeroed table, and Init must run after the
 * loader has filled the images, since it parses the table and derives the gain, reference and
 * timebase constants. AmplitudeCorrection then sums a front-end term, an IF response term and a
 * fixed -3 dB. The front-end term sums the reference offset, the frequency response, 5 dB per
 * attenuation index and either a stored byte (type 1) or a table term interpolated over frequency
 * and temperature. Type 1 reads no table: its gain offsets are fixed.
 */
#include "calibration/corrections_k7.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/correction_files.h"
#include "calibration/atten_gain_choice.h"
#include "calibration/grid_position.h"
#include "calibration/if_filter_shape.h"
#include "base/little_endian.h"

using namespace cal_layout;

namespace {

constexpr double kBandEdgeHz = 150e6;
constexpr int kFirstSearchRow = 1;
constexpr int kLastUpperRow = 12;
constexpr int kReferenceRow = 6;
constexpr double kType1Gain0Offset = 15.83;
constexpr double kType1Gain2Offset = 12.0;

// Code 32768 gives -10.5 dB, and each count adds 0.001 dB, so 33768 gives -9.5 dB.
double ReferenceDb(uint16_t code) { return (static_cast<double>(code) - 32768.0) * 0.001 - 10.5; }

}  // namespace

// Held on the heap through m_table because 16 rows of float64 curves are large. Mains are stored
// [point][atten index] so that one point of all four curves sits together.
struct CorrectionsK7::Table {
    struct Row {
        std::array<std::array<double, 4>, kLowPoints> mainLow;    // [point][atten index]
        std::array<std::array<double, 4>, kHighPoints> mainHigh;  // [point][atten index]
        std::array<double, kLowPoints> preampTempLow;
        std::array<double, kHighPoints> preampTempHigh;
        std::array<double, kLowPoints> ifTempLow;
        std::array<double, kHighPoints> ifTempHigh;
        double temperature;
    };
    std::array<Row, kK7Rows> rows;
};

// make_unique value-initializes the table, so it reads as zeros until Init parses it. Both image
// pointers start at the small image.
CorrectionsK7::CorrectionsK7(int deviceType, const uint8_t* tableImage, const uint8_t* eepromImage)
    : DeviceCorr(deviceType, tableImage, eepromImage),
      m_table(std::make_unique<Table>()),
      m_responseImage(eepromImage),
      m_extraImage(eepromImage)
{
}

CorrectionsK7::~CorrectionsK7() = default;

// Each block is 4 attenuation curves, each 150 low-band then 426 high-band doubles. Those are
// followed by the preamp and IF temperature curves and the row temperature. Non-finite cells load
// as 0.
void CorrectionsK7::ParseTable()
{
    for (std::size_t k = 0; k < kK7Rows; ++k) {
        const uint8_t* block = m_tableImage + kK7Block * k;
        Table::Row& row = m_table->rows[k];
        for (std::size_t a = 0; a < 4; ++a) {
            const uint8_t* main = block + kK7Main + kK7MainStride * a;
            for (std::size_t i = 0; i < kLowPoints; ++i) {
                row.mainLow[i][a] = LoadCalF64Le(main + 8 * i);
            }
            for (std::size_t i = 0; i < kHighPoints; ++i) {
                row.mainHigh[i][a] = LoadCalF64Le(main + 8 * (kLowPoints + i));
            }
        }
        for (std::size_t i = 0; i < kLowPoints; ++i) {
            row.preampTempLow[i] = LoadCalF64Le(block + kK7PreampTempLow + 8 * i);
            row.ifTempLow[i] = LoadCalF64Le(block + kK7IfTempLow + 8 * i);
        }
        for (std::size_t i = 0; i < kHighPoints; ++i) {
            row.preampTempHigh[i] = LoadCalF64Le(block + kK7PreampTempHigh + 8 * i);
            row.ifTempHigh[i] = LoadCalF64Le(block + kK7IfTempHigh + 8 * i);
        }
        row.temperature = LoadCalF64Le(block + kK7Temperature);
    }
}

int CorrectionsK7::Init(UsbLink&)
{
    // Re-pointed here so that the pointers follow the base class's small image.
    m_responseImage = m_eepromImage;
    m_extraImage = m_eepromImage;
    if (m_deviceType != 1) {
        ParseTable();
        // Example: code 128 gives 128 × 0.02 + 16 - 2.56 = 16.0 dB.
        m_gain0Offset = LoadU16Le(m_responseImage + kGain0Code) * 0.02 + 16.0 - 2.56;
        m_gain2Offset = LoadU16Le(m_responseImage + kGain2Code) * 0.02 + 12.0 - 2.56;
    } else {
        m_gain0Offset = kType1Gain0Offset;
        m_gain2Offset = kType1Gain2Offset;
    }
    m_referenceHigh = ReferenceDb(LoadU16Le(m_responseImage + kReferenceHigh));
    m_referenceLow = ReferenceDb(LoadU16Le(m_responseImage + kReferenceLow));
    // Example: word 33768 gives 1 + 1000 × 1e-9 = 1.000001; word 32768 gives exactly 1.
    m_timebaseCorrection = 1.0 + (LoadU16Le(m_responseImage + kSmallTimebaseWord) - 32768.0) * 1e-9;
    return 0;
}

int CorrectionsK7::BandIndex(double freqHz) const { return freqHz < kBandEdgeHz ? 0 : 1; }

double CorrectionsK7::DetectorPower(double, int, int, int) const { return 0.0; }

namespace {

// A band of 0 or more chosen by the caller overrides the frequency; a negative band selects by the
// 150 MHz edge.
bool IsLowBand(double freqHz, int band) { return band < 0 ? freqHz < kBandEdgeHz : band == 0; }

// Attenuation indices are 0 to 3; others are kept inside the curves' arrays.
std::size_t AttenRow(int attenIndex) { return static_cast<std::size_t>(std::clamp(attenIndex, 0, 3)); }

}  // namespace

double CorrectionsK7::AmplitudeCorrection(double freqHz, int attenIndex, int gainIndex, int ifPath, double ifOffsetHz,
                                          int band)
{
    if (m_deviceType == 1) {
        // This persists on the object, so every later preamp term of a type 1 model stays off.
        m_preamp = false;
    }
    return FrontEndCorrection(freqHz, attenIndex, gainIndex, ifPath, band) + IfResponse(ifPath, ifOffsetHz) - 3.0;
}

// Example for type 1, ifPath 0, low band: a byte of 25 subtracts 2.5 dB. Attenuation index 2 adds
// 10 dB.
double CorrectionsK7::FrontEndCorrection(double freqHz, int attenIndex, int gainIndex, int ifPath, int band) const
{
    const bool low = IsLowBand(freqHz, band);
    const double response = low ? ResponseLow(freqHz, attenIndex) : ResponseHigh(freqHz, attenIndex);
    double extra = 0.0;
    if (m_deviceType == 1) {
        if (ifPath == 0) {
            extra = m_extraImage[low ? kExtraLow : kExtraHigh] * 0.1;
        }
    } else {
        extra = TableCorrection(freqHz, attenIndex, ifPath, band);
    }
    return ReferenceOffset(freqHz, gainIndex, band) - extra + response + 5.0 * attenIndex;
}

// Gain indices other than 0 and 2 use the reference level alone.
double CorrectionsK7::ReferenceOffset(double freqHz, int gainIndex, int band) const
{
    const double base = IsLowBand(freqHz, band) ? m_referenceLow : m_referenceHigh;
    if (gainIndex == 0) {
        return base + m_gain0Offset;
    }
    if (gainIndex == 2) {
        return base - m_gain2Offset;
    }
    return base;
}

double CorrectionsK7::ResponseLow(double freqHz, int attenIndex) const
{
    // The grid position is (f - 1 MHz)/1 MHz, so 2.5 MHz falls at 1.5, between points 1 and 2.
    // Bytes are centered on 128 at 1/32 dB per count: for example, 160 gives +1 dB.
    const GridPosition at = LocateOnGrid((freqHz - 1e6) / 1e6, kLowPoints - 2);
    const double t = at.fraction;
    const auto i = static_cast<std::size_t>(at.index);
    const uint8_t* curve = m_responseImage + kResponseLow + kLowPoints * AttenRow(attenIndex);
    const double base = (curve[i] * (1.0 - t) + curve[i + 1] * t - 128.0) * 0.03125;
    if (!m_preamp) {
        return base;
    }
    const uint8_t* preampLow = m_responseImage + kPreampLow;
    const uint8_t* rolloff = m_responseImage + kPreampRolloff;
    double preamp = 0.0;
    // At or below 300 kHz the rolloff's first point is used and a square law adds to it. For
    // example, at 130 kHz, below = 2, which takes off 4 dB more.
    if (freqHz <= 300000.0) {
        const double below = (300000.0 - freqHz) / 85000.0;
        preamp = preampLow[0] * 0.1 - (rolloff[0] * 0.03125 + below * below);
    } else if (freqHz < 1e6) {
        // Rolloff points lie every 50 kHz from 300 kHz, so 400 kHz is position 2.
        const GridPosition r = LocateOnGrid((freqHz - 300000.0) / 50000.0, kRolloffPoints - 2);
        const auto j = static_cast<std::size_t>(r.index);
        preamp = preampLow[0] * 0.1 - (rolloff[j] * (1.0 - r.fraction) + rolloff[j + 1] * r.fraction) * 0.03125;
    } else {
        // From 1 MHz the preamp curve shares the response curve's grid position, at 0.1 dB per
        // count.
        preamp = (preampLow[i] * (1.0 - t) + preampLow[i + 1] * t) * 0.1;
    }
    return base - preamp;
}

double CorrectionsK7::ResponseHigh(double freqHz, int attenIndex) const
{
    // Position (f - 150 MHz)/10 MHz, so 200 MHz is position 5. These bytes weigh 1/16 dB per
    // count.
    const GridPosition at = LocateOnGrid((freqHz - 1.5e8) / 1e7, kHighPoints - 2);
    const double t = at.fraction;
    const auto i = static_cast<std::size_t>(at.index);
    const uint8_t* curve = m_responseImage + kResponseHigh + kHighPoints * AttenRow(attenIndex);
    // At 1 GHz the slope adds 4 dB (2.5 dB for type 1).
    const double slope = m_deviceType == 1 ? 2.5e-9 : 4e-9;  // dB per Hz
    double result = (curve[i] * (1.0 - t) + curve[i + 1] * t - 128.0) * 0.0625 + slope * freqHz;
    if (m_preamp) {
        const uint8_t* preampHigh = m_responseImage + kPreampHigh;
        result -= (preampHigh[i] * (1.0 - t) + preampHigh[i + 1] * t) * 0.1;
    }
    return result;
}

CorrectionsK7::TemperatureRow CorrectionsK7::FindTemperatureRow() const
{
    // Stops at the first row from 1 whose temperature exceeds m_temperature, capped at 12. The
    // pair used is therefore at most rows 11 and 12, and rows 13 to 15 are never read. Example:
    // row temperatures 0, 10, 20 with 15 stop at row 2, giving row 1 and weight 0.5.
    int upper = kFirstSearchRow;
    while (upper < kLastUpperRow &&
           !(m_temperature < m_table->rows[static_cast<std::size_t>(upper)].temperature)) {
        ++upper;
    }
    const int row = upper - 1;
    const double low = m_table->rows[static_cast<std::size_t>(row)].temperature;
    const double high = m_table->rows[static_cast<std::size_t>(row + 1)].temperature;
    double weight = 0.0;
    // Equal row temperatures give weight 0, which avoids a division by zero. Clamping keeps values
    // outside the pair at the nearer row, and a NaN weight also ends at 0.
    if (high != low) {
        weight = (m_temperature - low) / (high - low);
        weight = weight > 1.0 ? 1.0 : (weight > 0.0 ? weight : 0.0);
    }
    return TemperatureRow{row, weight};
}

double CorrectionsK7::TableCorrection(double freqHz, int attenIndex, int ifPath, int band) const
{
    const TemperatureRow temperature = FindTemperatureRow();
    const auto r = static_cast<std::size_t>(temperature.row);
    const double w = temperature.weight;
    const bool low = IsLowBand(freqHz, band);
    // The low band here is positioned at f/1 MHz.
    const GridPosition at = low ? LocateOnGrid(freqHz / 1e6, kLowPoints - 2)
                                : LocateOnGrid((freqHz - 1.5e8) / 1e7, kHighPoints - 2);
    const double t = at.fraction;
    const auto i = static_cast<std::size_t>(at.index);
    const auto a = AttenRow(attenIndex);
    const Table::Row& lower = m_table->rows[r];
    const Table::Row& upper = m_table->rows[r + 1];
    const Table::Row& reference = m_table->rows[kReferenceRow];

    const auto mainAt = [&](const Table::Row& row, std::size_t point) {
        return low ? row.mainLow[point][a] : row.mainHigh[point][a];
    };
    // Bilinear blend: t between grid points i and i+1, w between the lower and upper temperature
    // rows.
    const auto blend = [&](auto&& value) {
        return (1.0 - t) * ((1.0 - w) * value(lower, i) + w * value(upper, i)) +
               t * ((1.0 - w) * value(lower, i + 1) + w * value(upper, i + 1));
    };
    // The reference row 6, interpolated in frequency only, is subtracted, so a temperature equal
    // to row 6's gives no main term when row 6 is an endpoint of the pair.
    const double main = blend(mainAt) - ((1.0 - t) * mainAt(reference, i) + t * mainAt(reference, i + 1));
    double pre = 0.0;
    if (m_preamp) {
        pre = low ? lower.preampTempLow[i] - reference.preampTempLow[i]
                  : lower.preampTempHigh[i] - reference.preampTempHigh[i];
    }
    double ifTerm = 0.0;
    // The IF temperature term applies only on IF path 1, blended like the main term but with no
    // reference subtracted.
    if (ifPath == 1) {
        ifTerm = blend([low](const Table::Row& row, std::size_t point) {
            return low ? row.ifTempLow[point] : row.ifTempHigh[point];
        });
    }
    return main + pre + ifTerm;
}

double CorrectionsK7::IfFilterShapeK7(double ifOffsetHz) const
{
    const double shape = IfFilterShape(std::fabs(ifOffsetHz) / 1000.0);
    // Offsets are taken as magnitudes in kHz; type 2 adds 0.6 dB.
    return m_deviceType == 2 ? shape + 0.6 : shape;
}

double CorrectionsK7::IfResponse(int ifPath, double ifOffsetHz) const
{
    // Zero offset sits at position 25 and each 5 kHz moves one point, so +10 kHz is position 23.
    // Bytes weigh 0.01 per count before conversion to dB.
    const GridPosition at = LocateOnGrid(25.0 - ifOffsetHz / 5000.0, 49);
    const uint8_t* response = m_responseImage + (ifPath != 0 ? kIfResponseFirst : kIfResponseSecond);
    const auto j = static_cast<std::size_t>(at.index);
    const double v = response[j] * 0.01 * (1.0 - at.fraction) + response[j + 1] * 0.01 * at.fraction;
    return IfFilterShapeK7(ifOffsetHz) + IfResponseRatioDb(v);
}

void CorrectionsK7::ChooseAttenGain(double minCorrectionDb, double refLevelDbm, int* attenIndex, int* gainIndex) const
{
    static constexpr AttenGainChoice kLines[] = {{-22, 0, 2}, {-17, 1, 2}, {-12, 2, 2}, {-5, 1, 1},
                                                 {0, 2, 1},   {5, 3, 1},   {11, 2, 0}};
    // Example: reference -10 dBm with minimum correction 0 gives v = -7. The first threshold above
    // -7 is -5, so this picks attenuation 1 and gain 1. A v of 11 or more falls back to
    // attenuation 3 and gain 0.
    ChooseByThreshold(kLines, refLevelDbm + 3.0 - minCorrectionDb, 3, 0, attenIndex, gainIndex);
}
