// The generator's serial port for the fuzz targets: instead of a pseudo-terminal round trip, each
// whole request written goes straight to the simulated generator at that device node, and its
// answer becomes the input the next reads take. Time is virtual: a read that runs out of input
// returns what it has at once, as the termios port does at its time-out, and stands for a wait
// long enough for a late reply tail to come and for the generator to drop a partial request.
// Exclusive use holds as with flock: a node opens once until closed.
#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "serial_port.h"
#include "simulated_generator.h"

namespace {

struct Link {
    std::string node;
    std::array<uint8_t, wqsim::kPacket> request{};
    size_t requestBytes = 0;
    std::deque<uint8_t> input;
    std::deque<uint8_t> lateTail;
};

std::mutex g_mutex;
std::map<int, Link> g_links;
int g_nextId = 0;

bool NodeInUse(const std::string& node)
{
    return std::any_of(g_links.begin(), g_links.end(), [&node](const auto& entry) { return entry.second.node == node; });
}

}  // namespace

SerialPort SerialPort::Open(const std::string& path)
{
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
    if (m_fd < 0) return;
    std::lock_guard lock(g_mutex);
    g_links.erase(m_fd);
    m_fd = -1;
}

SerialTransfer SerialPort::Read(uint8_t* data, size_t size)
{
    std::lock_guard lock(g_mutex);
    Link& link = g_links.at(m_fd);
    SerialTransfer result;
    result.count = std::min(size, link.input.size());
    std::copy_n(link.input.begin(), result.count, data);
    link.input.erase(link.input.begin(), link.input.begin() + static_cast<std::ptrdiff_t>(result.count));
    if (result.count < size) {
        link.input.insert(link.input.end(), link.lateTail.begin(), link.lateTail.end());
        link.lateTail.clear();
        link.requestBytes = 0;
    }
    return result;
}

SerialTransfer SerialPort::Write(const uint8_t* data, size_t size)
{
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
        const wqsim::Answer answer = generator->Respond(link.request);
        link.input.insert(link.input.end(), answer.bytes.begin(), answer.bytes.begin() + static_cast<std::ptrdiff_t>(answer.now));
        if (answer.lateTail)
            link.lateTail.assign(answer.bytes.begin() + static_cast<std::ptrdiff_t>(answer.now), answer.bytes.end());
    }
    return result;
}

void SerialPort::DiscardInput()
{
    std::lock_guard lock(g_mutex);
    g_links.at(m_fd).input.clear();
}

void SerialPort::DrainInput(int)
{
    std::lock_guard lock(g_mutex);
    Link& link = g_links.at(m_fd);
    link.input.clear();
    link.lateTail.clear();
}
