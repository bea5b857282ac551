#include "wq_sample_processing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "wq_fft.h"

namespace {

constexpr int kHalfTaps = static_cast<int>(kPulseLead);
// t x alpha / n this close to one of the singular points counts as on it.
constexpr double kSingularTolerance = 1e-9;
constexpr double kSingularStep = 1e-6;

// y[j] = sum over m of taps[m] x x[(j + m) mod N], summed in increasing m.
void CircularFilter(std::span<double> samples, const std::vector<double>& taps)
{
    const size_t count = samples.size();
    if (count == 0) return;
    std::vector<double> extended(count + taps.size());
    for (size_t k = 0; k < extended.size(); ++k) extended[k] = samples[k % count];
    for (size_t j = 0; j < count; ++j) {
        double sum = 0.0;
        for (size_t m = 0; m < taps.size(); ++m) sum += taps[m] * extended[j + m];
        samples[j] = sum;
    }
}

// Rotates A + jB by angle steps of `step` per sample, the angle accumulated from 0.
void Rotate(std::span<double> tableA, std::span<double> tableB, double step)
{
    double theta = 0.0;
    for (size_t i = 0; i < tableA.size(); ++i) {
        const double a = tableA[i];
        const double b = tableB[i];
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        tableA[i] = a * c - b * s;
        tableB[i] = a * s + b * c;
        theta += step;
    }
}

std::array<double, kCompensationTaps> DesignCompensationTaps()
{
    std::array<double, kFftPoints> response{};
    for (size_t k = 0; k < 768; ++k) response[k] = 1.0;
    for (size_t k = 0; k < 32; ++k) response[768 + k] = 0.5 + 0.5 * std::cos(static_cast<double>(k) * kPi / 32);
    for (size_t i = 1; i < 800; ++i) {
        const double x = static_cast<double>(i) * kPi / 2048;
        response[i] = response[i] * x / std::sin(x);
        response[kFftPoints - i] = response[i];
    }
    const std::array<double, kFftPoints> zeros{};
    std::array<double, kFftPoints> impulse{};
    std::array<double, kFftPoints> imaginary{};
    Fft2048Split(response, zeros, impulse, imaginary);

    double sum = 0.0;
    for (const double value : impulse) sum += value;
    for (double& value : impulse) value /= sum;

    std::array<double, kCompensationTaps> taps{};
    for (size_t t = 0; t < kCompensationLead; ++t) taps[t] = impulse[kCompensationLead - t];
    for (size_t t = kCompensationLead; t < kCompensationTaps; ++t) taps[t] = impulse[t - kCompensationLead];
    return taps;
}

}  // namespace

void HoldSymbols(std::span<double> samples, size_t n)
{
    for (size_t s = 0; s < samples.size(); s += n)
        for (size_t k = s + 1; k < s + n && k < samples.size(); ++k) samples[k] = samples[s];
}

std::vector<double> RaisedCosineTaps(size_t n, int root, double alpha)
{
    const double g = alpha / static_cast<double>(n);
    std::vector<double> taps(kPulseTaps);
    for (int i = -kHalfTaps; i <= kHalfTaps; ++i) {
        double t = i == 0 ? 1e-7 : i;
        for (const double singular : {0.25, 0.5, -0.25, -0.5})
            if (std::fabs(t * g - singular) < kSingularTolerance) t += kSingularStep;
        const double theta = t * kPi / static_cast<double>(n);
        const double f = t * g;
        double h;
        if (root == 1) {
            h = (4 * f * std::cos((1 + alpha) * theta) + std::sin((1 - alpha) * theta)) / ((1 - 16 * f * f) * theta);
        } else {
            const double sinc = i == 0 ? 1.0 : std::sin(theta) / theta;
            h = sinc * std::cos(kPi * f) / (1 - 4 * f * f);
        }
        taps[static_cast<size_t>(i + kHalfTaps)] = h;
    }
    double sum = 0.0;
    for (const double h : taps) sum += h;
    const double factor = static_cast<double>(n) / sum;
    for (double& h : taps) h *= factor;
    return taps;
}

