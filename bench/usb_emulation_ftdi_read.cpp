// The shipped FTDI layer's read path over an FT2232H emulated under umockdev, at the analyzer's
// stream rate (486111 complex samples/s of 4 bytes: 1.944 MB/s). A feeder puts the stream into
// the chip in real time; the host polls the queue and reads 16384-byte blocks as the library's
// stream reads do. Whole packets go into the transfers the host has queued; the chip's FIFO holds
// kChipFifoBytes more, and what does not fit while the host lags is lost, as on the real chip.
//
// Reported per second of stream: CPU seconds of the layer's reader thread ("vz-ftdi-rx", libusb
// event handling and ring pushes) and of the reading thread, the rate received, and the bytes
// lost (dropped at the full chip, or a gap in the byte pattern). The emulation's own threads
// (umockdev's ioctl handler, the feeder) are not charged. Needs umockdev's preload library: the
// program relaunches itself with it.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulated_ft2232h.h"
#include "link/d2xx.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double kStreamBytesPerSecond = 486111.1111111111 * 4;
// The real chip's FIFO per interface, and a larger one that forgives the emulation's scheduling
// delays (its answers go through umockdev's socket and handler thread).
constexpr size_t kChipFifoBytes = 4096;
constexpr size_t kForgivingFifoBytes = 65536;
constexpr uint32_t kBlockBytes = 16384;
constexpr uint8_t kDataLatencyMs = 16;
constexpr auto kFeedPeriod = std::chrono::microseconds(500);
constexpr uint32_t kPatternPeriod = 251;  // prime: a lost run of any length breaks the pattern
constexpr uint32_t kPollMs = 1;

EmulatedFt2232h* g_chip = nullptr;

// CPU seconds a thread of this process has used, by its name; 0 when there is none.
double ThreadCpuSeconds(const std::string& name)
{
    double seconds = 0.0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0.0;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (const dirent* task = readdir(tasks)) {
        const std::string base = std::string("/proc/self/task/") + task->d_name;
        std::ifstream comm(base + "/comm");
        std::string threadName;
        if (!std::getline(comm, threadName) || threadName != name) {
            continue;
        }
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        double utime = 0.0;
        double stime = 0.0;
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14) utime = std::stod(field);
            if (index == 15) stime = std::stod(field);
        }
        seconds += (utime + stime) / ticks;
    }
    closedir(tasks);
    return seconds;
}

double CallingThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Puts the stream into the chip's FIFO at the stream rate; bytes that find it full are lost.
class Feeder {
public:
    // bytesPerSecond 0: an idle interface.
    Feeder(double bytesPerSecond, size_t fifoBytes)
        : m_bytesPerSecond(bytesPerSecond), m_fifoBytes(fifoBytes), m_thread([this] { Run(); })
    {
    }
    ~Feeder()
    {
        m_quit = true;
        m_thread.join();
    }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    [[nodiscard]] uint64_t Sent() const { return m_sent.load(); }
    [[nodiscard]] uint64_t Dropped() const { return m_dropped.load(); }

private:
    void Run()
    {
        const auto start = SteadyClock::now();
        uint64_t produced = 0;
        std::vector<uint8_t> chunk;
        for (auto wake = start; !m_quit.load(); wake += kFeedPeriod) {
            std::this_thread::sleep_until(wake);
            const std::chrono::duration<double> elapsed = SteadyClock::now() - start;
            const auto due = static_cast<uint64_t>(elapsed.count() * m_bytesPerSecond);
            chunk.resize(static_cast<size_t>(due - produced));
            for (uint8_t& byte : chunk) {
                byte = static_cast<uint8_t>(produced++ % kPatternPeriod);
            }
            // What the host's queued transfers do not take stays in the FIFO, or is lost when it
            // does not fit there either.
            g_chip->Send(0, chunk);
            const size_t lost = g_chip->OverflowToHost(0, m_fifoBytes);
            m_dropped += lost;
            m_sent += chunk.size() - lost;
        }
    }

