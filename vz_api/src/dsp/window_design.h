// Window generators behind the RBW window.
#pragma once

// Blackman-windowed sinc low-pass of n taps with the normalised cutoff (cycles per sample), not
// normalised to unit DC gain.
void DesignLowpassWindow(double cutoff, double* taps, int n);

// Approximate confined Gaussian of length L and width sigma (fraction of L):
// w[n] = G(n) - G(0) (G(n - L) + G(n + L)) / (G(L - 1) + G(-L)),
// G(x) = exp(-((x - (L - 1)/2) / (2 sigma L))^2).
void ConfinedGaussianWindow(double* w, double sigma, int L);

// Scales n values so that they sum to n (the sum taken in index order).
void NormalizeWindowSum(double* w, int n);
