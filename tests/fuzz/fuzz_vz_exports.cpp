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
    // The 64-bit and 32-bit getters each fill a min and a max trace, so both pairs are kept;
    // SizeTraces gives all four the same length.
    std::vector<double> min64, max64;
    std::vector<float> min32, max32;
};

// Asks the library for the running sweep's point count and resizes all four traces to it. Returns
// false, leaving the traces as they were, when the query fails or the count is outside 1 to
// 4194304 (1 << 22), so a sweep getter is only handed buffers of the length the library reports.
bool SizeTraces(int handle, Traces& traces)
{
    int length = 0;
    double start = 0.0;
    double bin = 0.0;
    if (vzQuerySweepInfo(handle, &length, &start, &bin) != vzStatusNoError || length <= 0 || length > (1 << 22)) {
        return false;
    }
    // length is already known to be positive, so this cast cannot wrap to a huge size.
    const auto points = static_cast<std::size_t>(length);
    traces.min64.assign(points, 0.0);
    traces.max64.assign(points, 0.0);
    traces.min32.assign(points, 0.0f);
    traces.max32.assign(points, 0.0f);
    return true;
}

// Floats of one IQ block of the running stream (2 per sample), 0 when there is none.
std::size_t IQBlockFloats(int handle)
{
    int blockLength = 0;
    double bandwidth = 0.0;
    double rate = 0.0;
    // The block length must lie in 1 to 1048576 (1 << 20) samples; anything else, or a failed
    // query such as when no stream runs, gives 0.
    if (vzQueryStreamInfo(handle, &blockLength, &bandwidth, &rate) != vzStatusNoError || blockLength <= 0 ||
        blockLength > (1 << 20)) {
        return 0;
    }
    return 2 * static_cast<std::size_t>(blockLength);
}

// Real-time frame buffers: two traces of the sweep length, two images of width x height.
bool SizeFrame(int handle, Traces& traces, std::vector<float>& density, std::vector<float>& persistence)
{
    int width = 0;
    int height = 0;
    // The traces are sized first, so they may already be resized when the frame query then fails
    // or either side falls outside 1 to 4096 and false is returned.
    if (!SizeTraces(handle, traces) || vzQueryRealTimeFrameInfo(handle, &width, &height) != vzStatusNoError ||
        width <= 0 || height <= 0 || width > (1 << 12) || height > (1 << 12)) {
        return false;
    }
    // Each side is cast before multiplying, so the product is formed in size_t: at most 4096 x
    // 4096 = 16777216 floats, and the persistence image takes the same count.
    density.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    persistence.assign(density.size(), 0.0f);
    return true;
}

// Returns nullptr when the draw from 0 to 7 is 0, a 1 in 8 chance, otherwise the given pointer, so
// each output argument is nulled independently of the others.
template <class T>
T* Maybe(FuzzedDataProvider& in, T* pointer)
{
    return in.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : pointer;
}

