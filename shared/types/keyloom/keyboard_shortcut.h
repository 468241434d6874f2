// A keyboard shortcut of the hub: a key combination bound to a shortcut id (0 to 73; 69 to 73 are
// the profile shortcut slots). The hub keeps them in its table "keyboard_shortcuts" under the
// same names as the JSON keys, and deploys each to the input library.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/format.h"
#include "lib/base/json.h"

namespace keyloom {

struct KeyboardShortcut {
  std::int64_t Id = 0;         // JSON "id"
  std::string TriggerData;     // JSON "trigger_data": the combination as JSON text
  std::string DefaultTrigger;  // JSON "default_trigger": what a reset restores
  bool operator==(const KeyboardShortcut&) const = default;
  static base::JsonFields JsonDecl();
};

// "{3 {...} }", or with %#v "keyloom.KeyboardShortcut{Id:3, TriggerData:\"{...}\", DefaultTrigger:\"\"}".
inline void FormatValue(base::FormatState& st, const KeyboardShortcut& s) {
  base::FormatRecord(st, "keyloom.KeyboardShortcut", "Id", s.Id, "TriggerData", s.TriggerData, "DefaultTrigger",
                     s.DefaultTrigger);
}

}  // namespace keyloom
