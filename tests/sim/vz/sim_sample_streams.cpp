/*
 * Simulates the instrument's sample streams and its broadband scan. OnFrame decodes command
 * frames, and each stream-starting command goes through Start, which first produces what the
 * stream being replaced still owed. OnAdvance turns the virtual time since the stream's start into
 * a target sample count. Produce then works chunk by chunk up to that target, stopping early at a
 * finite stream's length or at the closed 'T' gate, where it holds the clock. EmitSamples renders
 * a chunk and applies the queue limit, the stall window and the settling garbage, and Send applies
 * the silence fault and counts bytes. Setters and getters take the bus's recursive mutex.
 */
#include "sim_sample_streams.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "sim_synth_model.h"
#include "sim_usb_bus.h"
#include "virtual_time.h"

namespace {

std::unique_lock<std::recursive_mutex> BusLock() { return std::unique_lock(SimUsbBus::Instance().Mutex()); }

constexpr uint8_t kSegmentMark0 = 0xE1;
constexpr uint8_t kSegmentMark1 = 0x1E;
constexpr uint8_t kGarbageByte = 0x5A;
constexpr int kRunSamples = 4096;
constexpr uint64_t kCaptureSettlingSamples = 1024;
// I and Q of 0x7F7F: near full scale.
constexpr uint8_t kFullScaleByte = 0x7F;
// Half width of the detector's flat response: the smaller model's neighbour combination and
// smoothing need +-3 MHz to read a tone's full level.
constexpr double kBroadbandWindowHz = 1.5e6;
constexpr double kBroadbandWindowSmallModelHz = 3e6;
constexpr double kBroadbandCodeOffsetDb = 77.0;
constexpr double kBroadbandCodeStepDb = 0.13427734375;
// Tracking sync: the sync value that means one point per several LO cells, and where a generator
// point lands in a 128-point spectrum of its block.
constexpr int kTgOnePointPerCells = 217;
constexpr double kTgSyncFft = 128.0;
constexpr double kTgSyncBinOffset = 28.0;

// Reads a little-endian 16-bit word starting at `at`; callers check the frame size first. For
// example, bytes 0x10 0x02 give 0x0210 = 528.
int Word(const SimFrame& frame, std::size_t at) { return frame.bytes[at] | (frame.bytes[at + 1] << 8); }

bool Contains(const std::vector<int>& values, int value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

double BroadbandIfHz(int deviceType)
{
    switch (deviceType) {
    // Only types 3 and 4 have their own IF; every other type uses 10.7 MHz.
    case 3: return 36e6;
    case 4: return 63e6;
    default: return 10.7e6;
    }
}

}  // namespace

void SimSampleStreams::SetScene(const SimScene& scene)
{
    const auto lock = BusLock();
    m_scene = scene;
}

SimScene SimSampleStreams::Scene() const
{
    const auto lock = BusLock();
    return m_scene;
}

void SimSampleStreams::SetFaults(const SimStreamFaults& faults)
{
    const auto lock = BusLock();
    m_faults = faults;
    // Resetting the ordinal makes badHeaderCaptures and stalledCaptures count the 'S' captures
    // made after these faults were set.
    m_captureOrdinal = 0;
}

void SimSampleStreams::SetTrackingGenerator(std::shared_ptr<const SimTgOutput> generator)
{
    const auto lock = BusLock();
    m_generator = std::move(generator);
}

void SimSampleStreams::SetDescendingRanges(bool descending)
{
    const auto lock = BusLock();
    m_descendingRanges = descending;
}

void SimSampleStreams::SetContinuousGate(uint64_t releasedSamples)
{
    const auto lock = BusLock();
    m_releasedSamples = releasedSamples;
    // If the old gate was holding the clock, it is let go, so the next advance can produce up to
    // the new count.
    ReleaseHeldTime();
}

// UINT64_MAX is never reached as a sample count, so the gate never closes.
void SimSampleStreams::OpenContinuousGate() { SetContinuousGate(UINT64_MAX); }

SimSampleStreams::Kind SimSampleStreams::Current() const
{
    const auto lock = BusLock();
    return m_kind;
}

int SimSampleStreams::StopCommands() const
{
    const auto lock = BusLock();
    return m_stopCommands;
}

SimSynthState SimSampleStreams::LastCaptureState() const
{
    const auto lock = BusLock();
    return m_lastCaptureState;
}

uint64_t SimSampleStreams::ProducedSamples() const
{
    const auto lock = BusLock();
    return m_sample;
}

double SimSampleStreams::StepRangeLoHz(int first, int last, int block) const
{
    // For example, first 10, last 12, block 1 gives step 11, which is 2.2 MHz. For first 12, last
    // 10, block 0, a descending range gives step 12 and the default gives step 10 (upwards from
    // last).
    int step = first + block;
    if (first > last) {
        step = m_descendingRanges ? first - block : last + block;
    }
    return step * kStepHz;
}

bool SimSampleStreams::OnFrame(SimAnalyzer& analyzer, const SimFrame& frame)
{
    const std::size_t size = frame.bytes.size();
    switch (frame.Letter()) {
    case '3':
        if (size != 1) return false;
        m_kind = Kind::None;
        // Stop ends any stream and lets go of a held clock; only this command counts in
        // StopCommands.
        ReleaseHeldTime();
        ++m_stopCommands;
        return true;
    case 'S': {
        if (size != 2) return false;
        Start(analyzer, Kind::Capture, frame.timeMs);
        // This is set after Start, because Start zeroes the length: n blocks of 512 samples.
        m_totalSamples = static_cast<uint64_t>(frame.bytes[1]) * kBlockSamples;
        const int ordinal = m_captureOrdinal++;
        if (m_faults.badCaptureHeader || Contains(m_faults.badHeaderCaptures, ordinal)) {
            (void)Send(analyzer, {0x00, kCaptureHeader[1], kCaptureHeader[2], kCaptureHeader[3]});
        } else {
            (void)Send(analyzer, std::vector<uint8_t>(std::begin(kCaptureHeader), std::end(kCaptureHeader)));
        }
        // The flag is set only after the header has gone out, so a stalled capture still sends its
        // header. The `||` keeps a silence that silenceAfterBytes already caused while the header
        // was sent.
        m_silent = m_silent || Contains(m_faults.stalledCaptures, ordinal);
        return true;
    }
    case 'T':
        if (size != 1) return false;
        Start(analyzer, Kind::Continuous, frame.timeMs);
        if (!m_faults.continuousWithoutHeader) {
            (void)Send(analyzer, std::vector<uint8_t>(std::begin(kCaptureHeader), std::end(kCaptureHeader)));
        }
        return true;
    case 'N': {
        if (size != 5) return false;
        const bool tgSync = analyzer.Synth().State().testMode == 2;
        Start(analyzer, tgSync ? Kind::TgSync : Kind::StepRange, frame.timeMs);
        m_rangeFirst = Word(frame, 1);
        m_rangeLast = Word(frame, 3);
        // For example, first 5 and last 3 give 3 cells.
        const int64_t cells = std::abs(m_rangeLast - m_rangeFirst) + 1;
        // For example, 3 cells with 4 points per step and offset 2 give 11 blocks; a negative
        // count becomes 0.
        int64_t blocks = tgSync ? std::max<int64_t>(0, cells * m_pointsPerStep - m_tgOffset + 1) : cells;
        if (tgSync && m_generator && (cells == 1 || m_pointsPerStep == kTgOnePointPerCells)) {
            // With a generator, a single cell or the 217 value makes the block count the
            // generator's point count.
            blocks = m_generator->SweepPoints();
        }
        m_totalSamples = static_cast<uint64_t>(blocks) * kBlockSamples;
        return true;
    }
    case 'G':
        if (size != 5) return false;
        // 'G' only stores these values; the next 'N' uses them.
        m_pointsPerStep = Word(frame, 1);
        m_tgOffset = Word(frame, 3);
        return true;
    case 'Y':
        if (size != 5) return false;
        // bytes[1] is the index, bytes[2] the count minus one, and bytes 3-4 the first step.
        // Redefining an index replaces its definition.
        m_segments[frame.bytes[1]] = SegmentDefinition{Word(frame, 3), frame.bytes[2]};
        return true;
    case 'X':
        if (size != 3) return false;
        Start(analyzer, Kind::SegmentSweep, frame.timeMs);
        m_segmentCount = frame.bytes[1];
        // m is at least 1, so the division per step in Produce always has a nonzero divisor.
        m_blocksPerStep = std::max(1, static_cast<int>(frame.bytes[2]));
        m_segmentOrdinal = 0;
        m_segmentStartSample = 0;
        m_segmentHeaderDue = true;
        // With s = 0 the stream ends at once, which also keeps the `% m_segmentCount` in Produce
        // and EmitSegmentHeader from ever seeing zero.
        if (m_segmentCount == 0) {
            m_kind = Kind::None;
        }
        return true;
    case 'B':
        if (size != 5) return false;
        // The scan is answered at once and leaves any running stream untouched.
        AnswerBroadband(analyzer, Word(frame, 1), Word(frame, 3));
        return true;
    default: return false;
    }
}

void SimSampleStreams::OnAdvance(SimAnalyzer& analyzer, uint64_t timeMs)
{
    if (m_kind == Kind::None || timeMs < m_startMs) {
        return;
    }
    const double fs = analyzer.Synth().State().SampleRate();
    // The target is cumulative from the stream's start, and Produce only adds what lies beyond
    // m_sample. For example, 10 ms at 1 MHz gives a target of 10000 samples.
    Produce(analyzer, static_cast<uint64_t>(std::floor(static_cast<double>(timeMs - m_startMs) * fs / 1000.0)));
}

void SimSampleStreams::OnReset(SimAnalyzer&)
{
    // A reset ends the stream without counting it in StopCommands.
    m_kind = Kind::None;
    ReleaseHeldTime();
}

void SimSampleStreams::ReleaseHeldTime()
{
    if (m_heldTime == nullptr) return;
    m_heldTime->Hold(false);
    // The pointer is dropped after Hold(false), so a later release does nothing.
    m_heldTime.reset();
}

void SimSampleStreams::Start(SimAnalyzer& analyzer, Kind kind, uint64_t timeMs)
{
    // What the replaced stream sent before this command is on its way, looked at or not.
    OnAdvance(analyzer, timeMs);
    // Only 'S' and 'T' record the synthesizer state, so LastCaptureState ignores stepped streams.
    if (kind == Kind::Capture || kind == Kind::Continuous) m_lastCaptureState = analyzer.Synth().State();
    m_kind = kind;
    m_startMs = timeMs;
    m_sample = 0;
    m_totalSamples = 0;
    m_bytesSent = 0;
    // This clears the previous stream's silence, so the new stream starts with its own byte
    // budget.
    m_silent = false;
}

bool SimSampleStreams::Send(SimAnalyzer& analyzer, const std::vector<uint8_t>& bytes)
{
    if (m_silent) {
        return false;
    }
    std::size_t length = bytes.size();
    if (m_faults.silenceAfterBytes >= 0 &&
        m_bytesSent + static_cast<int64_t>(length) > m_faults.silenceAfterBytes) {
        // Part of the chunk is queued. For example, with a limit of 10 and 8 bytes already sent, a
        // 4-byte chunk queues 2 bytes, and the stream then falls silent.
        length = static_cast<std::size_t>(std::max<int64_t>(0, m_faults.silenceAfterBytes - m_bytesSent));
        m_silent = true;
    }
    analyzer.QueueData(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(length)));
    m_bytesSent += static_cast<int64_t>(length);
    return !m_silent;
}

