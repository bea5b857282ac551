// Shipped FTDI driver operations over libftdi1 and libusb-1.0.
//
// One libusb context serves the whole process. It is created on first use (nothing touches USB
// while the library loads) and never released, like the device list and the registry of open
// interfaces: the library's static devices close their interfaces from their destructors at
// unload, after this file's own statics could already be gone.
//
// Each open interface has its own ftdi_context (libftdi contexts are not thread-safe) guarded by
// a per-handle mutex for every control transfer and write, and a reader thread that keeps bulk
// IN transfers in flight and fills the handle's receive ring; reads, queue queries and discards
// work on the ring.
//
// Choices the operations' contracts leave open:
// - The already-open flag of a list entry is set when this process has the interface open, or
//   when the kernel shows the interface claimed through usbfs (another libusb program holds
//   it). An interface bound to the kernel's serial driver counts as free, also while a program
//   has its tty open: opening it here detaches the serial driver.
// - A timeout of 0 ms means no waiting: a read delivers what is queued, a write gets 1 ms.
//   Timeouts are 5000 ms and the latency timer 16 ms until set.
// - Entries are opened by bus and hub-port path; the chip's serial must still be the listed one.
// - The receive ring holds 4 MB; bytes that arrive while it is full are dropped.
// - Re-enumeration is a USB port reset (libusb_reset_device).
#include "link/d2xx.h"

#include <ftdi.h>
#include <libusb.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "link/byte_ring.h"
#include "link/ftdi_chip.h"
#include "link/ftdi_interface_identity.h"
#include "link/ftdi_list_names.h"
#include "link/ftdi_modem_status.h"
#include "link/ftdi_usb_ids.h"
#include "link/ftdi_user_area.h"

namespace {

enum : D2xxStatus {
    kInvalidHandle = 1,
    kDeviceNotFound = 2,
    kDeviceNotOpened = 3,
    kIoError = 4,
    kInvalidParameter = 6,
    kEepromReadFailed = 11,
    kEepromWriteFailed = 12,
    kNotSupported = 17,
};

// 2 s of the analyzer's 1.944 MB/s stream.
constexpr size_t kRingBytes = 4u << 20;
// Bulk reads in flight per interface: 8 x 16 KB hold 67 ms of the stream, four latency-timer
// periods of 16 ms, so the chip's 4 KB FIFO never waits for the host.
constexpr size_t kTransferCount = 8;
constexpr int kTransferBytes = 16384;
constexpr uint32_t kDefaultTimeoutMs = 5000;
constexpr unsigned char kDefaultLatencyMs = 16;
constexpr int kOpenLinkRate = 9600;  // libftdi's rate after opening
constexpr int kMaxHubDepth = 7;

libusb_context* UsbContext()
{
    static libusb_context* const context = [] {
        libusb_context* created = nullptr;
        return libusb_init(&created) == 0 ? created : nullptr;
    }();
    return context;
}

const std::optional<std::vector<UsbId>>& ScannedIds()
{
    static const auto* const ids = new std::optional<std::vector<UsbId>>(ParseUsbIdList(VZ_FTDI_USB_IDS));
    return *ids;
}

// Keeps kTransferCount bulk IN transfers in flight on one endpoint and pushes their payload
// (modem-status bytes removed) into a ring. The transfers complete on whichever thread handles
// libusb events; this reader's own thread does so until it is stopped.
class BulkReader {
public:
    BulkReader(libusb_device_handle* device, unsigned char endpoint, size_t packetSize, ByteRing& ring)
        : m_packetSize(packetSize), m_ring(ring)
    {
        for (Slot& slot : m_slots) {
            slot.buffer = std::make_unique<unsigned char[]>(kTransferBytes);
            slot.transfer.reset(libusb_alloc_transfer(0));
            if (slot.transfer) {
                libusb_fill_bulk_transfer(slot.transfer.get(), device, endpoint, slot.buffer.get(), kTransferBytes,
                                          &BulkReader::OnTransfer, this, 0);
            }
        }
    }

    // Takes the transfers back and stops the thread; the transfers are freed after that.
    ~BulkReader()
    {
        Pause();
        m_quit = true;
        if (m_thread.joinable()) {
            libusb_interrupt_event_handler(UsbContext());
            m_thread.join();
        }
    }

