#include "sysfs_scan.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A sysfs id file holds four hex digits and a newline.
std::optional<uint16_t> ReadHexId(const fs::path& file)
{
    std::ifstream in(file);
    unsigned value = 0;
    if (!(in >> std::hex >> value) || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// The USB device folder above `start` (inclusive), or nothing when no folder up to `root` names
// both ids.
std::optional<fs::path> FindUsbDeviceFolder(const fs::path& start, const fs::path& root)
{
    std::error_code ec;
    for (fs::path folder = start; !folder.empty(); folder = folder.parent_path()) {
        if (fs::exists(folder / "idVendor", ec) && fs::exists(folder / "idProduct", ec)) return folder;
        if (folder == root || folder == folder.parent_path()) break;
    }
    return std::nullopt;
}

// Names in a folder, none when it cannot be read. Read with opendir: libstdc++'s directory
// iterator ends the program when memory runs out inside it.
std::vector<std::string> EntryNames(const fs::path& folder)
{
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

}  // namespace

std::vector<std::string> ScanUsbTtys(const fs::path& sysfsRoot, const fs::path& deviceDir, UsbIdentity identity)
{
    std::error_code ec;
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec) return {};
    std::vector<std::pair<fs::path, std::string>> found;  // USB device folder, tty name
    const fs::path ttys = root / "class" / "tty";
    for (const std::string& tty : EntryNames(ttys)) {
        std::error_code linkError;
        const fs::path target = fs::canonical(ttys / tty / "device", linkError);
        if (linkError) continue;
        const auto usbDevice = FindUsbDeviceFolder(target, root);
        if (!usbDevice) continue;
        const auto vendor = ReadHexId(*usbDevice / "idVendor");
        const auto product = ReadHexId(*usbDevice / "idProduct");
        if (vendor == identity.vendor && product == identity.product)
            found.emplace_back(*usbDevice, tty);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (const auto& [usbDevice, tty] : found) paths.push_back((deviceDir / tty).string());
    return paths;
}
