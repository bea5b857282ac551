/*
 * Runs the simulated generator. A thread reads 64-byte requests from the master side of a
 * pseudo-terminal, and Respond checks, records and applies each one, with any injected faults,
 * then builds the reply that Serve writes back. Respond is also called directly, without the pty,
 * so both paths keep the same rules. All state sits behind m_mutex; the getters copy it out under
 * that lock, while the reply hook and the writes run outside it. A global registry maps each live
 * slave path to its generator, so code holding only a device path can reach the model.
 */
#include "simulated_generator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace wqsim {
namespace {

// The 24 MHz reference that both the carrier and the sample-clock formulas scale.
constexpr double kReference = 24e6;
// A request whose bytes stop coming for this long is dropped (the sender gave up on it).
constexpr auto kStaleRequest = std::chrono::milliseconds(100);

// The live generators by slave path, for the in-process serial port.
std::mutex g_registryMutex;
// Holds raw pointers. The destructor removes its entry before the object goes away, so a found
// pointer is only good while that generator lives.
std::map<std::string, SimulatedGenerator*> g_registry;

// Reads a little-endian signed 16-bit value: bytes 0xFF, 0xFF give -1.
int16_t Get16(const std::array<uint8_t, kPacket>& p, size_t at) { return static_cast<int16_t>(p[at] | p[at + 1] << 8); }

int32_t Get32(const std::array<uint8_t, kPacket>& p, size_t at)
{
    // Each byte is widened to unsigned before it is shifted, so byte 3's top bit never shifts into
    // a signed int.
    return static_cast<int32_t>(uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 | uint32_t{p[at + 2]} << 16 |
                                uint32_t{p[at + 3]} << 24);
}

// Payload length of each command the firmware knows.
std::optional<size_t> PayloadLength(uint8_t command)
{
    // An unknown command gives nullopt, which WellFormed counts as a protocol error.
    switch (command) {
    case 2: return 0;
    case 3: return 16;
    case 10: return 12;
    case 11: return 8;
    case 12: return 4;
    case 14: return 12;
    case 15: return 52;
    case 16: return 4;
    case 21: return 4;
    case 22: return 36;
    case 23: return 4;
    case 254: return 8;
    default: return std::nullopt;
    }
}

}  // namespace

double CarrierWords::FrequencyHz() const
{
    // For example, integer 100, fraction 0 and band 2 give 100 x 24 MHz / 4 = 600 MHz; a fraction
    // of 2^24 adds half a step, giving 100.5.
    return (integer + fraction / 33554432.0) * kReference / std::ldexp(1.0, band);
}

double ClockWords::RateHz() const
{
    // j is truncated by integer division. For example, multiplier 10, shift 2, remainder 0 and
    // quotient 4 give j = 40 / 4 = 10; with outputDivider 2 the rate is 10 x 24 MHz / 20 = 12 MHz.
    const int j = (multiplier * (1 << shift) - remainder) / quotient;
    return multiplier * kReference / (static_cast<double>(j) * outputDivider);
}

SimulatedGenerator::SimulatedGenerator(const FlashImage& flash) : m_flash(flash)
{
    char name[128] = {};
    // openpty writes the slave's path into the zeroed name buffer.
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    if (pipe(m_stopPipe) != 0) throw std::runtime_error("pipe failed");
    m_slavePath = name;
    {
        std::lock_guard lock(g_registryMutex);
        // A generator on the same path replaces an earlier entry.
        g_registry[m_slavePath] = this;
    }
    // The thread starts last, once every descriptor it polls has been set.
    m_thread = std::thread([this] { Serve(); });
}

SimulatedGenerator::~SimulatedGenerator()
{
    {
        // Unregistering first means Live and AtNode stop handing out this generator before it is
        // torn down.
        std::lock_guard lock(g_registryMutex);
        g_registry.erase(m_slavePath);
    }
    const char stop = 1;
    (void)!write(m_stopPipe[1], &stop, 1);
    // The thread is joined before the descriptors are closed, so Serve never polls a closed
    // descriptor.
    m_thread.join();
    for (const int fd : {m_master, m_slave, m_stopPipe[0], m_stopPipe[1]}) close(fd);
}

