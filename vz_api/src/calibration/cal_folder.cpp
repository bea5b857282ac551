#include "calibration/cal_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "calibration/known_folder.h"

namespace {

struct CalFolderState {
    std::mutex mutex;
    std::string path;
    std::once_flag defaultResolved;
    std::string defaultFolder;  // empty: none
};

// Built on first use and never destroyed, so that slots closed at unload may still ask for it.
CalFolderState& State()
{
    static CalFolderState* const state = new CalFolderState;
    return *state;
}

// mkdir -p; an existing folder is fine. Results are not reported: a folder that cannot be made
// shows up as files that cannot be read or written.
void CreateFolders(const std::string& folder)
{
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        (void)mkdir(folder.substr(0, slash).c_str(), 0755);
    }
    (void)mkdir(folder.c_str(), 0755);
}

}  // namespace

void SetCalFileFolder(std::string folder)
{
    CalFolderState& state = State();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.path = std::move(folder);
}

std::string CalFilePath()
{
    CalFolderState& state = State();
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.path;
}

std::optional<std::string> DefaultCalFileFolder()
{
    CalFolderState& state = State();
    std::call_once(state.defaultResolved, [&state] {
        const std::string base = UserDataFolder();
        if (!base.empty()) {
            state.defaultFolder = base + "/Quorvane/cal_files/";
        }
    });
    if (state.defaultFolder.empty()) {
        return std::nullopt;
    }
    CreateFolders(state.defaultFolder);
    return state.defaultFolder;
}

std::optional<std::string> CalFileFolder()
{
    std::string chosen = CalFilePath();
    if (!chosen.empty()) {
        return chosen;
    }
    return DefaultCalFileFolder();
}
