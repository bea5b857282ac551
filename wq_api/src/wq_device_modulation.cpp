// Analog modulations of GeneratorDevice: AM (IQ tables), FM and sweep (FM table) and pulse (IQ
// tables), and the sample-clock and playback steps that the other setups share.
#include <algorithm>
#include <cmath>
#include <vector>

#include "wq_api.h"
#include "wq_assert.h"
#include "wq_device.h"
#include "wq_planning.h"
#include "wq_sample_processing.h"

namespace {

constexpr double kMinModulationRate = 30.0;    // Hz
constexpr double kMaxModulationRate = 4.5e7;   // Hz
constexpr double kAmCarrierWord = 11585.2375;  // 16384 / sqrt(2): the carrier at full depth headroom
constexpr double kAmPeakWord = 32760.0;
constexpr double kMaxFmDeviation = 0.42;       // of the sample clock
constexpr int kFmLevelRegisters[] = {50, 51, 52, 53};
constexpr double kFmLevelWord = 8192.0;

constexpr double kPulseLevelDrop = 3.0;   // dB
constexpr double kMinPulseWidth = 6e-9;   // s
constexpr double kMaxPulseWidth = 0.025;  // s
constexpr double kMaxPulseEntries = 2046.0;
constexpr double kMaxPeriodClocks = 983025.0;  // 15 x 65535
constexpr double kMaxPulseClock = 1.8e8;
constexpr double kMinPulseClock = 800000.0;

// Modulating shape at entry i of an L-entry table, -1..+1; `fmRamp` picks the FM form of the ramp.
double Shape(int shape, size_t i, size_t length, bool fmRamp)
{
    // x runs 0..L-1, so one cycle of each shape spans the table; e.g. the triangle gives +1 at
    // entry 0, -1 at L/2 and rises back toward +1.
    const double x = static_cast<double>(i);
    const double L = static_cast<double>(length);
    switch (shape) {
    case wqShapeSine: return std::sin(x * 6.2831853 / L);
    case wqShapeTriangle: return std::fabs(2 * x - L) / (L / 2) - 1;
    // Entries up to and including L/2 are -1.
    case wqShapeSquare: return x <= L / 2 ? -1.0 : 1.0;
    // Ramp: rises linearly from -1 at entry 0, through 0 at L/2.
    default: return fmRamp ? (2 * x - L) / L : x / (L / 2) - 1;
    }
}

struct AmTable {
    size_t length;
    int divider;
};

AmTable ChooseAmTable(double rate)
{
    // Wanted clock = length·rate·divider: 1000 Hz gives 2000·1000·15 = 3e7 Hz; 50 kHz gives 1200
    // entries and 6e7 Hz.
    if (rate < 2500) return {2000, 15};
    if (rate < 1e5) return {1200, 1};
    // Fewer entries at faster rates keep the clock under 1.8e8: 1 MHz gives 7·24 = 168 entries and
    // 1.68e8 Hz; 4.5e7 Hz gives 4 entries.
    if (rate < 7e6) return {static_cast<size_t>(std::floor(7.2e6 / rate)) * 24, 1};
    return {static_cast<size_t>(std::floor(1.8e8 / rate)), 1};
}

struct PulseTiming {
    double P = 1, p = 1, W = 1, w = 1;  // period clocks and divider, width entries and divider
};

// A clock of 1e8, 1e7 or 1e6 Hz at which period and width are whole clock counts within 1e-6.
bool ExactPulseTiming(double period, double width, PulseTiming& timing)
{
    // Clocks are tried fastest first; e.g. 1 ms and 1 µs at 1e8 give P = 100000, cut to 10000 with
    // divider 10, and W = 100, both exact.
    for (const double g : {1e8, 1e7, 1e6}) {
        double P = std::floor(period * g + 0.5);
        if (P > 650000) continue;
        double W = std::floor(width * g + 0.5);
        if (W > 20000) continue;
        double p = 1;
        if (P > 65000) {
            P = std::floor(P / 10);
            p = 10;
        }
        double w = 1;
        if (W > 2000) {
            W = std::floor(W / 10);
            w = 10;
        }
        // A count shortened by /10 passes only if P·10 still matches period·g within 1e-6
        // relative; 123457 clocks would become 123450 and fail, so the next, slower clock is
        // tried.
        if (std::fabs(P * p - period * g) / (period * g) <= 1e-6 && std::fabs(W * w - width * g) / (width * g) <= 1e-6) {
            timing = {P, p, W, w};
            return true;
        }
    }
    return false;
}

// Width of t clocks for t up to 30000 (coarser steps further up): the clock t / width whose
// period fits best, near-ties going to the higher clock.
PulseTiming SearchPulseTiming(double period, double width)
{
    PulseTiming timing;
    // Highest clock at which the period still fits 15 × 65535 clocks, and never above 1.8e8 Hz.
    const double cap = std::min(kMaxPeriodClocks / period, kMaxPulseClock);
    double best = 1e9;
    bool evaluated = false;
    int step = 1;
    for (int t = 1; t <= 30000; t += step) {
        const double u = t / width;
        // Stops at the first clock above the cap, once some clock at or above 800 kHz was
        // evaluated.
        if (u > cap && evaluated) break;
        if (u >= kMinPulseClock) {
            evaluated = true;
            // Smallest period divider up to 15 that keeps P within 65535; P is rounded, and error
            // is in seconds.
            const double p = std::min(std::ceil(period * u / 65535), 15.0);
            const double P = std::min(std::floor(period * u / p + 0.5), 65535.0);
            const double error = std::fabs(p * P / u - period);
            if (error < best + 1e-7) {
                // Width is t/step entries at divider step, so at most 2000 entries are ever
                // chosen.
                timing = {P, p, static_cast<double>(t / step), static_cast<double>(step)};
                best = error;
            }
        }
        if (t == 2000) step = 2;
        if (t == 4000) step = 5;
        if (t == 10000) step = 10;
        if (t == 15000) step = 15;
    }
    return timing;
}

}  // namespace

