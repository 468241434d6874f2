// Bindings: one input of a device (the trigger) tied to what it does while its configuration is
// deployed (play a macro, send a key code, perform an operating-system action or run a stored
// command); the initial bindings shipped for new configurations; and the per-kind records the
// device handler takes when it deploys.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/json.h"
#include "shared/types/trigger.h"

namespace core::domains {

// The four binding kinds, the only values of Binding::Type.
inline constexpr std::string_view kBindingMacro = "macro";
inline constexpr std::string_view kBindingTransparentMacro = "transparent_macro";
inline constexpr std::string_view kBindingOSMacro = "os_macro";
inline constexpr std::string_view kBindingKveCommand = "kve_command";

struct Binding {
  int64_t Id = 0;                    // JSON "Id": row id in `bindings`; 0 before it is stored
  std::string ConfigId;              // never written as JSON
  std::string TriggerData;           // JSON "trigger": a types::Trigger as JSON text
  std::string Type;                  // one of the four kinds
  std::string MacroId;               // only for "macro"
  std::string KveCommandId;          // the command's text id, only for "kve_command"
  std::string TransparentMacroData;  // JSON text of TransparentMacroData
  std::string PlaybackOptionsData;   // JSON text of PlaybackOptions
  std::string OSMacroType;           // only for "os_macro"; read by the macro model
  bool IsPassthrough = false;        // the input keeps its ordinary function too
  static base::JsonFields JsonDecl();
};

struct PlaybackOptions {
  std::uint8_t Type = 0;          // JSON "type"
  std::uint8_t NumRepeats = 0;    // JSON "num_repeat"
  std::uint16_t RepeatDelay = 0;  // JSON "repeat_delay"
  static base::JsonFields JsonDecl();
};

// What a binding stored without playback options gets, byte for byte.
inline constexpr std::string_view kDefaultPlaybackOptionsData = R"({ "type": 0, "num_repeat": 1, "repeat_delay": 15})";

// The key code a "transparent_macro" binding sends.
struct TransparentMacroData {
  std::uint16_t HIDCode = 0;  // JSON "hidCode"
  std::uint8_t Page = 0;      // JSON "page"
  std::uint8_t Type = 0;      // JSON "type"
  static base::JsonFields JsonDecl();
};

// A row of the shipped `initial_bindings`.
struct InitialBinding {
  int64_t Id = 0;
  std::string TriggerData;
  std::string Type;
  int64_t InitialKveCommandId = 0;  // a row of `initial_kve_commands`; 0 for none
  std::string TransparentMacroData;
  std::string PlaybackOptionsData;
  bool IsPassthrough = false;
};

// The records the device handler deploys, one query each.
struct MacroBindingWithEvents {
  std::string Id;  // the macro id
  std::string TriggerData;
  std::string PlaybackOptionsData;
  std::string Events;  // the macro's events JSON
  bool IsPassthrough = false;
  std::string Type;  // "macro"
  static base::JsonFields JsonDecl();
};

struct TransparentMacroBinding {
  std::string TriggerData;
  std::string PlaybackOptionsData;
  std::string TransparentMacroData;
  bool IsPassthrough = false;
  static base::JsonFields JsonDecl();
};

struct OSMacroBinding {
  std::string TriggerData;
  std::string PlaybackOptionsData;
  std::string OSMacroType;
  bool IsPassthrough = false;
  static base::JsonFields JsonDecl();
};

struct KveCommandBinding {
  std::string TriggerData;
  std::string PlaybackOptionsData;
  std::int64_t KveCommandId = 0;  // the command's local id, which the device reports when it fires
  bool IsPassthrough = false;
  static base::JsonFields JsonDecl();
};

}  // namespace core::domains
