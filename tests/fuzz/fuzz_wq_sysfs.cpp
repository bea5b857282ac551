// The generator discovery's view of sysfs: a tty class and USB device folders built by the
// fuzzer (odd names, links that dangle, loop or point at files, id files of any content, device
// nodes that are no terminals), scanned directly and through the device list.
#include <fstream>
#include <string>

#include "fake_sysfs.h"
#include "sysfs_scan.h"
#include "wq_api.h"
#include "fuzz_input.h"

namespace fs = std::filesystem;

namespace {

std::string Name(FuzzedDataProvider& in)
{
    std::string name = in.ConsumeRandomLengthString(16);
    for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
    }
    return name.empty() || name == "." || name == ".." ? "t" : name;
}

std::string UsbPort(FuzzedDataProvider& in) { return "1-" + std::to_string(in.ConsumeIntegralInRange(1, 6)); }

// A relative link target that stays inside the tree: at most three folders up from class/tty/<x>.
fs::path Target(FuzzedDataProvider& in)
{
    fs::path target;
    const int up = in.ConsumeIntegralInRange(0, 3);
    for (int k = 0; k < up; ++k) target /= "..";
    const int down = in.ConsumeIntegralInRange(0, 4);
    for (int k = 0; k < down; ++k) {
        target /= in.PickValueInArray<std::string>({"devices", "pci0000:00", "usb1", "class", "tty", "device"});
        if (in.ConsumeBool()) target /= UsbPort(in);
    }
    return target.empty() ? fs::path(".") : target;
}

void WriteFile(const fs::path& path, const std::string& content)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// One entry of the tree: a serial device as the simulator builds it (with odd names and ids), a
// tty or USB device lacking its other half, an id file of any content, a link to anywhere in the
// tree, a file where a link belongs, or a tty entry that is itself a link.
void AddEntry(FuzzedDataProvider& in, wqsim::FakeSysfs& sysfs)
{
    const fs::path usb = sysfs.Root() / "devices" / "pci0000:00" / "usb1";
    const fs::path ttys = sysfs.Root() / "class" / "tty";
    std::error_code ec;
    switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0: {
        const int k = in.ConsumeIntegralInRange(1, 6);
        const std::string tty = Name(in);
        const uint16_t vendor = in.ConsumeBool() ? 0x6738 : in.ConsumeIntegral<uint16_t>();
        const uint16_t product = in.ConsumeBool() ? 0x0101 : in.ConsumeIntegral<uint16_t>();
        if (in.ConsumeBool()) WriteFile(sysfs.DeviceDir() / tty, "not a terminal");
        sysfs.AddSerialDevice(k, (sysfs.DeviceDir() / tty).string(), vendor, product, tty);
        break;
    }
    case 1: sysfs.AddTtyWithoutDevice(Name(in)); break;
    case 2: sysfs.AddUsbDeviceWithoutTty(in.ConsumeIntegralInRange(1, 6)); break;
    case 3:
        WriteFile(usb / UsbPort(in) / (in.ConsumeBool() ? "idVendor" : "idProduct"),
                  in.ConsumeRandomLengthString(12));
        break;
    case 4: {
        const fs::path entry = ttys / Name(in);
        fs::create_directories(entry, ec);
        fs::remove(entry / "device", ec);
        fs::create_directory_symlink(Target(in), entry / "device", ec);
        break;
    }
    case 5: WriteFile(ttys / Name(in) / "device", in.ConsumeRandomLengthString(8)); break;
    default: {
        const fs::path entry = ttys / Name(in);
        fs::remove_all(entry, ec);
        fs::create_symlink(Target(in), entry, ec);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    wqsim::FakeSysfs sysfs;
    for (int n = 0; n < 12 && in.remaining_bytes() > 0; ++n) {
        // The simulator's builders refuse some layouts (a file where a folder goes); the scan then
        // sees the tree as it was left.
        try {
            AddEntry(in, sysfs);
        } catch (const fs::filesystem_error&) {
        }
    }
    (void)ScanUsbTtys(sysfs.Root(), sysfs.DeviceDir(), {in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint16_t>()});
    (void)ScanUsbTtys(sysfs.Root(), sysfs.DeviceDir(), kGeneratorUsbIdentity);
    int serials[16] = {};
    int count = 0;
    (void)wqGetDeviceList(serials, &count);
    return 0;
}
