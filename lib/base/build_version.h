// The version of the build a program belongs to: the configuration's KV_VERSION setting, the
// same text the installation's version.json holds. One translation unit carries it, so a new
// version rebuilds that file alone.
#pragma once

#include <string_view>

namespace base {

std::string_view BuildVersion();

}  // namespace base
