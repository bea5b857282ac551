/*
 * Builds a throwaway sysfs-like tree under the temp folder and registers the newest tree in a
 * file-local pointer, which FindGeneratorPortPaths hands to the library's scan. Each added device
 * creates real directories, id files and relative symlinks, and the destructor deletes the tree.
 */
#include "fake_sysfs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "sysfs_scan.h"
#include "usb_discovery.h"

namespace fs = std::filesystem;

namespace {

const wqsim::FakeSysfs* g_activeTree = nullptr;

void WriteId(const fs::path& file, uint16_t value)
{
    char text[8];
    // Four lowercase hex digits and a newline, e.g. 0x6738 becomes "6738\n".
    std::snprintf(text, sizeof text, "%04x\n", value);
    std::ofstream(file) << text;
}

}  // namespace

std::vector<std::string> FindGeneratorPortPaths()
{
    if (!g_activeTree) return {};
    return ScanUsbTtys(g_activeTree->Root(), g_activeTree->DeviceDir(), kGeneratorUsbIdentity);
}

namespace wqsim {

FakeSysfs::FakeSysfs()
{
    std::string pattern = (fs::temp_directory_path() / "wq_sysfs_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place; failure throws before the tree is registered.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    fs::create_directories(m_root / "class" / "tty");
    fs::create_directories(m_root / "dev");
    g_activeTree = this;
}

FakeSysfs::~FakeSysfs()
{
    // Unregisters only if no later tree has taken over; destroying the newest tree leaves no
    // active tree even while an older one still exists.
    if (g_activeTree == this) g_activeTree = nullptr;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_root, ec);
}

fs::path FakeSysfs::UsbDevice(int k, uint16_t vendor, uint16_t product)
{
    const std::string port = "1-" + std::to_string(k);
    const fs::path device = m_root / "devices" / "pci0000:00" / "usb1" / port;
    fs::create_directories(device / (port + ":1.0"));
    WriteId(device / "idVendor", vendor);
    WriteId(device / "idProduct", product);
    return device;
}

void FakeSysfs::AddSerialDevice(int k, const std::string& node, uint16_t vendor, uint16_t product, std::string tty)
{
    if (tty.empty()) tty = "ttyACM" + std::to_string(k);
    const std::string port = "1-" + std::to_string(k);
    UsbDevice(k, vendor, product);
    const fs::path entry = m_root / "class" / "tty" / tty;
    fs::create_directories(entry);
    // Resolved from class/tty/<tty>, three levels up reach the root; for k = 2 the link ends at
    // devices/pci0000:00/usb1/1-2/1-2:1.0.
    fs::create_directory_symlink(fs::path("../../../devices/pci0000:00/usb1") / port / (port + ":1.0"), entry / "device");
    fs::create_symlink(node, DeviceDir() / tty);
}

void FakeSysfs::AddTtyWithoutDevice(const std::string& tty) { fs::create_directories(m_root / "class" / "tty" / tty); }

void FakeSysfs::AddUsbDeviceWithoutTty(int k) { UsbDevice(k, 0x6738, 0x0101); }

}  // namespace wqsim