    BulkReader(const BulkReader&) = delete;
    BulkReader& operator=(const BulkReader&) = delete;

    [[nodiscard]] bool Start()
    {
        for (const Slot& slot : m_slots) {
            if (!slot.transfer) {
                return false;
            }
        }
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return Resume();
    }

    // Cancels the transfers and waits until all came back; what they carried is dropped.
    void Pause()
    {
        {
            const std::lock_guard lock(m_submitMutex);
            m_accepting = false;
            for (Slot& slot : m_slots) {
                if (slot.transfer) {
                    libusb_cancel_transfer(slot.transfer.get());
                }
            }
        }
        while (m_inFlight.load() > 0) {
            timeval tick{0, 10000};
            libusb_handle_events_timeout_completed(UsbContext(), &tick, nullptr);
        }
    }

    [[nodiscard]] bool Resume()
    {
        const std::lock_guard lock(m_submitMutex);
        m_accepting = true;
        bool submitted = true;
        for (Slot& slot : m_slots) {
            m_inFlight.fetch_add(1);
            if (libusb_submit_transfer(slot.transfer.get()) != 0) {
                m_inFlight.fetch_sub(1);
                submitted = false;
            }
        }
        MarkFailed(!submitted);
        return submitted;
    }

    // The device stopped answering (unplugged, reset): no more data will come.
    bool Failed() const { return m_failed.load(); }

private:
    struct TransferDeleter {
        void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
    };
    struct Slot {
        std::unique_ptr<unsigned char[]> buffer;
        std::unique_ptr<libusb_transfer, TransferDeleter> transfer;
    };

    // A failed reader also ends the ring's waits: reads waiting for more would otherwise wait out
    // their whole timeout for nothing.
    void MarkFailed(bool failed)
    {
        m_failed = failed;
        m_ring.SetProducerStopped(failed);
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "vz-ftdi-rx");
        while (!m_quit.load()) {
            timeval tick{0, 100000};
            libusb_handle_events_timeout_completed(UsbContext(), &tick, nullptr);
        }
    }

    static void LIBUSB_CALL OnTransfer(libusb_transfer* transfer)
    {
        auto* self = static_cast<BulkReader*>(transfer->user_data);
        {
            const std::lock_guard lock(self->m_submitMutex);
            const bool completed = transfer->status == LIBUSB_TRANSFER_COMPLETED;
            if (self->m_accepting && completed) {
                const size_t payload = StripModemStatus(transfer->buffer, static_cast<size_t>(transfer->actual_length),
                                                        self->m_packetSize, transfer->buffer);
                self->m_ring.Push(transfer->buffer, payload);
            }
            if (self->m_accepting && (completed || transfer->status == LIBUSB_TRANSFER_TIMED_OUT)) {
                if (libusb_submit_transfer(transfer) == 0) {
                    return;
                }
            }
            if (self->m_accepting) {
                self->MarkFailed(true);
            }
        }
        // Last touch of *self: once the count reaches 0 the owner may destroy it.
        self->m_inFlight.fetch_sub(1);
    }

    const size_t m_packetSize;
    ByteRing& m_ring;
    std::array<Slot, kTransferCount> m_slots;
    std::mutex m_submitMutex;  // orders resubmission against Pause
    bool m_accepting = false;
    std::atomic<int> m_inFlight{0};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

struct ListEntry {
    FtdiInterfaceIdentity identity;
    uint16_t vendor = 0;
    uint16_t product = 0;
    FtdiChip chip = FtdiChip::Unknown;
    std::string chipSerial;  // the chip's own serial string, checked again at open
    FtdiListName name;
    bool claimedElsewhere = false;
};

// The last built list and the registry of interfaces open in this process.
struct Bus {
    std::mutex mutex;
    std::vector<ListEntry> list;
    std::vector<std::pair<FtdiInterfaceIdentity, D2xxHandle>> open;  // handle null while opening

