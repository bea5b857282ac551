/*
 * Turns the larger model's calibration image into temperature rows of band tables, IF responses
 * and detector curves, and answers amplitude and detector-power queries from them. Init must come
 * first. ParseTable fills m_table and the timebase factor and patches the low band. Each row's own
 * 21-point curve is then subtracted from its detector records, and the crossover found in row 6
 * sets both m_crossoverCode and the band 3 edge that BandIndex uses. Queries locate a frequency in
 * one band table, read a column combination from two rows, blend them by m_temperature and add row
 * 6's IF response.
 */
#include "calibration/corrections_k9.h"

#include <algorithm>
#include <cmath>

#include "calibration/atten_gain_choice.h"
#include "calibration/grid_position.h"
#include "calibration/if_filter_shape.h"
#include "base/little_endian.h"
#include "link/usb_link.h"
#include "vz_api.h"

using namespace cal_layout;

namespace {

// One detector calibration point, a code and its level; ParseTable reads a little-endian 16-bit
// code followed by a float at byte offset 2.
struct DetectorRecord {
    uint16_t code;
    float level;  // dB
};

// The band tables of one column group, in file order; point p of table b is global point
// kBandStart[b] + p.
enum BandTable { kBand0a, kBand0b, kBand0c, kBand0d, kBand1, kBand2, kBand3, kBand4, kBand5, kBandTables };
// Each start is the previous start plus its point count, for example 42 + 24 = 66, so all tables
// of one column pack into a single array of kK9BandPoints entries, as the static_assert checks for
// the last table.
constexpr std::array<int, kBandTables> kBandStart = {0, 6, 12, 42, 66, 467, 818, 1169, 1545};
constexpr std::array<int, kBandTables> kBandPoints = {6, 6, 30, 24, 401, 351, 351, 376, 376};
static_assert(kBandStart[kBand5] + kBandPoints[kBand5] == kK9BandPoints);

// Start frequencies, Hz, and steps of the band tables. The two upper starts are single-precision
// values (8249999872 and 9249999872 Hz) on the instrument's calibration too.
constexpr std::array<double, kBandTables> kBandStartHz = {
    100e3, 400e3, 1e6, 35e6, 150e6, 4e9, 5e9, static_cast<double>(8.25e9f), static_cast<double>(9.25e9f)};
// Point p of table b lies at kBandStartHz[b] + p * kBandStepHz[b]; band table 1 point 85 is 150
// MHz + 85 * 10 MHz = 1 GHz.
constexpr std::array<double, kBandTables> kBandStepHz = {50e3, 100e3, 1e6, 5e6, 10e6, 10e6, 10e6, 10e6, 10e6};

// Low-band patch offsets (dB) by point, for columns 0-1 and columns 2-4.
constexpr float kPatchA[6][2] = {{-1.96f, -0.63f}, {-0.8f, -0.34f}, {-0.13f, 0.0f},
                                 {0.1f, 0.0f},     {0.19f, 0.0f},   {0.25f, 0.0f}};
// kPatchA feeds the six points of band table 0a and kPatchB those of 0b; the inner index is the
// column group, 0 for columns 0-1 and 1 for columns 2-4.
constexpr float kPatchB[6][2] = {{0.25f, 0.0f}, {0.440f, 0.23f}, {0.2f, -0.1f},
                                 {0.0f, 0.0f},  {0.0f, 0.0f},    {0.0f, 0.0f}};

// UpperTemperatureRow returns an upper row between these two bounds, and the lower row of the pair
// is one below it, so only rows 4 to 10 enter a temperature blend.
constexpr int kBlendFirstUpperRow = 5;
constexpr int kBlendLastUpperRow = 10;
constexpr int kReferenceRow = 6;   // crossover, IF response and fine detector
// Column 0 of this row decides whether PatchLowBand rewrites the low band of every row.
constexpr int kPatchTestRow = 7;
// Only this many leading wide records have the 21-point curve subtracted; the remaining wide
// records keep their parsed levels.
constexpr int kResidualWideRecords = 1280;
// AmplitudeCorrection evaluates every higher frequency at this one.
constexpr double kMaxCorrectedFreq = 12.98e9;

// Piecewise-linear level by code over ascending breakpoints. j ends at the first breakpoint above
// code; below the first breakpoint the line through points 0 and 2 is extended, at or past the
// last one the line through points N-3 and N-1. With codes {100, 200, 300, ...}, code 250 gives j
// = 2, s = 0.5 and the mean of levels 1 and 2; code 50 gives j = 0, s = -0.25, so 1.25 * level0 -
// 0.25 * level2.
template <std::size_t N>
float CurveAt(const std::array<uint16_t, N>& codes, const std::array<float, N>& levels, int code)
{
    std::size_t j = 0;
    while (j < N && code >= codes[j]) {
        ++j;
    }
    std::size_t first = j - 1;
    std::size_t second = j;
    if (j == 0) {
        first = 0;
        second = 2;
    } else if (j == N) {
        first = N - 3;
        second = N - 1;
    }
    const int span = codes[second] - codes[first];
    // Equal breakpoints (a degenerate table) take the first point instead of dividing by zero.
    const float s = span == 0 ? 0.0f : static_cast<float>(code - codes[first]) / static_cast<float>(span);
    return levels[first] * (1.0f - s) + levels[second] * s;
}

}  // namespace

