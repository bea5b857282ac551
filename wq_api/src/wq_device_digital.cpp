// Symbol setups of GeneratorDevice: PSK/QAM and 8-VSB (IQ tables), ASK (IQ tables) and FSK (FM
// table), with the symbol-table frame they share and the level normalisations.
#include <algorithm>
#include <cmath>
#include <vector>

#include "wq_api.h"
#include "wq_assert.h"
#include "wq_device.h"
#include "wq_planning.h"
#include "wq_sample_processing.h"
#include "wq_symbol_mappers.h"

namespace {

constexpr int kMinSymbols = 2;
constexpr int kMaxSymbols = 512;
constexpr double kMinSymbolRate = 4000.0;
constexpr double kMaxSymbolRate = 4.5e7;
constexpr double kRmsWord = 16384.0;
constexpr double kPeakLimit = 32650.0;
constexpr double kPeakTarget = 24000.0;
constexpr double kAskLevelWord = 11585.1264;

// Long sequences need a faster symbol rate so that their samples fit the table at a clock the
// synthesizer reaches: 1 when the rate had to be raised.
int RaiseRateForCount(double& rate, int count)
{
    int flag = wqStatusNoError;
    // Both checks can apply in turn: 300 symbols at 5000 Hz go to 8000 and then 16000 Hz, reported
    // as wqStatusSettingClamped.
    if (count > 128 && rate < 8000) {
        rate = 8000;
        flag = wqStatusSettingClamped;
    }
    if (count > 256 && rate < 16000) {
        rate = 16000;
        flag = wqStatusSettingClamped;
    }
    return flag;
}

// Copies the first w samples r - 1 more times after themselves.
void Repeat(std::span<double> table, size_t w, size_t r)
{
    // Copy c lands at c·w, so the table must hold r·w samples; r of 0 or 1 copies nothing.
    for (size_t copy = 1; copy < r; ++copy) std::copy_n(table.begin(), w, table.begin() + static_cast<std::ptrdiff_t>(copy * w));
}

// Pulse shaping of a symbol table: raised cosine (0), root raised cosine (1), Gaussian (2); other
// filters hold each symbol over its n samples when `holdOthers`, else leave the impulses.
void ShapeSymbols(std::span<double> table, size_t n, int filter, double parameter, bool holdOthers)
{
    if (filter == wqFilterRaisedCosine || filter == wqFilterRootRaisedCosine) RaisedCosineFilter(table, n, filter, parameter);
    else if (filter == wqFilterGaussian) GaussianFilter(table, n, parameter);
    else if (holdOthers) HoldSymbols(table, n);
}

// Views the first count entries of the vector without copying; count must not exceed its size.
std::span<double> First(std::vector<double>& table, size_t count) { return std::span<double>(table.data(), count); }

}  // namespace

struct GeneratorDevice::SymbolFrame {
    size_t n = 0;        // samples per symbol
    int k = 1;           // clocks per sample
    double wanted = 0;   // Hz, sample clock asked for
    size_t w = 0;        // samples of one pass of the sequence
    size_t r = 0;        // passes in the table
    // Samples actually played: r whole passes of w, so a partial pass never ends the loop.
    size_t N() const { return r * w; }
};

namespace {

// Zero-stuffs the first `count` symbols to n samples each and repeats the w-sample sequence r
// times.
void SpreadSymbols(std::vector<double>& table, int count, size_t n, size_t w, size_t r)
{
    UpsampleZeroStuff(table.data(), static_cast<size_t>(count), static_cast<int>(n));
    Repeat(table, w, r);
}

}  // namespace

GeneratorDevice::SymbolFrame GeneratorDevice::FrameFor(int count, double rate) const
{
    SymbolFrame frame;
    // Faster or longer sequences get fewer samples per symbol; e.g. 100 symbols at 10 kHz keep n =
    // 16, giving v = 160000.
    frame.n = count > 256 || rate > 2.25e7 ? 4 : count > 128 || rate > 1.125e7 ? 8 : 16;
    double v = static_cast<double>(frame.n) * rate;
    // Slow clocks are multiplied up by a per-sample divider: v = 160000 is below 800000, so k = 12
    // and wanted = 1.92e6 Hz; v = 64000 would take k = 15.
    if (v < 80000) {
        frame.k = 15;
        v *= 15;
    } else if (v < 800000) {
        frame.k = 12;
        v *= 12;
    }
    frame.wanted = v;
    frame.w = static_cast<size_t>(count) * frame.n;
    // Integer division: as many whole passes as fit in the IQ table, so N never exceeds
    // kIqTableLength.
    frame.r = kIqTableLength / frame.w;
    return frame;
}

