// The suite's per-user folders: the one for this user's lock files, sockets and other runtime
// files, and the suite's data folder.
//
// The runtime folder:
// $XDG_RUNTIME_DIR when it names a folder; else "<cache>/kelvara-runtime", made 0700 when
// missing and refused unless it is a folder of this user, <cache> being $XDG_CACHE_HOME or
// $HOME/.cache. Never a shared folder like /tmp, where another user could plant a file under a
// predictable name. The environment is read on every call.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/xdg.h"

namespace base {

// `getenv` reads the environment (the process's when empty).
Result<std::string> RuntimeFolder(const xdg::Getenv& getenv = {});

// The suite's folder in the user's data folder, the hub's data folder when none is given:
// "<data home>/kelvara-tova" ($XDG_DATA_HOME, else $HOME/.local/share); empty without either.
inline constexpr std::string_view kSuiteDataFolderName = "kelvara-tova";
std::string SuiteDataFolder(const xdg::Getenv& getenv = {});

}  // namespace base
