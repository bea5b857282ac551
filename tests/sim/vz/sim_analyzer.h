// Simulated analyzer: one two-interface chip on the simulated bus. Interface A (index 0, "Quorvane
// A") carries the sample streams to the host, interface B (index 1, "Quorvane B") the command
// frames from the host and the short raw replies.
//
// Model choices, kept consistent with the library:
// - Every frame written on B is decoded (escapes, C0 terminator, frames split across or packed
//   into writes) and recorded with the virtual time of the write that completed it. Frames written
//   on A are protocol errors and are counted, not executed.
// - Commands are executed by parts, one class per concern, asked in the order they were added; the
//   first that accepts a frame handles it. Letters no part accepts are recorded only (the real
//   instrument never acknowledges a command either).
// - Replies are queued on B at once; the library reads them after the command pause.
// - '3' stops any stream. Bytes already queued on A stay queued until the host reads or discards
//   them, as the chip's buffer would hold them.
// - 'V' answers with the version string: 16 raw bytes, index 8 the model digit ('1', '2', '3'),
//   index 10 the revision character; a test may cut the reply short or suppress it.
// - A port cycle resets the link side (partial frame, stream, queues) but not what the hardware
//   keeps across it (the version, later the oven's warm-up); a test may give it another version
//   after the cycle.
// - The 16-byte user area of B's chip holds at bytes 8 to 15 the timebase factor as a
//   little-endian double; erased, it reads all 0xFF.
//
// Later concerns (synthesizer and LO model, sample streams, calibration memory, monitors) are
// further parts; they reach the analyzer through SimAnalyzerPart's hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim_frame_decoder.h"
#include "sim_usb_device.h"

class SimAnalyzer;
class SimCalMemory;
class SimMonitors;
class SimSampleStreams;
class SimSynthModel;

// A decoded command frame with the virtual time it completed.
struct SimFrame {
    uint64_t timeMs = 0;
    std::vector<uint8_t> bytes;  // letter and arguments, un-escaped
    [[nodiscard]] uint8_t Letter() const { return bytes.empty() ? 0 : bytes[0]; }
};

// One concern of the instrument's behaviour. Hooks run under the bus mutex.
class SimAnalyzerPart {
public:
    virtual ~SimAnalyzerPart() = default;
    // Returns true when this part handles the frame.
    virtual bool OnFrame(SimAnalyzer& analyzer, const SimFrame& frame) = 0;
    // Virtual time moved on to timeMs; produce stream bytes up to it.
    virtual void OnAdvance(SimAnalyzer& analyzer, uint64_t timeMs);
    // The instrument came back from a port cycle.
    virtual void OnReset(SimAnalyzer& analyzer);
};

// 'V': the version string.
class SimIdentity : public SimAnalyzerPart {
public:
    // A 16-byte version string with this model digit at index 8 and revision at index 10.
    static std::string MakeVersion(char model, char revision);

    explicit SimIdentity(std::string version);
    // Up to 16 raw bytes answered to 'V' (shorter strings give short replies, "" no reply).
    void SetVersion(std::string version);
    // The version answered after the next port cycle (a different firmware answering then).
    void SetVersionAfterReset(std::string version);
    [[nodiscard]] std::string Version() const;

    bool OnFrame(SimAnalyzer& analyzer, const SimFrame& frame) override;
    void OnReset(SimAnalyzer& analyzer) override;

private:
    std::string m_version;
    std::string m_versionAfterReset;
    bool m_switchAfterReset = false;
};

class SimAnalyzer : public SimUsbDevice {
public:
    static constexpr int kDataInterface = 0;
    static constexpr int kCommandInterface = 1;
    static constexpr std::size_t kUserAreaSize = 16;

    // serialDigits: the 8-digit serial text; the interfaces are listed as serialDigits + "A"/"B".
    explicit SimAnalyzer(const std::string& serialDigits, char model = '1', char revision = '0');

    // Adds a concern; returns it for the test to configure.
    template <class Part>
    Part& AddPart(std::unique_ptr<Part> part)
    {
        Part& added = *part;
        AddPartImpl(std::move(part));
        return added;
    }
    [[nodiscard]] SimIdentity& Identity() { return *m_identity; }
    // Sample streams, their scene and faults, the broadband scan (sim_sample_streams.h).
    [[nodiscard]] SimSampleStreams& Stream() { return *m_stream; }
    // Calibration memory and monitors (sim_cal_memory.h, sim_monitors.h).
    [[nodiscard]] SimCalMemory& CalMemory() { return *m_calMemory; }
    [[nodiscard]] SimMonitors& Monitors() { return *m_monitors; }
    // Synthesizer, front end, levels, clock and reference (sim_synth_model.h).
    [[nodiscard]] SimSynthModel& Synth() { return *m_synth; }

    [[nodiscard]] std::vector<SimFrame> Frames() const;
    [[nodiscard]] std::vector<SimFrame> FramesOf(uint8_t letter) const;
    void ClearFrames();
    [[nodiscard]] int FrameErrors() const;

    // Bytes the instrument sends: replies on B, stream data on A.
    void QueueReply(std::span<const uint8_t> bytes) { QueueToHost(kCommandInterface, bytes); }
    void QueueData(std::span<const uint8_t> bytes) { QueueToHost(kDataInterface, bytes); }

    // The user area holding this timebase factor at bytes 8 to 15 (bytes 0 to 7 zero).
    void SetUserAreaFactor(double factor);

protected:
    void OnWrite(int index, const uint8_t* data, std::size_t length, uint64_t timeMs) override;
    void OnAdvance(uint64_t timeMs) override;
    void OnReset() override;

private:
    void AddPartImpl(std::unique_ptr<SimAnalyzerPart> part);

    SimFrameDecoder m_decoder;
    std::vector<SimFrame> m_frames;
    int m_dataInterfaceFrames = 0;
    std::vector<std::unique_ptr<SimAnalyzerPart>> m_parts;
    SimIdentity* m_identity = nullptr;
    SimSampleStreams* m_stream = nullptr;
    SimCalMemory* m_calMemory = nullptr;
    SimMonitors* m_monitors = nullptr;
    SimSynthModel* m_synth = nullptr;
};
