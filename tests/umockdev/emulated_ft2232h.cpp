/*
 * Emulates an FT2232H behind umockdev. The constructor builds the sysfs device, its two interfaces
 * and an empty /dev node, and attaches a handler whose handle-ioctl signal reaches OnIoctl on
 * umockdev's thread. HandleIoctl answers usbdevfs requests: Submit passes transfers to Accept,
 * which completes control transfers (answered by Control) and bulk OUT transfers (bytes go to the
 * sink) at once. Bulk IN transfers wait in m_urbs until Reap or Send fills them from the interface
 * FIFOs through FillBulkIn and PackFullPackets. The test thread and umockdev's thread share the
 * interfaces, the transfer list, the counters and the EEPROM image under m_mutex; hooks and sinks
 * are copied out and run after the lock is released.
 */
#include "emulated_ft2232h.h"

// clang-format off
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
// clang-format on
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// Size of one bulk packet, the same as the endpoints' maximum in kDescriptors; two of its bytes
// are taken by the modem status.
constexpr size_t kPacketBytes = 512;
// How long Reap sleeps before answering EAGAIN while both FIFOs are empty.
constexpr auto kIdleReapPause = std::chrono::microseconds(500);
// A control transfer's buffer starts with its setup stage of this many bytes; the data stage
// follows it.
constexpr size_t kSetupBytes = 8;
// Bus 1, device 2, matching the busnum, devnum, BUSNUM and DEVNUM values the constructor gives
// umockdev.
constexpr const char* kDeviceNode = "/dev/bus/usb/001/002";

// Device descriptor, then the configuration: two vendor-class interfaces with one bulk IN and
// one bulk OUT endpoint of 512 bytes each (A: 0x81/0x02, B: 0x83/0x04).
const std::vector<uint8_t> kDescriptors = {
    0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x03, 0x04, 0x10, 0x60, 0x00, 0x07, 0x01, 0x02, 0x03, 0x01,
    0x09, 0x02, 0x37, 0x00, 0x02, 0x01, 0x00, 0x80, 0xFA,
    0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02,
    0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00,
    0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00,
    0x09, 0x04, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02,
    0x07, 0x05, 0x83, 0x02, 0x00, 0x02, 0x00,
    0x07, 0x05, 0x04, 0x02, 0x00, 0x02, 0x00,
};
// Splits kDescriptors for GET_DESCRIPTOR: the bytes before this offset answer a device request,
// the rest a configuration request.
constexpr size_t kDeviceDescriptorBytes = 18;

