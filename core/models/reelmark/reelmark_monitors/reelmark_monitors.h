// The monitors desktop capture may record: the X server's RandR monitors (platform/screen). The
// monitor's name is both its Id and its Name: `selectedMonitor` stores it and the recorder finds
// the rectangle to grab by it. No thumbnail is made.
#pragma once

#include <string>
#include <vector>

#include "core/reelmark_domains/reelmark_domains.h"
#include "platform/screen/x11_screen.h"

namespace core::models::reelmark::reelmark_monitors {

// The X monitors as the clip service lists them, in the server's order. Only the primary one is
// marked Primary; where the server marks none, the first is (as PrimaryOf picks it).
std::vector<reelmark_domains::Monitor> FromX11(const std::vector<::platform::screen::Monitor>& monitors);

// The monitors of `display` ("" for $DISPLAY); the empty list when no X server answers (said once
// at info level per process).
std::vector<reelmark_domains::Monitor> GetMonitors(const std::string& display = "");

}  // namespace core::models::reelmark::reelmark_monitors
