// A fake sysfs tree and device-node folder in a temporary folder, for the discovery scan. While
// it exists, the tests' FindGeneratorPortPaths scans it (and sees nothing when none exists).
//
// Per generator k: class/tty/<tty>/device -> ../../../devices/pci0000:00/usb1/1-<k>/1-<k>:1.0,
// with idVendor and idProduct in devices/pci0000:00/usb1/1-<k>, and dev/<tty> -> the pty slave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace wqsim {

class FakeSysfs {
public:
    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    // A USB serial device at USB port k with a tty entry named `tty` (default ttyACM<k>) whose
    // device node links to `node`.
    void AddSerialDevice(int k, const std::string& node, uint16_t vendor = 0x6738, uint16_t product = 0x0101,
                         std::string tty = {});
    // A tty entry with no device link (a virtual console, say).
    void AddTtyWithoutDevice(const std::string& tty);
    // A generator's USB device whose interface has no tty.
    void AddUsbDeviceWithoutTty(int k);

    const std::filesystem::path& Root() const { return m_root; }
    std::filesystem::path DeviceDir() const { return m_root / "dev"; }

private:
    std::filesystem::path UsbDevice(int k, uint16_t vendor, uint16_t product);

    std::filesystem::path m_root;
};

}  // namespace wqsim