SimScene SimSampleStreams::SceneWithGenerator(const SimSynthState& state, double loHz, int block) const
{
    SimScene scene = m_scene;
    if (!m_generator) return scene;
    // Outside the sync stream, the generator's continuous output is added as an extra tone to a
    // copy of the scene.
    if (m_kind != Kind::TgSync) {
        if (const std::optional<SimTone> tone = m_generator->CwAtInput()) scene.AddTone(*tone);
        return scene;
    }
    if (std::optional<SimTone> tone = m_generator->SweepPointAtInput(block)) {
        const double cell = std::floor(tone->rfHz / kStepHz) * kStepHz;
        const double baseband = tone->rfHz - cell - kTgSyncBinOffset * state.SampleRate() / kTgSyncFft;
        // The point's frequency becomes its baseband offset inside its 200 kHz cell, less 28
        // fs/128, mapped through state.Landing at this block's LO.
        tone->rfHz = state.Landing(baseband, loHz).firstIfBelowLoRfHz;
        scene.AddTone(*tone);
    }
    return scene;
}

void SimSampleStreams::EmitSamples(SimAnalyzer& analyzer, const SimSynthState& state, double loHz, int count,
                                   bool sent, const SimScene& scene)
{
    // Samples that are not sent, or that arrive when the host's queue already holds
    // kQueueLimitBytes, are still counted below. This keeps the stream's pace and the numbering of
    // later samples.
    if (sent && !m_silent && analyzer.QueuedToHost(SimAnalyzer::kDataInterface) < kQueueLimitBytes) {
        // Samples in the stall window [stallBegin, stallEnd) are left out.
        uint64_t stallBegin = m_sample + static_cast<uint64_t>(count);
        uint64_t stallEnd = stallBegin;
        if (m_faults.stallFromMs >= 0.0 && m_faults.stallForMs > 0.0) {
            const double perMs = state.SampleRate() / 1000.0;
            // The stall bounds are counted in stream samples, rounded up. For example, at 1 MHz a
            // stall from 0 lasting 1100 ms covers samples [0, 1100000).
            stallBegin = static_cast<uint64_t>(std::ceil(m_faults.stallFromMs * perMs));
            stallEnd = static_cast<uint64_t>(std::ceil((m_faults.stallFromMs + m_faults.stallForMs) * perMs));
        }
        const uint64_t end = m_sample + static_cast<uint64_t>(count);
        std::vector<uint8_t> bytes;
        // The chunk [m_sample, end) is rendered in two parts around the stall window. For example,
        // a chunk 0..4095 with a stall [1000, 3000) renders 0..999 and 3000..4095.
        const uint64_t before = std::min(end, std::max(m_sample, stallBegin));
        scene.Render(state, loHz, m_sample, static_cast<int>(before - m_sample), bytes);
        const uint64_t after = std::max(before, std::min(end, stallEnd));
        scene.Render(state, loHz, after, static_cast<int>(end - after), bytes);
        if (m_kind == Kind::Capture && m_faults.captureSettlingGarbage) {
            // Settling is counted from the stream's first sample, at 4 bytes per sample. For
            // example, at m_sample 512 the next 512 samples become full scale.
            const uint64_t settling = m_sample < kCaptureSettlingSamples ? kCaptureSettlingSamples - m_sample : 0;
            const uint64_t garbage = std::min<uint64_t>(settling, bytes.size() / 4);
            std::fill_n(bytes.begin(), static_cast<long>(4 * garbage), kFullScaleByte);
        }
        (void)Send(analyzer, bytes);
    }
    m_sample += static_cast<uint64_t>(count);
}

