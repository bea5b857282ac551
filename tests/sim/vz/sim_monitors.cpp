/*
 * Answers the simulated analyzer's sensor and monitor queries with two-byte readings that tests
 * set in advance. Each setter takes the bus's recursive mutex before it changes a reading. OnFrame
 * matches a frame by its exact length and leading bytes, builds the reading, and passes it to
 * Reply, which trims it to the query's limit before queuing it. Frames it does not recognise
 * return false; calibration writes are accepted with no reply.
 */
#include "sim_monitors.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "sim_usb_bus.h"

namespace {

std::unique_lock<std::recursive_mutex> BusLock() { return std::unique_lock(SimUsbBus::Instance().Mutex()); }

}  // namespace

void SimMonitors::SetTemperature(double celsius, uint8_t highBits)
{
    const auto lock = BusLock();
    // 16 steps per degree, kept to 13 bits. For example, 25 °C gives 400 (0x190), and -0.5 °C
    // gives -8, which masks to 0x1FF8 (two's complement in 13 bits).
    const auto v = static_cast<int>(std::lround(16.0 * celsius)) & 0x1FFF;
    // Bits 8-12 of v go in the low five bits, and highBits fills bits 5-7. For 0x190 with no high
    // bits, b0 = 0x01 and b1 = 0x90.
    m_temperature[0] = static_cast<uint8_t>(((v >> 8) & 0x1F) | (highBits & 0xE0));
    m_temperature[1] = static_cast<uint8_t>(v & 0xFF);
}

void SimMonitors::SetSupplyRaw(uint16_t raw)
{
    const auto lock = BusLock();
    m_supplyRaw = raw;
}

void SimMonitors::SetMonitorA(std::vector<uint16_t> rawValues)
{
    const auto lock = BusLock();
    m_monitorA = std::move(rawValues);
    m_monitorAIndex = 0;
}

void SimMonitors::SetOven(uint16_t hot, uint16_t warm, uint64_t warmAtMs)
{
    const auto lock = BusLock();
    m_ovenHot = hot;
    m_ovenWarm = warm;
    m_warmAtMs = warmAtMs;
}

void SimMonitors::LimitReply(SimQuery query, int bytes)
{
    const auto lock = BusLock();
    m_replyLimits[query] = bytes;
}

void SimMonitors::Reply(SimAnalyzer& analyzer, SimQuery query, uint8_t b0, uint8_t b1)
{
    std::vector<uint8_t> reply = {b0, b1};
    // With no entry or a negative limit, both bytes are sent. A limit of 1 keeps only b0, and a
    // limit of 0 empties the reply, so nothing is queued.
    if (const auto limit = m_replyLimits.find(query); limit != m_replyLimits.end() && limit->second >= 0) {
        reply.resize(std::min<std::size_t>(reply.size(), static_cast<std::size_t>(limit->second)));
    }
    if (!reply.empty()) {
        analyzer.QueueReply(reply);
    }
}

bool SimMonitors::OnFrame(SimAnalyzer& analyzer, const SimFrame& frame)
{
    const std::vector<uint8_t>& b = frame.bytes;
    const auto high = [](uint16_t value) { return static_cast<uint8_t>(value >> 8); };
    const auto low = [](uint16_t value) { return static_cast<uint8_t>(value & 0xFF); };
    if (b.size() == 2 && b[0] == 'K' && b[1] == 0x00) {
        Reply(analyzer, SimQuery::Temperature, m_temperature[0], m_temperature[1]);
    } else if ((b.size() == 2 && b[0] == 'U' && b[1] == 0x00) || (b.size() == 2 && b[0] == 'R' && b[1] == 'u')) {
        Reply(analyzer, SimQuery::Supply, high(m_supplyRaw), low(m_supplyRaw));
    } else if (b.size() == 2 && b[0] == 'R' && b[1] == 'j') {
        Reply(analyzer, SimQuery::MonitorJ, 0, 0);
    } else if (b.size() == 2 && b[0] == 'R' && b[1] == 'a') {
        // The index is clamped to the last entry, so the last value repeats once the list runs
        // out, while the index keeps counting. An empty list reads 0.
        const uint16_t value = m_monitorA.empty() ? 0 : m_monitorA[std::min(m_monitorAIndex, m_monitorA.size() - 1)];
        ++m_monitorAIndex;
        Reply(analyzer, SimQuery::MonitorA, high(value), low(value));
    } else if (b.size() == 2 && b[0] == 'R' && b[1] == 'x') {
        // This compares the frame's virtual time. With the default warmAtMs of 0, every frame
        // reads the warm value.
        const uint16_t value = frame.timeMs < m_warmAtMs ? m_ovenHot : m_ovenWarm;
        Reply(analyzer, SimQuery::Oscillator, high(value), low(value));
    } else if ((b.size() == 4 && b[0] == 'R' && b[1] == 'f') || (b.size() == 4 && b[0] == 'Z' && b[1] == '2')) {
        return true;
    } else {
        return false;
    }
    return true;
}