void GeneratorDevice::NormalizeRms(std::span<double> tableA, std::span<double> tableB) const
{
    double energy = 0.0;
    for (size_t i = 0; i < tableA.size(); ++i) energy += tableA[i] * tableA[i] + tableB[i] * tableB[i];
    const double rms = std::sqrt(energy / static_cast<double>(tableA.size()));
    // An all-zero table, or an empty one whose 0/0 gives NaN, is left as it is, so no division by
    // zero occurs.
    if (!(rms > 0)) return;
    // At scale 1, an RMS of 8192 gives a factor of 2.
    const double factor = 1 / (rms / (m_iqScale * kRmsWord));
    for (size_t i = 0; i < tableA.size(); ++i) {
        tableA[i] *= factor;
        tableB[i] *= factor;
    }
}

namespace {

double PeakMagnitude(std::span<const double> tableA, std::span<const double> tableB)
{
    double peak = 0.0;
    // Keeps the largest squared magnitude and takes one square root at the end.
    for (size_t i = 0; i < tableA.size(); ++i) peak = std::max(peak, tableA[i] * tableA[i] + tableB[i] * tableB[i]);
    return std::sqrt(peak);
}

void Scale(std::span<double> tableA, std::span<double> tableB, double factor)
{
    for (size_t i = 0; i < tableA.size(); ++i) {
        tableA[i] *= factor;
        tableB[i] *= factor;
    }
}

}  // namespace

int GeneratorDevice::NormalizePeak(std::span<double> tableA, std::span<double> tableB)
{
    double peak = PeakMagnitude(tableA, tableB);
    if (peak <= kPeakLimit) return 0;
    // Removes the current level from the samples so that they can be rescaled by whatever scale
    // the retuning below yields.
    for (size_t i = 0; i < tableA.size(); ++i) {
        tableA[i] /= m_iqScale;
        tableB[i] /= m_iqScale;
    }
    // Raises the caller's level, not the tuned one, by 20·log10(d) dB: a peak of 48000 gives d =
    // 2, about +6.02 dB, and the words are then scaled by the new m_iqScale over d.
    const double d = peak / kPeakTarget;
    Require(Tune(m_frequency, m_amplitude + 20 * std::log10(d), TuneReport::EveryCommand));
    Scale(tableA, tableB, m_iqScale / d);
    peak = PeakMagnitude(tableA, tableB);
    if (peak <= kPeakLimit) return 0;
    // Scales the whole table, not only the samples above the limit, so the peak lands on
    // kPeakLimit and the result reports 1.
    Scale(tableA, tableB, kPeakLimit / peak);
    return 1;
}

void GeneratorDevice::StartSymbolClock(const SymbolFrame& frame)
{
    const size_t countAfterDuplicate = frame.N();
    WQ_ASSERT(countAfterDuplicate <= 2048);
    // Symbol rate from the achieved clock: with k = 12 and n = 16, a clock of 1.92e6 Hz gives
    // 10000 symbols/s.
    m_symbolRate = ProgramSampleClock(frame.wanted) / (frame.k * static_cast<double>(frame.n));
}

void GeneratorDevice::PlaySymbolTables(std::span<double> tableA, std::span<double> tableB, const SymbolFrame& frame,
                                       size_t delayA)
{
    // RMS first sets the level, the compensation filter then reshapes the samples, and peak
    // normalisation last may retune the level; its result is ignored here.
    NormalizeRms(tableA, tableB);
    CompensationFilter(tableA, tableB);
    (void)NormalizePeak(tableA, tableB);

    const size_t N = tableA.size();
    bool clipped = false;  // clipping of the finished tables is part of the shaping, not reported
    std::vector<int16_t> wordsA(kIqTableLength, 0);
    std::vector<int16_t> wordsB(kIqTableLength, 0);
    for (size_t j = 0; j < N; ++j) {
        // Table A is rotated by delayA within the N played words, and words past N stay 0; e.g. n
        // = 16 with OQPSK puts sample j of A at j + 8.
        wordsA[(j + delayA) % N] = TruncateToWord(tableA[j] + m_nullA, clipped);
        wordsB[j] = TruncateToWord(tableB[j] + m_nullB, clipped);
    }

    const auto length = static_cast<uint16_t>(N);
    const auto divider = static_cast<uint16_t>(frame.k);
    m_playbackConfig = {divider, length, length, divider};
    PlayIqTables(std::span<const int16_t, kIqTableLength>(wordsA.data(), kIqTableLength),
                 std::span<const int16_t, kIqTableLength>(wordsB.data(), kIqTableLength), m_playbackConfig);
}

