// The simulated analyzer of the measurement tests (tests/sim/vz) answering behind the emulated
// FT2232H, so that the shipped FTDI layer and the real clock drive the same instrument model.
//
// The model sits on the simulated bus as usual; this bridge holds both of its interfaces open
// there and relays: bytes the host writes to the chip go to the model's interface, and what the
// model queues for the host goes into the chip's FIFO (the chip adds its two status bytes to each
// 512-byte packet). The model's virtual clock follows real time from the bridge's start, so the
// streams come at the instrument's sample rate. The relay stops filling a FIFO that already holds
// kChipBacklogBytes, so a host that falls behind meets the model's own overflow.
//
// The model's queues stand for the chip's FIFOs: a purge of the chip's FIFO towards the host also
// empties the model's queue of that interface. A port reset the host sends through the chip is a
// port cycle of the model (it comes back at once). Needs the process to run under umockdev's preload library; one chip per process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "emulated_ft2232h.h"

class SimAnalyzer;
struct SimBusHandle;  // the simulated bus's handles (its D2xxDevice, renamed in this build)

class EmulatedAnalyzer {
public:
    static constexpr std::size_t kChipBacklogBytes = 64 * 1024;

    // Plugs the chip in with the analyzer's strings ("Quorvane", the 8-digit serial). Throws
    // std::runtime_error when umockdev refuses.
    explicit EmulatedAnalyzer(const std::string& serialDigits);
    ~EmulatedAnalyzer();
    EmulatedAnalyzer(const EmulatedAnalyzer&) = delete;
    EmulatedAnalyzer& operator=(const EmulatedAnalyzer&) = delete;

    // Puts a model behind the chip (replacing the one before, whose state is dropped); its
    // serial should match the chip's. Call while the host has the chip closed.
    void Connect(std::shared_ptr<SimAnalyzer> model);
    [[nodiscard]] SimAnalyzer& Model() const { return *m_model; }
    [[nodiscard]] EmulatedFt2232h& Chip() { return m_chip; }

    // Unplugs chip and model.
    void Unplug();

private:
    void Relay();
    // Moves what the model queued on one interface into the chip's FIFO. Caller holds the bus.
    void Forward(int index);
    // Moves the model's clock up to the real time since the bridge started.
    void FollowRealTime();
    // Opens both of the model's interfaces on the simulated bus. Caller holds the bus.
    [[nodiscard]] bool OpenModel();
    void OnHostWrite(int index, const std::vector<uint8_t>& bytes);
    void OnPortReset();
    void OnPurge(unsigned interfaceIndex);

    EmulatedFt2232h m_chip;
    std::shared_ptr<SimAnalyzer> m_model;
    SimBusHandle* m_handles[2] = {nullptr, nullptr};
    std::chrono::steady_clock::time_point m_start;
    std::atomic<bool> m_quit{false};
    std::thread m_relay;
};
