// The multitone comb's waveform tables.
#pragma once

#include <span>

// One tone of a comb: `cycles` whole cycles over the table (negative below the carrier), starting
// at `phase` radians.
struct CombTone {
    int cycles;
    double phase;
};

// A[j] = sum of amplitude x sin(2 pi x cycles x j / L + phase) over the tones, B[j] the same with
// cos (B is the in-phase part), for j = 0..L - 1, L = tableA.size() = tableB.size(). Since every
// tone completes whole cycles over the table, the sum is one inverse transform of the tones'
// coefficients. Tones whose cycles differ by a multiple of L are the same samples and add up.
void SynthesizeComb(std::span<const CombTone> tones, double amplitude, std::span<double> tableA, std::span<double> tableB);
