// Session ids of the analytics destinations: "<prefix>_<random unsigned 32-bit>.<Unix seconds>".
// The number comes from the system's cryptographic random source, read under a process-wide
// lock; it is 0 when the read fails.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/time.h"

namespace tova::analytics::sessionid {

std::string New(std::string_view prefix);
std::string NewWithTime(const base::Time& now, std::string_view prefix);

}  // namespace tova::analytics::sessionid
