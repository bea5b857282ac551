// Conversion of finished traces from dBm to millivolts (50 ohm): x -> exp((x + 46.9897) k), with
// k = 0.115129254758358 (close to ln 10 / 20); -46.9897 dBm is 1 mV. In place.
#pragma once

// Both constants and the arithmetic in single precision.
void DbmToMillivolts32f(float* values, int n);

void DbmToMillivolts64f(double* values, int n);