SimSampleStreams::SegmentDefinition SimSampleStreams::Segment(int index) const
{
    const auto found = m_segments.find(index);
    return found != m_segments.end() ? found->second : SegmentDefinition{};
}

int SimSampleStreams::SegmentCountMinusOne(int ordinal) const
{
    return ordinal == m_faults.recountedSegment ? m_faults.recountedCount
                                                 : Segment(ordinal % m_segmentCount).countMinusOne;
}

void SimSampleStreams::EmitSegmentHeader(SimAnalyzer& analyzer)
{
    // The header is marked done even for a dropped segment; Produce also passes sent = false for
    // that segment's samples.
    m_segmentHeaderDue = false;
    if (Contains(m_faults.droppedSegments, m_segmentOrdinal)) {
        return;
    }
    if (m_faults.garbageBeforeSegment == m_segmentOrdinal && m_faults.garbageBytes > 0) {
        (void)Send(analyzer, std::vector<uint8_t>(static_cast<std::size_t>(m_faults.garbageBytes), kGarbageByte));
    }
    // The ordinal wraps over the defined segments. For example, with 3 segments, ordinal 4 uses
    // index 1.
    const int index = m_segmentOrdinal % m_segmentCount;
    const bool damaged = Contains(m_faults.damagedSegmentHeaders, m_segmentOrdinal);
    (void)Send(analyzer, {damaged ? uint8_t{0} : kSegmentMark0, damaged ? uint8_t{0} : kSegmentMark1,
                          static_cast<uint8_t>(index), static_cast<uint8_t>(SegmentCountMinusOne(m_segmentOrdinal))});
}

