// DRM connectors and the main display's size.
#include "platform/screen/screen.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace platform::screen {

namespace {

std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// "1920x1080" (a trailing "i" or other mark after the height is ignored); false otherwise.
bool parseMode(std::string_view mode, double& width, double& height) {
  auto x = mode.find('x');
  if (x == std::string_view::npos) return false;
  unsigned w = 0, h = 0;
  auto [wEnd, wErr] = std::from_chars(mode.data(), mode.data() + x, w);
  if (wErr != std::errc() || wEnd != mode.data() + x) return false;
  auto [hEnd, hErr] = std::from_chars(mode.data() + x + 1, mode.data() + mode.size(), h);
  if (hErr != std::errc() || hEnd == mode.data() + x + 1) return false;
  width = w;
  height = h;
  return true;
}

}  // namespace

Rect DrmDisplay::MainDisplayBounds() const {
  std::error_code ec;
  std::vector<std::filesystem::path> connectors;
  for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
    if (std::filesystem::exists(entry.path() / "status", ec)) connectors.push_back(entry.path());
  }
  std::sort(connectors.begin(), connectors.end());
  for (const auto& c : connectors) {
    if (firstLine(c / "status") != "connected") continue;
    Rect r;
    if (parseMode(firstLine(c / "modes"), r.width, r.height)) return r;
  }
  return {};
}

Size getPrimaryScreenSize(const Display& display) {
  const Rect bounds = display.MainDisplayBounds();
  if (bounds == Rect{}) return {};
  return {bounds.width, bounds.height};
}

}  // namespace platform::screen
