#include "vz_fuzz_rig.h"

#include <linux/capability.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "api/device_table.h"
#include "cal_fixture_writer.h"
#include "sim_usb_bus.h"
#include "virtual_clock.h"
#include "vz_api.h"

namespace vzfuzz {

namespace {

constexpr int kReadSweepPoints = 1024;
constexpr double kReadSweepSpanHz = 2e6;
constexpr double kMaxSpanPerRbw = 100.0;
// Bandwidths drawn in range; narrower ones make long FFTs and many points.
constexpr double kNarrowestRbwHz = 316.0;
constexpr double kWidestRbwHz = 3.16e6;
constexpr double kBaselineSpanHz = 1e5;
// The widest bandwidth of the stepped engines, and where the broadband engine begins.
constexpr double kNarrowEnginesRbwHz = 250e3;
constexpr double kBaselineRbwHz = kNarrowEnginesRbwHz;
constexpr double kBroadbandFromHz = 200e6;

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The library syncs every calibration file it writes, and most inputs write two: in memory (where
// there is a memory file system) the sync costs nothing.
std::filesystem::path ScratchRoot()
{
    std::error_code ignored;
    const std::filesystem::path memory = "/dev/shm";
    return std::filesystem::is_directory(memory, ignored) && access(memory.c_str(), W_OK) == 0
               ? memory
               : std::filesystem::temp_directory_path();
}

std::string MakeFolder()
{
    std::string pattern = (ScratchRoot() / "vz_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern + "/";
}

// Removed when the fuzzer exits normally; a crashing run leaves it in the temporary folder.
struct Folder {
    std::string path = MakeFolder();
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& ProcessFolder()
{
    static const Folder folder;
    return folder.path;
}

// The engines raise their reader threads to a real-time class when the process may (as root it
// always may). Against the simulated instruments on the virtual clock such a reader never waits
// for the instrument: on the single core a fuzzer runs on it would hold the core for the kernel's
// whole real-time quota (most of a second) before the fuzzer's own thread could stop it. The
// process gives up the right once, before the first engine starts: the limit RLIMIT_RTPRIO goes
// to 0 and CAP_SYS_NICE is dropped. Where it cannot, it says so on stderr and fuzzes on, slower.
void KeepThreadsOrdinary()
{
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) {
        std::perror("setrlimit(RLIMIT_RTPRIO)");
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        std::perror("capget");
        return;
    }
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    data[CAP_TO_INDEX(CAP_SYS_NICE)].permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
    if (syscall(SYS_capset, &header, data) != 0) {
        std::perror("capset");
    }
}

void CloseAll()
{
    for (int handle = 0; handle < kDeviceSlots; ++handle) {
        if (g_deviceTable[handle].IsOpen() && vzCloseDevice(handle) != vzStatusNoError) {
            std::abort();
        }
    }
    SimUsbBus::Instance().ReleaseClosedHandles();
}

// Once per process: ordinary threads, and no record of the driver calls, which no target reads.
void PrepareProcess()
{
    KeepThreadsOrdinary();
    SimUsbBus::Instance().SetRecordLimit(0);
}

}  // namespace

const Bytes& NeutralSmallFile()
{
    static const Bytes file = calfix::SmallImage().File();
    return file;
}

const Bytes& NeutralTable(int deviceType)
{
    static const Bytes k7 = calfix::K7Table().File();
    static const Bytes k9 = calfix::K9Table().File();
    return deviceType <= 2 ? k7 : k9;
}

Session::Session()
{
    static const bool prepared = (PrepareProcess(), true);
    (void)prepared;
    CloseAll();
    SimUsbBus::Instance().Reset();
    VirtualClock::Reset();
    for (const auto& entry : std::filesystem::directory_iterator(ProcessFolder())) {
        std::filesystem::remove(entry.path());
    }
    if (vzSetCalFilePath(ProcessFolder().c_str()) != vzStatusNoError) {
        std::abort();
    }
}

Session::~Session()
{
    CloseAll();
    SimUsbBus::Instance().Reset();
}

SimAnalyzer& Session::AddAnalyzer(int deviceType)
{
    return AddAnalyzer(deviceType <= 2 ? static_cast<char>('0' + deviceType) : '3', deviceType == 4 ? '1' : '0');
}

SimAnalyzer& Session::AddAnalyzer(char model, char revision)
{
    m_analyzer = std::make_shared<SimAnalyzer>(std::to_string(kSerial), model, revision);
    SimUsbBus::Instance().Attach(m_analyzer);
    return *m_analyzer;
}

void Session::PlantFiles(const Bytes& small, const Bytes& table) const
{
    char name[32];
    std::snprintf(name, sizeof name, "%08d.kqr", kSerial);
    WriteFile(Folder() + name, small);
    std::snprintf(name, sizeof name, "D%08d.bin", kSerial);
    WriteFile(Folder() + name, table);
}

const std::string& Session::Folder() const { return ProcessFolder(); }

int Session::Open(int* handle) { return vzOpenDeviceBySerialNumber(handle, kSerial); }

void QueryModel(FuzzedDataProvider& in, int handle)
{
    DeviceCorr& model = *g_deviceTable[handle].Calibration().m_corrections;
    for (int n = 0; n < 8 && in.remaining_bytes() > 0; ++n) {
        model.m_temperature = in.ConsumeFloatingPointInRange(-256.0, 256.0);
        model.m_preamp = in.ConsumeBool();
        const double freq = in.ConsumeFloatingPointInRange(0.0, 10e9);
        const int atten = in.ConsumeIntegralInRange(0, 3);
        const int gain = in.ConsumeIntegralInRange(0, 2);
        const int band = in.ConsumeBool() ? -1 : model.BandIndex(freq);
        // Stored values that are not numbers load as 0 and ratios are floored: no image makes a
        // correction that is not a number.
        const double correction = model.AmplitudeCorrection(freq, atten, gain, in.ConsumeIntegralInRange(0, 1),
                                                            in.ConsumeFloatingPointInRange(-5e6, 5e6), band);
        const double power =
            model.DetectorPower(freq, atten, in.ConsumeIntegralInRange(0, 1), in.ConsumeIntegralInRange(0, 65535));
        if (std::isnan(correction) || std::isnan(power)) {
            std::fprintf(stderr, "correction %g dB, detector power %g at %.9g Hz\n", correction, power, freq);
            std::abort();
        }
        int chosenAtten = 0;
        int chosenGain = 0;
        model.ChooseAttenGain(in.ConsumeFloatingPointInRange(-200.0, 200.0),
                              in.ConsumeFloatingPointInRange(-200.0, 50.0), &chosenAtten, &chosenGain);
    }
}

void SweepOnce(FuzzedDataProvider& in, int handle)
{
    // In range, the bandwidth is drawn on a log scale and the span as 10 to kMaxSpanPerRbw times
    // the bandwidth the narrow engines can use: every engine is reached, while the points a sweep
    // corrects stay few. Wider bandwidths sweep from 200 MHz over 200 to 632 MHz, on the broadband
    // engine. A value the library refuses leaves the one of the short sweep set first.
    (void)vzConfigCenterSpan(handle, 900e6, kBaselineSpanHz);
    (void)vzConfigSweepCoupling(handle, kBaselineRbwHz, kBaselineRbwHz, false);
    double center = in.ConsumeBool() ? HostileDouble(in) : in.ConsumeFloatingPointInRange(1e6, 6e9);
    const bool spanInRange = !in.ConsumeBool();
    double span = spanInRange ? in.ConsumeFloatingPointInRange(1.0, std::log10(kMaxSpanPerRbw)) : HostileDouble(in);
    const bool rbwInRange = !in.ConsumeBool();
    // A hostile span the library takes (2.2 GHz) is swept at a wide bandwidth only.
    const double narrowest = std::log10(spanInRange ? kNarrowestRbwHz : kNarrowEnginesRbwHz);
    const double rbw = rbwInRange
                           ? std::pow(10.0, in.ConsumeFloatingPointInRange(narrowest, std::log10(kWidestRbwHz)))
                           : HostileDouble(in);
    if (spanInRange && rbwInRange && rbw > kNarrowEnginesRbwHz) {
        span = kBroadbandFromHz * std::pow(10.0, (span - 1.0) / 2.0);
        center = std::max(center, kBroadbandFromHz + span / 2.0);
    } else if (spanInRange) {
        span = std::min(rbwInRange ? rbw : kBaselineRbwHz, kNarrowEnginesRbwHz) * std::pow(10.0, span);
    }
    (void)vzConfigCenterSpan(handle, center, span);
    (void)vzConfigSweepCoupling(handle, rbw, rbw, in.ConsumeBool());
    (void)vzConfigLevel(handle, in.ConsumeFloatingPointInRange(-100.0, 20.0));
    (void)vzConfigAcquisition(handle, in.ConsumeIntegralInRange(0, 1), in.ConsumeIntegralInRange(0, 3));
    // A sweep also runs with a clamped bandwidth (a warning), and is stopped before the next call:
    // left running, it would stream in the background for the rest of the input. Only a short
    // sweep is read to its end: a wide one streams for seconds of virtual time, which cost real
    // time in the simulator.
    const int started = vzInitiate(handle, vzModeSweep);
    if (started != vzStatusNoError && started != vzStatusBandwidthClamped) {
        return;
    }
    int length = 0;
    double start = 0.0;
    double bin = 0.0;
    if (vzQuerySweepInfo(handle, &length, &start, &bin) == vzStatusNoError && length > 0 &&
        length <= kReadSweepPoints && length * bin <= kReadSweepSpanHz) {
        std::vector<double> min(static_cast<std::size_t>(length));
        std::vector<double> max(static_cast<std::size_t>(length));
        (void)vzGetSweep_64f(handle, min.data(), max.data());
    }
    (void)vzAbort(handle);
}

void OpenAndMeasure(FuzzedDataProvider& in)
{
    int handle = -1;
    if (Session::Open(&handle) != vzStatusNoError) return;
    QueryModel(in, handle);
    if (in.ConsumeBool()) SweepOnce(in, handle);
}

}  // namespace vzfuzz