// Runs one export chosen by the input. With a draw of 0 from 0 to 3 the handle is a hostile
// integer, otherwise the currently open one. A successful open overwrites openHandle, so later
// calls aim at the newest device. Only the value 55 reaches the default branch, a full sweep on
// openHandle.
void Call(FuzzedDataProvider& in, int& openHandle, const std::string& folder)
{
    const int handle = in.ConsumeIntegralInRange(0, 3) == 0 ? HostileInt(in) : openHandle;
    int i1 = 0, i2 = 0;
    double d1 = 0.0, d2 = 0.0, d3 = 0.0;
    float f1 = 0.0f;
    char firmware[16] = {};
    int serials[8] = {};
    Traces traces;
    std::vector<float> samples;
    std::vector<double> samples64;
    std::vector<float> density;
    std::vector<float> persistence;
    switch (in.ConsumeIntegralInRange(0, 55)) {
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
        // These must return a string even for a hostile status code; a null is treated as a
        // failure and aborts the run.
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
    // Half the time the mode is drawn from -1 to 4, valid modes and their near neighbours,
    // otherwise any integer.
    case 24: (void)vzInitiate(handle, in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 4) : HostileInt(in)); break;
    case 25: (void)vzAbort(handle); break;
    case 26: (void)vzQuerySweepInfo(handle, Maybe(in, &i1), Maybe(in, &d1), Maybe(in, &d2)); break;
    case 27: (void)vzQueryStreamInfo(handle, Maybe(in, &i1), Maybe(in, &d1), Maybe(in, &d2)); break;
    case 28: (void)vzQueryRealTimeFrameInfo(handle, Maybe(in, &i1), Maybe(in, &i2)); break;
    case 29: (void)vzQueryRealTimePoi(handle, Maybe(in, &d3)); break;
    case 30:
        // One branch passes a null min trace with either a null or a one-float max buffer; the
        // other passes traces sized to the running sweep, and is skipped when SizeTraces fails.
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
    case 36:
        if (SizeFrame(handle, traces, density, persistence)) {
            (void)vzGetRealTimeFrame(handle, Maybe(in, traces.min32.data()), Maybe(in, traces.max32.data()),
                                     Maybe(in, density.data()), Maybe(in, persistence.data()));
        }
        break;
    case 37:
        // When no stream is running IQBlockFloats gives 0, the vector stays empty and the getter
        // is not called.
        samples.assign(IQBlockFloats(handle), 0.0f);
        if (!samples.empty()) (void)vzGetIQ_32f(handle, Maybe(in, samples.data()));
        break;
    case 38:
        samples64.assign(IQBlockFloats(handle), 0.0);
        if (!samples64.empty()) (void)vzGetIQ_64f(handle, Maybe(in, samples64.data()));
        break;
    case 39: {
        // Half the time the count is drawn from 1 to 8192, otherwise any integer.
        const int count = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 8192) : HostileInt(in);
        // Counts from 1 to 8192 get 2 floats per sample (count 100 gives 200 floats). Zero,
        // negative or larger counts get 2 floats, so data() points at real memory. Counts above
        // 8192 then skip the call, while zero and negative counts still reach the library.
        samples.assign(count > 0 && count <= 8192 ? 2 * static_cast<std::size_t>(count) : 2, 0.0f);
        if (count <= 8192) (void)vzGetIQ(handle, Maybe(in, samples.data()), count, in.ConsumeIntegral<int>());
        break;
    }
    case 40: {
        const int count = in.ConsumeIntegralInRange(-2, 8192);
        // Counts from -2 to 0 keep a 2-float buffer, so the pointer is null only when Maybe
        // chooses it; count 5 gives 10 floats.
        samples.assign(count > 0 ? 2 * static_cast<std::size_t>(count) : 2, 0.0f);
        vzIQDataBlock block{};
        // The block is filled field by field so its sample pointer, count and purge flag vary
        // independently, and the block itself may also be passed as null.
        block.m_samples = Maybe(in, samples.data());
        block.m_sampleCount = count;
        block.m_purge = in.ConsumeIntegral<int>();
        (void)vzGetIQData(handle, Maybe(in, &block));
        break;
    }
    case 41: {
        const int count = in.ConsumeIntegralInRange(-2, 8192);
        samples.assign(count > 0 ? 2 * static_cast<std::size_t>(count) : 2, 0.0f);
        int remaining = 0, lost = 0, seconds = 0, milliseconds = 0;
        (void)vzGetIQDataUnpacked(handle, Maybe(in, samples.data()), count, in.ConsumeIntegral<int>(),
                                  Maybe(in, &remaining), Maybe(in, &lost), Maybe(in, &seconds),
                                  Maybe(in, &milliseconds));
        break;
    }
    case 42:
        samples.assign(4096, 0.0f);
        (void)vzGetAudio(handle, Maybe(in, samples.data()));
        break;
    case 43: (void)vzAttachTg(handle); break;
    case 44: {
        bool attached = false;
        (void)vzIsTgAttached(handle, Maybe(in, &attached));
        break;
    }
    case 45: (void)vzStoreTgThru(handle, HostileInt(in)); break;
    case 46: (void)vzSetTg(handle, HostileDouble(in), HostileDouble(in)); break;
    case 47: (void)vzSetTgReference(handle, HostileInt(in)); break;
    case 48: (void)vzGetTgFreqAmpl(handle, Maybe(in, &d1), Maybe(in, &d2)); break;
    case 49: (void)vzSetTimebase(handle, HostileInt(in)); break;
    case 50:
        (void)vzConfigIFOutput(handle, HostileDouble(in), HostileDouble(in), HostileInt(in), HostileInt(in));
        break;
    case 51: {
        vzSelfTestResult result{};
        (void)vzSelfTest(handle, Maybe(in, &result));
        break;
    }
    case 52: (void)vzSetTimebaseCorrection(handle, HostileDouble(in)); break;
    case 53: (void)vzGetTimebaseCorrection(handle, Maybe(in, &d1)); break;
    case 54: (void)vzAdjustTimebase(handle, HostileDouble(in)); break;
    // A sweep configured and run by the shared rig, then aborted, so no stream keeps running into
    // the next call.
    default: vzfuzz::SweepOnce(in, openHandle); break;
    }
}

}  // namespace

// Each input gets a fresh Session with one simulated analyzer of type 1 to 4 and neutral
// calibration files, and then runs up to 32 calls while input bytes remain.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int deviceType = in.ConsumeIntegralInRange(1, 4);
    vzfuzz::Session session;
    session.AddAnalyzer(deviceType);
    session.PlantFiles(vzfuzz::NeutralSmallFile(), vzfuzz::NeutralTable(deviceType));
    // Stays -1 until an open succeeds, so calls before that use a handle no open produced.
    int handle = -1;
    // An open against neutral files is expected to succeed; a failure aborts, since the later
    // calls would test nothing.
    if (in.ConsumeBool() && vzfuzz::Session::Open(&handle) != vzStatusNoError) {
        std::abort();
    }
    for (int n = 0; n < 32 && in.remaining_bytes() > 0; ++n) {
        // The session's folder is passed so that case 7 can set the calibration path back to the
        // real folder as well as to null or an empty string.
        Call(in, handle, session.Folder());
    }
    return 0;
}
