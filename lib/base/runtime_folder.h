// The folder for this user's lock files, sockets and other runtime files.
//
// $XDG_RUNTIME_DIR when it names a folder; else "<cache>/kelvara-runtime", made 0700 when
// missing and refused unless it is a folder of this user, <cache> being $XDG_CACHE_HOME or
// $HOME/.cache. Never a shared folder like /tmp, where another user could plant a file under a
// predictable name. The environment is read on every call.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace base {

Result<std::string> RuntimeFolder();

}  // namespace base