    auto FindOpen(const FtdiInterfaceIdentity& identity)
    {
        return std::find_if(open.begin(), open.end(), [&](const auto& item) { return item.first == identity; });
    }
};

Bus& TheBus()
{
    static Bus* const bus = new Bus;
    return *bus;
}

struct FtdiContextDeleter {
    void operator()(ftdi_context* context) const
    {
        ftdi_usb_close(context);
        ftdi_free(context);
    }
};

struct UsbDeviceList {
    libusb_device** devices = nullptr;
    ssize_t count = 0;

    UsbDeviceList() { count = UsbContext() == nullptr ? 0 : libusb_get_device_list(UsbContext(), &devices); }
    ~UsbDeviceList()
    {
        if (devices != nullptr) {
            libusb_free_device_list(devices, 1);
        }
    }
    UsbDeviceList(const UsbDeviceList&) = delete;
    UsbDeviceList& operator=(const UsbDeviceList&) = delete;

    std::span<libusb_device*> Devices() const { return {devices, static_cast<size_t>(std::max<ssize_t>(count, 0))}; }
};

std::string StringDescriptor(libusb_device_handle* handle, uint8_t index)
{
    if (index == 0) {
        return {};
    }
    unsigned char text[256] = {};
    const int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    return length > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)) : std::string();
}

std::vector<uint8_t> PortPath(libusb_device* device)
{
    std::array<uint8_t, kMaxHubDepth> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    return {ports.begin(), ports.begin() + std::max(depth, 0)};
}

// The interface is claimed by a libusb program (the kernel shows "usbfs" as its driver): another
// process, or this one.
bool ClaimedThroughUsbfs(const FtdiInterfaceIdentity& identity, uint8_t configurationValue)
{
    const std::string link = "/sys/bus/usb/devices/" + SysfsInterfaceName(identity, configurationValue) + "/driver";
    char target[256];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
        return false;
    }
    const std::string_view driver(target, static_cast<size_t>(length));
    return driver.substr(driver.find_last_of('/') + 1) == "usbfs";
}

void AppendEntries(libusb_device* device, const std::vector<UsbId>& ids, std::vector<ListEntry>& list)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
        !UsbIdListed(ids, descriptor.idVendor, descriptor.idProduct)) {
        return;
    }
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0) {
        return;
    }
    const unsigned interfaceCount = config->bNumInterfaces;
    const uint8_t configurationValue = config->bConfigurationValue;
    libusb_free_config_descriptor(config);

    std::string serial;
    std::string description;
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) == 0) {
        serial = StringDescriptor(handle, descriptor.iSerialNumber);
        description = StringDescriptor(handle, descriptor.iProduct);
        libusb_close(handle);
    }

    for (unsigned i = 0; i < interfaceCount; ++i) {
        ListEntry entry;
        entry.identity = {libusb_get_bus_number(device), PortPath(device), static_cast<uint8_t>(i)};
        entry.vendor = descriptor.idVendor;
        entry.product = descriptor.idProduct;
        entry.chip = FtdiChipFromRelease(descriptor.bcdDevice, descriptor.iSerialNumber != 0);
        entry.chipSerial = serial;
        entry.name = FtdiInterfaceName(serial, description, i, interfaceCount);
        entry.claimedElsewhere = ClaimedThroughUsbfs(entry.identity, configurationValue);
        list.push_back(std::move(entry));
    }
}

libusb_device* FindDevice(const UsbDeviceList& devices, const ListEntry& entry)
{
    for (libusb_device* device : devices.Devices()) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_bus_number(device) == entry.identity.bus && PortPath(device) == entry.identity.ports &&
            libusb_get_device_descriptor(device, &descriptor) == 0 && descriptor.idVendor == entry.vendor &&
            descriptor.idProduct == entry.product) {
            return device;
        }
    }
    return nullptr;
}

uint32_t ClampToUint32(size_t value) { return static_cast<uint32_t>(std::min<size_t>(value, UINT32_MAX)); }

}  // namespace

struct D2xxDevice {
    ListEntry entry;
    std::mutex control;  // the ftdi_context: control transfers, writes, EEPROM access
    std::mutex flow;     // one pause and resume of the reader at a time
    std::unique_ptr<ftdi_context, FtdiContextDeleter> ftdi;
    unsigned char latencyMs = kDefaultLatencyMs;
    int linkRate = kOpenLinkRate;
    std::atomic<uint32_t> readTimeoutMs{kDefaultTimeoutMs};
    std::atomic<uint32_t> writeTimeoutMs{kDefaultTimeoutMs};
    ByteRing ring{kRingBytes};
    std::unique_ptr<BulkReader> reader;  // destroyed before the context it reads through
};

