// Shipped per-user data folder: XDG base-directory rules.
#include "calibration/known_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// Only a path starting with '/' counts. Null and relative values are rejected, as the XDG rules
// require for these variables.
bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string AccountHome()
{
    // Falls back to 16384 bytes when sysconf reports no limit (-1). An account without an entry,
    // or with a home that is not absolute, yields an empty string.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        !IsAbsolute(found->pw_dir)) {
        return {};
    }
    return found->pw_dir;
}

}  // namespace

// An absolute XDG_DATA_HOME is used as is. Otherwise HOME, or the password entry, gets
// /.local/share appended. The result is empty when neither gives a home.
std::string UserDataFolder()
{
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); IsAbsolute(dataHome)) {
        return dataHome;
    }
    const char* homeVariable = std::getenv("HOME");
    const std::string home = IsAbsolute(homeVariable) ? std::string(homeVariable) : AccountHome();
    if (home.empty()) {
        return {};
    }
    return home + "/.local/share";
}
