// FIR low-pass designs: sinc of the normalised cutoff fc (cycles per sample) centred on
// c = (n-1)/2, h[k] = sin(2 pi fc (k - c)) / (pi (k - c)) and h[c] = 2 fc, times the Blackman
// window w[k] = 0.42 - 0.5 cos(2 pi k/(n-1)) + 0.08 cos(4 pi k/(n-1)).
//
// A cutoff outside (0, 0.5) (or NaN) cannot be designed: the taps then pass the signal through
// unchanged (a unit impulse at the centre tap, delay floor(c)), so a caller never filters with
// undefined taps; so do the normalised designs when a tiny cutoff leaves taps too small to scale. n <= 0 writes nothing; n = 1 gives the single tap 1 when normalised.
#pragma once

#include <complex>

// n taps, not normalised (the RBW window renormalises them itself).
void DesignBlackmanSinc(double cutoff, double* taps, int n);

// Multiplies n values by the Blackman window above, in place.
void ApplyBlackmanWindow(double* values, int n);

// n taps scaled to unit gain at 0 Hz, designed in double and converted to float.
void DesignFirLowpass32f(double cutoff, float* taps, int n);

// n taps scaled to unit gain at 0 Hz, imaginary parts 0.
void DesignFirLowpass64fc(double cutoff, std::complex<double>* taps, int n);

// The single-precision cutoff is widened, the taps designed as by DesignFirLowpass64fc and then
// converted to single precision.
void DesignFirLowpass32fc(float cutoff, std::complex<float>* taps, int n);