namespace {

// Reads the first `bytes` bytes of the EEPROM, word by word. Caller holds device.control.
[[nodiscard]] bool ReadEeprom(D2xxDevice& device, size_t bytes, std::vector<uint8_t>& image)
{
    image.assign(bytes, 0);
    for (size_t word = 0; word < bytes / 2; ++word) {
        unsigned short value = 0;
        if (ftdi_read_eeprom_location(device.ftdi.get(), static_cast<int>(word), &value) != 0) {
            return false;
        }
        image[2 * word] = static_cast<uint8_t>(value & 0xFF);
        image[2 * word + 1] = static_cast<uint8_t>(value >> 8);
    }
    return true;
}

// Writes EEPROM words in the given order. libftdi's single-word write only reaches the area
// beyond the checksum, so the vendor request goes out directly, after the request sequence the
// chip's own programming tool sends before EEPROM writes (the port reset in it drops what the
// interface's chip buffers hold). The link rate and latency timer are set again afterwards.
// Caller holds device.control.
[[nodiscard]] bool WriteEepromWords(D2xxDevice& device, const std::vector<FtdiEepromWord>& words)
{
    ftdi_context* ftdi = device.ftdi.get();
    unsigned short modemStatus = 0;
    if (ftdi_usb_reset(ftdi) != 0 || ftdi_poll_modem_status(ftdi, &modemStatus) != 0 ||
        ftdi_set_latency_timer(ftdi, 0x77) != 0) {
        return false;
    }
    bool written = true;
    for (const FtdiEepromWord& word : words) {
        if (libusb_control_transfer(ftdi->usb_dev, FTDI_DEVICE_OUT_REQTYPE, SIO_WRITE_EEPROM_REQUEST, word.value,
                                    word.address, nullptr, 0, ftdi->usb_write_timeout) < 0) {
            written = false;
            break;
        }
    }
    const bool latencyRestored = ftdi_set_latency_timer(ftdi, device.latencyMs) == 0;
    const bool rateRestored = ftdi_set_baudrate(ftdi, device.linkRate) == 0;
    return written && latencyRestored && rateRestored;
}

// The EEPROM image the chip's user area lives in. Caller holds device.control.
[[nodiscard]] D2xxStatus ReadUserAreaImage(D2xxDevice& device, std::vector<uint8_t>& image)
{
    const FtdiChip chip = device.entry.chip;
    if (!FtdiUserAreaSupported(chip)) {
        return kNotSupported;
    }
    return ReadEeprom(device, FtdiEepromReadBytes(chip), image) ? kD2xxOk : kEepromReadFailed;
}

// Argument checks of the operations that move `length` bytes through `buffer`; `count` (may be
// null) receives 0 first.
[[nodiscard]] D2xxStatus CheckTransfer(D2xxHandle handle, const void* buffer, uint32_t length, uint32_t* count)
{
    if (count != nullptr) {
        *count = 0;
    }
    if (handle == nullptr) {
        return kInvalidHandle;
    }
    return buffer == nullptr && length > 0 ? kInvalidParameter : kD2xxOk;
}

// The identity fields shared by a list entry and an open handle.
void DescribeEntry(const ListEntry& entry, uint32_t* type, uint32_t* id, char serial[16], char description[64])
{
    if (type != nullptr) {
        *type = FtdiListType(entry.chip);
    }
    if (id != nullptr) {
        *id = (static_cast<uint32_t>(entry.vendor) << 16) | entry.product;
    }
    CopyListText(entry.name.serial, serial, kListSerialMaxChars + 1);
    CopyListText(entry.name.description, description, kListDescriptionMaxChars + 1);
}

[[nodiscard]] D2xxStatus OpenEntry(const ListEntry& entry, std::unique_ptr<D2xxDevice>& out)
{
    const UsbDeviceList devices;
    libusb_device* usbDevice = FindDevice(devices, entry);
    if (usbDevice == nullptr) {
        return kDeviceNotFound;
    }
    auto device = std::make_unique<D2xxDevice>();
    device->entry = entry;
    device->ftdi.reset(ftdi_new());
    ftdi_context* ftdi = device->ftdi.get();
    if (ftdi == nullptr) {
        return kDeviceNotOpened;
    }
    // Detaches the kernel's serial driver from this interface (and never attaches it again).
    ftdi->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    if (ftdi_set_interface(ftdi, static_cast<ftdi_interface>(INTERFACE_A + entry.identity.interfaceNumber)) != 0 ||
        ftdi_usb_open_dev(ftdi, usbDevice) != 0) {
        return kDeviceNotOpened;
    }

    // Another chip may sit in the same socket since the list was built.
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(usbDevice, &descriptor) != 0 ||
        StringDescriptor(ftdi->usb_dev, descriptor.iSerialNumber) != entry.chipSerial) {
        return kDeviceNotFound;
    }
    if (ftdi_set_latency_timer(ftdi, kDefaultLatencyMs) != 0) {
        return kDeviceNotOpened;
    }
    device->reader = std::make_unique<BulkReader>(ftdi->usb_dev, static_cast<unsigned char>(ftdi->out_ep),
                                                  std::max<size_t>(ftdi->max_packet_size, 64), device->ring);
    if (!device->reader->Start()) {
        return kDeviceNotOpened;
    }
    out = std::move(device);
    return kD2xxOk;
}

