// The input that fires a binding, as a binding stores it in `trigger_data` (JSON text) and the
// device handler reads it when it deploys bindings.
#pragma once

#include <cstdint>

#include "lib/base/format.h"
#include "lib/base/json.h"

namespace types {

struct Trigger {
  std::uint16_t HIDCode = 0;  // JSON "hidCode"
  std::uint8_t Page = 0;      // JSON "page": HID usage page
  std::uint8_t Type = 0;      // JSON "type": input kind
  std::int8_t Direction = 0;  // JSON "direction"
  static base::JsonFields JsonDecl();
};

// "{4 7 2 1}"; with %#v "types.Trigger{HIDCode:0x4, Page:0x7, Type:0x2, Direction:1}".
void FormatValue(base::FormatState& st, const Trigger& t);

}  // namespace types