void SimulatedGenerator::Serve()
{
    std::array<uint8_t, kPacket> request{};
    size_t have = 0;
    auto lastByte = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // The 20 ms time-out lets the stale-request check run even while no bytes arrive. EINTR
        // just loops; any other poll error ends the thread.
        if (poll(fds, 2, 20) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        // For example, 30 bytes followed by 150 ms of silence are dropped, and the next byte
        // starts a fresh packet.
        if (have > 0 && std::chrono::steady_clock::now() - lastByte > kStaleRequest) have = 0;
        if (!(fds[0].revents & POLLIN)) continue;
        // Reads only the bytes still missing, so any bytes of a following request stay in the pty
        // for the next packet.
        const ssize_t n = read(m_master, request.data() + have, kPacket - have);
        if (n <= 0) continue;
        have += static_cast<size_t>(n);
        lastByte = std::chrono::steady_clock::now();
        if (have == kPacket) {
            const Answer answer = Respond(request);
            // A Silent fault has now = 0, so nothing is written and the thread waits for the next
            // request.
            Send(answer.bytes.data(), answer.now);
            if (answer.lateTail) {
                // Sleeping here holds up the next request, which waits in the pty until the tail
                // has gone out.
                std::this_thread::sleep_for(kLateTailDelay);
                Send(answer.bytes.data() + answer.now, kPacket - answer.now);
            }
            have = 0;
        }
    }
}

SimulatedGenerator* SimulatedGenerator::AtNode(const std::string& node)
{
    std::error_code error;
    // The path is canonicalized so that it matches the registry's key; a node that cannot be
    // resolved gives null.
    const std::string path = std::filesystem::canonical(node, error).string();
    if (error) return nullptr;
    return Live(path);
}

SimulatedGenerator* SimulatedGenerator::Live(const std::string& slavePath)
{
    std::lock_guard lock(g_registryMutex);
    const auto it = g_registry.find(slavePath);
    return it == g_registry.end() ? nullptr : it->second;
}

bool SimulatedGenerator::WellFormed(const std::array<uint8_t, kPacket>& p) const
{
    const auto length = PayloadLength(p[0]);
    // Byte 2 must equal the command's payload length.
    if (!length || p[1] != 0 || p[2] != *length || p[3] != 0) return false;
    // Bytes from the end of the payload up to byte 62 must all be 0.
    for (size_t i = 4 + *length; i < kPacket - 1; ++i)
        if (p[i] != 0) return false;
    unsigned sum = 0;
    for (size_t i = 0; i < kPacket - 1; ++i) sum += p[i];
    // The sum is truncated to its low byte, that is, taken modulo 256.
    const uint8_t expected = p[0] == 23 ? 0 : static_cast<uint8_t>(sum);
    if (p[kPacket - 1] != expected) return false;
    if (p[0] == 15) {
        const int start = Get16(p, 4);
        const int count = Get16(p, 6);
        // This bound keeps Apply's writes inside m_waveform: start 4090 with count 10 is refused.
        if (start < 0 || count < 0 || count > 24 || start + count > 4096) return false;
        // Slots past count must also be 0.
        for (int slot = count; slot < 24; ++slot)
            if (Get16(p, 8 + 2 * static_cast<size_t>(slot)) != 0) return false;
    }
    return true;
}