void Unregister(const FtdiInterfaceIdentity& identity)
{
    Bus& bus = TheBus();
    const std::lock_guard lock(bus.mutex);
    const auto item = bus.FindOpen(identity);
    if (item != bus.open.end()) {
        bus.open.erase(item);
    }
}

}  // namespace

D2xxStatus D2xxBuildDeviceList(uint32_t* count)
{
    const auto& ids = ScannedIds();
    if (!ids || UsbContext() == nullptr) {
        return kDeviceNotFound;
    }
    std::vector<ListEntry> list;
    {
        const UsbDeviceList devices;
        if (devices.count < 0) {
            return kIoError;
        }
        for (libusb_device* device : devices.Devices()) {
            AppendEntries(device, *ids, list);
        }
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const ListEntry& a, const ListEntry& b) { return a.identity < b.identity; });

    Bus& bus = TheBus();
    const std::lock_guard lock(bus.mutex);
    bus.list = std::move(list);
    if (count != nullptr) {
        *count = ClampToUint32(bus.list.size());
    }
    return kD2xxOk;
}

D2xxStatus D2xxListEntry(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id, uint32_t* location,
                         char serial[16], char description[64], D2xxHandle* handle)
{
    Bus& bus = TheBus();
    const std::lock_guard lock(bus.mutex);
    if (index >= bus.list.size()) {
        return kDeviceNotFound;
    }
    const ListEntry& entry = bus.list[index];
    const auto open = bus.FindOpen(entry.identity);
    if (flags != nullptr) {
        *flags = (open != bus.open.end() || entry.claimedElsewhere) ? kD2xxFlagOpened : 0;
    }
    DescribeEntry(entry, type, id, serial, description);
    if (location != nullptr) {
        *location = FtdiLocationWord(entry.identity);
    }
    if (handle != nullptr) {
        *handle = open != bus.open.end() ? open->second : nullptr;
    }
    return kD2xxOk;
}

D2xxStatus D2xxOpenByIndex(uint32_t index, D2xxHandle* out)
{
    if (out == nullptr) {
        return kInvalidParameter;
    }
    *out = nullptr;
    ListEntry entry;
    {
        Bus& bus = TheBus();
        const std::lock_guard lock(bus.mutex);
        if (index >= bus.list.size()) {
            return kDeviceNotFound;
        }
        entry = bus.list[index];
        if (bus.FindOpen(entry.identity) != bus.open.end()) {
            return kDeviceNotOpened;
        }
        bus.open.emplace_back(entry.identity, nullptr);
    }
    std::unique_ptr<D2xxDevice> device;
    D2xxStatus status = kDeviceNotOpened;
    try {
        status = OpenEntry(entry, device);
    } catch (...) {
        Unregister(entry.identity);
        throw;
    }
    if (status != kD2xxOk) {
        Unregister(entry.identity);
        return status;
    }
    Bus& bus = TheBus();
    const std::lock_guard lock(bus.mutex);
    bus.FindOpen(entry.identity)->second = device.get();
    *out = device.release();
    return kD2xxOk;
}