double GeneratorDevice::ProgramSampleClock(double wanted)
{
    const auto plan = ComputeSampleClock(wanted);
    WQ_ASSERT(plan.has_value());
    m_sampleClock = plan->achievedRate;
    // Clock and error are recorded even when the setup already lost a command; only the command
    // itself is gated. E.g. 1.92e6 wanted and 1.9e6 achieved gives about 0.0104.
    m_clockError = std::fabs(wanted - plan->achievedRate) / wanted;
    Send([&] { return m_link->SetSampleClock(plan->settings); });
    return plan->achievedRate;
}

void GeneratorDevice::PlayIqTables(std::span<const int16_t, kIqTableLength> tableA,
                                   std::span<const int16_t, kIqTableLength> tableB, const PlaybackConfig& config)
{
    // Level, tables, then playback configuration; once one is refused, the later ones are not
    // sent.
    Send([&] { return m_link->SetLevel(m_iqScale); });
    Send([&] { return m_link->WriteIQTables(tableA, tableB); });
    Send([&] { return m_link->ConfigureIQPlayback(config); });
}

void GeneratorDevice::PlayFmTable(std::span<const int16_t, kFmTableLength> table, double carrier,
                                  const FmPlaybackConfig& config)
{
    // The tuning to the shifted carrier also updates m_iqScale, which the level registers below
    // use.
    Require(Tune(carrier, m_amplitude, TuneReport::EveryCommand));
    Send([&] { return m_link->WriteFmTable(table); });
    const int32_t level = TruncateToInt32(m_iqScale * kFmLevelWord);
    // The same level value goes to all four registers, each through its own Send.
    for (const int reg : kFmLevelRegisters) Send([&] { return m_link->WriteRegister(reg, level); });
    Send([&] { return m_link->ConfigureFmPlayback(config); });
}

