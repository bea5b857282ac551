// Shared pieces of the generator's fuzz targets: the images a simulated generator starts from and
// one call of a modulation export with arguments the fuzzer chooses.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include "simulated_generator.h"

namespace wqfuzz {

inline constexpr int kSerial = 4242;

// Calibrated (neutral corrections) or uncalibrated flash of serial kSerial.
wqsim::FlashImage NeutralFlash(bool calibrated);

// One export on `handle` (a carrier and level, RF off, CW, a modulation, a query, a trim, a page
// of the calibration flash), the arguments hostile when `hostile`, else in their ranges.
void CallExport(FuzzedDataProvider& in, int handle, bool hostile);

}  // namespace wqfuzz
