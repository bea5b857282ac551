#include "cal_folder.h"

#include <mutex>
#include <utility>

namespace {

struct CalFolderState {
    std::mutex mutex;
    std::string path;
};

// Built on first use and never destroyed, so that slots closed at unload may still ask for it.
CalFolderState& State()
{
    static CalFolderState* const state = new CalFolderState;
    return *state;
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