int GeneratorDevice::SetAM(double rate, double depthPercent, int shape)
{
    SetupRun run(*this);
    Require(RestoreRequestedTuning());
    rate = std::clamp(rate, kMinModulationRate, kMaxModulationRate);
    const AmTable table = ChooseAmTable(rate);
    // m_symbolRate is the achieved modulation rate: the clock divided by entries times divider.
    const double wanted = static_cast<double>(table.length) * rate * table.divider;
    m_symbolRate = ProgramSampleClock(wanted) / (static_cast<double>(table.length) * table.divider);

    double g = m_iqScale * kAmCarrierWord;
    const double d = depthPercent * 0.01;
    // Keeps the top of the envelope at kAmPeakWord: scale 2 and depth 100% would give 46341, so g
    // becomes 16380.
    if (g * (1 + d) > kAmPeakWord) g = kAmPeakWord / (1 + d);
    const double m = d * g;

    bool saturated = false;
    std::vector<int16_t> words(kIqTableLength, 0);
    // Entries past the table length stay 0, and tables A and B receive the same words.
    for (size_t i = 0; i < table.length; ++i) words[i] = TruncateToWord(Shape(shape, i, table.length, false) * m + g, saturated);

    const auto length = static_cast<uint16_t>(table.length);
    const auto divider = static_cast<uint16_t>(table.divider);
    m_playbackConfig = {divider, length, length, divider};
    const std::span<const int16_t, kIqTableLength> view(words.data(), kIqTableLength);
    PlayIqTables(view, view, m_playbackConfig);
    return run.Finish(wqStatusNoError);
}

GeneratorDevice::FmClock GeneratorDevice::ChooseFmClock(double rate)
{
    static constexpr struct {
        double upTo;
        int length;
        int divider;
    } kRows[] = {
        {3000, 4000, 15},  {3750, 4000, 12},  {5000, 4000, 9},   {7500, 4000, 6},  {11250, 4000, 4},
        {15000, 4000, 3},  {22500, 4000, 2},  {30000, 3000, 2},  {45000, 4000, 1}, {60000, 3000, 1},
        {75000, 2400, 1},  {100000, 1800, 1}, {150000, 1200, 1}, {200000, 900, 1}, {300000, 600, 1},
    };
    FmClock clock{0, 1, 0.0};
    for (const auto& row : kRows) {
        if (rate <= row.upTo) {
            clock.length = row.length;
            clock.divider = row.divider;
            break;
        }
    }
    // Rates above 300 kHz get a length from the rate; e.g. 1e6 Hz gives floor(7.5)·24 = 168
    // entries, divider 1, wanted 1.68e8 Hz.
    if (clock.length == 0) {
        if (rate < 3.75e6) clock.length = static_cast<int>(std::floor(7.5e6 / rate)) * 24;
        else if (rate < 1.5e7) clock.length = static_cast<int>(std::floor(3e7 / rate)) * 6;
        else clock.length = static_cast<int>(std::floor(1.8e8 / rate));
    }
    clock.wanted = clock.length * rate * clock.divider;
    m_symbolRate = ProgramSampleClock(clock.wanted) / (static_cast<double>(clock.length) * clock.divider);
    return clock;
}