int GeneratorDevice::SetPSK(double rate, int modulation, int filter, double parameter, std::span<const int> symbols)
{
    SetupRun run(*this);
    Require(RestoreRequestedTuning());
    // Fewer than 2 or more than 512 symbols are clamped without raising the clamped status.
    int count = std::clamp(static_cast<int>(symbols.size()), kMinSymbols, kMaxSymbols);
    rate = std::clamp(rate, kMinSymbolRate, kMaxSymbolRate);

    std::vector<double> tableA(kIqTableLength, 0.0);
    std::vector<double> tableB(kIqTableLength, 0.0);
    MapSymbols(modulation, tableA, tableB, symbols, count, m_iqScale);
    // After mapping: a differential code may have lengthened the sequence past a rate limit.
    const int flag = RaiseRateForCount(rate, count);

    const SymbolFrame frame = FrameFor(count, rate);
    StartSymbolClock(frame);
    SpreadSymbols(tableA, count, frame.n, frame.w, frame.r);
    SpreadSymbols(tableB, count, frame.n, frame.w, frame.r);
    const size_t N = frame.N();
    // With holdOthers false, any other filter plays the zero-stuffed impulses unshaped.
    ShapeSymbols(First(tableA, N), frame.n, filter, parameter, false);
    ShapeSymbols(First(tableB, N), frame.n, filter, parameter, false);
    // OQPSK: the quadrature half plays half a symbol late.
    PlaySymbolTables(First(tableA, N), First(tableB, N), frame, modulation == wqPskModulationOQPSK ? frame.n / 2 : 0);
    return run.Finish(flag);
}

int GeneratorDevice::SetVSB(double rate, std::span<const int> symbols)
{
    SetupRun run(*this);
    Require(RestoreRequestedTuning());
    const int count = std::clamp(static_cast<int>(symbols.size()), kMinSymbols, kMaxSymbols);
    rate = std::clamp(rate, kMinSymbolRate, kMaxSymbolRate);
    const int flag = RaiseRateForCount(rate, count);

    std::vector<double> tableA(kIqTableLength, 0.0);
    std::vector<double> tableB(kIqTableLength, 0.0);
    const double factor = m_iqScale * kRmsWord;
    // Each symbol becomes a real sample in table B at the level's RMS word; table A starts all
    // zero.
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) tableB[i] = (2.0 * symbols[i] - 5.75) / 8.25 * factor;

    SymbolFrame frame = FrameFor(count, rate);
    // The sideband shift turns half a cycle per symbol; an odd number of symbols in the table
    // would not close it over the loop, so one pass of the sequence is dropped then.
    if (frame.r >= 2 && frame.r * static_cast<size_t>(count) % 2 != 0) --frame.r;
    StartSymbolClock(frame);
    SpreadSymbols(tableA, count, frame.n, frame.w, frame.r);
    SpreadSymbols(tableB, count, frame.n, frame.w, frame.r);
    const size_t N = frame.N();
    VsbFilter(First(tableA, N), First(tableB, N), frame.n, kVsbRollOff);
    PlaySymbolTables(First(tableA, N), First(tableB, N), frame, 0);
    return run.Finish(flag);
}

int GeneratorDevice::SetASK(double rate, int filter, double parameter, double depth, std::span<const int> bits)
{
    SetupRun run(*this);
    Require(RestoreRequestedTuning());
    rate = std::clamp(rate, kMinSymbolRate, kMaxSymbolRate);
    // ASK shortens the sequence instead of raising the rate: 300 bits at 6000 Hz play only the
    // first 128, and at 10000 Hz the first 256.
    int count = std::min(static_cast<int>(bits.size()), kMaxSymbols);
    int flag = wqStatusNoError;
    if (count > 128 && rate < 8000) {
        count = 128;
        flag = wqStatusSettingClamped;
    } else if (count > 256 && rate < 16000) {
        count = 256;
        flag = wqStatusSettingClamped;
    }

    const SymbolFrame frame = FrameFor(count, rate);
    const size_t N = frame.N();
    StartSymbolClock(frame);

    // No RMS or peak normalisation here: the level follows m_iqScale directly, and saturated words
    // are reported as clamped.
    const double level = m_iqScale * kAskLevelWord;
    std::vector<double> table(kIqTableLength, 0.0);
    for (size_t i = 0; i < static_cast<size_t>(count); ++i)
        table[i * frame.n] = bits[i] & 1 ? level + level * depth : level - level * depth;
    Repeat(table, frame.w, frame.r);
    ShapeSymbols(First(table, N), frame.n, filter, parameter, true);

    bool saturated = false;
    std::vector<int16_t> words(kIqTableLength, 0);
    for (size_t i = 0; i < N; ++i) words[i] = TruncateToWord(table[i], saturated);

    const auto length = static_cast<uint16_t>(N);
    const auto divider = static_cast<uint16_t>(frame.k);
    m_playbackConfig = {divider, length, length, divider};
    const std::span<const int16_t, kIqTableLength> view(words.data(), kIqTableLength);
    PlayIqTables(view, view, m_playbackConfig);
    return run.Finish(saturated ? wqStatusSettingClamped : flag);
}

