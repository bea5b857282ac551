/*
 * Builds the simulated analyzer from parts and routes the chip's callbacks to them. Writes on the
 * command interface are decoded into frames, and each frame is recorded, then offered to the parts
 * in the order they were added until one accepts it. Advances and resets go to every part. The
 * identity part answers 'V' with its version and can switch to another one at a reset. Test-facing
 * getters and setters take the bus's recursive mutex, so what they see is consistent with the bus
 * callbacks.
 */
#include "sim_analyzer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "sim_cal_memory.h"
#include "sim_monitors.h"
#include "sim_sample_streams.h"
#include "sim_synth_model.h"
#include "sim_usb_bus.h"

namespace {

// Every accessor locks the one mutex of the whole simulated bus, not a lock of this analyzer.
std::unique_lock<std::recursive_mutex> BusLock() { return std::unique_lock(SimUsbBus::Instance().Mutex()); }

// 'V' replies are capped at this many bytes even when a test sets a longer version.
constexpr std::size_t kVersionLength = 16;

}  // namespace

void SimAnalyzerPart::OnAdvance(SimAnalyzer&, uint64_t) {}

void SimAnalyzerPart::OnReset(SimAnalyzer&) {}

// Example: model '2' and revision '5' give "QRV-1.042.5-2026", 16 characters with '2' at index 8
// and '5' at index 10.
std::string SimIdentity::MakeVersion(char model, char revision)
{
    std::string version = "QRV-1.04";
    version += model;
    version += '.';
    version += revision;
    version += "-2026";
    return version;
}

SimIdentity::SimIdentity(std::string version) : m_version(std::move(version)) {}

void SimIdentity::SetVersion(std::string version)
{
    const auto lock = BusLock();
    m_version = std::move(version);
}

void SimIdentity::SetVersionAfterReset(std::string version)
{
    const auto lock = BusLock();
    m_versionAfterReset = std::move(version);
    m_switchAfterReset = true;
}

std::string SimIdentity::Version() const
{
    const auto lock = BusLock();
    return m_version;
}

bool SimIdentity::OnFrame(SimAnalyzer& analyzer, const SimFrame& frame)
{
    if (frame.bytes.size() != 1 || frame.Letter() != 'V') {
        return false;
    }
    // A longer version is cut to 16 bytes. An empty version queues nothing, yet the frame still
    // counts as handled, so no later part sees it.
    const std::size_t length = std::min(m_version.size(), kVersionLength);
    if (length > 0) {
        analyzer.QueueReply(std::vector<uint8_t>(m_version.begin(), m_version.begin() + static_cast<long>(length)));
    }
    return true;
}

void SimIdentity::OnReset(SimAnalyzer&)
{
    // The pending version applies at one reset only; later resets keep it.
    if (m_switchAfterReset) {
        m_version = m_versionAfterReset;
        m_switchAfterReset = false;
    }
}

SimAnalyzer::SimAnalyzer(const std::string& serialDigits, char model, char revision)
    : SimUsbDevice({{"Quorvane A", serialDigits + "A"}, {"Quorvane B", serialDigits + "B"}}, kUserAreaSize)
{
    // The addresses are taken before ownership moves into m_parts, and they stay valid as the
    // vector grows because each part lives in its own unique_ptr. The order here is the order in
    // which frames are offered.
    m_identity = &AddPart(std::make_unique<SimIdentity>(SimIdentity::MakeVersion(model, revision)));
    m_stream = &AddPart(std::make_unique<SimSampleStreams>());
    m_calMemory = &AddPart(std::make_unique<SimCalMemory>(model));
    m_monitors = &AddPart(std::make_unique<SimMonitors>());
    m_synth = &AddPart(std::make_unique<SimSynthModel>());
}

void SimAnalyzer::AddPartImpl(std::unique_ptr<SimAnalyzerPart> part)
{
    const auto lock = BusLock();
    m_parts.push_back(std::move(part));
}

std::vector<SimFrame> SimAnalyzer::Frames() const
{
    const auto lock = BusLock();
    return m_frames;
}

std::vector<SimFrame> SimAnalyzer::FramesOf(uint8_t letter) const
{
    const auto lock = BusLock();
    std::vector<SimFrame> selected;
    std::copy_if(m_frames.begin(), m_frames.end(), std::back_inserter(selected),
                 [letter](const SimFrame& frame) { return frame.Letter() == letter; });
    return selected;
}

void SimAnalyzer::ClearFrames()
{
    const auto lock = BusLock();
    m_frames.clear();
}

int SimAnalyzer::FrameErrors() const
{
    const auto lock = BusLock();
    // Decoder violations and every write on the data interface both count as frame errors.
    return m_decoder.Errors() + m_dataInterfaceFrames;
}

void SimAnalyzer::SetUserAreaFactor(double factor)
{
    std::vector<uint8_t> area(kUserAreaSize, 0);
    // Bytes 0 to 7 stay zero, and the double is copied in host byte order into bytes 8 to 15.
    std::memcpy(area.data() + 8, &factor, sizeof factor);
    SetUserArea(area);
}

void SimAnalyzer::OnWrite(int index, const uint8_t* data, std::size_t length, uint64_t timeMs)
{
    // A write on the data interface is counted and dropped, never decoded.
    if (index != kCommandInterface) {
        ++m_dataInterfaceFrames;
        return;
    }
    for (std::vector<uint8_t>& bytes : m_decoder.Feed(data, length)) {
        // The frame is recorded before dispatch, so frames that no part accepts still appear in
        // Frames().
        m_frames.push_back(SimFrame{timeMs, std::move(bytes)});
        const SimFrame& frame = m_frames.back();
        for (const auto& part : m_parts) {
            // The first part that returns true ends the search for this frame.
            if (part->OnFrame(*this, frame)) {
                break;
            }
        }
    }
}

void SimAnalyzer::OnAdvance(uint64_t timeMs)
{
    for (const auto& part : m_parts) {
        part->OnAdvance(*this, timeMs);
    }
}

void SimAnalyzer::OnReset()
{
    // Partial frame bytes are dropped before the parts reset. Recorded frames and error counts are
    // kept.
    m_decoder.Reset();
    for (const auto& part : m_parts) {
        part->OnReset(*this);
    }
}
