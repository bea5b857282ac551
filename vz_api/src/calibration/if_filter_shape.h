// Response of the IF filter away from its centre, shared by both correction models.
#pragma once

// dB to add at an IF offset of `absOffsetKhz` (|offset| / 1000, kHz, not negative): the negated
// shape, interpolated linearly between the 1 kHz points of the table and extrapolated from the
// last two beyond 125 kHz. The caller decides the precision of absOffsetKhz.
double IfFilterShape(double absOffsetKhz);

// 10 log10 of a stored IF-response ratio. Ratios that are not positive (calibration memory never
// written reads 0, erased memory NaN) count as 1e-10, so that the correction stays finite.
double IfResponseRatioDb(double ratio);
