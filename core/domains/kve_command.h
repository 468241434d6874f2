// A stored command: an action that a "kve_command" binding, a universal trigger or a
// configuration's on-deploy setting fires. Bindings and triggers name it by its text id; the
// device reports its small local id when a bound input fires.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/json.h"

namespace core::domains {

struct KveCommand {
  std::string Id;                   // JSON "id": a UUID given at creation
  int64_t LocalId = 0;              // JSON "local_id": assigned by the database on insert, never reused
  int64_t UserId = 0;               // JSON "user_id"
  std::string CommandType;          // JSON "command_type"
  std::string DisplayName;          // JSON "name"
  std::string Path;                 // JSON "path": the program of "launch_application"
  std::string Params;               // JSON "params": the type's parameters as JSON text. For
                                    // "text_macro" it holds typed text: never log it.
  int64_t LinkedApplicationId = 0;  // JSON "linked_application_id"; 0 for none
  static base::JsonFields JsonDecl();
};

// Command types.
inline constexpr std::string_view kCommandLaunchApplication = "launch_application";
inline constexpr std::string_view kCommandDeployConfigs = "deploy_configs";
inline constexpr std::string_view kCommandCooldownTimer = "cooldown_timer";
inline constexpr std::string_view kCommandTactileCooldownTimer = "tactile_cooldown_timer";
inline constexpr std::string_view kCommandTextMacro = "text_macro";
inline constexpr std::string_view kCommandToggleRecording = "toggle_recording";
inline constexpr std::string_view kCommandGameEvent = "game_event";
inline constexpr std::string_view kCommandToggleDrevonApps = "toggle_drevon_apps";

}  // namespace core::domains