// One Row per temperature row plus two words of the image trailer; band values are stored
// point-major, so RowValue finds all columns of a point together.
struct CorrectionsK9::Table {
    struct Row {
        std::array<float, kIfPoints> ifA;
        std::array<float, kIfPoints> ifB;
        std::array<std::array<float, kK9Columns>, kK9BandPoints> band;  // [global point][column]
        std::array<DetectorRecord, kK9WideRecords> wide;
        std::array<DetectorRecord, kK9FineRecords> fine;
        std::array<float, 21> curve21Level;
        std::array<float, 16> curve16Level;
        std::array<uint16_t, 21> curve21Code;
        std::array<uint16_t, 16> curve16Code;
        float gainOffset;
        float temperature;

        // Maps a point within one band table to its global point: At(kBand0c, 1, c) is global
        // point 12 + 1 = 13, the 2 MHz value.
        [[nodiscard]] float& At(BandTable table, int point, int column)
        {
            return band[static_cast<std::size_t>(kBandStart[table] + point)][static_cast<std::size_t>(column)];
        }
    };
    std::array<Row, kK9Rows> rows;
    // Taken from the image trailer rather than from any row; Init sends it to the instrument.
    uint16_t referenceTrim;
    // Raw word from which ParseTable derives m_timebaseCorrection.
    uint16_t timebaseWord;
};

// The table holds no parsed values until ParseTable runs.
CorrectionsK9::CorrectionsK9(int deviceType, const uint8_t* tableImage, const uint8_t* eepromImage)
    : DeviceCorr(deviceType, tableImage, eepromImage), m_table(std::make_unique<Table>())
{
}

CorrectionsK9::~CorrectionsK9() = default;

int CorrectionsK9::ReferenceTrim() const { return m_table->referenceTrim; }

