// Simulated analyzer: the sample streams on interface A and the broadband detector scan on B, the
// one owner of the instrument's stream state. Every sample comes from the scene (sim_scene.h)
// through the LO model (sim_synth_model.h).
//
// Streams (started by frames on B; a new stream replaces a running one, whose bytes sent until
// then stay queued; '3' ends any)
// - 'S' n: header A5 5A F0 0F, then n x 512 samples at the synthesizer's LO; then the stream ends.
// - 'T': header A5 5A F0 0F, then samples at the synthesizer's LO until '3'.
// - 'N' first last (first.lo first.hi last.lo last.hi), no header: one block of 512 samples per
//   LO step, LO = step x 200 kHz. first <= last steps upwards from first. first > last is sent
//   upwards from last as well, or downwards from first after SetDescendingRanges(true).
// - 'Y' index cnt-1 first.lo first.hi defines segment `index`; 'X' s m starts the segment sweep:
//   for seg = 0 .. s - 1, again and again until '3': E1 1E seg cnt, then (cnt + 1) x m blocks of 512
//   samples, m consecutive blocks per step from first to first + cnt (continuous within a step).
//   An undefined segment is sent as one step at LO 0.
// - 'N' first last while 'O' 02 is active: the tracking-generator sync stream, inferred from the
//   engine's arithmetic: (|last - first| + 1) x pointsPerStep - offset + 1 blocks (never fewer than
//   0), 'G' giving pointsPerStep and offset; block j holds the scene at the LO of step cell
//   j / pointsPerStep, in the order of a plain 'N' range.
// - The stepped streams ('N', 'X', the sync stream) see the input at its own frequency on every
//   band (SimSynthState::StepTuned); 'S' and 'T' through the selected band's fixed first LO.
//   With a tracking generator connected (SetTrackingGenerator), the instrument follows the
//   generator instead: one block per generator point ('G' points) when the sync has one point
//   per step (a single LO cell) or 217 (steps above 200 kHz), else the count above; block j
//   carries the generator's point j, which lands at baseband f - (c x 200 kHz + 28 fs / 128) for
//   the 200 kHz cell c holding f (f - 106336.8 Hz in the lowest cell: bin trunc(f / (fs / 128)) +
//   36 of a 128-point spectrum). Blocks beyond the generator's points carry the scene alone.
// - A connected generator's continuous output ('F', 'A') is a tone of the scene of every other
//   stream.
// - Samples of a stream are numbered from 0 at its start (headers excluded); sample n renders as
//   SimScene::Render(state, lo, n, ...), so a test can rebuild any block byte for byte.
//
// Pacing: a stream produces its samples at the sample rate against the virtual clock, from the
// virtual time of its starting frame; headers take no time and go out as soon as the stream
// reaches them (a segment's header right after the last sample of the segment before), so the
// host never waits a read timeout for a header that is due. A host that falls behind by more than
// kQueueLimitBytes loses samples, as the chip's buffer would overflow. A discard of A empties the
// queue; a running stream goes on from the current time.
//
// Broadband scan: 'B' first last (16-bit little-endian MHz codes) answers (last - first) / 3
// readings of 2 bytes, most significant first. Reading m belongs to the code c = first + 3m; the
// detector sees the power of the scene's tones within 1.5 MHz (3 MHz on types 1 and 2) of c - IFb
// and c + IFb (IFb 10.7 MHz on types 1 and 2, 36 MHz on type 3, 63 MHz on type 4), over a floor
// of kBroadbandFloorDbm, and answers code = (P dBm + 77) / 0.13427734375, limited to 0 .. 65535. The pass gains ('A' 41/4B/
// 55/69) are recorded by the synthesizer model and do not change the codes.
//
// Gate of the 'T' stream (SetContinuousGate): the stream delivers samples only up to the released
// count (counted from its start); once it has delivered them all it holds the virtual clock, so
// that the host's read time-out cannot fire, until the test releases more (or opens the gate).
// With the gate a test decides exactly how many samples the host has received.
//
// Faults (SimStreamFaults, kept until changed): a wrong 'S' header (on every capture or on chosen
// ones); a capture stalled after its header; the first 1024 samples of a capture as garbage (the
// settling after a new setting, which the library must skip); silence after a number of bytes
// of every stream (a stalled or cut stream; headers count); a stall of a stream for a while; blocks
// of step ranges that are not sent; segments that are not sent, whose header is damaged (00 00 seg
// cnt), or that are preceded by garbage bytes, or that comes with another step count than its
// definition; a short broadband reply; a 'T' stream without its header. Unplugging is the bus's
// (SimUsbDevice::Unplug).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim_analyzer.h"
#include "sim_scene.h"
#include "sim_synth_model.h"
#include "sim_tg_output.h"

struct SimStreamFaults {
    bool badCaptureHeader = false;           // 'S' answers 00 5A F0 0F
    int64_t silenceAfterBytes = -1;          // each stream stops delivering after this many bytes
    std::vector<int> droppedBlocks;          // block indexes of 'N' ranges that are not sent
    std::vector<int> droppedSegments;        // segment ordinals since 'X' (0-based) not sent at all
    std::vector<int> damagedSegmentHeaders;  // segment ordinals whose header reads 00 00 seg cnt
    int garbageBeforeSegment = -1;           // segment ordinal preceded by garbageBytes bytes 5A
    int garbageBytes = 0;
    int recountedSegment = -1;               // segment ordinal announced and sent with recountedCount
    int recountedCount = 0;                  // as its cnt byte (steps minus 1) instead of its 'Y' count
    int broadbandReplyLimit = -1;            // at most this many reply bytes to 'B'; -1 all
    // 'S' captures by ordinal since the faults were set (0-based): answered with a wrong header,
    // or stalled after their header.
    std::vector<int> badHeaderCaptures;
    std::vector<int> stalledCaptures;
    bool captureSettlingGarbage = false;     // samples 0 to 1023 of every 'S' capture at full scale
    // A stall: the samples of each stream due from stallFromMs to stallFromMs + stallForMs after
    // its start are not sent (whole samples); the stream goes on at its pace afterwards.
    double stallFromMs = -1.0;
    double stallForMs = 0.0;
    bool continuousWithoutHeader = false;    // 'T' starts its samples without the 4-byte header

