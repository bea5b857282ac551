// Symbol mappers of the PSK/QAM setup: symbols to constellation points, the in-phase (cosine)
// part in table B and the quadrature (sine) part in table A.
#pragma once

#include <span>

// Differential mappers stop after this many data symbols: with the reference symbol the table
// then holds the longest sequence (512) a setup plays.
inline constexpr int kMaxDifferentialSymbols = 511;

// Fills tables A and B from index 0 for `count` symbols of the modulation (wqPskModulation, 0..11)
// and multiplies both over the count by scale x 16384. Differential codes put a reference symbol
// (phase 0) at index 0, the data symbols after it, and may raise the count by one so that the
// table also holds the final phase. Tables hold at least count + 1 entries.
void MapSymbols(int modulation, std::span<double> tableA, std::span<double> tableB, std::span<const int> symbols,
                int& count, double scale);

// The mappers, each (table B, table A, symbols, count in and out).
void MapDBPSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count);
void MapQPSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count);
void MapDQPSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count);
void Map8PSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count);
void Map16PSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count);
void MapD8PSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count);
void MapPi4DQPSK(std::span<double> tableB, std::span<double> tableA, std::span<const int> symbols, int& count);
