// Discrete Fourier transforms of any length, over FFTW.
#pragma once

#include <complex>
#include <span>

// In place: x[j] = sum over k of x[k] exp(+2 pi i j k / n), n = data.size(), without a 1/n.
// Safe to call from several threads at once. The plan of a length is made on its first use in the
// process (with the estimate planner, which takes microseconds) and reused after.
void InverseDft(std::span<std::complex<double>> data);
