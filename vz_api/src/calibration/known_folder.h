// The per-user data folder, the platform's place for the calibration folder. The shipped
// implementation follows the XDG base-directory rules; the tests use a temporary folder.
#pragma once

#include <string>

// `$XDG_DATA_HOME` when it is an absolute path, else `$HOME/.local/share` (the account's home
// folder when HOME is unset or relative). No trailing separator. Empty when no home folder can be
// resolved. Does not create anything.
std::string UserDataFolder();
