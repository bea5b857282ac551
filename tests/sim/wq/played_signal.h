// What a person measuring the simulated generator's output would see, decoded from the loaded
// tables and playback settings.
//
// IQ playback: table A (waveform RAM 0..2047) is the quadrature and table B (2048..4095) the
// in-phase part; entries 0..length-1 are played, each for sampleDivider clocks, so the complex
// envelope is B + jA at clock / sampleDivider samples per second, repeating every length entries.
// A pulse frame lasts periodCount x periodDivider clocks. FM playback: one table of words over the
// whole RAM; word x moves the output x x clock / (65536 x 2^shift) Hz from the tuned carrier.
#pragma once

#include <complex>
#include <vector>

#include "simulated_generator.h"

namespace wqsim {

struct PlayedIq {
    std::vector<std::complex<double>> envelope;  // B + jA over the played length
    double sampleRate = 0;                       // Hz, entries per second
    double clock = 0;                            // Hz, sample clock
    Playback playback{};
};

// Throws when no clock or IQ playback was configured.
PlayedIq DecodeIq(const SimulatedGenerator& generator);

// Power of each bin of the envelope's DFT over one period (a naive transform, for reference):
// bin k stands for k x sampleRate / N Hz below N / 2 and for (k - N) x sampleRate / N above.
std::vector<double> PowerSpectrum(const std::vector<std::complex<double>>& envelope);

// Power of each bin at the generator's output: the converter holds each entry for its duration,
// which weighs a tone at f by (sin x / x)^2 with x = pi f / sampleRate.
std::vector<double> OutputSpectrum(const std::vector<std::complex<double>>& envelope);

// Share of the envelope's power at negative frequencies: bins above N / 2, half of bin N / 2, of
// the power outside bin 0 (a carrier or pilot at 0 Hz belongs to neither side).
double NegativeFrequencyShare(const std::vector<std::complex<double>>& envelope);

// AM depth from the envelope magnitude: (max - min) / (max + min).
double AmDepth(const PlayedIq& iq);

struct PlayedPulse {
    double width = 0;   // s, entries with a non-zero level
    double period = 0;  // s
};
PlayedPulse DecodePulse(const PlayedIq& iq);

struct PlayedFm {
    std::vector<double> frequency;  // Hz, output frequency of each played entry
    double carrier = 0;             // Hz, tuned carrier
    double clock = 0;               // Hz, sample clock
    double entryRate = 0;           // Hz, entries per second
};

// Throws when no clock, carrier or FM playback was configured.
PlayedFm DecodeFm(const SimulatedGenerator& generator);

}  // namespace wqsim
