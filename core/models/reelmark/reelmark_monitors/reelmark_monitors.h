// The monitors desktop capture may record: none on this platform, where nothing captures.
#pragma once

#include <vector>

#include "core/reelmark_domains/reelmark_domains.h"

namespace core::models::reelmark::reelmark_monitors {

// Always the empty list.
inline std::vector<reelmark_domains::Monitor> GetMonitors() { return {}; }

}  // namespace core::models::reelmark::reelmark_monitors
