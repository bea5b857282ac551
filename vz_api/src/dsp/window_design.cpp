/*
 * Fills window arrays for the RBW window: a Blackman-sinc low-pass from the FIR designer, an
 * approximate confined Gaussian, and a rescale to a given sum.
 */
#include "dsp/window_design.h"

#include <cmath>

#include "dsp/fir_design.h"

void DesignLowpassWindow(double cutoff, double* taps, int n) { DesignBlackmanSinc(cutoff, taps, n); }

void ConfinedGaussianWindow(double* w, double sigma, int L)
{
    const double centre = (L - 1) / 2.0;
    const double width = 2.0 * sigma * L;
    auto g = [&](double x) {
        const double t = (x - centre) / width;
        return std::exp(-t * t);
    };
    const double correction = g(0.0) / (g(L - 1.0) + g(-static_cast<double>(L)));
    for (int n = 0; n < L; ++n) w[n] = g(n) - correction * (g(n - static_cast<double>(L)) + g(n + static_cast<double>(L)));
}

void NormalizeWindowSum(double* w, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += w[i];
    // Example: four values summing to 2 are each doubled, so they sum to 4.
    const double scale = n / sum;
    for (int i = 0; i < n; ++i) w[i] *= scale;
}
