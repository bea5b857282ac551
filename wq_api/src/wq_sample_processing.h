// Sample processing of the generator's waveform tables: zero stuffing, symbol hold, pulse-shaping
// filters, the 8-VSB sideband shaper, the compensation filter and its 2048-point transform.
//
// A table is played in an endless loop, so every filter here is circular: a table of N samples is
// one period of a periodic signal. Tables are worked on in place. Table A holds the quadrature and
// table B the in-phase part of an I/Q waveform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wq_assert.h"

// The constants of the waveform arithmetic, as the generator's tables were specified with them.
inline constexpr double kPi = 3.14159265359;
inline constexpr double kTwoPi = 6.28318530718;

inline constexpr size_t kPulseTaps = 1023;        // pulse-shaping filters, offsets -511..511
inline constexpr size_t kPulseLead = 511;         // samples by which a pulse filter leads its input
inline constexpr size_t kCompensationTaps = 2048;
inline constexpr size_t kCompensationLead = 1024;
inline constexpr size_t kFftPoints = 2048;
inline constexpr double kVsbRollOff = 0.1152;

// The first `count` samples become count x factor samples: sample k moves to k x factor, zeros
// between. `samples` must hold count x factor entries.
template <typename T>
void UpsampleZeroStuff(T* srcDst, size_t count, int toUpsample)
{
    WQ_ASSERT(toUpsample > 0);
    WQ_ASSERT(srcDst);
    const size_t factor = static_cast<size_t>(toUpsample);
    const std::vector<T> copy(srcDst, srcDst + count);
    for (size_t j = 0; j < count * factor; ++j) srcDst[j] = j % factor == 0 ? copy[j / factor] : T{};
}

// Each block of n samples takes the value of its first sample.
void HoldSymbols(std::span<double> samples, size_t n);

// Circular raised-cosine (root = 1: root-raised-cosine; anything else: plain) filter of 1023 taps
// summing to n, so a zero-stuffed symbol keeps its amplitude. The output leads the input by 511
// samples. Defined for any finite roll-off: taps at the filter's singular points are taken 1e-6
// samples aside.
void RaisedCosineFilter(std::span<double> samples, size_t n, int root, double alpha);

// Symbol hold, then a circular Gaussian filter of 1023 taps summing to 1 for the bandwidth-time
// product bt; leads by 511 samples.
void GaussianFilter(std::span<double> samples, size_t n, double bt);

// Vestigial-sideband shaping of the pair A + jB (A as the real part): root-raised-cosine with
// alpha / 2, a shift up by half the symbol rate, two more passes, the shift back down and a last
// pass. The shift closes over the table: when the table does not hold a whole number of its
// cycles, the nearest larger whole number is used. Then writes the shaped samples to "sig.csv"
// (see WriteSignalDump). The tables hold a multiple of n samples.
void VsbFilter(std::span<double> tableA, std::span<double> tableB, size_t n, double alpha);

// "sig.csv" in the current directory: lines 1-4 hold table A samples r, r + 4, r + 8, ... for
// r = 0..3, lines 5-8 table B likewise; each value in six significant digits followed by ", ".
// The file is replaced atomically; a directory that cannot take it is skipped without notice.
void WriteSignalDump(std::span<const double> tableA, std::span<const double> tableB);

// Band limit to 768/2048 of the sample rate with an inverse-sinc gain correction, as a circular
// 2048-tap filter of unit DC gain over both tables (1..2048 samples each, equal sizes). Leads by
// 1024 samples.
void CompensationFilter(std::span<double> tableA, std::span<double> tableB);

// In-place 2048-point transform X[k] = sum x[m] e^(direction 2 pi i m k / 2048), unscaled, on a
// one-based interleaved array: point k has its real part at 1 + 2k and its imaginary part at
// 2 + 2k; element 0 is not used.
void Fft2048(std::span<double, 2 * kFftPoints + 1> data, int direction);

// Fft2048 with direction -1 on split real and imaginary parts.
void Fft2048Split(std::span<const double, kFftPoints> realIn, std::span<const double, kFftPoints> imagIn,
                  std::span<double, kFftPoints> realOut, std::span<double, kFftPoints> imagOut);

// The pulse-filter taps (index m for the offset m - 511), exposed for inspection.
std::vector<double> RaisedCosineTaps(size_t n, int root, double alpha);
std::vector<double> GaussianTaps(size_t n, double bt);

// A sample as a 16-bit table word: truncated toward zero, and saturated to -32767..32767 instead
// of wrapping; `saturated` is set when that happened (and left alone otherwise). NaN gives 0.
int16_t TruncateToWord(double sample, bool& saturated);
// A value as a 32-bit instrument word: truncated toward zero, saturated to -2^31+1..2^31-1, NaN
// giving 0.
int32_t TruncateToInt32(double value);

// Frequency words of the FM path: a word x moves the output x x clock / (65536 x 2^shift) Hz.
// A peak deviation (as a fraction of the clock, > 0) below 0.124 is doubled, one shift step per
// doubling, up to 15 steps, so that the words keep their resolution; a shifted table is offset by
// the base word 16384, which the carrier retune takes back.
struct FmDeviation {
    double deviation;  // fraction of the clock, after doubling
    int shift;
    double base;       // word
    bool limited;      // 15 steps were not enough
};
FmDeviation ScaleFmDeviation(double deviation);
