// The build's version, given by the build system to this file only.
#include "lib/base/build_version.h"

#ifndef KV_BUILD_VERSION
#error "KV_BUILD_VERSION is set by lib/base/CMakeLists.txt"
#endif

namespace base {

std::string_view BuildVersion() { return KV_BUILD_VERSION; }

}  // namespace base