// Row k is the block of kK9Block bytes at index k; inside it the IF points interleave A and B as
// 8-byte pairs, and each column's band values sit in their own kK9ColumnGroup-sized group and are
// transposed into band[point][column].
void CorrectionsK9::ParseTable()
{
    for (int k = 0; k < kK9Rows; ++k) {
        const uint8_t* block = m_tableImage + kK9Block * static_cast<std::size_t>(k);
        Table::Row& row = m_table->rows[static_cast<std::size_t>(k)];
        for (std::size_t j = 0; j < kIfPoints; ++j) {
            row.ifA[j] = LoadCalF32Le(block + kK9IfResponse + 8 * j);
            row.ifB[j] = LoadCalF32Le(block + kK9IfResponse + 8 * j + 4);
        }
        for (std::size_t c = 0; c < kK9Columns; ++c) {
            const uint8_t* group = block + kK9BandTables + kK9ColumnGroup * c;
            for (std::size_t p = 0; p < kK9BandPoints; ++p) {
                row.band[p][c] = LoadCalF32Le(group + 4 * p);
            }
        }
        for (std::size_t i = 0; i < kK9WideRecords; ++i) {
            const uint8_t* record = block + kK9WideDetector + kK9DetectorRecord * i;
            row.wide[i] = DetectorRecord{LoadU16Le(record), LoadCalF32Le(record + 2)};
        }
        for (std::size_t i = 0; i < kK9FineRecords; ++i) {
            const uint8_t* record = block + kK9FineDetector + kK9DetectorRecord * i;
            row.fine[i] = DetectorRecord{LoadU16Le(record), LoadCalF32Le(record + 2)};
        }
        for (std::size_t n = 0; n < row.curve21Level.size(); ++n) {
            row.curve21Level[n] = LoadCalF32Le(block + kK9Curve21Level + 4 * n);
            row.curve21Code[n] = LoadU16Le(block + kK9Curve21Code + 2 * n);
        }
        for (std::size_t n = 0; n < row.curve16Level.size(); ++n) {
            row.curve16Level[n] = LoadCalF32Le(block + kK9Curve16Level + 4 * n);
            row.curve16Code[n] = LoadU16Le(block + kK9Curve16Code + 2 * n);
        }
        row.gainOffset = LoadCalF32Le(block + kK9GainOffset);
        row.temperature = LoadCalF32Le(block + kK9Temperature);
    }
    m_table->referenceTrim = LoadU16Le(m_tableImage + kK9ReferenceTrim);
    m_table->timebaseWord = LoadU16Le(m_tableImage + kK9TimebaseWord);
    // Word 32768 gives a factor of exactly 1 and each unit away adds one part per billion, so
    // 33768 gives 1.000001.
    m_timebaseCorrection = 1.0 + (static_cast<double>(m_table->timebaseWord) - 32768.0) * 1e-9;
    // Runs after every row is loaded, since it tests row 7 and rewrites all rows.
    PatchLowBand();
}

// Rewrites tables 0a and 0b and the first point of 0c in every row and column from that column's 2
// MHz value plus fixed offsets, unless row 7's column 0 at 100 kHz already lies more than 0.5 dB
// below its 2 MHz value.
void CorrectionsK9::PatchLowBand()
{
    Table::Row& test = m_table->rows[kPatchTestRow];
    if (test.At(kBand0a, 0, 0) - test.At(kBand0c, 1, 0) < -0.5f) {
        return;
    }
    for (Table::Row& row : m_table->rows) {
        for (int c = 0; c < kK9Columns; ++c) {
            const int group = c < 2 ? 0 : 1;
            const float twoMhz = row.At(kBand0c, 1, c);
            for (int i = 0; i < 6; ++i) {
                row.At(kBand0a, i, c) = twoMhz + kPatchA[i][group];
                row.At(kBand0b, i, c) = twoMhz + kPatchB[i][group];
            }
            // The 1 MHz point takes the 2 MHz value unchanged.
            row.At(kBand0c, 0, c) = twoMhz;
        }
    }
}

// Turns detector levels into residuals by subtracting the row's 21-point curve at each record's
// own code. Needs the curves that ParseTable loads, and subtracts again if run a second time on
// the same parse.
void CorrectionsK9::SubtractDetectorResiduals()
{
    for (int k = 0; k < kK9Rows; ++k) {
        Table::Row& row = m_table->rows[static_cast<std::size_t>(k)];
        for (int i = 0; i < kResidualWideRecords; ++i) {
            DetectorRecord& record = row.wide[static_cast<std::size_t>(i)];
            record.level -= DetectorCurve21(record.code, k);
        }
        for (DetectorRecord& record : row.fine) {
            record.level -= DetectorCurve21(record.code, k);
        }
    }
}

// In row 6, column 2, band 3 point 325 + n and band 4 point n both lie at about 8.25 GHz + n * 10
// MHz; n is the first of those 26 points where band 4 reads higher, or 26 if none does, and the
// crossover sits 5 MHz lower. For n = 0, 8.245e9 / 12.8e6 = 644.14 rounds to 644, times 64 gives
// code 41216, 8.2432 GHz in 200 kHz units; n = 26 gives 42496, kNoCrossoverCode.
void CorrectionsK9::FindCrossover()
{
    Table::Row& row = m_table->rows[kReferenceRow];
    int n = 0;
    while (n < 26 && !(row.At(kBand4, n, 2) > row.At(kBand3, 325 + n, 2))) {
        ++n;
    }
    m_crossoverFreq = 8.245e9 + n * 1e7;
    m_crossoverCode = static_cast<int>(std::floor(m_crossoverFreq / 12.8e6 + 0.5) * 64.0);
}

