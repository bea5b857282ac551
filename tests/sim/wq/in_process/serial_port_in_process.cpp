// The generator's serial port without a pseudo-terminal: each whole request written goes straight
// to the simulated generator at that device node, and its answer becomes the input the next reads
// take. Time is virtual, so that what a test checks never depends on how a thread is scheduled: a
// read that runs out of input returns what it has at once, as the termios port does at its
// time-out, and stands for a wait long enough for the generator to drop a partial request.
// A late reply tail follows the pseudo-terminal generator's timing, 200 ms after the head: the read
// that took the head gave up at its gap before it; a drain whose quiet window reaches that far
// drops it; otherwise it arrives in the next wait, before the answer to any later request (the
// generator sends it before it takes another one).
// Exclusive use holds as with flock: a node opens once until closed.
#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "serial_port.h"
#include "serial_port_in_process.h"
#include "simulated_generator.h"

namespace {

constexpr int kLateTailDelayMs = static_cast<int>(wqsim::kLateTailDelay.count());

enum class Tail {
    None,
    BehindItsHead,  // the head is still unread
    InFlight,       // the read that took the head gave up before the tail came
};

struct Link {
    std::string node;
    std::array<uint8_t, wqsim::kPacket> request{};
    size_t requestBytes = 0;
    std::deque<uint8_t> input;
    std::deque<uint8_t> lateTail;
    Tail tail = Tail::None;

    void TailArrives()
    {
        input.insert(input.end(), lateTail.begin(), lateTail.end());
        DropTail();
    }
    void DropTail()
    {
        lateTail.clear();
        tail = Tail::None;
    }
};

thread_local int t_insidePort = 0;

// Marks the calling thread as inside the port for its lifetime.
class InsidePort {
public:
    InsidePort() { ++t_insidePort; }
    ~InsidePort() { --t_insidePort; }
    InsidePort(const InsidePort&) = delete;
    InsidePort& operator=(const InsidePort&) = delete;
};

std::mutex g_mutex;
std::map<int, Link> g_links;
int g_nextId = 0;

bool NodeInUse(const std::string& node)
{
    return std::any_of(g_links.begin(), g_links.end(), [&node](const auto& entry) { return entry.second.node == node; });
}

}  // namespace

bool wqsim::InsideSerialStandIn() { return t_insidePort > 0; }

SerialPort SerialPort::Open(const std::string& path)
{
    const InsidePort inside;
    wqsim::SimulatedGenerator* generator = wqsim::SimulatedGenerator::AtNode(path);
    if (generator == nullptr) return SerialPort{};
    std::lock_guard lock(g_mutex);
    if (NodeInUse(generator->SlavePath())) return SerialPort{};
    const int id = g_nextId++;
    g_links[id].node = generator->SlavePath();
    return SerialPort{id};
}

void SerialPort::Close()
{
    const InsidePort inside;
    if (m_fd < 0) return;
    std::lock_guard lock(g_mutex);
    g_links.erase(m_fd);
    m_fd = -1;
}

SerialTransfer SerialPort::Read(uint8_t* data, size_t size)
{
    const InsidePort inside;
    std::lock_guard lock(g_mutex);
    Link& link = g_links.at(m_fd);
    if (link.tail == Tail::InFlight) link.TailArrives();
    SerialTransfer result;
    result.count = std::min(size, link.input.size());
    std::copy_n(link.input.begin(), result.count, data);
    link.input.erase(link.input.begin(), link.input.begin() + static_cast<std::ptrdiff_t>(result.count));
    if (result.count < size) {
        if (link.tail == Tail::BehindItsHead) link.tail = Tail::InFlight;
        link.requestBytes = 0;
    }
    return result;
}

SerialTransfer SerialPort::Write(const uint8_t* data, size_t size)
{
    const InsidePort inside;
    std::lock_guard lock(g_mutex);
    Link& link = g_links.at(m_fd);
    SerialTransfer result;
    while (result.count < size) {
        wqsim::SimulatedGenerator* generator = wqsim::SimulatedGenerator::Live(link.node);
        if (generator == nullptr) {
            result.error = EIO;  // unplugged: the termios port sees a hang-up
            break;
        }
        const size_t take = std::min(size - result.count, wqsim::kPacket - link.requestBytes);
        std::copy_n(data + result.count, take, link.request.begin() + static_cast<std::ptrdiff_t>(link.requestBytes));
        link.requestBytes += take;
        result.count += take;
        if (link.requestBytes < wqsim::kPacket) continue;
        link.requestBytes = 0;
        if (link.tail != Tail::None) link.TailArrives();
        const wqsim::Answer answer = generator->Respond(link.request);
        link.input.insert(link.input.end(), answer.bytes.begin(), answer.bytes.begin() + static_cast<std::ptrdiff_t>(answer.now));
        if (answer.lateTail) {
            link.lateTail.assign(answer.bytes.begin() + static_cast<std::ptrdiff_t>(answer.now), answer.bytes.end());
            link.tail = Tail::BehindItsHead;
        }
    }
    return result;
}

void SerialPort::DiscardInput()
{
    const InsidePort inside;
    std::lock_guard lock(g_mutex);
    g_links.at(m_fd).input.clear();
}

void SerialPort::DrainInput(int limitMs)
{
    const InsidePort inside;
    std::lock_guard lock(g_mutex);
    Link& link = g_links.at(m_fd);
    link.input.clear();
    // A tail in flight comes its delay less the read gap after the drain starts; the drain waits
    // for a quiet read interval, at most its limit.
    const int window = std::min(limitMs, m_timeouts.readIntervalMs);
    if (link.tail == Tail::InFlight && kLateTailDelayMs - m_timeouts.readIntervalMs <= window) link.DropTail();
}
