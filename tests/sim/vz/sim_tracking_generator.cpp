/*
 * Simulates a tracking generator on the simulated USB bus. Bytes the host writes go through the
 * frame decoder; each complete frame is recorded with its write time and then executed, which
 * either changes the CW, sweep and run state or answers a memory request through QueueToHost. The
 * analyzer side reads that state through CwAtInput and SweepPointAtInput, which apply the
 * attenuator level and the test's device-under-test gain. Every accessor takes the bus's recursive
 * mutex, so PointCode can lock again inside SweepPointAtInput. Drop and delay faults are counters
 * keyed by memory offset and are used up one request at a time.
 */
#include "sim_tracking_generator.h"

#include <cstring>
#include <mutex>

#include "sim_usb_bus.h"

namespace {

// The mutex is recursive, so this lock nests inside a driver call or another accessor that already
// holds it.
std::unique_lock<std::recursive_mutex> BusLock() { return std::unique_lock(SimUsbBus::Instance().Mutex()); }

// Reads bytes 1 to 4 after the letter as a little-endian uint32. For example, 10 27 00 00 gives
// 10000, which FrequencyHz turns into 100000 Hz. Execute checks the frame length before calling
// this.
uint32_t Word32(const SimFrame& frame)
{
    return static_cast<uint32_t>(frame.bytes[1]) | (static_cast<uint32_t>(frame.bytes[2]) << 8) |
           (static_cast<uint32_t>(frame.bytes[3]) << 16) | (static_cast<uint32_t>(frame.bytes[4]) << 24);
}

// Arguments each letter takes.
int ArgumentCount(uint8_t letter)
{
    // Unknown letters return -1, so no frame of one or more bytes can match, and Execute counts it
    // as an error.
    switch (letter) {
    case 'F':
    case 'S':
    case 'T':
    case 'L':
    case 'E': return 4;
    case 'G': return 2;
    case 'A':
    case 'R': return 1;
    default: return -1;
    }
}

}  // namespace

SimTrackingGenerator::SimTrackingGenerator(const std::string& serialText)
    : SimUsbDevice({{"QuorvaneTG", serialText}}, kUserAreaSize)
{
    m_memory.fill(0x80);
}

void SimTrackingGenerator::SetMemory(const std::vector<uint8_t>& image)
{
    const auto lock = BusLock();
    // The buffer is refilled first so that a short image leaves the tail empty instead of keeping
    // the old bytes. A longer image is cut off at kMemorySize.
    m_memory.fill(0x80);
    std::memcpy(m_memory.data(), image.data(), std::min(image.size(), kMemorySize));
}

std::vector<uint8_t> SimTrackingGenerator::Memory() const
{
    const auto lock = BusLock();
    return {m_memory.begin(), m_memory.end()};
}

void SimTrackingGenerator::SetUserAreaFactor(double factor)
{
    std::vector<uint8_t> area(kUserAreaSize);
    // The double is copied in host byte order and fills the 8-byte area exactly.
    std::memcpy(area.data(), &factor, sizeof factor);
    SetUserArea(area);
}

void SimTrackingGenerator::SetDeviceUnderTest(std::function<double(double)> gainDb)
{
    const auto lock = BusLock();
    m_dut = std::move(gainDb);
}

void SimTrackingGenerator::DropMemoryReplies(std::size_t offset, int count)
{
    const auto lock = BusLock();
    // This replaces any earlier count for the same offset. The offset is the byte address of an
    // 'E' request, lo + 256 x hi.
    m_droppedReplies[offset] = count;
}

void SimTrackingGenerator::DelayMemoryReply(std::size_t offset)
{
    const auto lock = BusLock();
    // Only one delay is pending per offset, so calling this again before it is used does not
    // stack.
    m_delayedReplies[offset] = 1;
}

int SimTrackingGenerator::MemoryRequests() const
{
    const auto lock = BusLock();
    return m_memoryRequests;
}

std::vector<SimFrame> SimTrackingGenerator::Frames() const
{
    const auto lock = BusLock();
    return m_frames;
}

std::vector<SimFrame> SimTrackingGenerator::FramesOf(uint8_t letter) const
{
    const auto lock = BusLock();
    std::vector<SimFrame> out;
    for (const SimFrame& frame : m_frames) {
        if (frame.Letter() == letter) out.push_back(frame);
    }
    return out;
}

void SimTrackingGenerator::ClearFrames()
{
    const auto lock = BusLock();
    m_frames.clear();
}

int SimTrackingGenerator::FrameErrors() const
{
    const auto lock = BusLock();
    // Adds the frames that Execute rejected to the errors the decoder counted itself.
    return m_frameErrors + m_decoder.Errors();
}

double SimTrackingGenerator::FrequencyHz() const
{
    const auto lock = BusLock();
    return m_frequencyWord * 10.0;
}

int SimTrackingGenerator::Code() const
{
    const auto lock = BusLock();
    return m_code;
}