int GeneratorDevice::SetFSK(double rate, int filter, double parameter, double index, std::span<const int> bits)
{
    WQ_ASSERT(index > 0);
    SetupRun run(*this);
    // No RestoreRequestedTuning here: PlayFmTable tunes to the shifted carrier itself.
    rate = std::clamp(rate, kMinSymbolRate, kMaxSymbolRate);
    const int count = std::min(static_cast<int>(bits.size()), kMaxSymbols);
    int flag = wqStatusNoError;
    if (count > 256 && rate < 8000) {
        rate = 8000;
        flag = wqStatusSettingClamped;
    }

    // Samples per symbol fall with rate and count; e.g. 100 bits at 10 kHz take n = 32, so v =
    // 320000 Hz.
    const size_t n = rate > 2.25e7 ? 4 : rate > 1.125e7 || count > 256 ? 8 : rate > 5612500 || count > 128 ? 16 : 32;
    double v = static_cast<double>(n) * rate;
    static constexpr struct {
        double below;
        int k;
    } kDividers[] = {{1e6, 15}, {1.5e7, 12}, {3e7, 6}, {6e7, 3}, {9e7, 2}};
    int k = 1;
    // The first row whose bound exceeds v sets the divider: 320000 < 1e6 gives k = 15 and a clock
    // of 4.8e6 Hz; from 9e7 on, k stays 1.
    for (const auto& row : kDividers) {
        if (v < row.below) {
            k = row.k;
            break;
        }
    }
    v *= k;
    const size_t w = static_cast<size_t>(count) * n;
    // Whole passes only: N is the largest multiple of w that fits the FM table.
    const size_t N = kFmTableLength / w * w;
    const size_t countAfterDuplicate = N;
    WQ_ASSERT(countAfterDuplicate <= 4096);
    m_symbolRate = ProgramSampleClock(v) / (k * static_cast<double>(n));

    // index·0.5/(k·n) is index·rate/2 expressed as a fraction of the clock v = k·n·rate; e.g.
    // index 1 at 10 kHz is 5 kHz.
    const FmDeviation scaled = ScaleFmDeviation(index * 0.5 / (k * static_cast<double>(n)));
    if (scaled.limited) flag = wqStatusSettingClamped;
    const int shift = scaled.shift;
    const double base = scaled.base;
    const double d = scaled.deviation;

    std::vector<double> table(kFmTableLength, 0.0);
    // Ones sit at base + 65536·d and zeros at base − 65536·d, one per n samples, before the repeat
    // and shaping.
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) table[i * n] = bits[i] & 1 ? base + 65536 * d : base - 65536 * d;
    Repeat(table, w, kFmTableLength / w);
    ShapeSymbols(First(table, N), n, filter, parameter, true);

    bool saturated = false;
    std::vector<int16_t> words(kFmTableLength, 0);
    for (size_t i = 0; i < N; ++i) words[i] = TruncateToWord(table[i], saturated);

    // Converts the base word to Hz at clock v and the returned shift; the carrier sent is
    // m_frequency minus this.
    double offset = base * v / 65536 / std::ldexp(1.0, shift);
    // The offset is cut so the carrier stops at kMinCarrierHz, and the status reports clamped.
    if (m_frequency - offset < kMinCarrierHz) {
        offset = m_frequency - kMinCarrierHz;
        flag = wqStatusSettingClamped;
    }
    PlayFmTable(std::span<const int16_t, kFmTableLength>(words.data(), kFmTableLength), m_frequency - offset,
                {static_cast<int16_t>(k), static_cast<int16_t>(N), static_cast<int16_t>(shift)});
    return run.Finish(saturated ? wqStatusSettingClamped : flag);
}
