// The process-wide calibration folder chosen by the caller. Guarded: opens on other threads read
// it while the caller may set it.
#pragma once

#include <string>

// Makes `folder` the calibration folder of every slot; empty selects the default folder. The text
// is used unchanged as the prefix of the file names, so it ends in a path separator.
void SetCalFileFolder(std::string folder);

// The folder last set by SetCalFileFolder (empty: the default folder).
std::string CalFilePath();
