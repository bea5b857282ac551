// A simulated signal generator on the master side of a pseudo-terminal. The library opens the
// slave side as the generator's serial port.
//
// Model. The generator takes 64-byte requests and answers each with a 64-byte reply whose byte 2
// is 1 (accepted) or 0 (refused). Every request is checked strictly: tag (byte 1) and byte 3 are
// 0, byte 2 is the command's payload length, payload bytes past it are 0, and byte 63 is the sum
// of bytes 0..62 modulo 256 (0 for page reads). A request that breaks a rule is refused and
// counted as a protocol error. Accepted requests change the state below; a page read answers with
// the page in reply bytes 4..35. The carrier is (N + fraction / 2^25) x 24 MHz / 2^band; the
// output level is +10 dBm at level word 16384 and attenuator step 0, 1 dB less per step; the
// sample clock is m x 24 MHz / (j x i) with j = (m x 2^shift - remainder) / quotient.
//
// The slave side is kept open here as well, so that the master never sees a hang-up between the
// library's opens, and it is left in the tty's cooked defaults: a library that forgot raw mode
// gets its packets rewritten and fails the checks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wqsim {

inline constexpr size_t kPacket = 64;
inline constexpr size_t kFlashSize = 2048;
inline constexpr size_t kPage = 32;
// The word the firmware wants in payload bytes 4..7 of an erase request, as wire bytes.
inline constexpr std::array<uint8_t, 4> kEraseGuardBytes = {0x55, 0xAA, 0x5A, 0xA5};

using FlashImage = std::array<uint8_t, kFlashSize>;
// Requests the record keeps by default: far more than any one test sends between two looks.
inline constexpr size_t kDefaultLogLimit = 65536;

enum class Fault {
    Silent,      // read the request, never answer
    ShortReply,  // answer only the first `bytes` bytes of the reply
    LateTail,    // answer `bytes` bytes, the rest 200 ms later (after the reader's gap time-out)
    Refuse,      // answer with byte 2 = 0 (a page read still carries its data)
    NoisyReply,  // accept, with garbage in every reply byte the library must not look at
};

struct LoggedRequest {
    std::array<uint8_t, kPacket> bytes;
    bool wellFormed;
    std::chrono::steady_clock::time_point time;
    uint8_t Command() const { return bytes[0]; }
};

struct CarrierWords {
    int32_t integer;
    int32_t fraction;
    int32_t band;
    int32_t attenuator;
    double FrequencyHz() const;
};

struct ClockWords {
    int16_t multiplier, shift, quotient, remainder, vcoRange, outputDivider;
    double RateHz() const;
};

struct Playback {
    uint16_t sampleDivider, tableLength, periodCount, periodDivider;
};

struct FmPlayback {
    int16_t rateDivider, tableLength, deviationShift;
};

// Delay of a late reply tail after its head: after the reader's 150 ms gap time-out, and within
// the 150 ms of quiet that the library then waits for. Over the pseudo-terminal a generator thread
// that the machine holds back longer delivers it later: tests that need the tail inside that window
// run over the in-process serial port, which keeps this timing exactly.
inline constexpr std::chrono::milliseconds kLateTailDelay{200};

// What the generator sends back for one request: the first `now` bytes of `bytes` at once, and
// with `lateTail` the rest of them once the reader's gap time-out has passed.
struct Answer {
    std::array<uint8_t, kPacket> bytes{};
    size_t now = 0;
    bool lateTail = false;
};

class SimulatedGenerator {
public:
    explicit SimulatedGenerator(const FlashImage& flash);
    ~SimulatedGenerator();
    SimulatedGenerator(const SimulatedGenerator&) = delete;
    SimulatedGenerator& operator=(const SimulatedGenerator&) = delete;

    const std::string& SlavePath() const { return m_slavePath; }
    // The live generator whose slave side `node` is (symbolic links resolved), or null.
    static SimulatedGenerator* AtNode(const std::string& node);
    // The same for a slave path as SlavePath() gives it, without touching the file system.
    static SimulatedGenerator* Live(const std::string& slavePath);

    // Takes one whole request as the pty loop does, faults, hook and record included, and returns
    // the answer instead of sending it (the in-process serial port of the tests and fuzz targets).
    Answer Respond(const std::array<uint8_t, kPacket>& request);

    // After `skip` more requests with this command, the next `times` of them get the fault
    // (times < 0: all of them). `bytes` is the part of the reply sent by ShortReply and LateTail.
    void InjectFault(uint8_t command, Fault fault, int times = -1, size_t bytes = 20, int skip = 0);
    void ClearFaults();
    // Rewrites every reply after the faults, before it is sent (the fuzz targets' byte source).
    // Runs on the generator's thread.
    using ReplyHook = std::function<void(std::array<uint8_t, kPacket>& reply)>;
    void SetReplyHook(ReplyHook hook);

    // The record of requests keeps the newest `limit` of them (kDefaultLogLimit at construction;
    // 0 keeps none), so that long runs use bounded memory.
    void SetLogLimit(size_t limit);
    std::vector<LoggedRequest> Log() const;
    std::vector<uint8_t> Commands() const;  // command bytes of the log, in order
    size_t CountOf(uint8_t command) const;
    void ClearLog();
    int ProtocolErrors() const;

    FlashImage Flash() const;
    std::optional<CarrierWords> Carrier() const;
    std::optional<ClockWords> Clock() const;
    std::optional<Playback> IqPlayback() const;
    std::optional<FmPlayback> FmPlaybackConfig() const;
    int16_t LevelWord() const;
    std::array<int16_t, 2> Trims() const;
    std::optional<int32_t> Register(int32_t number) const;
    std::array<int16_t, 4096> WaveformRam() const;
    bool RfOn() const;
    // Output level in dBm from the attenuator step and level word (-inf at word 0).
    double OutputLevelDbm() const;

private:
    struct Rule {
        uint8_t command;
        Fault fault;
        int times;
        size_t bytes;
        int skip;
    };

    void Serve();
    bool WellFormed(const std::array<uint8_t, kPacket>& request) const;
    bool Apply(const std::array<uint8_t, kPacket>& request, std::array<uint8_t, kPacket>& reply);
    std::optional<Rule> TakeFault(uint8_t command);
    void Send(const uint8_t* data, size_t size);

    int m_master = -1;
    int m_slave = -1;
    int m_stopPipe[2] = {-1, -1};
    std::string m_slavePath;

    mutable std::mutex m_mutex;
    FlashImage m_flash;
    std::vector<Rule> m_faults;
    std::deque<LoggedRequest> m_log;
    size_t m_logLimit = kDefaultLogLimit;
    ReplyHook m_replyHook;
    int m_protocolErrors = 0;
    std::optional<CarrierWords> m_carrier;
    std::optional<ClockWords> m_clock;
    std::optional<Playback> m_iqPlayback;
    std::optional<FmPlayback> m_fmPlayback;
    int16_t m_levelWord = 0;
    std::array<int16_t, 2> m_trims{};
    std::map<int32_t, int32_t> m_registers;
    std::array<int16_t, 4096> m_waveform{};
    bool m_rfOn = false;

    std::thread m_thread;
};

}  // namespace wqsim