void SimSampleStreams::Produce(SimAnalyzer& analyzer, uint64_t targetSample)
{
    const SimSynthState tuned = analyzer.Synth().State();
    const bool stepped = m_kind == Kind::StepRange || m_kind == Kind::TgSync || m_kind == Kind::SegmentSweep;
    // The tuning is read once per call; stepped streams use the StepTuned view of that state.
    const SimSynthState state = stepped ? tuned.StepTuned() : tuned;
    while (m_kind != Kind::None) {
        // The header is sent before any time check, so it goes out right after the previous
        // segment's last sample and takes no time.
        if (m_kind == Kind::SegmentSweep && m_segmentHeaderDue) {
            EmitSegmentHeader(analyzer);
        }
        const bool finite = m_kind != Kind::Continuous && m_kind != Kind::SegmentSweep;
        // A finite stream ends as soon as its length is reached, even if the target is further on.
        if (finite && m_sample >= m_totalSamples) {
            m_kind = Kind::None;
            break;
        }
        if (m_sample >= targetSample) {
            break;
        }
        uint64_t room = targetSample - m_sample;
        if (finite) {
            room = std::min(room, m_totalSamples - m_sample);
        }
        const int offset = static_cast<int>(m_sample % kBlockSamples);
        // Chunks stop at block boundaries, so each chunk has one LO. For example, at m_sample 700
        // the offset is 188, so at most 324 samples are produced, all in block 1.
        const int inBlock = static_cast<int>(std::min<uint64_t>(room, static_cast<uint64_t>(kBlockSamples - offset)));
        const int block = static_cast<int>(m_sample / kBlockSamples);
        switch (m_kind) {
        case Kind::Continuous: {
            // The released count is measured from the stream's start.
            const uint64_t released = m_releasedSamples > m_sample ? m_releasedSamples - m_sample : 0;
            if (released == 0) {
                // Everything released has been produced: time stands still until the test releases more.
                m_heldTime = analyzer.Time();
                // m_kind stays Continuous, so after a release the next advance resumes from
                // m_sample.
                m_heldTime->Hold(true);
                return;
            }
            room = std::min(room, released);
            EmitSamples(analyzer, state, state.LoHz(), static_cast<int>(std::min<uint64_t>(room, kRunSamples)), true,
                        m_generator ? SceneWithGenerator(state, state.LoHz(), 0) : m_scene);
            break;
        }
        case Kind::Capture:
            EmitSamples(analyzer, state, state.LoHz(), static_cast<int>(std::min<uint64_t>(room, kRunSamples)), true,
                        m_generator ? SceneWithGenerator(state, state.LoHz(), 0) : m_scene);
            break;
        case Kind::StepRange:
            EmitSamples(analyzer, state, StepRangeLoHz(m_rangeFirst, m_rangeLast, block), inBlock,
                        !Contains(m_faults.droppedBlocks, block), m_scene);
            break;
        case Kind::TgSync: {
            // Consecutive blocks share a cell, pointsPerStep at a time. The max(1, ...) keeps the
            // divisor nonzero when no 'G' has come.
            const double lo = StepRangeLoHz(m_rangeFirst, m_rangeLast, block / std::max(1, m_pointsPerStep));
            EmitSamples(analyzer, state, lo, inBlock, !Contains(m_faults.droppedBlocks, block),
                        m_generator ? SceneWithGenerator(state, lo, block) : m_scene);
            break;
        }
        case Kind::SegmentSweep: {
            const int index = m_segmentOrdinal % m_segmentCount;
            const int segmentBlock = static_cast<int>((m_sample - m_segmentStartSample) / kBlockSamples);
            // m consecutive blocks share a step. For example, firstStep 100, m 2 and segment block
            // 5 give step 102, which is LO 20.4 MHz.
            const int step = Segment(index).firstStep + segmentBlock / m_blocksPerStep;
            EmitSamples(analyzer, state, step * kStepHz, inBlock, !Contains(m_faults.droppedSegments, m_segmentOrdinal),
                        m_scene);
            const uint64_t length =
                static_cast<uint64_t>(SegmentCountMinusOne(m_segmentOrdinal) + 1) * m_blocksPerStep * kBlockSamples;
            if (m_sample - m_segmentStartSample >= length) {
                ++m_segmentOrdinal;
                m_segmentStartSample = m_sample;
                m_segmentHeaderDue = true;
            }
            break;
        }
        case Kind::None: break;
        }
    }
}