// Builds a USB string descriptor: a length byte, type 0x03, then each character as a 16-bit
// little-endian unit. For "FTDI" that is 10 bytes: 0x0A, 0x03, 'F', 0, 'T', 0, 'D', 0, 'I', 0.
std::vector<uint8_t> EncodeString(const std::string& text)
{
    std::vector<uint8_t> out{static_cast<uint8_t>(2 + 2 * text.size()), 0x03};
    for (const char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// Takes each 16-bit little-endian word except the last one, XORs it into the sum and rotates the
// sum left by one bit. For a first word of 0x0001: 0xAAAA ^ 0x0001 = 0xAAAB, and the rotation
// gives 0x5557.
uint16_t EepromChecksum(const std::vector<uint8_t>& image)
{
    uint16_t sum = 0xAAAA;
    // The condition i + 2 < size leaves out the last word, which holds the checksum itself. For
    // 256 bytes, that covers words 0 to 126.
    for (size_t i = 0; i + 2 < image.size(); i += 2) {
        sum ^= static_cast<uint16_t>(image[i] | (image[i + 1] << 8));
        sum = static_cast<uint16_t>((sum << 1) | (sum >> 15));
    }
    return sum;
}

// A 93C56 image as the chip's programming tool leaves it: header, the three strings from 0x9A
// on, the user area after them, the checksum in the last word.
std::vector<uint8_t> ProgrammedEeprom(const EmulatedFt2232h::Strings& strings)
{
    // The image starts zeroed, so every byte not written below, including the user area, reads as
    // 0.
    std::vector<uint8_t> image(EmulatedFt2232h::kEepromBytes, 0);
    const uint8_t header[] = {0x08, 0x08, 0x03, 0x04, 0x10, 0x60, 0x00, 0x07, 0x80, 0xFA, 0x08, 0x00};
    std::copy(std::begin(header), std::end(header), image.begin());
    // Strings are packed one after another from 0x9A. Each one gets a two-byte slot from 0x0E on:
    // first its offset, then its descriptor length.
    size_t offset = 0x9A;
    size_t slot = 0x0E;
    // With the default strings, the manufacturer takes 10 bytes at 0x9A and the product 28 bytes
    // at 0xA4. The serial takes 18 bytes at 0xC0 and ends at offset 210, below the checksum word.
    for (const std::string* text : {&strings.manufacturer, &strings.product, &strings.serial}) {
        const std::vector<uint8_t> encoded = EncodeString(*text);
        std::copy(encoded.begin(), encoded.end(), image.begin() + static_cast<ptrdiff_t>(offset));
        image[slot] = static_cast<uint8_t>(offset);
        image[slot + 1] = encoded[0];
        offset += encoded.size();
        slot += 2;
    }
    // The checksum is computed only after the strings are in place, because it covers them. It is
    // stored low byte first in the last two bytes.
    const uint16_t sum = EepromChecksum(image);
    image[image.size() - 2] = static_cast<uint8_t>(sum & 0xFF);
    image[image.size() - 1] = static_cast<uint8_t>(sum >> 8);
    return image;
}

}  // namespace

// One submitted transfer. `type` and `endpoint` are copied from the caller's header when it is
// submitted. `done` marks it ready for reaping, and `status` and `actual` are written back into
// the caller's header when it is reaped.
struct EmulatedFt2232h::Urb {
    GObjectPtr<UMockdevIoctlData> urb;     // the caller's usbdevfs_urb, kept until reaped
    GObjectPtr<UMockdevIoctlData> buffer;  // its data buffer
    _UMockdevIoctlClient* client = nullptr;  // the open file it was submitted on (identity only)
    unsigned char type = 0;
    unsigned char endpoint = 0;
    bool done = false;
    int status = 0;
    int actual = 0;
};

// Deleter for GObjectPtr, so each owned umockdev object is unreferenced exactly once, when its
// owner goes away.
void EmulatedFt2232h::GObjectUnref::operator()(void* object) const { g_object_unref(object); }

bool EmulatedFt2232h::PreloadActive()
{
    const char* preload = std::getenv("LD_PRELOAD");
    // Any LD_PRELOAD entry that contains the library name counts, whatever its path or suffix.
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

void EmulatedFt2232h::RelaunchUnderPreload(char** argv)
{
    // The umockdev library is put first and any earlier LD_PRELOAD value is kept behind a colon.
    // For example, "libx.so" becomes "libumockdev-preload.so.0:libx.so".
    const char* previous = std::getenv("LD_PRELOAD");
    std::string preload = "libumockdev-preload.so.0";
    if (previous != nullptr && *previous != '\0') {
        preload.push_back(':');
        preload.append(previous);
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions;
    if (asan != nullptr) {
        // Existing ASan options are kept. The new option is appended after them, so it comes last.
        asanOptions.append(asan).push_back(':');
    }
    asanOptions.append("verify_asan_link_order=0");
    setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    // execv only returns when it fails. In that case the process ends at once with status 1,
    // without running destructors or atexit handlers.
    execv("/proc/self/exe", argv);
    std::perror("relaunch under umockdev");
    std::_Exit(1);
}

std::unique_ptr<EmulatedFt2232h> EmulatedFt2232h::PlugInForProgram(const Strings& strings)
{
    try {
        // Constructor failures come back as null instead of escaping, so a whole program can test
        // for the emulated chip and skip its tests.
        return std::make_unique<EmulatedFt2232h>(strings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "emulated FT2232H: %s\n", error.what());
        return nullptr;
    }
}

EmulatedFt2232h::EmulatedFt2232h(const Strings& strings)
    : m_strings(strings), m_descriptors(kDescriptors), m_eeprom(ProgrammedEeprom(strings))
{
    m_testbed.reset(umockdev_testbed_new());
    m_handler.reset(umockdev_ioctl_base_new());
    // Both callbacks receive `this` as user data, so the object must outlive the attachment. The
    // destructor detaches the handler first.
    g_signal_connect(m_handler.get(), "handle-ioctl", G_CALLBACK(&EmulatedFt2232h::OnIoctl), this);
    g_signal_connect(m_handler.get(), "client-vanished", G_CALLBACK(&EmulatedFt2232h::OnClientVanished), this);
    // The handler must be in place before the node appears.
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed.get(), kDeviceNode, m_handler.get(), &error)) {
        const std::string message = error != nullptr ? error->message : "attach_ioctl failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    // umockdev takes the sysfs attributes as name/value pairs up to the first nullptr, then the
    // udev properties up to the second.
    gchar* device = umockdev_testbed_add_device(
        m_testbed.get(), "usb", "1-1", nullptr, "idVendor", "0403", "idProduct", "6010", "bcdDevice", "0700", "busnum", "1",
        "devnum", "2", "dev", "189:1", "speed", "480", "bConfigurationValue", "1", "bNumInterfaces", " 2", "manufacturer",
        m_strings.manufacturer.c_str(), "product", m_strings.product.c_str(), "serial", m_strings.serial.c_str(),
        nullptr, "DEVTYPE", "usb_device", "DEVNAME", kDeviceNode, "BUSNUM", "001", "DEVNUM", "002", "PRODUCT",
        "403/6010/700", nullptr);
    if (device == nullptr) {
        throw std::runtime_error("umockdev refused the device");
    }
    m_devicePath = device;
    g_free(device);
    // umockdev records the node's numbers but leaves the node itself to the caller; opening it
    // connects to the ioctl handler.
    gchar* root = umockdev_testbed_get_root_dir(m_testbed.get());
    const std::string node = std::string(root) + kDeviceNode;
    g_free(root);
    gchar* folder = g_path_get_dirname(node.c_str());
    // The node is an empty regular file in the testbed root, created along with any missing parent
    // directories. `made` is false if either step fails.
    const bool made = g_mkdir_with_parents(folder, 0755) == 0 && g_file_set_contents(node.c_str(), "", 0, nullptr);
    g_free(folder);
    if (!made) {
        throw std::runtime_error("cannot create " + node);
    }
    // The raw descriptor bytes become the device's sysfs "descriptors" attribute.
    umockdev_testbed_set_attribute_binary(m_testbed.get(), m_devicePath.c_str(), "descriptors", m_descriptors.data(),
                                          static_cast<gint>(m_descriptors.size()));
    for (const char* name : {"1-1:1.0", "1-1:1.1"}) {
        // Character 6 of "1-1:1.0" or "1-1:1.1" is the interface number, so this gives "00" for A
        // and "01" for B.
        const std::string number = name[6] == '0' ? "00" : "01";
        gchar* path = umockdev_testbed_add_device(m_testbed.get(), "usb", name, m_devicePath.c_str(), "bInterfaceNumber",
                                                  number.c_str(), "bAlternateSetting", "00", "bNumEndpoints", "02",
                                                  "bInterfaceClass", "ff", nullptr, "DEVTYPE", "usb_interface",
                                                  nullptr);
        if (path == nullptr) {
            throw std::runtime_error("umockdev refused an interface");
        }
        // The order of m_interfacePaths follows the loop: entry 0 is interface A, entry 1 is
        // interface B. SetInterfaceDriver indexes it the same way.
        m_interfacePaths.emplace_back(path);
        g_free(path);
    }
}

EmulatedFt2232h::~EmulatedFt2232h()
{
    GError* error = nullptr;
    // Detaching first stops new ioctl callbacks. A detach error is dropped because a destructor
    // has no way to report it.
    if (!umockdev_testbed_detach_ioctl(m_testbed.get(), kDeviceNode, &error)) {
        g_clear_error(&error);
    }
    const std::lock_guard lock(m_mutex);
    // Clearing here releases the transfers' ioctl data before m_handler and m_testbed go. Those
    // two are declared last, so they are destroyed first among the members.
    m_urbs.clear();
}

void EmulatedFt2232h::Send(unsigned interfaceIndex, const std::vector<uint8_t>& bytes)
{
    const std::lock_guard lock(m_mutex);
    // After Unplug, bytes sent are dropped silently.
    if (m_unplugged) {
        return;
    }
    Interface& port = m_interfaces[interfaceIndex];
    port.toHost.insert(port.toHost.end(), bytes.begin(), bytes.end());
    // Like the chip, whole packets leave the FIFO for the transfers the host has queued as soon
    // as they are complete, whenever the host comes to reap them.
    const unsigned char endpoint = interfaceIndex == 0 ? 0x81 : 0x83;
    // Pending bulk IN transfers on the interface's endpoint are visited in submission order,
    // skipping any that cannot hold a whole packet. For example, 1200 bytes and a queued 1024-byte
    // transfer give two 512-byte packets with 510 payload bytes each. That leaves 180 bytes in the
    // FIFO and completes the transfer.
    for (const auto& urb : m_urbs) {
        if (urb->done || urb->type != USBDEVFS_URB_TYPE_BULK || urb->endpoint != endpoint || urb->buffer == nullptr ||
            urb->buffer->data_len < static_cast<gint>(kPacketBytes)) {
            continue;
        }
        // A false result means this transfer still has room but the FIFO has less than a full
        // packet left. Stopping here keeps later transfers from taking data ahead of it. With a
        // 2048-byte transfer, the example above stops after 1024 bytes and leaves the transfer
        // pending.
        if (!PackFullPackets(port, *urb)) {
            break;
        }
        urb->done = true;
        urb->status = 0;
    }
}

void EmulatedFt2232h::SetSink(unsigned interfaceIndex, Sink sink)
{
    const std::lock_guard lock(m_mutex);
    // Sinks run on umockdev's thread, from Submit, after the lock is released.
    m_interfaces[interfaceIndex].sink = std::move(sink);
}

void EmulatedFt2232h::RefuseFromHost(unsigned interfaceIndex, bool refuse)
{
    const std::lock_guard lock(m_mutex);
    m_interfaces[interfaceIndex].refusesFromHost = refuse;
}

size_t EmulatedFt2232h::PendingToHost(unsigned interfaceIndex) const
{
    const std::lock_guard lock(m_mutex);
    return m_interfaces[interfaceIndex].toHost.size();
}

uint8_t EmulatedFt2232h::Latency(unsigned interfaceIndex) const
{
    const std::lock_guard lock(m_mutex);
    return m_interfaces[interfaceIndex].latencyMs;
}

uint32_t EmulatedFt2232h::Baud(unsigned interfaceIndex) const
{
    const std::lock_guard lock(m_mutex);
    return m_interfaces[interfaceIndex].baud;
}

unsigned EmulatedFt2232h::PortResets() const
{
    const std::lock_guard lock(m_mutex);
    return m_portResets;
}

unsigned EmulatedFt2232h::Purges(unsigned interfaceIndex, uint16_t which) const
{
    const std::lock_guard lock(m_mutex);
    // Any `which` other than 2 reads the count of purges from the host.
    return which == 2 ? m_interfaces[interfaceIndex].purgeIn : m_interfaces[interfaceIndex].purgeOut;
}

std::vector<uint8_t> EmulatedFt2232h::Eeprom() const
{
    const std::lock_guard lock(m_mutex);
    return m_eeprom;
}

void EmulatedFt2232h::SetResetHook(std::function<void()> hook)
{
    const std::lock_guard lock(m_mutex);
    m_resetHook = std::move(hook);
}

void EmulatedFt2232h::SetPurgeHook(std::function<void(unsigned interfaceIndex)> hook)
{
    const std::lock_guard lock(m_mutex);
    m_purgeHook = std::move(hook);
}

void EmulatedFt2232h::DropToHost(unsigned interfaceIndex)
{
    const std::lock_guard lock(m_mutex);
    m_interfaces[interfaceIndex].toHost.clear();
}

size_t EmulatedFt2232h::OverflowToHost(unsigned interfaceIndex, size_t capacity)
{
    const std::lock_guard lock(m_mutex);
    std::deque<uint8_t>& fifo = m_interfaces[interfaceIndex].toHost;
    // Keeps the oldest `capacity` bytes, because resize trims from the end. For example, 1000
    // bytes with a capacity of 600 drops the last 400 and returns 400.
    const size_t dropped = fifo.size() > capacity ? fifo.size() - capacity : 0;
    fifo.resize(fifo.size() - dropped);
    return dropped;
}

void EmulatedFt2232h::Unplug()
{
    {
        const std::lock_guard lock(m_mutex);
        // A second call returns early, so the remove event is sent only once.
        if (m_unplugged) {
            return;
        }
        m_unplugged = true;
        // Transfers that are already complete keep their results. Only those still pending end
        // with -ESHUTDOWN and no data.
        for (const auto& urb : m_urbs) {
            if (!urb->done) {
                urb->done = true;
                urb->status = -ESHUTDOWN;
                urb->actual = 0;
            }
        }
        for (Interface& port : m_interfaces) {
            port.toHost.clear();
        }
    }
    // These testbed calls come after m_mutex has been released.
    umockdev_testbed_uevent(m_testbed.get(), m_devicePath.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed.get(), m_devicePath.c_str());
}

void EmulatedFt2232h::SetInterfaceDriver(unsigned interfaceIndex, const std::string& driver)
{
    {
        const std::lock_guard lock(m_mutex);
        // Only "usbfs" makes claims on the interface fail with EBUSY. Any other driver name clears
        // that state.
        m_interfaces[interfaceIndex].heldElsewhere = driver == "usbfs";
    }
    gchar* sys = umockdev_testbed_get_sys_dir(m_testbed.get());
    const std::string driverDir = std::string(sys) + "/bus/usb/drivers/" + driver;
    g_free(sys);
    // The driver's directory is created under the testbed's sysfs so the link has something to
    // point at.
    g_mkdir_with_parents(driverDir.c_str(), 0755);
    gchar* root = umockdev_testbed_get_root_dir(m_testbed.get());
    const std::string link = std::string(root) + m_interfacePaths[interfaceIndex] + "/driver";
    g_free(root);
    // Any existing "driver" link in the interface's directory is removed before the new one is
    // made.
    std::remove(link.c_str());
    umockdev_testbed_set_attribute_link(m_testbed.get(), m_interfacePaths[interfaceIndex].c_str(), "driver",
                                        ("../../../../bus/usb/drivers/" + driver).c_str());
}

int EmulatedFt2232h::OnIoctl(_UMockdevIoctlBase*, _UMockdevIoctlClient* client, void* self)
{
    // umockdev's thread is C code: nothing may unwind into it.
    try {
        // TRUE tells umockdev the request was handled. Every path of HandleIoctl completes the
        // client itself.
        return static_cast<EmulatedFt2232h*>(self)->HandleIoctl(client) ? TRUE : FALSE;
    } catch (...) {
        // An exception becomes an EIO failure for the caller instead of leaving the request
        // unanswered.
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
}

void EmulatedFt2232h::OnClientVanished(_UMockdevIoctlBase*, _UMockdevIoctlClient* client, void* self)
{
    // Closing the file takes back what was submitted on it.
    auto* chip = static_cast<EmulatedFt2232h*>(self);
    const std::lock_guard lock(chip->m_mutex);
    // Client pointers are compared only for identity; every transfer from the vanished client is
    // dropped, whether or not it was complete.
    std::erase_if(chip->m_urbs, [client](const auto& urb) { return urb->client == client; });
}

bool EmulatedFt2232h::HandleIoctl(_UMockdevIoctlClient* client)
{
    const gulong request = umockdev_ioctl_client_get_request(client);
    bool unplugged = false;
    {
        const std::lock_guard lock(m_mutex);
        // Only the flag is read under the lock. HandleUnplugged and Reap take m_mutex themselves,
        // and std::mutex is not recursive.
        unplugged = m_unplugged;
    }
    if (unplugged) {
        HandleUnplugged(client, request);
        return true;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        GError* error = nullptr;
        // The argument points to a 32-bit capability word in the caller's memory. Resolving it
        // gives a writable copy.
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
        if (caps == nullptr) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        std::memcpy(caps->data, &value, sizeof value);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: {
        // Both arguments start with the interface number.
        GError* error = nullptr;
        UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
        if (number == nullptr) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        uint32_t interfaceNumber = 0;
        std::memcpy(&interfaceNumber, number->data, sizeof interfaceNumber);
        g_object_unref(number);
        const std::lock_guard lock(m_mutex);
        // Interface numbers of 2 and above are not checked against any state and always succeed.
        const bool busy = interfaceNumber < 2 && m_interfaces[interfaceNumber].heldElsewhere;
        umockdev_ioctl_client_complete(client, busy ? -1 : 0, busy ? EBUSY : 0);
        return true;
    }
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
        // These requests have no effect on the emulated chip and simply succeed.
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    case USBDEVFS_RESET:
        PortReset();
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        // ENODATA answers these as if no kernel driver is bound.
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
    case USBDEVFS_SUBMITURB:
        Submit(client);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        Reap(client);
        return true;
    case USBDEVFS_DISCARDURB:
        Discard(client);
        return true;
    default:
        // ENOTTY is the usual ioctl answer to an unknown request.
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
}

void EmulatedFt2232h::HandleUnplugged(_UMockdevIoctlClient* client, unsigned long request)
{
    // Transfers ended by the disconnect are still reaped; after them the device is gone.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        // Only the transfers Unplug ended are left for this client, and all of them are done. Reap
        // hands them back one per request, until the client has none and gets ENODEV.
        bool pending = false;
        {
            const std::lock_guard lock(m_mutex);
            pending = std::any_of(m_urbs.begin(), m_urbs.end(), [client](const auto& urb) { return urb->client == client; });
        }
        if (pending) {
            Reap(client);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, ENODEV);
}

void EmulatedFt2232h::Submit(_UMockdevIoctlClient* client)
{
    GError* error = nullptr;
    // The argument is a pointer to the caller's usbdevfs_urb. The resolved copy is kept in the Urb
    // so that Reap can hand the same structure back.
    UMockdevIoctlData* urbData =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb), &error);
    if (urbData == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto urb = std::make_unique<Urb>();
    urb->urb.reset(urbData);
    usbdevfs_urb header{};
    std::memcpy(&header, urbData->data, sizeof header);
    urb->client = client;
    urb->type = header.type;
    urb->endpoint = header.endpoint;
    if (header.buffer_length > 0) {
        // Resolves the pointer stored in the header's buffer field, giving access to
        // `buffer_length` bytes of the caller's memory. A transfer with length 0 has no buffer.
        urb->buffer.reset(umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                      static_cast<gsize>(header.buffer_length), &error));
        if (urb->buffer == nullptr) {
            g_clear_error(&error);
            // Returning here destroys the new Urb, which releases the header data already
            // resolved.
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }

    Sink sink;
    std::vector<uint8_t> written;
    unsigned purged = 0;
    std::function<void(unsigned)> purgeHook;
    {
        const std::lock_guard lock(m_mutex);
        // A rejected transfer is answered with EINVAL and never enters m_urbs.
        if (!Accept(*urb, sink, written, purged)) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        m_urbs.push_back(std::move(urb));
        purgeHook = m_purgeHook;
    }
    // The submission is completed before the sink and the hook run, so the host sees the submit
    // succeed before any reply they trigger.
    umockdev_ioctl_client_complete(client, 0, 0);
    // Outside the lock: the sink may answer through Send.
    if (sink && !written.empty()) {
        sink(written);
    }
    if (purgeHook && purged != 0) {
        // `purged` is the 1-based wIndex of the purged interface, while the hook takes 0-based
        // numbers. A purge on wIndex 2 calls the hook with 1, for interface B.
        purgeHook(purged - 1);
    }
}

bool EmulatedFt2232h::Accept(Urb& urb, Sink& sink, std::vector<uint8_t>& written, unsigned& purged)
{
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
        // A control buffer shorter than a setup stage is rejected.
        if (urb.buffer == nullptr || urb.buffer->data_len < static_cast<gint>(kSetupBytes)) {
            return false;
        }
        std::vector<uint8_t> out;
        uint8_t* data = urb.buffer->data;
        const int length =
            Control(data, data + kSetupBytes, urb.buffer->data_len - static_cast<int>(kSetupBytes), out, purged);
        urb.done = true;
        // A stall from Control becomes -EPIPE with no data. Otherwise `actual` counts only the
        // data stage, not the setup bytes.
        urb.status = length < 0 ? -EPIPE : 0;
        urb.actual = std::max(length, 0);
        return true;
    }
    // Only control and bulk transfers are taken; any other type gets EINVAL.
    if (urb.type != USBDEVFS_URB_TYPE_BULK) {
        return false;
    }
    if ((urb.endpoint & 0x80) == 0) {
        // The OUT endpoint 0x02 goes to interface A; any other OUT endpoint goes to B.
        const Interface* target = InterfaceOfIndex(urb.endpoint == 0x02 ? 1 : 2);
        if (target != nullptr && target->refusesFromHost) {
            // A refused transfer is accepted but not marked done. Reap passes it over until
            // Discard ends it or its file closes.
            return true;
        }
        const int length = urb.buffer != nullptr ? urb.buffer->data_len : 0;
        urb.done = true;
        // The whole buffer counts as written, even when no sink is set and the bytes are dropped.
        urb.actual = length;
        if (target != nullptr && length > 0) {
            sink = target->sink;
            written.assign(urb.buffer->data, urb.buffer->data + length);
        }
    }
    // Bulk IN transfers reach this point untouched and stay pending for Send or Reap to fill.
    return true;
}

void EmulatedFt2232h::Reap(_UMockdevIoctlClient* client)
{
    std::unique_ptr<Urb> reaped;
    bool idle = false;
    {
        const std::lock_guard lock(m_mutex);
        // `idle` is judged before any transfer is filled, so a reap that drains the FIFOs does not
        // count as idle.
        idle = m_interfaces[0].toHost.empty() && m_interfaces[1].toHost.empty();
        for (auto it = m_urbs.begin(); it != m_urbs.end(); ++it) {
            Urb& urb = **it;
            if (urb.client != client) {
                continue;
            }
            // Only the first completed transfer of this client is returned, in submission order. A
            // pending bulk IN transfer gets a chance to complete from its FIFO first.
            if (!urb.done && urb.type == USBDEVFS_URB_TYPE_BULK && (urb.endpoint & 0x80) != 0) {
                urb.done = FillBulkIn(urb);
            }
            if (urb.done) {
                reaped = std::move(*it);
                m_urbs.erase(it);
                break;
            }
        }
    }
    if (!reaped) {
        // The kernel would not have woken the caller: umockdev's node polls ready at all times,
        // so the host asks again at once. A pause while no FIFO holds data keeps that from taking
        // whole processors without delaying data.
        if (idle) {
            std::this_thread::sleep_for(kIdleReapPause);
        }
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    // The result is written into the kept copy of the caller's header.
    auto* header = reinterpret_cast<usbdevfs_urb*>(reaped->urb->data);
    header->status = reaped->status;
    header->actual_length = reaped->actual;
    GError* error = nullptr;
    // REAPURB's argument is a pointer to a pointer. Storing the kept data object there gives the
    // caller the address of its own usbdevfs_urb.
    UMockdevIoctlData* slot =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), &error);
    if (slot == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr(slot, 0, reaped->urb.get());
    g_object_unref(slot);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedFt2232h::Discard(_UMockdevIoctlClient* client)
{
    // The argument is the address of the caller's usbdevfs_urb.
    gulong address = 0;
    // The argument is read as a value, the address itself, without being resolved, and is compared
    // with each kept header's client address.
    std::memcpy(&address, umockdev_ioctl_client_get_arg(client)->data, sizeof address);
    const std::lock_guard lock(m_mutex);
    for (const auto& urb : m_urbs) {
        // Only a pending transfer from this client can be discarded. A completed, already reaped
        // or unknown one gets EINVAL.
        if (urb->client == client && urb->urb->client_addr == address && !urb->done) {
            // A cancelled transfer comes back with what it already holds.
            urb->done = true;
            urb->status = -ENOENT;
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

int EmulatedFt2232h::Control(const uint8_t* setup, uint8_t* data, int capacity, std::vector<uint8_t>& out,
                             unsigned& purged)
{
    const uint8_t requestType = setup[0];
    const uint8_t request = setup[1];
    // Setup fields are little-endian. The data-stage length is clipped to what the buffer holds: a
    // wLength of 64 with a 32-byte buffer gives 32.
    const auto value = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
    const auto index = static_cast<uint16_t>(setup[4] | (setup[5] << 8));
    const int length = std::min<int>(setup[6] | (setup[7] << 8), capacity);
    out.clear();
    // With GET_DESCRIPTOR, the high byte of wValue selects the type and the low byte the string
    // index. Anything unknown or empty stalls.
    if (requestType == 0x80 && request == 0x06) {  // GET_DESCRIPTOR
        const uint8_t type = static_cast<uint8_t>(value >> 8);
        if (type == 0x01) {
            out.assign(m_descriptors.begin(), m_descriptors.begin() + kDeviceDescriptorBytes);
        } else if (type == 0x02) {
            out.assign(m_descriptors.begin() + kDeviceDescriptorBytes, m_descriptors.end());
        } else if (type == 0x03) {
            out = StringDescriptor(static_cast<uint8_t>(value & 0xFF));
        }
        if (out.empty()) {
            return -1;
        }
    } else if (requestType == 0x80 && request == 0x08) {  // GET_CONFIGURATION
        out = {1};
    } else if ((requestType & 0x60) == 0x40) {  // vendor requests of the FTDI command set
        Interface* port = InterfaceOfIndex(index & 0xFF);
        switch (request) {
        case 0x00:  // reset and purges
            if (port == nullptr) {
                return -1;
            }
            // wValue 0 (reset) and 2 both empty the FIFO towards the host and report the purge,
            // but only 2 adds to purgeIn. wValue 1 only adds to purgeOut.
            if (value == 0 || value == 2) {
                port->toHost.clear();
                purged = index & 0xFF;
                port->purgeIn += value == 2 ? 1 : 0;
            }
            port->purgeOut += value == 1 ? 1 : 0;
            break;
        case 0x03:  // baud rate: divisor in wValue and the index's high byte
            if (port == nullptr) {
                return -1;
            }
            // Bits 16 and up come from the high byte of wIndex. wValue 0x4001 with wIndex 0x0201
            // stores 0x024001.
            port->baud = value | (static_cast<uint32_t>(index >> 8) << 16);
            break;
        case 0x05:  // modem status
            out = {kModemStatus0, kModemStatus1};
            break;
        case 0x09:  // latency timer
            // A latency of 0 stalls, so FillBulkIn always waits at least 1 ms between status-only
            // packets.
            if (port == nullptr || (value & 0xFF) == 0) {
                return -1;
            }
            port->latencyMs = static_cast<uint8_t>(value & 0xFF);
            break;
        case 0x0A:
            if (port == nullptr) {
                return -1;
            }
            // Returns the latency timer value set by request 0x09 or by the last port reset.
            out = {port->latencyMs};
            break;
        case 0x90:  // EEPROM word read
            // wIndex is a word address, so it must stay below kEepromBytes / 2, that is 128. Each
            // word reads and writes low byte first.
            if (index >= kEepromBytes / 2) {
                return -1;
            }
            out = {m_eeprom[2 * index], m_eeprom[2 * index + 1]};
            break;
        case 0x91:  // EEPROM word write
            if (index >= kEepromBytes / 2) {
                return -1;
            }
            m_eeprom[2 * index] = static_cast<uint8_t>(value & 0xFF);
            m_eeprom[2 * index + 1] = static_cast<uint8_t>(value >> 8);
            break;
        case 0x92:
            // Erasing leaves every byte at 0xFF, the checksum included.
            std::fill(m_eeprom.begin(), m_eeprom.end(), 0xFF);
            break;
        default:
            // Unknown vendor requests succeed without changing anything.
            break;
        }
    }
    // A host-to-device request reports its whole clipped length as taken.
    if ((requestType & 0x80) == 0) {
        return length;
    }
    // A device-to-host request returns at most the answer's size. A request this code does not
    // know returns 0 bytes.
    const int copied = std::min<int>(length, static_cast<int>(out.size()));
    std::copy_n(out.begin(), copied, data);
    return copied;
}

bool EmulatedFt2232h::PackFullPackets(Interface& port, Urb& urb)
{
    const auto capacity = static_cast<size_t>(urb.buffer->data_len);
    auto used = static_cast<size_t>(urb.actual);
    uint8_t* out = urb.buffer->data;
    // A packet goes in only when the FIFO holds a full 510-byte payload and the transfer has room
    // for all 512 bytes after what it already holds.
    while (port.toHost.size() >= kPacketBytes - 2 && used + kPacketBytes <= capacity) {
        out[used] = kModemStatus0;
        out[used + 1] = kModemStatus1;
        std::copy_n(port.toHost.begin(), kPacketBytes - 2, out + used + 2);
        port.toHost.erase(port.toHost.begin(), port.toHost.begin() + static_cast<ptrdiff_t>(kPacketBytes - 2));
        used += kPacketBytes;
        port.lastPacket = std::chrono::steady_clock::now();
    }
    urb.actual = static_cast<int>(used);
    // True once no further packet fits. A 1024-byte transfer is full after two packets (1024 + 512
    // > 1024), and a 1000-byte one after a single packet.
    return used + kPacketBytes > capacity;
}

bool EmulatedFt2232h::FillBulkIn(Urb& urb)
{
    // Only endpoints 0x81 (A) and 0x83 (B) map to interfaces. Any other endpoint, or a buffer too
    // short for the status bytes, stalls with -EPIPE.
    Interface* port = InterfaceOfIndex(urb.endpoint == 0x81 ? 1 : (urb.endpoint == 0x83 ? 2 : 0));
    if (port == nullptr || urb.buffer == nullptr || urb.buffer->data_len < 2) {
        urb.status = -EPIPE;
        return true;
    }
    urb.status = 0;
    if (PackFullPackets(*port, urb)) {
        return true;
    }
    // The latency timer runs per interface from the last packet sent, whichever transfer took it.
    const auto now = std::chrono::steady_clock::now();
    // Waits only while nothing is queued and this transfer holds nothing. With a 16 ms latency and
    // the last packet 5 ms ago, the transfer stays pending; once 16 ms have passed it gets a
    // 2-byte status-only packet.
    if (port->toHost.empty() && urb.actual == 0 && now - port->lastPacket < std::chrono::milliseconds(port->latencyMs)) {
        return false;
    }
    // What the FIFO holds goes out at once in a short packet, which ends the transfer (a
    // status-only packet when nothing at all was sent).
    if (!port->toHost.empty() || urb.actual == 0) {
        const auto used = static_cast<size_t>(urb.actual);
        // PackFullPackets returned false, so at least 512 bytes of room remain here. For example,
        // 100 queued bytes in an empty 512-byte transfer give `actual` of 102.
        const size_t payload = std::min(port->toHost.size(), static_cast<size_t>(urb.buffer->data_len) - used - 2);
        uint8_t* out = urb.buffer->data + used;
        out[0] = kModemStatus0;
        out[1] = kModemStatus1;
        std::copy_n(port->toHost.begin(), payload, out + 2);
        port->toHost.erase(port->toHost.begin(), port->toHost.begin() + static_cast<ptrdiff_t>(payload));
        urb.actual = static_cast<int>(used + 2 + payload);
        port->lastPacket = now;
    }
    // When the FIFO is empty but earlier packets filled part of the transfer, it ends with what it
    // holds, and no status-only packet is added.
    return true;
}

void EmulatedFt2232h::PortReset()
{
    std::function<void()> hook;
    {
        const std::lock_guard lock(m_mutex);
        ++m_portResets;
        for (Interface& port : m_interfaces) {
            port.toHost.clear();
            // A reset empties both FIFOs and sets the latency back to 16 ms. The baud values and
            // the purge counts stay as they were.
            port.latencyMs = 16;
        }
        hook = m_resetHook;
    }
    // The hook runs after the lock is released, once the FIFOs are already empty.
    if (hook) {
        hook();
    }
}

EmulatedFt2232h::Interface* EmulatedFt2232h::InterfaceOfIndex(uint16_t wIndex)
{
    // wIndex 1 maps to entry 0 (A) and 2 to entry 1 (B); 0 and anything above 2 give null.
    return wIndex == 1 || wIndex == 2 ? &m_interfaces[wIndex - 1] : nullptr;
}

std::vector<uint8_t> EmulatedFt2232h::StringDescriptor(uint8_t index) const
{
    switch (index) {
    // Index 0 returns the fixed language list that USB defines for string index 0. Indexes 1 to 3
    // return the configured strings, and anything else returns empty, which makes Control stall.
    case 0: return {0x04, 0x03, 0x09, 0x04};
    case 1: return EncodeString(m_strings.manufacturer);
    case 2: return EncodeString(m_strings.product);
    case 3: return EncodeString(m_strings.serial);
    default: return {};
    }
}
