/*
 * Connects an emulated FT2232H to a simulated analyzer on the simulated USB bus, in both
 * directions. The constructor gives each chip interface a sink that passes host writes to
 * OnHostWrite, and installs reset and purge hooks. It then starts a thread that, about once per
 * millisecond, moves the model's clock up to real time and feeds what the model has queued into
 * the chip's FIFOs. Every use of the bus, from that thread or from chip callbacks, happens under
 * the bus's recursive mutex. Connect must run before any data flows. The destructor stops the
 * thread before it removes the hooks.
 */
#include "emulated_analyzer.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/d2xx.h"
#include "sim_analyzer.h"
#include "sim_usb_bus.h"
#include "virtual_clock.h"

namespace {

// Caps a single forward. With 100000 bytes queued, one pass moves 65536 and the next pass moves
// the remaining 34464.
constexpr uint32_t kRelayChunkBytes = 64 * 1024;
constexpr auto kRelayPeriod = std::chrono::milliseconds(1);

// Every touch of the bus and of m_model/m_handles goes through this lock, so the relay thread and
// the chip's callbacks never interleave on the bus.
std::unique_lock<std::recursive_mutex> BusLock() { return std::unique_lock(SimUsbBus::Instance().Mutex()); }

EmulatedFt2232h::Strings AnalyzerStrings(const std::string& serialDigits)
{
    EmulatedFt2232h::Strings strings;
    strings.manufacturer = "Quorvane";
    strings.product = "Quorvane";
    strings.serial = serialDigits;
    return strings;
}

}  // namespace

EmulatedAnalyzer::EmulatedAnalyzer(const std::string& serialDigits)
    : m_chip(AnalyzerStrings(serialDigits)), m_start(std::chrono::steady_clock::now())
{
    // Each sink captures its own index, so host writes to interface 0 and interface 1 reach the
    // model's matching interface.
    for (int index = 0; index < 2; ++index) {
        m_chip.SetSink(static_cast<unsigned>(index),
                       [this, index](const std::vector<uint8_t>& bytes) { OnHostWrite(index, bytes); });
    }
    m_chip.SetResetHook([this] { OnPortReset(); });
    m_chip.SetPurgeHook([this](unsigned interfaceIndex) { OnPurge(interfaceIndex); });
    // The relay starts last, once every hook is in place. It idles until Connect sets m_model.
    m_relay = std::thread([this] { Relay(); });
}

EmulatedAnalyzer::~EmulatedAnalyzer()
{
    // Joining first ensures no Forward is still running while the hooks below are removed.
    m_quit = true;
    m_relay.join();
    // With the sinks and hooks cleared, the chip no longer calls into this object once it is gone.
    m_chip.SetSink(0, nullptr);
    m_chip.SetSink(1, nullptr);
    m_chip.SetResetHook(nullptr);
    m_chip.SetPurgeHook(nullptr);
    const auto lock = BusLock();
    SimUsbBus::Instance().Reset();
}

void EmulatedAnalyzer::Connect(std::shared_ptr<SimAnalyzer> model)
{
    const auto lock = BusLock();
    SimUsbBus& bus = SimUsbBus::Instance();
    // The reset drops the previous model's handles. They are cleared here rather than closed,
    // since they no longer belong to the bus.
    bus.Reset();
    m_handles[0] = m_handles[1] = nullptr;
    m_model = std::move(model);
    // The chip's reset is over when the host sees it again: the model re-joins at once.
    m_model->SetReenumerateDelayMs(0);
    bus.Attach(m_model);
    // The relay will forward on a handle only after both interfaces are open.
    if (!OpenModel()) {
        throw std::runtime_error("the model's interfaces do not open");
    }
}

void EmulatedAnalyzer::Unplug()
{
    // The chip is unplugged before the bus lock is taken.
    m_chip.Unplug();
    const auto lock = BusLock();
    if (m_model) {
        m_model->Unplug();
    }
}

bool EmulatedAnalyzer::OpenModel()
{
    SimUsbBus& bus = SimUsbBus::Instance();
    uint32_t count = 0;
    // Exactly two entries are required, one per interface of the model. Index 0 and index 1 are
    // then assumed to be the model's interfaces.
    if (bus.BuildDeviceList(&count) != kD2xxOk || count != 2) {
        return false;
    }
    for (uint32_t index = 0; index < 2; ++index) {
        // Reads take what is there: the relay never waits on the model's clock.
        if (bus.OpenByIndex(index, &m_handles[index]) != kD2xxOk ||
            bus.SetTimeouts(m_handles[index], 0, 0) != kD2xxOk) {
            return false;
        }
    }
    return true;
}

