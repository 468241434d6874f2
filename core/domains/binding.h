// A binding: one input of a device (the trigger) tied to what it does while its configuration is
// deployed: play a macro, send a key code, perform an operating-system action or run a stored
// command.
#pragma once

#include <cstdint>
#include <string>

namespace core::domains {

struct Binding {
  int64_t Id = 0;                    // row id in `bindings`; 0 before it is stored
  std::string ConfigId;              // never written as JSON
  std::string TriggerData;           // JSON "trigger": the Trigger record as JSON text
  std::string Type;                  // "macro", "transparent_macro", "os_macro" or "kve_command"
  std::string MacroId;               // only for "macro"
  std::string KveCommandId;          // only for "kve_command"
  std::string TransparentMacroData;  // JSON text, only for "transparent_macro"
  std::string PlaybackOptionsData;   // JSON text of the playback options
  std::string OSMacroType;           // only for "os_macro"
  bool IsPassthrough = false;        // the input keeps its ordinary function too
};

}  // namespace core::domains