// The trim goes out as soon as the table is parsed, the residuals need the parsed curves, and the
// crossover code must be computed before it is sent.
int CorrectionsK9::Init(UsbLink& link)
{
    ParseTable();
    const bool trimWritten = link.WriteReferenceTrim(m_table->referenceTrim);
    SubtractDetectorResiduals();
    FindCrossover();
    const bool crossoverWritten = link.SetCrossover(m_crossoverCode);
    // The model is complete either way; an instrument that missed either frame is gone or would
    // measure with the wrong reference or band edge.
    if (!trimWritten || !crossoverWritten) {
        // Both frames were attempted before this check, so a failed trim still leaves the
        // crossover computed and sent.
        return vzStatusUsbError;
    }
    int monitor = 0;
    // Only a successful monitor read replaces the table's timebase factor with 1.0; a failed read
    // keeps it and Init still returns 0.
    if (link.ReadOscillatorMonitor(&monitor)) {
        m_timebaseCorrection = 1.0;
    }
    return 0;
}

// Every edge is fixed except the band 3 upper edge, which follows the crossover code in 200 kHz
// units: 41216 puts it at 8.2432 GHz, kNoCrossoverCode at 8.4992 GHz.
int CorrectionsK9::BandIndex(double freqHz) const
{
    if (freqHz < 150e6) return 0;
    if (freqHz < 4.0064e9) return 1;
    if (freqHz < 6.5024e9) return 2;
    if (freqHz < m_crossoverCode * 200e3) return 3;
    if (freqHz < 9.7536e9) return 4;
    return 5;
}

// Band 0 is split by frequency over the four low tables, bands 1 to 4 use their own table and any
// other band uses table 5. The last lower point is the point count minus 2, so the upper neighbour
// stays inside the table and frequencies outside it extrapolate from the end pair. Band 1 at 1 GHz
// gives u = 85, global point 66 + 85 = 151, fraction 0.
CorrectionsK9::BandPosition CorrectionsK9::LocateInBand(double freqHz, int band)
{
    int table = kBand5;
    switch (band) {
    case 0:
        table = freqHz < 375e3 ? kBand0a : freqHz < 975e3 ? kBand0b : freqHz < 32.5e6 ? kBand0c : kBand0d;
        break;
    case 1: table = kBand1; break;
    case 2: table = kBand2; break;
    case 3: table = kBand3; break;
    case 4: table = kBand4; break;
    default: break;
    }
    const GridPosition at = LocateOnGrid((freqHz - kBandStartHz[static_cast<std::size_t>(table)]) /
                                             kBandStepHz[static_cast<std::size_t>(table)],
                                         kBandPoints[static_cast<std::size_t>(table)] - 2);
    return BandPosition{kBandStart[static_cast<std::size_t>(table)] + at.index, at.fraction};
}

// Chooses a column combination by attenuator index, clamped to 0..3, and IF path, interpolates it
// between the two points, and negates it; row is clamped to the table. Gain index 1 subtracts the
// row's gain offset, 2 or more that offset plus 12 dB, 0 nothing.
double CorrectionsK9::RowValue(const BandPosition& at, int gainIndex, int attenIndex, int ifPath, int row) const
{
    const Table::Row& r = m_table->rows[static_cast<std::size_t>(std::clamp(row, 0, kK9Rows - 1))];
    const int a = std::clamp(attenIndex, 0, 3);
    const auto entry = [&](int point) -> double {
        const auto& v = r.band[static_cast<std::size_t>(point)];
        const double c0 = v[0], c1 = v[1], c2 = v[2], c3 = v[3], c4 = v[4];
        if (ifPath != 0) {
            switch (a) {
            case 0: return c0;
            case 1: return c1;
            case 2: return c1 - c2 + c3;
            default: return c1 - c2 + c4;
            }
        }
        switch (a) {
        case 0: return c0 - c1 + c2;
        case 1: return c2;
        case 2: return c3;
        default: return c4;
        }
    };
    double gain = 0.0;
    if (gainIndex == 1) {
        gain = r.gainOffset;
    } else if (gainIndex >= 2) {
        gain = static_cast<double>(r.gainOffset) + 12.0;
    }
    return -entry(at.point) * (1.0 - at.fraction) - entry(at.point + 1) * at.fraction - gain;
}

