// Least-squares fit of one sinusoid of known frequency to real samples: amplitude and phase exact
// whatever the phase and however many cycles the samples hold.
#pragma once

#include <cmath>
#include <numbers>

struct ToneFit {
    double amplitude = 0.0;
    double phase = 0.0;  // radians, of cos(2 pi hz k / rate + phase)
    double residualRms = 0.0;  // RMS of what is left beside the tone and the mean
};

// The sinusoid of frequency hz that best fits n samples taken at `rate` (mean removed).
template <typename Sample>
ToneFit FitTone(const Sample* x, int n, double hz, double rate)
{
    double mean = 0.0;
    for (int k = 0; k < n; ++k) mean += x[k];
    mean /= n;
    const auto angle = [&](int k) { return 2.0 * std::numbers::pi * hz * k / rate; };
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (int k = 0; k < n; ++k) {
        const double c = std::cos(angle(k));
        const double s = std::sin(angle(k));
        const double v = x[k] - mean;
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += v * c;
        xs += v * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    double residual = 0.0;
    for (int k = 0; k < n; ++k) {
        const double e = x[k] - mean - a * std::cos(angle(k)) - b * std::sin(angle(k));
        residual += e * e;
    }
    return ToneFit{std::hypot(a, b), std::atan2(-b, a), std::sqrt(residual / n)};
}