// Runs cover points in ascending index order, each run covering as many points as its length. With
// runs {0:(3,2), 1:(7,5)}, points 0-1 get code 3 and points 2-6 get code 7. Point 9 falls past the
// end and gets the last code, 7. With no runs the result is -1.
int SimTrackingGenerator::PointCode(int point) const
{
    const auto lock = BusLock();
    int first = 0;
    int code = -1;
    for (const auto& [run, entry] : m_runs) {
        code = entry.first;
        if (point < first + entry.second) return code;
        first += entry.second;
    }
    return code;
}

SimTone SimTrackingGenerator::AtInput(double hz, int code) const
{
    // Without a device under test the gain is 0 dB, i.e. a thru. For example, code 20 through a -3
    // dB device gives -5 - 20 - 3 = -28 dBm.
    const double gain = m_dut ? m_dut(hz) : 0.0;
    return SimTone{hz, LevelDbm(code) + gain};
}

std::optional<SimTone> SimTrackingGenerator::CwAtInput() const
{
    const auto lock = BusLock();
    // A negative code means no 'A' has arrived yet, and a zero word means no 'F' has been sent or
    // it was 0; either way there is no tone.
    if (Unplugged() || m_code < 0 || m_frequencyWord == 0) return std::nullopt;
    return AtInput(m_frequencyWord * 10.0, m_code);
}

std::optional<SimTone> SimTrackingGenerator::SweepPointAtInput(int point) const
{
    const auto lock = BusLock();
    if (Unplugged() || point < 0 || point > m_sweepPoints || m_runs.empty()) return std::nullopt;
    // The frequency is computed in double, so start + point x step cannot wrap as a uint32 would.
    // For example, start 100000, step 1000 and point 3 give 103000 x 10 = 1030000 Hz.
    return AtInput((m_sweepStartWord + static_cast<double>(point) * m_sweepStepWord) * 10.0, PointCode(point));
}

int SimTrackingGenerator::SweepPoints() const
{
    const auto lock = BusLock();
    return m_sweepPoints;
}

void SimTrackingGenerator::OnWrite(int, const uint8_t* data, std::size_t length, uint64_t timeMs)
{
    // A held reply is queued before the new bytes are decoded. It therefore reaches the host after
    // the read that wanted it timed out, and ahead of any reply this write produces.
    if (!m_heldReply.empty()) {
        QueueToHost(0, m_heldReply);
        m_heldReply.clear();
    }
    // One write may carry several frames or part of one; the decoder keeps the partial bytes
    // between calls.
    for (std::vector<uint8_t>& bytes : m_decoder.Feed(data, length)) {
        m_frames.push_back(SimFrame{timeMs, std::move(bytes)});
        Execute(m_frames.back());
    }
}

void SimTrackingGenerator::Execute(const SimFrame& frame)
{
    const uint8_t letter = frame.Letter();
    if (static_cast<int>(frame.bytes.size()) != ArgumentCount(letter) + 1) {
        ++m_frameErrors;
        return;
    }
    switch (letter) {
    case 'F': m_frequencyWord = Word32(frame); break;
    case 'A': m_code = frame.bytes[1]; break;
    case 'S': m_sweepStartWord = Word32(frame); break;
    case 'T': m_sweepStepWord = Word32(frame); break;
    case 'G': m_sweepPoints = frame.bytes[1] | (frame.bytes[2] << 8); break;
    // A run is keyed by its index, so resending an index replaces that run. Unlike the other
    // words, its length is sent high byte first.
    case 'L': m_runs[frame.bytes[1]] = {frame.bytes[2], (frame.bytes[3] << 8) | frame.bytes[4]}; break;
    case 'E': {
        // Frames without the FF 01 prefix are errors and are not counted in MemoryRequests.
        if (frame.bytes[1] != 0xFF || frame.bytes[2] != 0x01) {
            ++m_frameErrors;
            return;
        }
        ++m_memoryRequests;
        // For example, lo 0x10 and hi 0x02 give offset 528.
        const std::size_t offset = frame.bytes[3] + 256u * frame.bytes[4];
        // A request whose four bytes would run past the end, such as offset 4093, is counted but
        // gets no reply.
        if (offset + 4 > kMemorySize) return;
        // A drop is checked before a delay, so a request with both pending is dropped and the
        // delay stays waiting for a later request.
        if (auto dropped = m_droppedReplies.find(offset); dropped != m_droppedReplies.end() && dropped->second > 0) {
            --dropped->second;
            return;
        }
        std::vector<uint8_t> reply(m_memory.begin() + static_cast<long>(offset),
                                   m_memory.begin() + static_cast<long>(offset + 4));
        if (auto delayed = m_delayedReplies.find(offset); delayed != m_delayedReplies.end() && delayed->second > 0) {
            --delayed->second;
            // A newer delayed reply overwrites one still held.
            m_heldReply = reply;
            return;
        }
        QueueToHost(0, reply);
        break;
    }
    default: break;
    }
}