void RaisedCosineFilter(std::span<double> samples, size_t n, int root, double alpha)
{
    CircularFilter(samples, RaisedCosineTaps(n, root, alpha));
}

std::vector<double> GaussianTaps(size_t n, double bt)
{
    const double a = std::sqrt(2 / std::log(2.0)) * kPi * bt / static_cast<double>(n);
    std::vector<double> taps(kPulseTaps);
    for (int i = -kHalfTaps; i <= kHalfTaps; ++i) {
        const double offset = i;
        taps[static_cast<size_t>(i + kHalfTaps)] = std::exp(-(a * a * offset * offset));
    }
    double sum = 0.0;
    for (const double h : taps) sum += h;
    for (double& h : taps) h /= sum;
    return taps;
}

void GaussianFilter(std::span<double> samples, size_t n, double bt)
{
    HoldSymbols(samples, n);
    CircularFilter(samples, GaussianTaps(n, bt));
}

void VsbFilter(std::span<double> tableA, std::span<double> tableB, size_t n, double alpha)
{
    const size_t count = tableA.size();
    const size_t halfCycles = count / n;
    // Half the symbol rate is half a cycle per symbol. An odd number of half cycles over the table
    // would leave a sign jump at the wrap, so the shift then rounds up to whole cycles.
    const double step = halfCycles % 2 == 0
                            ? kPi / static_cast<double>(n)
                            : kTwoPi * static_cast<double>((halfCycles + 1) / 2) / static_cast<double>(count);
    const double half = alpha / 2;

    RaisedCosineFilter(tableA, n, 1, half);
    RaisedCosineFilter(tableB, n, 1, half);
    Rotate(tableA, tableB, step);
    for (int pass = 0; pass < 2; ++pass) {
        RaisedCosineFilter(tableA, n, 1, half);
        RaisedCosineFilter(tableB, n, 1, half);
    }
    Rotate(tableA, tableB, -step);
    RaisedCosineFilter(tableA, n, 1, half);
    RaisedCosineFilter(tableB, n, 1, half);
    WriteSignalDump(tableA, tableB);
}

void WriteSignalDump(std::span<const double> tableA, std::span<const double> tableB)
{
    std::string text;
    char value[32];
    for (const auto table : {tableA, tableB}) {
        for (size_t r = 0; r < 4; ++r) {
            for (size_t i = r; i < table.size(); i += 4) {
                std::snprintf(value, sizeof value, "%g, ", table[i]);
                text += value;
            }
            text += '\n';
        }
    }

    // Written beside the target and renamed over it, so a reader never sees half a file and a
    // link named "sig.csv" is replaced rather than followed.
    char temporary[] = "sig.csv.XXXXXX";
    const int fd = mkstemp(temporary);
    if (fd < 0) return;
    (void)fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    FILE* file = fdopen(fd, "w");
    if (!file) {
        std::remove(temporary);
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary, "sig.csv") != 0) std::remove(temporary);
}

void CompensationFilter(std::span<double> tableA, std::span<double> tableB)
{
    static const std::array<double, kCompensationTaps> taps = DesignCompensationTaps();
    // y[j] = sum over m of taps[m] x[(j + m) mod N], on A + jB at once (the taps are real), through
    // DFTs of the table's length: directly it costs 2048 products per sample, a core's worth of
    // time per table. With the taps folded onto the period, Y[k] = conj(H[k]) X[k]; a forward
    // transform is the conjugate of the inverse one of the conjugate.
    const size_t count = tableA.size();
    if (count == 0) return;
    std::vector<std::complex<double>> folded(count);
    for (size_t m = 0; m < taps.size(); ++m) folded[m % count] += taps[m];
    std::vector<std::complex<double>> signal(count);
    for (size_t j = 0; j < count; ++j) signal[j] = {tableA[j], -tableB[j]};
    InverseDft(folded);
    InverseDft(signal);
    for (size_t k = 0; k < count; ++k) signal[k] = folded[k] * std::conj(signal[k]);
    InverseDft(signal);
    const double scale = 1.0 / static_cast<double>(count);
    for (size_t j = 0; j < count; ++j) {
        tableA[j] = signal[j].real() * scale;
        tableB[j] = signal[j].imag() * scale;
    }
}

