/*
 * Maps symbol values to constellation points, with B taking the in-phase (cosine) value and A the
 * quadrature (sine) value. MapSymbols dispatches on the modulation and then scales the first count
 * points by scale x 16384. Plain mappers write symbol i at index i. The differential mappers put
 * the reference (1, 0) at index 0, write symbol i at i + 1 from an accumulated phase, and may
 * raise count by one through the reference parameter.
 */
#include "wq_symbol_mappers.h"

#include <cmath>
#include <cstddef>

#include "wq_api.h"
#include "wq_assert.h"
#include "wq_sample_processing.h"

namespace {

size_t Index(int i) { return static_cast<size_t>(i); }

void PhasePoint(std::span<double> tableB, std::span<double> tableA, size_t index, double phase)
{
    tableB[index] = std::cos(phase);
    tableA[index] = std::sin(phase);
}

// Differential phase mapping: the reference at index 0, then the accumulated phase of each data
// symbol. `step` gives the phase step of a symbol in units of `unit`, the accumulator wraps at
// `turn` units. Stops after 511 data symbols; otherwise `raise` decides from the final accumulator
// and the count whether the count grows by one.
template <typename Step, typename Raise>
void MapDifferential(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count,
                     int turn, double unit, Step step, Raise raise)
{
    tableB[0] = 1.0;
    tableA[0] = 0.0;
    int p = 0;
    for (int i = 0; i < count; ++i) {
        if (i == kMaxDifferentialSymbols) return;
        // With turn 4, a phase of 3 plus a step of 2 wraps to 1, which is 90 degrees.
        p = (p + step(symbols[Index(i)])) % turn;
        PhasePoint(tableB, tableA, Index(i + 1), p * unit);
    }
    if (raise(p, count)) ++count;
}

void MapQam(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int count, int bits)
{
    // With bits 2, mask is 3 and top is 1.5, so field values 0..3 map to 1, 1/3, -1/3 and -1. The
    // low field goes to B and the next field to A.
    const int mask = (1 << bits) - 1;
    const double top = mask / 2.0;
    for (int i = 0; i < count; ++i) {
        const int s = symbols[Index(i)];
        tableB[Index(i)] = (top - (s & mask)) / top;
        tableA[Index(i)] = (top - ((s >> bits) & mask)) / top;
    }
}

}  // namespace

void MapDBPSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count)
{
    tableB[0] = 1.0;
    tableA[0] = 0.0;
    double v = 1.0;
    for (int i = 0; i < count; ++i) {
        if (i == kMaxDifferentialSymbols) return;
        // An odd symbol flips the phase by 180 degrees; an even one keeps it.
        if (symbols[Index(i)] & 1) v = -v;
        tableB[Index(i + 1)] = v;
        tableA[Index(i + 1)] = 0.0;
    }
    // count grows by one when the final point is -1, that is, after an odd number of flips.
    if (v != 1.0) ++count;
}

void MapQPSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count)
{
    for (int i = 0; i < count; ++i) {
        double b = 1.0;
        double a = -1.0;
        // Symbol 0 maps to (B, A) = (1, 1), 1 to (-1, 1), 3 to (-1, -1), and 2 or any other value
        // to (1, -1).
        switch (symbols[Index(i)]) {
        case 0: a = 1.0; break;
        case 1: b = -1.0; a = 1.0; break;
        case 3: b = -1.0; break;
        default: break;
        }
        tableB[Index(i)] = b;
        tableA[Index(i)] = a;
    }
}

void MapDQPSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count)
{
    // Steps are in quarter turns: 0 keeps the phase, 1 adds 90 degrees, 2 adds 270 and any other
    // value adds 180.
    const auto step = [](int s) {
        switch (s) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 3;
        default: return 2;
        }
    };
    MapDifferential(tableB, tableA, symbols, count, 4, kPi / 2, step, [](int p, int) { return p != 0; });
}

void Map8PSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count)
{
    // Symbol s lands at s x 45 degrees; cos and sin wrap any s, so no modulo is needed.
    for (int i = 0; i < count; ++i) PhasePoint(tableB, tableA, Index(i), symbols[Index(i)] * kPi / 4);
}

void Map16PSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count)
{
    for (int i = 0; i < count; ++i) PhasePoint(tableB, tableA, Index(i), symbols[Index(i)] * kPi / 8);
}

void MapD8PSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count)
{
    static constexpr int kSteps[] = {0, 1, 3, 2, 7, 6, 4};
    // Steps are in eighths of a turn, taken from the table; 7 and any value outside 0..6 take 5,
    // which is 225 degrees.
    const auto step = [](int s) { return s >= 0 && s < 7 ? kSteps[s] : 5; };
    MapDifferential(tableB, tableA, symbols, count, 8, kPi / 4, step, [](int p, int) { return p != 0; });
}

void MapPi4DQPSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count)
{
    const auto step = [](int s) {
        switch (s) {
        case 0: return 1;
        case 1: return 3;
        case 2: return 7;
        default: return 5;
        }
    };
    // Every step is an odd number of eighths (45, 135, 315 or 225 degrees). The raise test looks
    // only at the count, and an odd count is raised by one.
    MapDifferential(tableB, tableA, symbols, count, 8, kPi / 4, step, [](int, int n) { return n % 2 != 0; });
}

void MapSymbols(int modulation, std::span<double> tableA, std::span<double> tableB, std::span<const int> symbols,
                int& count, double scale)
{
    switch (modulation) {
    case wqPskModulationBPSK:
        for (int i = 0; i < count; ++i) {
            // Odd symbols map to -1 and even ones to +1, on B only; no reference point is written.
            tableB[Index(i)] = (symbols[Index(i)] & 1) ? -1.0 : 1.0;
            tableA[Index(i)] = 0.0;
        }
        break;
    case wqPskModulationDBPSK: MapDBPSK(tableB, tableA, symbols, count); break;
    case wqPskModulationQPSK:
    case wqPskModulationOQPSK: MapQPSK(tableB, tableA, symbols, count); break;
    case wqPskModulationDQPSK: MapDQPSK(tableB, tableA, symbols, count); break;
    case wqPskModulationPi4DQPSK: MapPi4DQPSK(tableB, tableA, symbols, count); break;
    case wqPskModulation8PSK: Map8PSK(tableB, tableA, symbols, count); break;
    case wqPskModulationD8PSK: MapD8PSK(tableB, tableA, symbols, count); break;
    case wqPskModulation16PSK: Map16PSK(tableB, tableA, symbols, count); break;
    case wqPskModulation16QAM: MapQam(tableB, tableA, symbols, count, 2); break;
    case wqPskModulation64QAM: MapQam(tableB, tableA, symbols, count, 3); break;
    case wqPskModulation256QAM: MapQam(tableB, tableA, symbols, count, 4); break;
    default: WQ_ASSERT(false);
    }
    // A unit point becomes 16384 x scale. count here is the value after the mapper may have raised
    // it.
    const double factor = scale * 16384;
    for (int i = 0; i < count; ++i) {
        tableA[Index(i)] *= factor;
        tableB[Index(i)] *= factor;
    }
}
