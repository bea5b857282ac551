// Exported functions of the generator library: handle and argument checks, then one call into
// the device, the serial link or discovery.
//
// No lock: the caller must not run an open or a close concurrently with any other call.
#include "wq_api.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <span>

#include "wq_device.h"
#include "wq_discovery.h"

namespace {

// The index of a slot is the handle given to the caller; the unique_ptr owns the device until
// CloseSlot empties the slot.
std::array<std::unique_ptr<GeneratorDevice>, kMaxGenerators> g_generatorTable;

// The slot's device, or null when the handle is outside 0..15 or its slot is empty.
GeneratorDevice* Slot(int handle)
{
    // The cast to unsigned turns a negative handle into a huge value, so one compare rejects both
    // -1 (4294967295 >= 16) and 16 or more.
    if (static_cast<unsigned>(handle) >= g_generatorTable.size()) return nullptr;
    return g_generatorTable[static_cast<size_t>(handle)].get();
}

// Takes the lowest empty slot for a device on `link` and writes it to *handle. Without a link, or
// without an empty slot (the link is then dropped, which closes its port again), *handle is left
// as the open export set it: -1.
int OpenOnLink(std::shared_ptr<UsbInterface> link, int* handle)
{
    if (!link) return wqStatusNoDeviceFound;
    // Scanning from slot 0 reuses the lowest freed handle. With slots 0 and 2 taken, the new
    // device gets handle 1.
    for (size_t slot = 0; slot < g_generatorTable.size(); ++slot) {
        if (g_generatorTable[slot]) continue;
        // The link moves into the device only here; when no slot is free, the parameter still owns
        // it and releases it on return.
        g_generatorTable[slot] = std::make_unique<GeneratorDevice>(std::move(link));
        *handle = static_cast<int>(slot);
        return wqStatusNoError;
    }
    return wqStatusMaxDevicesOpen;
}

bool Finite(std::initializer_list<double> values)
{
    // Rejects NaN and both infinities.
    for (const double value : values)
        if (!std::isfinite(value)) return false;
    return true;
}

// Roll-off of the raised-cosine filters 0..1, bandwidth-time product of the Gaussian above 0;
// other filters ignore it.
bool FilterParameterValid(int filter, double parameter)
{
    // A NaN parameter fails both comparisons, so it is rejected here as well.
    if (filter == wqFilterRaisedCosine || filter == wqFilterRootRaisedCosine) return parameter >= 0 && parameter <= 1;
    if (filter == wqFilterGaussian) return parameter > 0;
    return true;
}

// Runs an export's work that talks to a generator or allocates. Memory that ran out (or another
// failure of the standard library) may not leave through the C interface: it becomes
// wqStatusNoDeviceFound, the status the library gives whenever a generator could not be used, as
// the header has none for an unexpected failure.
template <class Work>
auto ReportingFailures(Work work) noexcept -> decltype(work())
{
    // The lambda is run inside the try, so anything it throws, including from the device or the
    // link, stops here and never crosses the extern "C" boundary.
    try {
        return work();
    } catch (...) {
        // The cast lets the same wrapper serve lambdas that return int and those that return
        // wqStatus.
        return static_cast<decltype(work())>(wqStatusNoDeviceFound);
    }
}

// The slot must hold a device, which every caller checks through Slot first. Close runs while the
// device still exists; reset then destroys it and frees the handle.
void CloseSlot(int handle)
{
    auto& slot = g_generatorTable[static_cast<size_t>(handle)];
    slot->Close();
    slot.reset();
}

}  // namespace

extern "C" {

int wqGetDeviceList(int* serials, int* count)
{
    // `serials` must hold kMaxGenerators ints. On a failure inside the work, *count may be left
    // unwritten.
    if (!serials || !count) return wqStatusNullPointer;
    return ReportingFailures([&] {
        *count = ListSerialNumbers(serials);
        return wqStatusNoError;
    });
}

int wqOpenDevice(int* handle)
{
    if (!handle) return wqStatusNullPointer;
    // Failed, the link is dropped again (its port closed) and the slot stays empty.
    *handle = -1;
    // Without any generator that opens, OpenFirstGenerator gives no link and OpenOnLink reports
    // wqStatusNoDeviceFound.
    return ReportingFailures([&] { return OpenOnLink(OpenFirstGenerator(), handle); });
}

int wqOpenDeviceBySerial(int* handle, int serial)
{
    if (!handle) return wqStatusNullPointer;
    // Failed, the link is dropped again (its port closed) and the slot stays empty.
    *handle = -1;
    // Checked after *handle is set, so even this rejection leaves the caller a -1 handle.
    if (serial < 0) return wqStatusInvalidParameter;
    return ReportingFailures([&] { return OpenOnLink(OpenGeneratorBySerial(serial), handle); });
}

int wqCloseDevice(int handle)
{
    // The handle check comes before any work, so closing an empty or out-of-range slot reports
    // wqStatusInvalidDeviceHandle rather than failing.
    if (!Slot(handle)) return wqStatusInvalidDeviceHandle;
    return ReportingFailures([&] {
        CloseSlot(handle);
        return wqStatusNoError;
    });
}

int wqGetSerialNumber(int handle, int* serial)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    // The handle is checked before the output pointer, so a bad handle wins over a null `serial`;
    // the query exports below keep the same order.
    if (!serial) return wqStatusNullPointer;
    *serial = device->SerialNumber();
    return wqStatusNoError;
}

