#include "core/models/reelmark/reelmark_monitors/reelmark_monitors.h"

#include <atomic>

#include "lib/base/log.h"

namespace core::models::reelmark::reelmark_monitors {

std::vector<reelmark_domains::Monitor> FromX11(const std::vector<::platform::screen::Monitor>& monitors) {
  // A server that names no primary monitor (Xvfb, a fresh session) still has a main one, the one the
  // screen size and the recorder take: the first.
  const ::platform::screen::Monitor* main = ::platform::screen::PrimaryOf(monitors);
  std::vector<reelmark_domains::Monitor> out;
  out.reserve(monitors.size());
  for (const auto& m : monitors) {
    out.push_back({.Name = m.name, .Primary = &m == main, .Id = m.name, .MonitorThumbnail = ""});
  }
  return out;
}

std::vector<reelmark_domains::Monitor> GetMonitors(const std::string& display) {
  auto monitors = ::platform::screen::X11Monitors(display);
  if (!monitors) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) base::LogInfo("no monitors for desktop capture: %v", monitors.error());
    return {};
  }
  return FromX11(*monitors);
}

}  // namespace core::models::reelmark::reelmark_monitors
