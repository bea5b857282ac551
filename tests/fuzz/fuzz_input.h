// The fuzzer's bytes as hostile values and as patches over known-good images; used by the fuzz
// targets of both libraries.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

namespace fuzzin {

// Values that break arithmetic: NaN, infinities, huge, tiny, negative and denormal ones, or any
// value at all.
double HostileDouble(FuzzedDataProvider& in);
int HostileInt(FuzzedDataProvider& in);
// As HostileDouble, values beyond the float range as infinities.
float HostileFloat(FuzzedDataProvider& in);

// Overwrites up to `patches` places of `image`: raw byte runs, and float, double and 16-bit
// words of extreme values at any offset, stretches of blank (00) or erased (FF) memory.
void Patch(FuzzedDataProvider& in, std::vector<uint8_t>& image, int patches);

}  // namespace fuzzin
