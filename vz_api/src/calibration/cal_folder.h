// The calibration folder: the caller's choice (process-wide, set by vzSetCalFilePath) or the
// per-user default folder. Guarded: opens on other threads read it while the caller may set it.
#pragma once

#include <optional>
#include <string>

// Makes `folder` the calibration folder of every slot; empty selects the default folder. The text
// is used unchanged as the prefix of the file names, so it ends in a path separator.
void SetCalFileFolder(std::string folder);

// The folder last set by SetCalFileFolder (empty: the default folder).
std::string CalFilePath();

// The default folder, "<per-user data folder>/Quorvane/cal_files/", created (with its parents,
// mode 0755) on every call if missing; failures to create are left to the file operations. The
// location is resolved once per process. None when no per-user data folder can be resolved: the
// correction files are then neither read nor written.
std::optional<std::string> DefaultCalFileFolder();

// CalFilePath when set, else DefaultCalFileFolder.
std::optional<std::string> CalFileFolder();