// Changes the state for an accepted request; false when the firmware refuses it.
bool SimulatedGenerator::Apply(const std::array<uint8_t, kPacket>& p, std::array<uint8_t, kPacket>& reply)
{
    // Called only under m_mutex and only after WellFormed, whose bounds check case 15 relies on.
    switch (p[0]) {
    case 2: m_rfOn = false; return true;
    case 3:
        // Setting the carrier also turns RF on; command 2 turns it off.
        m_carrier = CarrierWords{Get32(p, 4), Get32(p, 8), Get32(p, 12), Get32(p, 16)};
        m_rfOn = true;
        return true;
    case 10:
        m_clock = ClockWords{Get16(p, 4), Get16(p, 6), Get16(p, 8), Get16(p, 10), Get16(p, 12), Get16(p, 14)};
        return true;
    case 11:
        // The words are taken as unsigned, so -1 becomes 65535.
        m_iqPlayback = Playback{static_cast<uint16_t>(Get16(p, 4)), static_cast<uint16_t>(Get16(p, 6)),
                                static_cast<uint16_t>(Get16(p, 8)), static_cast<uint16_t>(Get16(p, 10))};
        return true;
    case 12: m_levelWord = Get16(p, 4); return true;
    case 14: m_fmPlayback = FmPlayback{Get16(p, 4), Get16(p, 6), Get16(p, 8)}; return true;
    case 15: {
        const int start = Get16(p, 4);
        const int count = Get16(p, 6);
        for (int k = 0; k < count; ++k) m_waveform[static_cast<size_t>(start + k)] = Get16(p, 8 + 2 * static_cast<size_t>(k));
        return true;
    }
    case 16: m_trims = {Get16(p, 4), Get16(p, 6)}; return true;
    case 21:
        // A wrong guard refuses the erase and leaves the flash untouched.
        if (std::memcmp(p.data() + 4, kEraseGuardBytes.data(), kEraseGuardBytes.size()) != 0) return false;
        m_flash.fill(0xFF);
        return true;
    case 22: {
        const uint32_t page = static_cast<uint32_t>(Get32(p, 4));
        // 2048 / 32 gives pages 0..63, so page 64 is refused. The page's data comes from request
        // bytes 8..39.
        if (page >= kFlashSize / kPage) return false;
        std::memcpy(m_flash.data() + page * kPage, p.data() + 8, kPage);
        return true;
    }
    case 23: {
        const uint32_t page = static_cast<uint32_t>(Get32(p, 4));
        if (page >= kFlashSize / kPage) return false;
        // The page goes into reply bytes 4..35.
        std::memcpy(reply.data() + 4, m_flash.data() + page * kPage, kPage);
        return true;
    }
    case 254: m_registers[Get32(p, 4)] = Get32(p, 8); return true;
    default: return false;
    }
}

std::optional<SimulatedGenerator::Rule> SimulatedGenerator::TakeFault(uint8_t command)
{
    // Rules are tried in the order they were injected. A rule with times 0 is used up; a negative
    // times is never counted down, so that rule lasts. A rule still skipping counts down and lets
    // later rules match the same request: with rule A skipping 1 and rule B not skipping, the
    // first request fires B.
    for (auto& rule : m_faults) {
        if (rule.command != command || rule.times == 0) continue;
        if (rule.skip > 0) {
            --rule.skip;
            continue;
        }
        if (rule.times > 0) --rule.times;
        // Returns a copy of the rule as it was taken.
        return rule;
    }
    return std::nullopt;
}

Answer SimulatedGenerator::Respond(const std::array<uint8_t, kPacket>& request)
{
    Answer answer;
    std::array<uint8_t, kPacket>& reply = answer.bytes;
    std::optional<Rule> fault;
    ReplyHook hook;
    {
        std::lock_guard lock(m_mutex);
        // Well-formedness is judged before any fault. Even silent or malformed requests are logged
        // and use up fault rules; a log limit of 0 records nothing.
        const bool wellFormed = WellFormed(request);
        if (m_logLimit > 0) {
            if (m_log.size() == m_logLimit) m_log.pop_front();
            m_log.push_back({request, wellFormed, std::chrono::steady_clock::now()});
        }
        fault = TakeFault(request[0]);
        // A silent answer counts no protocol error and skips the reply hook.
        if (fault && fault->fault == Fault::Silent) return answer;
        // The reply echoes the command byte; every other byte stays 0 unless Apply or a fault
        // writes it.
        reply[0] = request[0];
        bool accepted = false;
        if (!wellFormed) {
            ++m_protocolErrors;
        } else if (fault && fault->fault == Fault::Refuse) {
            // Apply fills in the page here, but accepted stays false, so byte 2 reads 0.
            if (request[0] == 23) (void)Apply(request, reply);  // a refused page read still carries the page
        } else {
            accepted = Apply(request, reply);
        }
        reply[2] = accepted ? 1 : 0;
        // The hook is copied under the lock and called after it is released, so it can call the
        // generator's locking methods without deadlocking.
        hook = m_replyHook;
    }
    if (fault && fault->fault == Fault::NoisyReply) {
        // Every byte outside byte 2 and bytes 4..35 becomes 0xA5 ^ i, so byte 0 becomes 0xA5. The
        // accept flag and the page area survive.
        for (size_t i = 0; i < kPacket; ++i)
            if (i != 2 && (i < 4 || i > 35)) reply[i] = static_cast<uint8_t>(0xA5 ^ i);
    }
    // The hook runs after the faults, so it sees the noisy bytes and can overwrite them.
    if (hook) hook(reply);
    const bool cut = fault && (fault->fault == Fault::ShortReply || fault->fault == Fault::LateTail);
    // bytes is capped at 64: with 20, the first 20 bytes go at once and a LateTail sends the other
    // 44 later.
    answer.now = cut ? std::min(fault->bytes, kPacket) : kPacket;
    answer.lateTail = fault && fault->fault == Fault::LateTail;
    return answer;
}