int wqSetFrequencyAmplitude(int handle, double frequency, double amplitude)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!std::isfinite(frequency) || !std::isfinite(amplitude)) return wqStatusInvalidParameter;
    return ReportingFailures([&] {
        const int status = device->SetFrequencyAmplitude(frequency, amplitude);
        // A generator that stopped answering loses its slot, and later calls on this handle get
        // wqStatusInvalidDeviceHandle. `device` is not touched after CloseSlot destroys it.
        if (status == wqStatusNoDeviceFound) CloseSlot(handle);
        return status;
    });
}

int wqRFOff(int handle)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    return ReportingFailures([&] {
        // Any result of RfOff is not looked at: the export reports an error only when something is
        // thrown.
        device->RfOff();
        return wqStatusNoError;
    });
}

int wqSetCW(int handle)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    return ReportingFailures([&] { return device->SetCW(); });
}

int wqSetAM(int handle, double rate, double depth, int shape)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    // Both ranges are inclusive. Written as negated comparisons so that NaN, which fails every
    // comparison, is rejected too.
    if (!(rate >= 30 && rate <= 5e7) || !(depth >= 1 && depth <= 99)) return wqStatusInvalidParameter;
    return ReportingFailures([&] { return device->SetAM(rate, depth, shape); });
}

int wqSetFM(int handle, double rate, double deviation, int shape)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!Finite({rate, deviation}) || deviation <= 0) return wqStatusInvalidParameter;
    return ReportingFailures([&] { return device->SetFM(rate, deviation, shape); });
}

int wqSetPulse(int handle, double period, double width)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    // A width equal to the period is accepted; Finite runs first, so the comparison never sees
    // NaN.
    if (!Finite({period, width}) || width > period) return wqStatusInvalidParameter;
    return ReportingFailures([&] { return device->SetPulse(period, width); });
}

int wqSetSweep(int handle, double sweepTime, double span)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    // The deviation is half the span: a span that halves to 0 (the smallest subnormals) has none.
    const double deviation = span * 0.5;
    // Checking 1 / sweepTime rejects the tiny subnormal times whose reciprocal overflows: 1e-310
    // gives 1e310, above the largest double, so infinity. A negative span fails !(deviation > 0).
    if (!Finite({sweepTime, span, 1 / sweepTime}) || sweepTime <= 0 || !(deviation > 0)) return wqStatusInvalidParameter;
    // A sweep is FM with a ramp at one ramp per sweep time. For example, sweepTime 0.01 and span
    // 2e6 become rate 100 and deviation 1e6.
    return ReportingFailures([&] { return device->SetFM(1 / sweepTime, deviation, wqShapeRamp); });
}

int wqSetMultitone(int handle, int toneCount, double spacing, double notchWidth, int phaseMode)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    // toneCount and phaseMode pass unchecked. SetMultitone clamps the count to 2..1023 and the
    // spacing to 1000..1e7 itself.
    if (!Finite({spacing, notchWidth})) return wqStatusInvalidParameter;
    return ReportingFailures([&] { return device->SetMultitone(toneCount, spacing, notchWidth, phaseMode); });
}

int wqSetASK(int handle, double symbolRate, int filter, double filterParameter, double depth, const int* bits, int bitCount)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!bits) return wqStatusNullPointer;
    // bitCount is checked before it is cast to size_t, so a negative count never becomes a huge
    // span.
    if (bitCount < 2 || !Finite({symbolRate, filterParameter, depth}) || !FilterParameterValid(filter, filterParameter))
        return wqStatusInvalidParameter;
    return ReportingFailures([&] {
        return device->SetASK(symbolRate, filter, filterParameter, depth,
                              std::span(bits, static_cast<size_t>(bitCount)));
    });
}

int wqSetFSK(int handle, double symbolRate, int filter, double filterParameter, double modulationIndex, const int* bits,
             int bitCount)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!bits) return wqStatusNullPointer;
    if (bitCount < 2 || !Finite({symbolRate, filterParameter, modulationIndex}) || modulationIndex <= 0 ||
        !FilterParameterValid(filter, filterParameter))
        return wqStatusInvalidParameter;
    return ReportingFailures([&] {
        return device->SetFSK(symbolRate, filter, filterParameter, modulationIndex,
                              std::span(bits, static_cast<size_t>(bitCount)));
    });
}