void SimSampleStreams::AnswerBroadband(SimAnalyzer& analyzer, int first, int last)
{
    const SimSynthState state = analyzer.Synth().State();
    const double ifHz = BroadbandIfHz(state.deviceType);
    const double window = state.LargeModel() ? kBroadbandWindowHz : kBroadbandWindowSmallModelHz;
    // For example, first 100 and last 110 give 3 readings, at codes 100, 103 and 106 MHz. If last
    // is below first, there are no readings.
    const int readings = std::max(0, (last - first) / 3);
    std::vector<uint8_t> reply;
    for (int m = 0; m < readings; ++m) {
        const double codeHz = (first + 3.0 * m) * 1e6;
        // Powers are added in milliwatts, starting from the floor.
        double milliwatts = std::pow(10.0, kBroadbandFloorDbm / 10.0);
        for (const SimTone& tone : m_scene.Tones()) {
            // A tone counts if it lies within the window of either image, c - IF or c + IF.
            if (std::fabs(tone.rfHz - (codeHz - ifHz)) <= window || std::fabs(tone.rfHz - (codeHz + ifHz)) <= window) {
                milliwatts += std::pow(10.0, tone.dBm / 10.0);
            }
        }
        // The step is 550/4096 dB. The floor alone gives (-110 + 77) / step ≈ -245.8, which is
        // clamped to 0. A single -20 dBm tone gives 424.49, which rounds to 424.
        const double code = (10.0 * std::log10(milliwatts) + kBroadbandCodeOffsetDb) / kBroadbandCodeStepDb;
        const auto word = static_cast<uint16_t>(std::clamp(std::nearbyint(code), 0.0, 65535.0));
        reply.push_back(static_cast<uint8_t>(word >> 8));
        reply.push_back(static_cast<uint8_t>(word & 0xFF));
    }
    if (m_faults.broadbandReplyLimit >= 0) {
        // The cut can fall inside a 2-byte word; an empty reply is not queued.
        reply.resize(std::min(reply.size(), static_cast<std::size_t>(m_faults.broadbandReplyLimit)));
    }
    if (!reply.empty()) {
        analyzer.QueueReply(reply);
    }
}
