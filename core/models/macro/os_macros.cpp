// The system shortcuts an "os_macro" binding names, as key events: the modifiers pressed in
// order, the key, a wait of 20, then the key and the modifiers released in reverse. Keys are on
// page 1 (the keyboard) unless a row says otherwise.
//
// The Linux table presses GNOME's bindings where desktops differ, as Debian sets them up.
#include <map>
#include <string>

#include "core/models/macro/macro.h"
#include "lib/base/log.h"

namespace core::models::macro {

namespace {

constexpr std::uint8_t kLeftControl = 224, kLeftShift = 225, kLeftAlt = 226, kLeftGui = 227;
constexpr std::uint8_t kKeyboardPage = 1, kConsumerPage = 12;

struct Shortcut {
  std::vector<std::uint8_t> modifiers;
  std::uint16_t key;
  std::uint8_t page = kKeyboardPage;
};
using Table = std::map<std::string, Shortcut, std::less<>>;

const Table& darwinTable() {
  static const Table t = {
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

// Keyboard usages: x 27, c 6, v 25, z 29, w 26, q 20, d 7, s 22, Print Screen 70, right 79,
// left 80, down 81, up 82. Consumer usages: brightness up 0x6F, down 0x70.
const Table& linuxTable() {
  static const Table t = {
      {"cut", {{kLeftControl}, 27}},
      {"copy", {{kLeftControl}, 6}},
      {"paste", {{kLeftControl}, 25}},
      {"undo", {{kLeftControl}, 29}},
      {"redo", {{kLeftControl, kLeftShift}, 29}},
      {"back", {{kLeftAlt}, 80}},
      {"forward", {{kLeftAlt}, 79}},
      {"up_level", {{kLeftAlt}, 82}},
      {"down_level", {{kLeftAlt}, 81}},
      {"close_window", {{kLeftControl}, 26}},
      {"close_application", {{kLeftControl}, 20}},
      {"show_desktop", {{kLeftGui}, 7}},
      // GNOME's screenshot keys save the picture and copy it at once.
      {"capture_screen", {{kLeftShift}, 70}},
      {"capture_window", {{kLeftAlt}, 70}},
      {"capture_screen_to_file", {{kLeftShift}, 70}},
      {"capture_window_to_file", {{kLeftAlt}, 70}},
      {"mission_control", {{kLeftGui}, 22}},  // the overview
      {"mission_control_left", {{kLeftControl, kLeftAlt}, 80}},  // the workspace to the left
      {"mission_control_right", {{kLeftControl, kLeftAlt}, 79}},
      {"monitor_brightness_up", {{}, 0x6F, kConsumerPage}},
      {"monitor_brightness_down", {{}, 0x70, kConsumerPage}},
  };
  return t;
}

DeviceEvent key(std::uint8_t page, std::uint16_t code, bool press) {
  DeviceEvent e;
  e.Function = 2;
  e.Page = page;
  e.Code = code;
  e.Data = press ? 1 : 0;
  return e;
}

std::optional<std::vector<DeviceEvent>> eventsOf(const Table& table, std::string_view type) {
  auto it = table.find(type);
  if (it == table.end()) {
    base::LogWarn("Unknown Mac OS macro type: %s", type);
    return std::nullopt;
  }
  const Shortcut& s = it->second;
  std::vector<DeviceEvent> events;
  for (std::uint8_t m : s.modifiers) events.push_back(key(kKeyboardPage, m, true));
  events.push_back(key(s.page, s.key, true));
  DeviceEvent wait;
  wait.Function = 4;
  wait.Data = 20;
  events.push_back(wait);
  events.push_back(key(s.page, s.key, false));
  for (auto m = s.modifiers.rbegin(); m != s.modifiers.rend(); ++m) events.push_back(key(kKeyboardPage, *m, false));
  return events;
}

}  // namespace

std::optional<std::vector<DeviceEvent>> darwinOSMacrosModel::GetEventsForMacro(std::string_view type) {
  return eventsOf(darwinTable(), type);
}

std::optional<std::vector<DeviceEvent>> linuxOSMacrosModel::GetEventsForMacro(std::string_view type) {
  return eventsOf(linuxTable(), type);
}

IOSMacros& OSMacrosInstance() {
  static linuxOSMacrosModel model;
  return model;
}

}  // namespace core::models::macro
