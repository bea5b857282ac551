/*
 * Turns fuzzer bytes into calls of the generator's exports. One draw picks the export, and each
 * numeric argument comes either from its range or, when hostile is set and a further bool agrees,
 * from fuzzin's hostile values. Symbol tables, IQ arrays and output pointers are sometimes null,
 * or paired with counts they do not match, and are built in local scratch storage for each call.
 * NeutralFlash supplies the starting flash of a simulated generator, calibrated or not.
 */
#include "wq_fuzz_rig.h"

#include <array>
#include <vector>

#include "calibration_image.h"
#include "fuzz_input.h"
#include "wq_api.h"

namespace wqfuzz {

namespace {

using fuzzin::HostileDouble;
using fuzzin::HostileInt;

// Draws a double in [low, high], or a hostile one when hostile is set and the next bool is true.
// With hostile false no bool is drawn, so the same input bytes feed the two modes differently.
double Value(FuzzedDataProvider& in, bool hostile, double low, double high)
{
    return hostile && in.ConsumeBool() ? HostileDouble(in) : in.ConsumeFloatingPointInRange(low, high);
}

// The int counterpart of Value, drawing within [low, high], both ends included.
int Integer(FuzzedDataProvider& in, bool hostile, int low, int high)
{
    return hostile && in.ConsumeBool() ? HostileInt(in) : in.ConsumeIntegralInRange(low, high);
}

// A table of `count` entries as the contract wants it, or null; counts the caller cannot back
// with an array come with null.
const int* Symbols(FuzzedDataProvider& in, int count, std::vector<int>& storage)
{
    // Negative or oversized counts skip the one-in-eight null draw, so only counts 0 to 65536
    // consume it. A negative count gets the caller's storage or null, as a bool chooses, which can
    // give a non-null pointer with a count below zero.
    if (count < 0 || count > 65536 || in.ConsumeIntegralInRange(0, 7) == 0) {
        return count < 0 && in.ConsumeBool() ? storage.data() : nullptr;
    }
    // count + 1 entries are written, each from -2 to 9; for count 2 the storage holds 3 values.
    storage.resize(static_cast<std::size_t>(count) + 1);
    for (int& symbol : storage) symbol = in.ConsumeIntegralInRange(-2, 9);
    return storage.data();
}

}  // namespace

// Uncalibrated flash carries only serial kSerial (4242); calibrated flash is built from the
// neutral calibration of that serial.
wqsim::FlashImage NeutralFlash(bool calibrated)
{
    return calibrated ? wqsim::BuildFlash(wqsim::NeutralCalibration(kSerial)) : wqsim::UncalibratedFlash(kSerial);
}

void CallExport(FuzzedDataProvider& in, int handle, bool hostile)
{
    // Scratch shared by the cases: the symbol storage starts at one entry so Symbols has a
    // non-null pointer to hand out for negative counts, and d1, d2 and page receive query outputs.
    std::vector<int> symbols(1);
    double d1 = 0.0, d2 = 0.0;
    std::array<uint8_t, 32> page{};
    // One draw picks among 20 choices: 0 to 18 are listed and 19 falls to default. Every status is
    // cast away.
    switch (in.ConsumeIntegralInRange(0, 19)) {
    case 0: (void)wqSetFrequencyAmplitude(handle, Value(in, hostile, 1e6, 6e9), Value(in, hostile, -60, 10)); break;
    case 1: (void)wqRFOff(handle); break;
    case 2: (void)wqSetCW(handle); break;
    case 3: (void)wqSetAM(handle, Value(in, hostile, 30, 5e7), Value(in, hostile, 1, 99), Integer(in, hostile, 0, 3)); break;
    case 4: (void)wqSetFM(handle, Value(in, hostile, 30, 4.5e7), Value(in, hostile, 1, 1e7), Integer(in, hostile, 0, 3)); break;
    case 5: (void)wqSetPulse(handle, Value(in, hostile, 1e-8, 1), Value(in, hostile, 6e-9, 0.025)); break;
    case 6: (void)wqSetSweep(handle, Value(in, hostile, 1e-6, 10), Value(in, hostile, 1, 1e8)); break;
    case 7:
        (void)wqSetMultitone(handle, Integer(in, hostile, 2, 1023), Value(in, hostile, 1e3, 1e7),
                             Value(in, hostile, 0, 1e8), Integer(in, hostile, 0, 2));
        break;
    case 8: {
        // The arguments are drawn one per statement, so they take the fuzzer's bytes in this order
        // before Symbols draws the table for count.
        const double rate = Value(in, hostile, 4000, 4.5e7);
        const int filter = Integer(in, hostile, 0, 3);
        const double parameter = Value(in, hostile, 0, 1);
        const double depth = Value(in, hostile, 0, 1);
        const int count = Integer(in, hostile, 2, 512);
        (void)wqSetASK(handle, rate, filter, parameter, depth, Symbols(in, count, symbols), count);
        break;
    }
    case 9: {
        const double rate = Value(in, hostile, 4000, 4.5e7);
        const int filter = Integer(in, hostile, 0, 3);
        const double parameter = Value(in, hostile, 0, 1);
        const double index = Value(in, hostile, 0.01, 10);
        const int count = Integer(in, hostile, 2, 512);
        (void)wqSetFSK(handle, rate, filter, parameter, index, Symbols(in, count, symbols), count);
        break;
    }
    case 10: {
        const double rate = Value(in, hostile, 4000, 4.5e7);
        const int modulation = Integer(in, hostile, 0, 11);
        const int filter = Integer(in, hostile, 0, 3);
        const double parameter = Value(in, hostile, 0, 1);
        const int count = Integer(in, hostile, 2, 512);
        (void)wqSetPSK(handle, rate, modulation, filter, parameter, Symbols(in, count, symbols), count);
        break;
    }
    case 11: {
        const double rate = Value(in, hostile, 4000, 4.5e7);
        const int count = Integer(in, hostile, 2, 512);
        (void)wqSetVSB(handle, rate, Symbols(in, count, symbols), count);
        break;
    }
    case 12: {
        const double rate = Value(in, hostile, 53334, 1.8e8);
        const int count = Integer(in, hostile, 1, 2048);
        std::vector<double> first, second;
        // Arrays are filled only for counts 1 to 65536; a hostile count outside that leaves both
        // empty, which forces both pointers to null below.
        if (count > 0 && count <= 65536) {
            first.resize(static_cast<std::size_t>(count));
            second.resize(static_cast<std::size_t>(count));
            for (std::size_t k = 0; k < first.size(); ++k) {
                first[k] = Value(in, hostile, -1.5, 1.5);
                second[k] = Value(in, hostile, -1.5, 1.5);
            }
        }
        // Both pointers are null together: always when the arrays are empty, otherwise on a
        // one-in-eight draw.
        const bool null = first.empty() || in.ConsumeIntegralInRange(0, 7) == 0;
        (void)wqSetCustomIQ(handle, rate, null ? nullptr : first.data(), null ? nullptr : second.data(), count,
                            Integer(in, hostile, 0, 100));
        break;
    }
    // Each output pointer is independently null or a local, as a bool says.
    case 13: (void)wqQueryPulse(handle, in.ConsumeBool() ? &d1 : nullptr, in.ConsumeBool() ? &d2 : nullptr); break;
    case 14: (void)wqQuerySymbolClockRate(handle, in.ConsumeBool() ? &d1 : nullptr); break;
    case 15: (void)wqQueryClockError(handle, in.ConsumeBool() ? &d1 : nullptr); break;
    case 16: (void)wqSetIQNullValue(handle, Integer(in, hostile, -100, 100), Integer(in, hostile, -100, 100)); break;
    case 17: (void)wqTrimIQ(handle, Integer(in, hostile, -2000, 2000), Integer(in, hostile, -2000, 2000)); break;
    case 18:
        (void)wqGetCalFlash(handle, hostile ? static_cast<unsigned>(HostileInt(in)) : in.ConsumeIntegralInRange(0u, 63u),
                            in.ConsumeBool() ? page.data() : nullptr);
        break;
    // Case 19: the serial query, with its output pointer null or a local.
    default: {
        int serial = 0;
        (void)wqGetSerialNumber(handle, in.ConsumeBool() ? &serial : nullptr);
        break;
    }
    }
}

}  // namespace wqfuzz
