// Simulated tracking generator: one FTDI interface on the simulated bus, listed as "QuorvaneTG"
// with an 8-character serial, with a 4096-byte calibration memory and an 8-byte user area.
//
// Model choices, kept consistent with the library:
// - Frames are decoded and recorded with the virtual time of their write. 'F' f (uint32 LE, 10 Hz
//   units), 'A' code, 'R' v, 'S' start and 'T' step (uint32 LE, 10 Hz), 'G' points (uint16 LE),
//   'L' run code len.hi len.lo set the state; 'E' FF 01 lo hi answers the 4 memory bytes at
//   hi x 256 + lo. Frames with the wrong argument count are counted as errors and ignored.
// - Output level: the attenuator is ideal, -5 - code dBm at every frequency, whatever the image
//   says (so a calibrated image predicts levels the generator does not quite make, which the thru
//   normalisation has to take out).
// - Sweep: point j lies at 'S' + j x 'T' with the code of the list run that holds j (runs in index
//   order, each of its length); the analyzer's tracking-sync stream asks for the points in order.
// - The output passes a device under test whose gain in dB at each frequency the test chooses (a
//   thru by default) before it reaches the analyzer.
// - Faults: memory replies that are dropped, or that come late (queued only at the next write, so
//   they arrive after the library's read timed out); unplugging is the bus's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim_analyzer.h"
#include "sim_frame_decoder.h"
#include "sim_tg_output.h"
#include "sim_usb_device.h"

class SimTrackingGenerator : public SimUsbDevice, public SimTgOutput {
public:
    static constexpr std::size_t kMemorySize = 4096;
    static constexpr std::size_t kUserAreaSize = 8;
    static constexpr double kTopLevelDbm = -5.0;  // output of attenuator code 0

    explicit SimTrackingGenerator(const std::string& serialText);

    // Calibration memory; all 0x80 (empty) at first.
    void SetMemory(const std::vector<uint8_t>& image);
    [[nodiscard]] std::vector<uint8_t> Memory() const;
    // The user area holding this factor as a little-endian double.
    void SetUserAreaFactor(double factor);
    // The device under test between the generator and the analyzer: gain in dB at a frequency.
    void SetDeviceUnderTest(std::function<double(double)> gainDb);

    // Faults: the next `count` requests of the word at `offset` get no reply; the reply to the next
    // request of the word at `offset` is held back until the next write.
    void DropMemoryReplies(std::size_t offset, int count);
    void DelayMemoryReply(std::size_t offset);
    [[nodiscard]] int MemoryRequests() const;

    [[nodiscard]] std::vector<SimFrame> Frames() const;
    [[nodiscard]] std::vector<SimFrame> FramesOf(uint8_t letter) const;
    void ClearFrames();
    [[nodiscard]] int FrameErrors() const;

    // Decoded state.
    [[nodiscard]] double FrequencyHz() const;  // 'F' x 10
    [[nodiscard]] int Code() const;            // last 'A', -1 before any
    [[nodiscard]] double LevelDbm(int code) const { return kTopLevelDbm - code; }
    [[nodiscard]] int PointCode(int point) const;

    std::optional<SimTone> CwAtInput() const override;
    std::optional<SimTone> SweepPointAtInput(int point) const override;
    int SweepPoints() const override;

protected:
    void OnWrite(int index, const uint8_t* data, std::size_t length, uint64_t timeMs) override;

private:
    void Execute(const SimFrame& frame);
    [[nodiscard]] SimTone AtInput(double hz, int code) const;

    SimFrameDecoder m_decoder;
    std::vector<SimFrame> m_frames;
    int m_frameErrors = 0;
    std::array<uint8_t, kMemorySize> m_memory{};
    std::function<double(double)> m_dut;
    std::map<std::size_t, int> m_droppedReplies;
    std::map<std::size_t, int> m_delayedReplies;
    std::vector<uint8_t> m_heldReply;
    int m_memoryRequests = 0;
    uint32_t m_frequencyWord = 0;
    int m_code = -1;
    uint32_t m_sweepStartWord = 0;
    uint32_t m_sweepStepWord = 0;
    int m_sweepPoints = 0;
    std::map<int, std::pair<int, int>> m_runs;  // run index -> (code, length)
};