void Fft2048(std::span<double, 2 * kFftPoints + 1> data, int direction)
{
    const size_t n = 2 * kFftPoints;
    size_t j = 1;
    for (size_t i = 1; i < n; i += 2) {
        if (j > i) {
            std::swap(data[j], data[i]);
            std::swap(data[j + 1], data[i + 1]);
        }
        size_t m = kFftPoints;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // `span` counts doubles: the pairs of a stage lie span / 2 points apart, in transforms of span
    // points (2, 4, ... 2048).
    for (size_t span = 2; span < n; span <<= 1) {
        const size_t stride = span << 1;
        const double theta = direction * (kTwoPi / static_cast<double>(span));
        const double halfSine = std::sin(0.5 * theta);
        const double wpr = -2.0 * halfSine * halfSine;
        const double wpi = std::sin(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (size_t m = 1; m < span; m += 2) {
            for (size_t i = m; i <= n; i += stride) {
                const size_t k = i + span;
                const double tr = wr * data[k] - wi * data[k + 1];
                const double ti = wr * data[k + 1] + wi * data[k];
                data[k] = data[i] - tr;
                data[k + 1] = data[i + 1] - ti;
                data[i] += tr;
                data[i + 1] += ti;
            }
            const double previous = wr;
            wr = previous * wpr - wi * wpi + previous;
            wi = wi * wpr + previous * wpi + wi;
        }
    }
}

void Fft2048Split(std::span<const double, kFftPoints> realIn, std::span<const double, kFftPoints> imagIn,
                  std::span<double, kFftPoints> realOut, std::span<double, kFftPoints> imagOut)
{
    std::vector<double> data(2 * kFftPoints + 1);
    for (size_t k = 0; k < kFftPoints; ++k) {
        data[1 + 2 * k] = realIn[k];
        data[2 + 2 * k] = imagIn[k];
    }
    Fft2048(std::span<double, 2 * kFftPoints + 1>(data.data(), data.size()), -1);
    for (size_t k = 0; k < kFftPoints; ++k) {
        realOut[k] = data[1 + 2 * k];
        imagOut[k] = data[2 + 2 * k];
    }
}

namespace {

// trunc(value) limited to -limit..limit, NaN giving 0; `saturated` is set when the limit was used.
double TruncateWithin(double value, double limit, bool& saturated)
{
    if (std::isnan(value)) return 0.0;
    if (value > limit || value < -limit) {
        saturated = true;
        return value > 0 ? limit : -limit;
    }
    return std::trunc(value);
}

}  // namespace

int16_t TruncateToWord(double sample, bool& saturated)
{
    return static_cast<int16_t>(TruncateWithin(sample, 32767.0, saturated));
}

int32_t TruncateToInt32(double value)
{
    bool saturated = false;
    return static_cast<int32_t>(TruncateWithin(value, 2147483647.0, saturated));
}

FmDeviation ScaleFmDeviation(double deviation)
{
    constexpr double kMinDeviation = 0.124;
    constexpr int kMaxShift = 15;
    constexpr double kBaseWord = 16384.0;
    FmDeviation result{deviation, 0, 0.0, false};
    while (result.deviation < kMinDeviation && result.shift < kMaxShift) {
        result.deviation = 2 * result.deviation;
        ++result.shift;
    }
    result.limited = result.deviation < kMinDeviation;
    if (result.shift > 0) result.base = kBaseWord;
    return result;
}
