// One raw input event as the input library records it for a macro: a mouse button (type 0) or a
// keyboard key (type 2) going down or up, stamped with milliseconds of a steady clock. The hub
// streams them to the core while the user records a macro, and the core keeps them in its
// macros. Recorded events are the user's keystrokes (passwords among them): never log them.
#pragma once

#include <cstdint>

#include "lib/base/json.h"

namespace keyloom {

struct DeviceEvent {
  std::uint8_t Function = 0;    // JSON "type": 0 mouse button, 2 keyboard key (4 a pause, hub-made)
  std::uint8_t Page = 0;        // JSON "page": HID usage page
  std::uint16_t Code = 0;       // JSON "code": button or key usage
  std::uint32_t Data = 0;       // JSON "extraData": 1 down, 0 up; a pause's milliseconds
  std::uint32_t Timestamp = 0;  // JSON "timestamp": milliseconds of a steady clock
  bool operator==(const DeviceEvent&) const = default;
  static base::JsonFields JsonDecl();
};

}  // namespace keyloom