    const double m_bytesPerSecond;
    const size_t m_fifoBytes;
    std::atomic<bool> m_quit{false};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_dropped{0};
    std::thread m_thread;
};

}  // namespace

// One second of stream per iteration; arguments: the chip's FIFO bytes, and 1 to stream or 0 for
// an idle interface (what the reader costs while nothing comes).
static void BM_FtdiReadOverEmulatedChip(benchmark::State& state)
{
    const auto fifoBytes = static_cast<size_t>(state.range(0));
    const double rate = state.range(1) != 0 ? kStreamBytesPerSecond : 0.0;
    uint32_t count = 0;
    D2xxHandle handle = nullptr;
    if (D2xxBuildDeviceList(&count) != kD2xxOk || count < 1 || D2xxOpenByIndex(0, &handle) != kD2xxOk ||
        D2xxSetLatency(handle, kDataLatencyMs) != kD2xxOk || D2xxSetIoTimeouts(handle, 1000, 1000) != kD2xxOk) {
        state.SkipWithError("the emulated chip does not open");
        return;
    }
    std::vector<uint8_t> block(kBlockBytes);
    uint64_t received = 0;
    uint64_t gaps = 0;
    uint8_t expected = 0;
    double streamSeconds = 0.0;
    double readerCpu = 0.0;
    double callerCpu = 0.0;
    uint64_t lost = 0;
    for (auto _ : state) {
        // Each second's stream starts its pattern afresh.
        if (D2xxDiscard(handle, kD2xxDiscardRx) != kD2xxOk) {
            state.SkipWithError("discard failed");
            break;
        }
        bool synchronised = false;
        const double readerBefore = ThreadCpuSeconds("vz-ftdi-rx");
        const double callerBefore = CallingThreadCpuSeconds();
        const Feeder feeder(rate, fifoBytes);
        const auto start = SteadyClock::now();
        const auto end = start + std::chrono::seconds(1);
        while (SteadyClock::now() < end) {
            uint32_t queued = 0;
            if (D2xxQueuedBytes(handle, &queued) != kD2xxOk) {
                state.SkipWithError("queue status failed");
                break;
            }
            if (queued < kBlockBytes) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
                continue;
            }
            uint32_t got = 0;
            if (D2xxRead(handle, block.data(), kBlockBytes, &got) != kD2xxOk) {
                state.SkipWithError("read failed");
                break;
            }
            for (uint32_t i = 0; i < got; ++i) {
                if (!synchronised) {
                    expected = block[i];
                    synchronised = true;
                }
                gaps += block[i] != expected ? 1 : 0;
                expected = static_cast<uint8_t>((block[i] + 1) % kPatternPeriod);
            }
            received += got;
        }
        streamSeconds += std::chrono::duration<double>(SteadyClock::now() - start).count();
        readerCpu += ThreadCpuSeconds("vz-ftdi-rx") - readerBefore;
        callerCpu += CallingThreadCpuSeconds() - callerBefore;
        lost += feeder.Dropped();
    }
    (void)D2xxClose(handle);
    state.counters["reader_cpu_per_stream_s"] = readerCpu / streamSeconds;
    state.counters["caller_cpu_per_stream_s"] = callerCpu / streamSeconds;
    state.counters["received_MB_per_s"] = static_cast<double>(received) / streamSeconds / 1e6;
    state.counters["lost_bytes"] = static_cast<double>(lost);
    state.counters["pattern_gaps"] = static_cast<double>(gaps);
}
BENCHMARK(BM_FtdiReadOverEmulatedChip)
    ->Args({kChipFifoBytes, 1})
    ->Args({kForgivingFifoBytes, 1})
    ->Args({kChipFifoBytes, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    if (!EmulatedFt2232h::PreloadActive()) {
        EmulatedFt2232h::RelaunchUnderPreload(argv);
    }
    benchmark::Initialize(&argc, argv);
    const std::unique_ptr<EmulatedFt2232h> chip = EmulatedFt2232h::PlugInForProgram(EmulatedFt2232h::Strings{});
    if (!chip) {
        return 1;
    }
    g_chip = chip.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_chip = nullptr;
    return 0;
}
