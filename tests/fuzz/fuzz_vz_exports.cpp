// Sequences of the analyzer library's exports with hostile arguments (NaN, infinities, huge,
// negative and denormal values, bad handles, null pointers) against one simulated analyzer with
// neutral calibration. No call may abort, hang or touch memory it was not given.
#include <cstring>
#include <vector>

#include "vz_api.h"
#include "vz_fuzz_rig.h"

namespace {

using vzfuzz::HostileDouble;
using vzfuzz::HostileInt;

// Buffers of the getters, sized as the contract asks (points of the running sweep).
struct Traces {
    std::vector<double> min64, max64;
    std::vector<float> min32, max32;
};

bool SizeTraces(int handle, Traces& traces)
{
    int length = 0;
    double start = 0.0;
    double bin = 0.0;
    if (vzQuerySweepInfo(handle, &length, &start, &bin) != vzStatusNoError || length <= 0 || length > (1 << 22)) {
        return false;
    }
    const auto points = static_cast<std::size_t>(length);
    traces.min64.assign(points, 0.0);
    traces.max64.assign(points, 0.0);
    traces.min32.assign(points, 0.0f);
    traces.max32.assign(points, 0.0f);
    return true;
}

template <class T>
T* Maybe(FuzzedDataProvider& in, T* pointer)
{
    return in.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : pointer;
}

void Call(FuzzedDataProvider& in, int& openHandle, const std::string& folder)
{
    const int handle = in.ConsumeIntegralInRange(0, 3) == 0 ? HostileInt(in) : openHandle;
    int i1 = 0, i2 = 0;
    double d1 = 0.0, d2 = 0.0, d3 = 0.0;
    float f1 = 0.0f;
    char firmware[16] = {};
    int serials[8] = {};
    Traces traces;
    switch (in.ConsumeIntegralInRange(0, 36)) {
    case 0: (void)vzGetSerialNumberList(Maybe(in, serials), Maybe(in, &i1)); break;
    case 1:
        if (vzOpenDevice(Maybe(in, &i1)) == vzStatusNoError) openHandle = i1;
        break;
    case 2:
        if (vzOpenDeviceBySerialNumber(Maybe(in, &i1), in.ConsumeBool() ? vzfuzz::kSerial : HostileInt(in)) ==
            vzStatusNoError) {
            openHandle = i1;
        }
        break;
    case 3:
        if (vzOpenDeviceBySerialNumberWithoutCycle(Maybe(in, &i1), vzfuzz::kSerial) == vzStatusNoError) openHandle = i1;
        break;
    case 4: (void)vzCloseDevice(handle); break;
    case 5: (void)vzCloseDeviceWithCycle(handle); break;
    case 6: (void)vzPreset(handle); break;
    case 7: (void)vzSetCalFilePath(in.PickValueInArray<const char*>({nullptr, "", folder.c_str()})); break;
    case 8: (void)vzGetSerialNumber(handle, Maybe(in, &i1)); break;
    case 9: (void)vzGetFirmwareString(handle, Maybe(in, firmware)); break;
    case 10: (void)vzGetDeviceType(handle, Maybe(in, &i1)); break;
    case 11:
        if (vzGetAPIVersion() == nullptr || vzGetProductID() == nullptr || vzGetErrorString(HostileInt(in)) == nullptr) {
            std::abort();
        }
        break;
    case 12: (void)vzConfigAcquisition(handle, HostileInt(in), HostileInt(in)); break;
    case 13: (void)vzConfigCenterSpan(handle, HostileDouble(in), HostileDouble(in)); break;
    case 14: (void)vzConfigLevel(handle, HostileDouble(in)); break;
    case 15: (void)vzConfigGainAtten(handle, HostileInt(in), HostileInt(in), in.ConsumeBool()); break;
    case 16: (void)vzConfigSweepCoupling(handle, HostileDouble(in), HostileDouble(in), in.ConsumeBool()); break;
    case 17: (void)vzConfigRBWShape(handle, HostileInt(in)); break;
    case 18: (void)vzConfigProcUnits(handle, HostileInt(in)); break;
    case 19: (void)vzConfigIQ(handle, HostileInt(in), HostileDouble(in)); break;
    case 20:
        (void)vzConfigAudio(handle, HostileInt(in), HostileDouble(in), HostileDouble(in), HostileDouble(in),
                            HostileDouble(in), HostileDouble(in));
        break;
    case 21: (void)vzConfigRealTime(handle, HostileDouble(in), HostileInt(in)); break;
    case 22: (void)vzConfigRealTimeOverlap(handle, HostileDouble(in)); break;
    case 23: (void)vzConfigTgSweep(handle, HostileInt(in), in.ConsumeBool(), in.ConsumeBool()); break;
    case 24: (void)vzInitiate(handle, in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 4) : HostileInt(in)); break;
    case 25: (void)vzAbort(handle); break;
    case 26: (void)vzQuerySweepInfo(handle, Maybe(in, &i1), Maybe(in, &d1), Maybe(in, &d2)); break;
    case 27: (void)vzQueryStreamInfo(handle, Maybe(in, &i1), Maybe(in, &d1), Maybe(in, &d2)); break;
    case 28: (void)vzQueryRealTimeFrameInfo(handle, Maybe(in, &i1), Maybe(in, &i2)); break;
    case 29: (void)vzQueryRealTimePoi(handle, Maybe(in, &d3)); break;
    case 30:
        if (in.ConsumeBool()) {
            (void)vzGetSweep_32f(handle, nullptr, in.ConsumeBool() ? nullptr : &f1);
        } else if (SizeTraces(handle, traces)) {
            (void)vzGetSweep_32f(handle, traces.min32.data(), traces.max32.data());
        }
        break;
    case 31:
        if (in.ConsumeBool()) {
            (void)vzGetSweep_64f(handle, in.ConsumeBool() ? nullptr : &d1, nullptr);
        } else if (SizeTraces(handle, traces)) {
            (void)vzGetSweep_64f(handle, traces.min64.data(), traces.max64.data());
        }
        break;
    case 32:
        if (SizeTraces(handle, traces)) {
            (void)vzGetPartialSweep_32f(handle, Maybe(in, traces.min32.data()), Maybe(in, traces.max32.data()),
                                        Maybe(in, &i1), Maybe(in, &i2));
        }
        break;
    case 33:
        if (SizeTraces(handle, traces)) {
            (void)vzGetPartialSweep_64f(handle, Maybe(in, traces.min64.data()), Maybe(in, traces.max64.data()),
                                        Maybe(in, &i1), Maybe(in, &i2));
        }
        break;
    case 34: (void)vzQueryTemperature(handle, Maybe(in, &f1)); break;
    case 35: (void)vzQueryDiagnostics(handle, Maybe(in, &f1)); break;
    default: vzfuzz::SweepOnce(in, openHandle); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int deviceType = in.ConsumeIntegralInRange(1, 4);
    vzfuzz::Session session;
    session.AddAnalyzer(deviceType);
    session.PlantFiles(vzfuzz::NeutralSmallFile(), vzfuzz::NeutralTable(deviceType));
    int handle = -1;
    if (in.ConsumeBool() && vzfuzz::Session::Open(&handle) != vzStatusNoError) {
        std::abort();
    }
    for (int n = 0; n < 32 && in.remaining_bytes() > 0; ++n) {
        Call(in, handle, session.Folder());
    }
    return 0;
}
