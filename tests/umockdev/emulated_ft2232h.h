// An FT2232H (0403:6010, two interfaces, high speed) emulated behind umockdev: sysfs entries and
// a /dev/bus/usb node whose usbdevfs ioctls are answered here, so that libusb-1.0 and libftdi1
// in this process find and drive it like the real chip. Needs the process to run with
// libumockdev-preload.so in LD_PRELOAD.
//
// Each interface has a FIFO towards the host: bulk IN transfers take from it in 512-byte
// packets, each starting with the two modem-status bytes. Whole packets move into the host's
// queued transfers as soon as the FIFO holds them; a reap sends the rest in a short packet that
// ends the transfer, and with the FIFO empty, a pending transfer receives a status-only packet
// once the latency time has passed. Bytes from bulk OUT
// go to the interface's sink (none: dropped). Each open file of the node has its own transfers,
// as with usbfs. A reap that finds nothing while no FIFO holds data is answered after a short
// pause, standing in for the kernel's poll that would not have woken the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;
struct _UMockdevIoctlData;

class EmulatedFt2232h {
public:
    static constexpr uint16_t kVendor = 0x0403;
    static constexpr uint16_t kProduct = 0x6010;
    static constexpr size_t kEepromBytes = 256;
    static constexpr uint8_t kModemStatus0 = 0x31;
    static constexpr uint8_t kModemStatus1 = 0x60;

    struct Strings {
        std::string manufacturer = "FTDI";
        std::string product = "Dual RS232-HS";
        std::string serial = "FT5EMU01";
    };
    using Sink = std::function<void(const std::vector<uint8_t>& bytes)>;

    // Plugs the chip in at bus 1, port 1. Throws std::runtime_error when umockdev refuses.
    explicit EmulatedFt2232h(const Strings& strings);
    ~EmulatedFt2232h();
    EmulatedFt2232h(const EmulatedFt2232h&) = delete;
    EmulatedFt2232h& operator=(const EmulatedFt2232h&) = delete;

    // True when this process runs with the umockdev preload library.
    static bool PreloadActive();
    // Runs this program again with umockdev's preload library in front (ASan then has to accept
    // not being first in the library list).
    [[noreturn]] static void RelaunchUnderPreload(char** argv);
    // Plugs a chip in for a whole program; null, with the reason on stderr, when umockdev refuses.
    static std::unique_ptr<EmulatedFt2232h> PlugInForProgram(const Strings& strings);

    // Queues bytes towards the host on `interfaceIndex` (0 = A).
    void Send(unsigned interfaceIndex, const std::vector<uint8_t>& bytes);
    void SetSink(unsigned interfaceIndex, Sink sink);
    // Bulk OUT transfers on the interface stay pending until the host takes them back.
    void RefuseFromHost(unsigned interfaceIndex, bool refuse);
    size_t PendingToHost(unsigned interfaceIndex) const;
    uint8_t Latency(unsigned interfaceIndex) const;
    uint32_t Baud(unsigned interfaceIndex) const;
    unsigned PortResets() const;
    // Purge requests of the host's flush operations (wValue 2: towards the host; 1: from it).
    unsigned Purges(unsigned interfaceIndex, uint16_t which) const;
    std::vector<uint8_t> Eeprom() const;
    // Runs on umockdev's thread after every port reset the host sends (the chip's FIFOs are empty
    // by then).
    void SetResetHook(std::function<void()> hook);
    // Runs on umockdev's thread after the host purged the interface's FIFO towards it.
    void SetPurgeHook(std::function<void(unsigned interfaceIndex)> hook);
    // Drops what the interface's FIFO holds for the host.
    void DropToHost(unsigned interfaceIndex);
    // A FIFO of `capacity` bytes: drops the newest bytes beyond it (those that found it full) and
    // returns their count.
    size_t OverflowToHost(unsigned interfaceIndex, size_t capacity);

    // Pulls the plug: the device leaves sysfs with a remove event, transfers in flight end as
    // the kernel ends them on a disconnect (-ESHUTDOWN), and every later request fails with
    // ENODEV. There is no way back for this chip.
    void Unplug();

    // Points the interface's sysfs "driver" link at `driver` ("usbfs": another libusb program
    // holds it, and claiming it fails with EBUSY; "ftdi_sio": the kernel's serial driver).
    void SetInterfaceDriver(unsigned interfaceIndex, const std::string& driver);

private:
    struct Urb;
    struct Interface {
        std::deque<uint8_t> toHost;
        Sink sink;
        bool refusesFromHost = false;
        bool heldElsewhere = false;
        uint8_t latencyMs = 16;
        std::chrono::steady_clock::time_point lastPacket;
        uint32_t baud = 0;
        unsigned purgeIn = 0;
        unsigned purgeOut = 0;
    };

    static int OnIoctl(_UMockdevIoctlBase* base, _UMockdevIoctlClient* client, void* self);
    static void OnClientVanished(_UMockdevIoctlBase* base, _UMockdevIoctlClient* client, void* self);
    bool HandleIoctl(_UMockdevIoctlClient* client);
    // The answers of a disconnected device; caller holds no lock.
    void HandleUnplugged(_UMockdevIoctlClient* client, unsigned long request);
    void Submit(_UMockdevIoctlClient* client);
    // Completes control and bulk OUT transfers at once; `purged` as for Control. Caller holds
    // m_mutex.
    [[nodiscard]] bool Accept(Urb& urb, Sink& sink, std::vector<uint8_t>& written, unsigned& purged);
    void Reap(_UMockdevIoctlClient* client);
    void Discard(_UMockdevIoctlClient* client);
    // Fills a control transfer's data stage; returns its length, or -1 to stall.
    // `purged` receives the interface whose FIFO towards the host a purge emptied (0: none).
    int Control(const uint8_t* setup, uint8_t* data, int capacity, std::vector<uint8_t>& out, unsigned& purged);
    // Moves whole packets from the FIFO into the transfer after what it holds; true when it has
    // no room for another. Caller holds m_mutex.
    [[nodiscard]] bool PackFullPackets(Interface& port, Urb& urb);
    // True when the transfer is complete. Caller holds m_mutex.
    [[nodiscard]] bool FillBulkIn(Urb& urb);
    void PortReset();
    Interface* InterfaceOfIndex(uint16_t wIndex);
    std::vector<uint8_t> StringDescriptor(uint8_t index) const;

    struct GObjectUnref {
        void operator()(void* object) const;
    };
    template <typename T>
    using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

    Strings m_strings;
    std::vector<uint8_t> m_descriptors;
    std::vector<uint8_t> m_eeprom;
    std::string m_devicePath;
    std::vector<std::string> m_interfacePaths;
    mutable std::mutex m_mutex;  // the chip state: umockdev's thread answers the ioctls
    Interface m_interfaces[2];
    // Submitted, not reaped, in submission order; each open file reaps its own.
    std::deque<std::unique_ptr<Urb>> m_urbs;
    unsigned m_portResets = 0;
    std::function<void()> m_resetHook;
    std::function<void(unsigned)> m_purgeHook;
    bool m_unplugged = false;
    GObjectPtr<_UMockdevTestbed> m_testbed;
    GObjectPtr<_UMockdevIoctlBase> m_handler;
};
