// The system shortcuts an "os_macro" binding names, as key events on page 1: the modifiers
// pressed in order, the key, a wait of 20, then the key and the modifiers released in reverse.
#include <map>
#include <string>

#include "core/models/macro/macro.h"
#include "lib/base/log.h"

namespace core::models::macro {

namespace {

constexpr std::uint8_t kLeftGui = 227, kLeftShift = 225, kLeftControl = 224;

struct Shortcut {
  std::vector<std::uint8_t> modifiers;
  std::uint8_t key;
};

const std::map<std::string, Shortcut, std::less<>>& table() {
  static const std::map<std::string, Shortcut, std::less<>> t = {
      {"cut", {{kLeftGui}, 27}},
      {"copy", {{kLeftGui}, 6}},
      {"paste", {{kLeftGui}, 25}},
      {"undo", {{kLeftGui}, 29}},
      {"redo", {{kLeftGui, kLeftShift}, 29}},
      {"back", {{kLeftGui}, 47}},
      {"forward", {{kLeftGui}, 48}},
      {"up_level", {{kLeftGui}, 82}},
      {"down_level", {{kLeftGui}, 81}},
      {"close_window", {{kLeftGui}, 26}},
      {"close_application", {{kLeftGui}, 20}},
      {"show_desktop", {{}, 68}},
      {"capture_screen", {{kLeftGui, kLeftShift, kLeftControl}, 32}},
      {"capture_window", {{kLeftGui, kLeftShift, kLeftControl}, 33}},
      {"capture_screen_to_file", {{kLeftGui, kLeftShift}, 32}},
      {"capture_window_to_file", {{kLeftGui, kLeftShift}, 33}},
      {"mission_control", {{kLeftControl}, 82}},
      {"mission_control_left", {{kLeftControl}, 80}},
      {"mission_control_right", {{kLeftControl}, 79}},
      {"monitor_brightness_up", {{}, 72}},
      {"monitor_brightness_down", {{}, 71}},
  };
  return t;
}

DeviceEvent key(std::uint8_t code, bool press) {
  DeviceEvent e;
  e.Function = 2;
  e.Page = 1;
  e.Code = code;
  e.Data = press ? 1 : 0;
  return e;
}

}  // namespace

std::optional<std::vector<DeviceEvent>> darwinOSMacrosModel::GetEventsForMacro(std::string_view type) {
  auto it = table().find(type);
  if (it == table().end()) {
    base::LogWarn("Unknown Mac OS macro type: %s", type);
    return std::nullopt;
  }
  const Shortcut& s = it->second;
  std::vector<DeviceEvent> events;
  for (std::uint8_t m : s.modifiers) events.push_back(key(m, true));
  events.push_back(key(s.key, true));
  DeviceEvent wait;
  wait.Function = 4;
  wait.Data = 20;
  events.push_back(wait);
  events.push_back(key(s.key, false));
  for (auto m = s.modifiers.rbegin(); m != s.modifiers.rend(); ++m) events.push_back(key(*m, false));
  return events;
}

IOSMacros& OSMacrosInstance() {
  static darwinOSMacrosModel model;
  return model;
}

}  // namespace core::models::macro