double CorrectionsK9::RowLookup(double freqHz, int gainIndex, int attenIndex, int band, int ifPath, int row) const
{
    return RowValue(LocateInBand(freqHz, band), gainIndex, attenIndex, ifPath, row);
}

// Walks up from row 5 until a row's temperature exceeds m_temperature, stopping at 10: below row
// 5's temperature the pair is (4, 5), at or above row 9's it is (9, 10).
int CorrectionsK9::UpperTemperatureRow() const
{
    int upper = kBlendFirstUpperRow;
    while (upper < kBlendLastUpperRow &&
           !(m_temperature < m_table->rows[static_cast<std::size_t>(upper)].temperature)) {
        ++upper;
    }
    return upper;
}

double CorrectionsK9::TemperatureBlend(double freqHz, int attenIndex, int gainIndex, int ifPath, int band) const
{
    // Band -1 asks for the band from the frequency, as DetectorPower does.
    if (band < 0) {
        band = BandIndex(freqHz);
    }
    const int upper = UpperTemperatureRow();
    const float lowT = m_table->rows[static_cast<std::size_t>(upper - 1)].temperature;
    const float highT = m_table->rows[static_cast<std::size_t>(upper)].temperature;
    // Equal neighbouring temperatures take the lower row alone, as the smaller model does.
    float w = highT == lowT ? 0.0f : (static_cast<float>(m_temperature) - lowT) / (highT - lowT);
    // Temperatures outside the pair hold the end row's value; a NaN weight fails both tests and
    // becomes 0. Rows at 20 and 30 degrees with m_temperature 27 give 0.7.
    w = w > 1.0f ? 1.0f : (w > 0.0f ? w : 0.0f);
    const double weight = w;
    // One position serves both rows of the pair.
    const BandPosition at = LocateInBand(freqHz, band);
    return RowValue(at, gainIndex, attenIndex, ifPath, upper - 1) * (1.0 - weight) +
           RowValue(at, gainIndex, attenIndex, ifPath, upper) * weight;
}

// The IF grid has a 5 kHz step with point 25 at the IF centre: offset 0 reads point 25, +125 kHz
// point 0, -125 kHz point 50, and offsets beyond extrapolate from the end pair. Only row 6 is
// used, with no temperature blend.
double CorrectionsK9::IfResponse(int ifPath, double ifOffsetHz) const
{
    const GridPosition at = LocateOnGrid(25.0 - ifOffsetHz / 5000.0, 49);
    const Table::Row& row = m_table->rows[kReferenceRow];
    const auto& response = ifPath != 0 ? row.ifB : row.ifA;
    const auto t = static_cast<float>(at.fraction);
    const auto j = static_cast<std::size_t>(at.index);
    const float v = response[j] * (1.0f - t) + response[j + 1] * t;
    // The filter shape takes the offset magnitude in kHz.
    return IfFilterShape(static_cast<float>(std::fabs(ifOffsetHz) / 1000.0)) + IfResponseRatioDb(v);
}

double CorrectionsK9::AmplitudeCorrection(double freqHz, int attenIndex, int gainIndex, int ifPath, double ifOffsetHz,
                                          int band)
{
    // Above 12.98 GHz the correction stays at its 12.98 GHz value.
    const double f = std::min(freqHz, kMaxCorrectedFreq);
    return TemperatureBlend(f, attenIndex, gainIndex, ifPath, band) + IfResponse(ifPath, ifOffsetHz) - 3.0;
}