void EmulatedAnalyzer::Relay()
{
    while (!m_quit.load()) {
        {
            const auto lock = BusLock();
            if (m_model) {
                FollowRealTime();
                Forward(SimAnalyzer::kDataInterface);
                Forward(SimAnalyzer::kCommandInterface);
            }
        }
        std::this_thread::sleep_for(kRelayPeriod);
    }
}

void EmulatedAnalyzer::Forward(int index)
{
    const auto chipIndex = static_cast<unsigned>(index);
    SimBusHandle* handle = m_handles[index];
    SimUsbBus& bus = SimUsbBus::Instance();
    uint32_t queued = 0;
    // Skips the interface when it has no handle, when the chip already holds kChipBacklogBytes or
    // more for the host, when the queue query fails, or when nothing is queued.
    if (handle == nullptr || m_chip.PendingToHost(chipIndex) >= kChipBacklogBytes ||
        bus.QueuedBytes(handle, &queued) != kD2xxOk || queued == 0) {
        return;
    }
    // Reads no more than was reported queued, capped by the chunk size. got may come back smaller,
    // so the vector is trimmed to it before sending.
    std::vector<uint8_t> bytes(std::min(queued, kRelayChunkBytes));
    uint32_t got = 0;
    if (bus.Read(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &got) != kD2xxOk) {
        return;
    }
    bytes.resize(got);
    m_chip.Send(chipIndex, bytes);
}

void EmulatedAnalyzer::FollowRealTime()
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    const auto target = static_cast<uint64_t>(elapsed.count());
    const uint64_t now = VirtualClock::NowMs();
    // Only ever moves the clock forward. With 250 ms elapsed and the virtual clock at 240, it
    // advances by 10. If the virtual clock is already at 260, it is left alone.
    if (target > now) {
        VirtualClock::AdvanceMs(target - now);
    }
}

void EmulatedAnalyzer::OnHostWrite(int index, const std::vector<uint8_t>& bytes)
{
    const auto lock = BusLock();
    if (!m_model || m_handles[index] == nullptr) {
        return;
    }
    // The command completes at the time it arrives.
    FollowRealTime();
    uint32_t written = 0;
    if (SimUsbBus::Instance().Write(m_handles[index], bytes.data(), static_cast<uint32_t>(bytes.size()), &written) !=
        kD2xxOk) {
        // A failed write drops the handle, so later writes, forwards and purges skip this
        // interface until a reset reopens it.
        m_handles[index] = nullptr;
    }
}

void EmulatedAnalyzer::OnPurge(unsigned interfaceIndex)
{
    // The model's queue is the chip's FIFO: what it holds goes with the purge, and so does what
    // the relay moved into the chip meanwhile.
    const auto lock = BusLock();
    SimBusHandle* handle = m_handles[interfaceIndex];
    if (handle != nullptr && SimUsbBus::Instance().Discard(handle, kD2xxDiscardRx) != kD2xxOk) {
        m_handles[interfaceIndex] = nullptr;
    }
    // Runs even when the handle is gone, so the chip's FIFO is always emptied.
    m_chip.DropToHost(interfaceIndex);
}

void EmulatedAnalyzer::OnPortReset()
{
    const auto lock = BusLock();
    if (!m_model || m_handles[SimAnalyzer::kCommandInterface] == nullptr) {
        return;
    }
    SimUsbBus& bus = SimUsbBus::Instance();
    // The cycle goes through the command interface handle only. Both handles are closed afterwards
    // whether or not the cycle succeeded.
    const bool cycled = bus.Reenumerate(m_handles[SimAnalyzer::kCommandInterface]) == kD2xxOk;
    for (SimBusHandle*& handle : m_handles) {
        (void)bus.Close(handle);
        handle = nullptr;
    }
    // Reopens only after a successful cycle. A failed reopen leaves both handles null, so the
    // relay and host writes stop for this model.
    if (cycled && !OpenModel()) {
        m_handles[0] = m_handles[1] = nullptr;
    }
}