int wqSetPSK(int handle, double symbolRate, int modulation, int filter, double filterParameter, const int* symbols,
             int symbolCount)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!symbols) return wqStatusNullPointer;
    // modulation must lie between the BPSK and 256QAM constants inclusive.
    if (symbolCount < 2 || modulation < wqPskModulationBPSK || modulation > wqPskModulation256QAM ||
        !Finite({symbolRate, filterParameter}) || !FilterParameterValid(filter, filterParameter))
        return wqStatusInvalidParameter;
    return ReportingFailures([&] {
        return device->SetPSK(symbolRate, modulation, filter, filterParameter,
                              std::span(symbols, static_cast<size_t>(symbolCount)));
    });
}

int wqSetVSB(int handle, double symbolRate, const int* symbols, int symbolCount)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!symbols) return wqStatusNullPointer;
    if (symbolCount < 2 || !Finite({symbolRate})) return wqStatusInvalidParameter;
    return ReportingFailures(
        [&] { return device->SetVSB(symbolRate, std::span(symbols, static_cast<size_t>(symbolCount))); });
}

int wqSetCustomIQ(int handle, double sampleRate, const double* first, const double* second, int count, int period)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!first || !second) return wqStatusNullPointer;
    // At the lowest accepted rate, factor 15 still reaches SetCustomIQ's 800000 clock minimum: 15
    // × 53334 = 800010. Counts above kIqTableLength would overrun the fixed-size tables there.
    if (count <= 0 || static_cast<unsigned>(count) > kIqTableLength || !(sampleRate >= 53334 && sampleRate <= 1.8e8))
        return wqStatusInvalidParameter;
    const size_t samples = static_cast<size_t>(count);
    return ReportingFailures(
        [&] { return device->SetCustomIQ(sampleRate, std::span(second, samples), std::span(first, samples), period); });
}

int wqQueryPulse(int handle, double* period, double* width)
{
    const GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!period || !width) return wqStatusNullPointer;
    *period = device->PulsePeriod();
    *width = device->PulseWidth();
    return wqStatusNoError;
}

int wqQuerySymbolClockRate(int handle, double* rate)
{
    const GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!rate) return wqStatusNullPointer;
    *rate = device->SymbolRate();
    return wqStatusNoError;
}

int wqQueryClockError(int handle, double* error)
{
    const GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!error) return wqStatusNullPointer;
    *error = device->ClockError();
    return wqStatusNoError;
}

const char* wqGetStatusString(int status)
{
    // The strings are literals, so the returned pointers stay valid for the life of the process.
    // Any value not listed gets "Unknown status".
    switch (status) {
    case wqStatusNoError: return "No error";
    case wqStatusSettingClamped: return "Setting clamped";
    case wqStatusNullPointer: return "Null pointer supplied";
    case wqStatusInvalidDeviceHandle: return "Invalid device handle";
    case wqStatusNoDeviceFound: return "No device found";
    case wqStatusMaxDevicesOpen: return "Maximum number of devices already open";
    case wqStatusInvalidParameter: return "Invalid parameter supplied";
    default: return "Unknown status";
    }
}

const char* wqGetAPIVersion(void) { return "1.0.5"; }

int wqSetIQNullValue(int handle, int nullA, int nullB)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    device->SetIQNullValue(nullA, nullB);
    return wqStatusNoError;
}

}  // extern "C"

// Declared outside the extern "C" block, these exports have C++ linkage and return wqStatus rather
// than int.
wqStatus wqTrimIQ(int handle, int trimA, int trimB)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    return ReportingFailures([&] {
        device->TrimIQ(trimA, trimB);
        return wqStatusNoError;
    });
}

wqStatus wqSetCalFlash(int handle, unsigned int page, const void* data)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!data) return wqStatusNullPointer;
    // `data` must point at kCalPageSize readable bytes; the span only views them.
    const std::span<const uint8_t, kCalPageSize> bytes(static_cast<const uint8_t*>(data), kCalPageSize);
    return ReportingFailures([&] {
        (void)device->Link().WriteCalPage(page, bytes);
        return wqStatusNoError;
    });
}

wqStatus wqGetCalFlash(int handle, unsigned int page, void* data)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    if (!data) return wqStatusNullPointer;
    const std::span<uint8_t, kCalPageSize> bytes(static_cast<uint8_t*>(data), kCalPageSize);
    // A read that returns false is reported as wqStatusNoDeviceFound.
    return ReportingFailures(
        [&] { return device->Link().ReadCalPage(page, bytes) ? wqStatusNoError : wqStatusNoDeviceFound; });
}

wqStatus wqEraseCalFlash(int handle)
{
    GeneratorDevice* device = Slot(handle);
    if (!device) return wqStatusInvalidDeviceHandle;
    // EraseCalFlash's int status is cast straight to wqStatus.
    return ReportingFailures([&] { return static_cast<wqStatus>(device->EraseCalFlash()); });
}