D2xxStatus D2xxClose(D2xxHandle handle)
{
    if (handle == nullptr) {
        return kD2xxOk;
    }
    const std::unique_ptr<D2xxDevice> device(handle);
    device->reader.reset();
    {
        const std::lock_guard lock(device->control);
        device->ftdi.reset();
    }
    Unregister(device->entry.identity);
    return kD2xxOk;
}

D2xxStatus D2xxRead(D2xxHandle handle, void* buffer, uint32_t length, uint32_t* got)
{
    if (const D2xxStatus status = CheckTransfer(handle, buffer, length, got); status != kD2xxOk) {
        return status;
    }
    const size_t delivered = handle->ring.PopWait(static_cast<uint8_t*>(buffer), length,
                                                  std::chrono::milliseconds(handle->readTimeoutMs.load()));
    if (got != nullptr) {
        *got = ClampToUint32(delivered);
    }
    return delivered < length && handle->reader->Failed() ? kIoError : kD2xxOk;
}

D2xxStatus D2xxWrite(D2xxHandle handle, const void* buffer, uint32_t length, uint32_t* written)
{
    if (const D2xxStatus status = CheckTransfer(handle, buffer, length, written); status != kD2xxOk) {
        return status;
    }
    if (length > INT_MAX) {
        return kInvalidParameter;
    }
    if (length == 0) {
        return kD2xxOk;
    }
    const std::lock_guard lock(handle->control);
    ftdi_context* ftdi = handle->ftdi.get();
    int transferred = 0;
    // A timeout of 0 would mean "wait forever" to libusb.
    const unsigned timeout = std::max<uint32_t>(handle->writeTimeoutMs.load(), 1);
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    const int result =
        libusb_bulk_transfer(ftdi->usb_dev, static_cast<unsigned char>(ftdi->in_ep),
                             static_cast<unsigned char*>(const_cast<void*>(buffer)), static_cast<int>(length),
                             &transferred, timeout);
    if (written != nullptr) {
        *written = static_cast<uint32_t>(std::max(transferred, 0));
    }
    return result == 0 ? kD2xxOk : kIoError;
}

D2xxStatus D2xxSetLinkRate(D2xxHandle handle, uint32_t rate)
{
    if (handle == nullptr) {
        return kInvalidHandle;
    }
    if (rate == 0 || rate > INT_MAX) {
        return kInvalidParameter;
    }
    const std::lock_guard lock(handle->control);
    if (ftdi_set_baudrate(handle->ftdi.get(), static_cast<int>(rate)) != 0) {
        return kIoError;
    }
    handle->linkRate = static_cast<int>(rate);
    return kD2xxOk;
}

D2xxStatus D2xxDiscard(D2xxHandle handle, uint32_t mask)
{
    if (handle == nullptr) {
        return kInvalidHandle;
    }
    if ((mask & ~kD2xxDiscardRxTx) != 0) {
        return kInvalidParameter;
    }
    const bool rx = (mask & kD2xxDiscardRx) != 0;
    const bool tx = (mask & kD2xxDiscardRxTx & ~kD2xxDiscardRx) != 0;
    // Data already on its way to the host in a pending transfer was received before the
    // discard, so the transfers are taken back before the chip is purged and the ring emptied.
    const std::lock_guard flow(handle->flow);
    if (rx) {
        handle->reader->Pause();
    }
    int result = 0;
    {
        const std::lock_guard lock(handle->control);
        ftdi_context* ftdi = handle->ftdi.get();
        if (rx && tx) {
            result = ftdi_tcioflush(ftdi);
        } else if (rx) {
            result = ftdi_tciflush(ftdi);
        } else if (tx) {
            result = ftdi_tcoflush(ftdi);
        }
    }
    if (rx) {
        handle->ring.Clear();
        if (!handle->reader->Resume()) {
            return kIoError;
        }
    }
    return result == 0 ? kD2xxOk : kIoError;
}