    // A 'T' stream whose header never comes and whose samples come whole from 1.1 s on: a host
    // waiting its 1 s read time-out for the header gets nothing, then every block in time.
    static SimStreamFaults HeaderlessLateStream()
    {
        SimStreamFaults faults;
        faults.continuousWithoutHeader = true;
        faults.stallFromMs = 0.0;
        faults.stallForMs = 1100.0;
        return faults;
    }
};

class SimSampleStreams : public SimAnalyzerPart {
public:
    enum class Kind { None, Capture, Continuous, StepRange, SegmentSweep, TgSync };

    static constexpr int kBlockSamples = 512;
    static constexpr double kStepHz = 200e3;
    static constexpr std::size_t kQueueLimitBytes = std::size_t{8} << 20;
    static constexpr double kBroadbandFloorDbm = -110.0;
    static constexpr uint8_t kCaptureHeader[4] = {0xA5, 0x5A, 0xF0, 0x0F};

    // Scene and faults; may be changed while a stream runs.
    void SetScene(const SimScene& scene);
    [[nodiscard]] SimScene Scene() const;
    void SetFaults(const SimStreamFaults& faults);
    void SetDescendingRanges(bool descending);
    // Samples of the running or next 'T' stream released to the host; open (the default): no limit.
    void SetContinuousGate(uint64_t releasedSamples);
    void OpenContinuousGate();
    // The tracking generator whose output reaches the input (null: none).
    void SetTrackingGenerator(std::shared_ptr<const SimTgOutput> generator);

    [[nodiscard]] Kind Current() const;
    [[nodiscard]] bool Running() const { return Current() != Kind::None; }
    [[nodiscard]] int StopCommands() const;
    // Samples of the running stream (or the last one) produced so far, sent or not.
    [[nodiscard]] uint64_t ProducedSamples() const;
    // The synthesizer's state when the last 'S' or 'T' stream started (a measurement that sets the
    // instrument up again after its captures leaves another state behind).
    [[nodiscard]] SimSynthState LastCaptureState() const;
    // LO of block `block` of the step range first..last (the order the instrument sends them in).
    [[nodiscard]] double StepRangeLoHz(int first, int last, int block) const;

    bool OnFrame(SimAnalyzer& analyzer, const SimFrame& frame) override;
    void OnAdvance(SimAnalyzer& analyzer, uint64_t timeMs) override;
    void OnReset(SimAnalyzer& analyzer) override;

private:
    struct SegmentDefinition {
        int firstStep = 0;
        int countMinusOne = 0;
    };

    void Start(SimAnalyzer& analyzer, Kind kind, uint64_t timeMs);
    void Produce(SimAnalyzer& analyzer, uint64_t targetSample);
    // Lets go of the time the gate holds, if it holds one.
    void ReleaseHeldTime();
    // Sends bytes unless the stream fell silent; returns false once it did.
    bool Send(SimAnalyzer& analyzer, const std::vector<uint8_t>& bytes);
    void EmitSamples(SimAnalyzer& analyzer, const SimSynthState& state, double loHz, int count, bool sent,
                     const SimScene& scene);
    // The scene with the generator's output for a running stream, or for block `block` of the sync
    // stream at loHz.
    [[nodiscard]] SimScene SceneWithGenerator(const SimSynthState& state, double loHz, int block) const;
    void EmitSegmentHeader(SimAnalyzer& analyzer);
    [[nodiscard]] SegmentDefinition Segment(int index) const;
    // Step count minus 1 of the segment with this ordinal, as announced and sent.
    [[nodiscard]] int SegmentCountMinusOne(int ordinal) const;
    void AnswerBroadband(SimAnalyzer& analyzer, int first, int last);

    SimScene m_scene;
    std::shared_ptr<const SimTgOutput> m_generator;
    SimStreamFaults m_faults;
    bool m_descendingRanges = false;
    uint64_t m_releasedSamples = UINT64_MAX;  // 'T' gate
    std::shared_ptr<VirtualTime> m_heldTime;  // the analyzer's time, while the closed gate holds it

    Kind m_kind = Kind::None;
    SimSynthState m_lastCaptureState;
    int m_stopCommands = 0;
    int m_captureOrdinal = 0;  // 'S' captures since the faults were set
    uint64_t m_startMs = 0;
    uint64_t m_sample = 0;        // samples of the stream produced so far
    uint64_t m_totalSamples = 0;  // finite streams: length in samples
    int64_t m_bytesSent = 0;      // bytes of the stream sent so far (headers included)
    bool m_silent = false;

    int m_rangeFirst = 0;
    int m_rangeLast = 0;
    int m_pointsPerStep = 0;  // 'G'
    int m_tgOffset = 0;

    std::map<int, SegmentDefinition> m_segments;  // 'Y'
    int m_segmentCount = 0;                       // 'X'
    int m_blocksPerStep = 1;
    int m_segmentOrdinal = 0;          // segments begun since 'X'
    uint64_t m_segmentStartSample = 0;  // stream sample where the current segment began
    bool m_segmentHeaderDue = false;
};