int GeneratorDevice::SetFM(double rate, double deviation, int shape)
{
    SetupRun run(*this);
    int flag = wqStatusNoError;
    rate = std::clamp(rate, kMinModulationRate, kMaxModulationRate);
    const FmClock clock = ChooseFmClock(rate);

    // Deviation as a fraction of the asked clock, capped at 0.42: 1 MHz at a 1.2e6 Hz clock would
    // be 0.83.
    double n = deviation / clock.wanted;
    if (n > kMaxFmDeviation) {
        n = kMaxFmDeviation;
        flag = wqStatusSettingClamped;
    }
    const FmDeviation scaled = ScaleFmDeviation(n);
    if (scaled.limited) flag = wqStatusSettingClamped;
    const int shift = scaled.shift;
    const double base = scaled.base;
    n = scaled.deviation;

    bool saturated = false;
    std::vector<int16_t> words(kFmTableLength, 0);
    const auto length = static_cast<size_t>(clock.length);
    for (size_t j = 0; j < length; ++j) words[j] = TruncateToWord(Shape(shape, j, length, true) * n * 65536 + base, saturated);

    // Converts the base word to Hz at the asked clock and shift; the carrier goes down by that
    // much, but not below kMinCarrierHz.
    const double offset = base * clock.wanted / (65536 * std::ldexp(1.0, shift));
    double carrier = m_frequency - offset;
    if (carrier < kMinCarrierHz) {
        carrier = kMinCarrierHz;
        flag = wqStatusSettingClamped;
    }
    PlayFmTable(std::span<const int16_t, kFmTableLength>(words.data(), kFmTableLength), carrier,
                {static_cast<int16_t>(clock.divider), static_cast<int16_t>(clock.length), static_cast<int16_t>(shift)});
    return run.Finish(saturated ? wqStatusSettingClamped : flag);
}

int GeneratorDevice::SetPulse(double period, double width)
{
    SetupRun run(*this);
    int flag = wqStatusNoError;
    // The period is bound to 1e-8..1 s without setting the clamped status; the width's bounds do
    // set it.
    period = std::clamp(period, 1e-8, 1.0);
    if (width < kMinPulseWidth || width > kMaxPulseWidth) {
        width = std::clamp(width, kMinPulseWidth, kMaxPulseWidth);
        flag = wqStatusSettingClamped;
    }
    // Pulses are tuned 3 dB under the caller's level before any timing is chosen; m_iqScale then
    // holds that level.
    Require(Tune(m_frequency, m_amplitude - kPulseLevelDrop, TuneReport::EveryCommand));

    // Narrow pulses cap the period at width × 983025, e.g. 0.1 µs allows up to about 98 ms; from
    // about 1 µs on, the cap is 1 s.
    const double upper = width < 1.017e-6 ? width * kMaxPeriodClocks : 1.0;
    if (period < width + kMinPulseWidth) {
        period = width + kMinPulseWidth;
        flag = wqStatusSettingClamped;
    } else if (period > upper) {
        period = upper;
        flag = wqStatusSettingClamped;
    }

    PulseTiming timing;
    if (!ExactPulseTiming(period, width, timing)) timing = SearchPulseTiming(period, width);

    // Asks for the clock at which W entries of divider w last exactly the width.
    const double clock = ProgramSampleClock(timing.W * timing.w / width);
    if (timing.W > kMaxPulseEntries) {
        timing.W = kMaxPulseEntries;
        flag = wqStatusSettingClamped;
    }
    if (timing.P > 65535) {
        timing.P = 65535;
        flag = wqStatusSettingClamped;
    }
    // Reported period and width come from the achieved clock and from the counts after the limits
    // above, so they can differ from the requested ones.
    m_pulsePeriod = timing.P * timing.p / clock;
    m_pulseWidth = timing.w * timing.W / clock;

    bool saturated = false;
    std::vector<int16_t> words(kIqTableLength, 0);
    const auto entries = static_cast<size_t>(timing.W);
    const int16_t on = TruncateToWord(m_iqScale * 16384, saturated);
    // Word 0 stays 0 and the pulse fills entries 1..W; the playback length of W + 2 ends on
    // another 0 word.
    std::fill_n(words.begin() + 1, entries, on);

    // The pulse's own playback configuration; m_playbackConfig keeps the last table setup's.
    const std::span<const int16_t, kIqTableLength> view(words.data(), kIqTableLength);
    PlayIqTables(view, view,
                 {static_cast<uint16_t>(timing.w), static_cast<uint16_t>(entries + 2), static_cast<uint16_t>(timing.P),
                  static_cast<uint16_t>(timing.p)});
    return run.Finish(saturated ? wqStatusSettingClamped : flag);
}