void CorrectionsK9::ChooseAttenGain(double minCorrectionDb, double refLevelDbm, int* attenIndex, int* gainIndex) const
{
    static constexpr AttenGainChoice kLines[] = {{-32, 0, 2}, {-20, 0, 1}, {-10, 1, 1},
                                                 {0, 2, 1},   {10, 3, 1},  {16, 2, 0}};
    // The threshold value is refLevelDbm + 3 - minCorrectionDb; -10 dBm with a smallest correction
    // of 5 dB gives -12.
    ChooseByThreshold(kLines, refLevelDbm + 3.0 - minCorrectionDb, 3, 0, attenIndex, gainIndex);
}

float CorrectionsK9::DetectorCurve21(int code, int row) const
{
    // row is not clamped; callers pass a row of the temperature pair or one from the loop over all
    // rows.
    const Table::Row& r = m_table->rows[static_cast<std::size_t>(row)];
    return CurveAt(r.curve21Code, r.curve21Level, code);
}

float CorrectionsK9::DetectorCurve16(int code, int row) const
{
    const Table::Row& r = m_table->rows[static_cast<std::size_t>(row)];
    return CurveAt(r.curve16Code, r.curve16Level, code);
}

// Between 8.3 and 8.59 GHz the fine records, 3 MHz apart from 8.3 GHz, give the shape: the nearest
// record of row 6, since the +0.5 rounds and the fraction is ignored, minus row 6's record 1,
// shifted onto this row's record 1. Elsewhere the wide records, 10 MHz apart from 200 MHz, are
// interpolated, and lower frequencies read the first record; 1 GHz gives u = 80.
float CorrectionsK9::DetectorResponse(float freqHz, int row) const
{
    const Table::Row& r = m_table->rows[static_cast<std::size_t>(row)];
    if (freqHz > 8.3e9f && freqHz < 8.59e9f) {
        const Table::Row& reference = m_table->rows[kReferenceRow];
        const GridPosition at = LocateOnGrid((static_cast<double>(freqHz) - 8.3e9) / 3e6 + 0.5, kK9FineRecords - 1);
        return reference.fine[static_cast<std::size_t>(at.index)].level - reference.fine[1].level + r.fine[1].level;
    }
    float u = (freqHz - 2e8f) / 1e7f;
    if (u < 0.0f) {
        u = 0.0f;
    }
    const GridPosition at = LocateOnGrid(u, kK9WideRecords - 2);
    const auto t = static_cast<float>(at.fraction);
    const auto m = static_cast<std::size_t>(at.index);
    return r.wide[m].level * (1.0f - t) + r.wide[m + 1].level * t;
}

// Blends the curve and frequency response of the temperature pair, adds the path correction at
// attenIndex minus that at the reference attenuator (3 with detector gain 15 or more, which also
// picks the 16-point curve, else 1 and the 21-point curve), both on gain 1 and IF path 1, and
// converts the dB sum to linear power: -30 dB gives 0.001.
double CorrectionsK9::DetectorPower(double freqHz, int attenIndex, int detectorGain, int code) const
{
    const int upper = UpperTemperatureRow();
    const double lowT = m_table->rows[static_cast<std::size_t>(upper - 1)].temperature;
    const double highT = m_table->rows[static_cast<std::size_t>(upper)].temperature;
    // Not clamped: this blend extrapolates outside the row pair. Equal temperatures: lower row.
    const double w = highT == lowT ? 0.0 : (m_temperature - lowT) / (highT - lowT);
    const bool highGain = detectorGain >= 15;
    const int referenceAtten = highGain ? 3 : 1;
    const auto curve = [&](int row) { return highGain ? DetectorCurve16(code, row) : DetectorCurve21(code, row); };
    const double c = curve(upper - 1) * (1.0 - w) + curve(upper) * w;
    const auto f = static_cast<float>(freqHz);
    const auto wf = static_cast<float>(w);
    const float r = DetectorResponse(f, upper - 1) * (1.0f - wf) + DetectorResponse(f, upper) * wf;
    const double d =
        TemperatureBlend(freqHz, attenIndex, 1, 1, -1) - TemperatureBlend(freqHz, referenceAtten, 1, 1, -1);
    return std::pow(10.0, (r + c + d) / 10.0);
}