D2xxStatus D2xxSetIoTimeouts(D2xxHandle handle, uint32_t readMs, uint32_t writeMs)
{
    if (handle == nullptr) {
        return kInvalidHandle;
    }
    handle->readTimeoutMs = readMs;
    handle->writeTimeoutMs = writeMs;
    return kD2xxOk;
}

D2xxStatus D2xxQueuedBytes(D2xxHandle handle, uint32_t* count)
{
    if (handle == nullptr) {
        return kInvalidHandle;
    }
    if (count == nullptr) {
        return kInvalidParameter;
    }
    *count = ClampToUint32(handle->ring.Size());
    // Pollers wait for bytes that a gone device will never send: tell them at once.
    return handle->reader->Failed() ? kIoError : kD2xxOk;
}

D2xxStatus D2xxSetLatency(D2xxHandle handle, uint8_t ms)
{
    if (handle == nullptr) {
        return kInvalidHandle;
    }
    const std::lock_guard lock(handle->control);
    if (ftdi_set_latency_timer(handle->ftdi.get(), ms) != 0) {
        return kInvalidParameter;
    }
    handle->latencyMs = ms;
    return kD2xxOk;
}

D2xxStatus D2xxReadUserArea(D2xxHandle handle, void* buffer, uint32_t size, uint32_t* got)
{
    if (const D2xxStatus status = CheckTransfer(handle, buffer, size, got); status != kD2xxOk) {
        return status;
    }
    const std::lock_guard lock(handle->control);
    std::vector<uint8_t> image;
    if (const D2xxStatus status = ReadUserAreaImage(*handle, image); status != kD2xxOk) {
        return status;
    }
    const auto layout = FtdiLocateUserArea(handle->entry.chip, image);
    if (!layout) {
        return kEepromReadFailed;
    }
    const size_t count = std::min<size_t>(size, layout->userBytes);
    std::copy_n(image.begin() + static_cast<ptrdiff_t>(layout->userStart), count, static_cast<uint8_t*>(buffer));
    if (got != nullptr) {
        *got = ClampToUint32(count);
    }
    return kD2xxOk;
}

D2xxStatus D2xxWriteUserArea(D2xxHandle handle, const void* buffer, uint32_t size)
{
    if (const D2xxStatus status = CheckTransfer(handle, buffer, size, nullptr); status != kD2xxOk) {
        return status;
    }
    const std::lock_guard lock(handle->control);
    std::vector<uint8_t> image;
    if (const D2xxStatus status = ReadUserAreaImage(*handle, image); status != kD2xxOk) {
        return status;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const auto plan = FtdiPlanUserAreaWrite(handle->entry.chip, image, std::span<const uint8_t>(bytes, size));
    if (!plan) {
        return kInvalidParameter;
    }
    if (plan->words.empty()) {
        return kD2xxOk;
    }
    if (!WriteEepromWords(*handle, plan->words)) {
        return kEepromWriteFailed;
    }
    std::vector<uint8_t> readBack;
    if (!ReadEeprom(*handle, plan->image.size(), readBack) || readBack != plan->image) {
        return kEepromWriteFailed;
    }
    return kD2xxOk;
}

D2xxStatus D2xxQueryOpenDevice(D2xxHandle handle, uint32_t* type, uint32_t* id, char serial[16],
                               char description[64])
{
    if (handle == nullptr) {
        return kInvalidHandle;
    }
    DescribeEntry(handle->entry, type, id, serial, description);
    return kD2xxOk;
}

D2xxStatus D2xxReenumerate(D2xxHandle handle)
{
    if (handle == nullptr) {
        return kInvalidHandle;
    }
    const std::lock_guard flow(handle->flow);
    handle->reader->Pause();
    int result = 0;
    {
        const std::lock_guard lock(handle->control);
        result = libusb_reset_device(handle->ftdi->usb_dev);
    }
    // NOT_FOUND: the device came back as a different device, so this handle is finished.
    if (result == LIBUSB_ERROR_NOT_FOUND) {
        return kD2xxOk;
    }
    if (result != 0) {
        return kIoError;
    }
    return handle->reader->Resume() ? kD2xxOk : kIoError;
}