void SimulatedGenerator::SetReplyHook(ReplyHook hook)
{
    std::lock_guard lock(m_mutex);
    m_replyHook = std::move(hook);
}

void SimulatedGenerator::Send(const uint8_t* data, size_t size)
{
    while (size > 0) {
        // Loops over partial writes and retries on EINTR; any other failure drops the rest of the
        // data.
        const ssize_t n = write(m_master, data, size);
        if (n <= 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void SimulatedGenerator::InjectFault(uint8_t command, Fault fault, int times, size_t bytes, int skip)
{
    std::lock_guard lock(m_mutex);
    // Appended at the end; TakeFault's first match in order decides which rule applies.
    m_faults.push_back({command, fault, times, bytes, skip});
}

void SimulatedGenerator::ClearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void SimulatedGenerator::SetLogLimit(size_t limit)
{
    std::lock_guard lock(m_mutex);
    m_logLimit = limit;
    while (m_log.size() > m_logLimit) m_log.pop_front();
}

std::vector<LoggedRequest> SimulatedGenerator::Log() const
{
    std::lock_guard lock(m_mutex);
    return {m_log.begin(), m_log.end()};
}

std::vector<uint8_t> SimulatedGenerator::Commands() const
{
    std::lock_guard lock(m_mutex);
    std::vector<uint8_t> commands;
    for (const auto& entry : m_log) commands.push_back(entry.Command());
    return commands;
}

size_t SimulatedGenerator::CountOf(uint8_t command) const
{
    std::lock_guard lock(m_mutex);
    size_t count = 0;
    for (const auto& entry : m_log) count += entry.Command() == command;
    return count;
}

void SimulatedGenerator::ClearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

int SimulatedGenerator::ProtocolErrors() const
{
    std::lock_guard lock(m_mutex);
    // Counts only malformed requests; refusals by Apply or by a Refuse fault do not add to it.
    return m_protocolErrors;
}

FlashImage SimulatedGenerator::Flash() const
{
    std::lock_guard lock(m_mutex);
    return m_flash;
}

std::optional<CarrierWords> SimulatedGenerator::Carrier() const
{
    std::lock_guard lock(m_mutex);
    return m_carrier;
}

std::optional<ClockWords> SimulatedGenerator::Clock() const
{
    std::lock_guard lock(m_mutex);
    return m_clock;
}

std::optional<Playback> SimulatedGenerator::IqPlayback() const
{
    std::lock_guard lock(m_mutex);
    return m_iqPlayback;
}

std::optional<FmPlayback> SimulatedGenerator::FmPlaybackConfig() const
{
    std::lock_guard lock(m_mutex);
    return m_fmPlayback;
}

int16_t SimulatedGenerator::LevelWord() const
{
    std::lock_guard lock(m_mutex);
    return m_levelWord;
}

std::array<int16_t, 2> SimulatedGenerator::Trims() const
{
    std::lock_guard lock(m_mutex);
    return m_trims;
}

std::optional<int32_t> SimulatedGenerator::Register(int32_t number) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_registers.find(number);
    if (it == m_registers.end()) return std::nullopt;
    return it->second;
}

std::array<int16_t, 4096> SimulatedGenerator::WaveformRam() const
{
    std::lock_guard lock(m_mutex);
    return m_waveform;
}

bool SimulatedGenerator::RfOn() const
{
    std::lock_guard lock(m_mutex);
    return m_rfOn;
}

double SimulatedGenerator::OutputLevelDbm() const
{
    std::lock_guard lock(m_mutex);
    const int step = m_carrier ? m_carrier->attenuator : 0;
    // For example, level word 8192 with attenuator step 3 gives 10 - 3 - 6.02 = 0.98 dBm.
    return 10.0 - step + 20.0 * std::log10(m_levelWord / 16384.0);
}

}  // namespace wqsim
