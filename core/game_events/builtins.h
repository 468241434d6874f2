// The game-event built-ins of the Parenth interpreter, registered once at process start in
// "SystemGlobal" (none restricted, so they also run in sandboxes), and the two operations that
// install stored game events through the game-integration library.
//
// Built-ins that act for a game find it by the calling-sandbox rule: the sandbox whose
// environment is the sandbox-level ancestor of the calling environment. A sandbox enters the
// registry only once its library is loaded and it is restricted, so the library's own top-level
// code finds no calling sandbox.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "parenth/callable.h"
#include "shared/types/vyrel_types/types.h"

namespace core::game_events {

// The built-ins in their registration order. Families register their definitions with
// DefineEventBuiltin before InitEventBuiltins runs; a name without a definition is skipped.
inline constexpr std::array<std::string_view, 50> kEventBuiltinOrder = {
    "handle-event", "handler", "handler-with-level", "handler-with-post-event", "load-stored-game-events",
    "load-in-game-sandbox", "eval-in-game-sandbox", "game-sandbox", "current-env-if-inside-game-sandbox",
    "load-hax0r-bindings", "load-custom-game-bindings", "unhandled-device-ids", "handle-device-id",
    "event-autoinit-exclusion", "event-run-when-disabled", "define-custom-zones", "add-custom-zone", "get-custom-zones",
    "cleanup-custom-zones", "add-event-per-key-zone-use", "add-event-zone-use-at-level-with-specifier-and-type",
    "add-event-zone-use-with-specifier", "add-event-zone-use-with-specifier-and-type", "clear-event-per-key-zones-at-level",
    "get-composite-zones-in-use", "get-per-key-zones-in-use", "all-events-use-this-per-key-zone",
    "deinitialize-timer-length", "get-deinitialize-timer-length", "no-reinitialize", "is-reinitialize-allowed",
    "ti-predefined-function-value-from-name", "get-connected-rgb-per-key-zone-device-pids",
    "get-connected-rgb-composite-zone-device-pids", "connected-unlocked-vyrel-device-ids", "is-rgb-zoned-device-specifier",
    "applicable-rgb-zoned-device-specifiers", "expand-color-and-zone-list-to-rgb-zoned-devices",
    "get-lighting-zones-in-use-by-event-list-and-specifier-info", "get-cached-merged-lighting", "cache-merged-lighting",
    "is-merged-lighting-enabled", "get-event-from-selector", "get-lighting-zones-in-use-for-device",
    "get-screen-zones-in-use-for-device", "get-tactile-zones-in-use-for-device", "disable-unusable-lighting-zone",
    "notify-vyrel-init-changed", "handle-autoclip", "get-mapped-pids-for-main-pid"};

struct EventBuiltinDefinition {
  std::string_view argSpec;
  bool special = false;
  parenth::PrimitiveBody body;
};
// Provides the definition of one of the names above (a later definition replaces an earlier).
void DefineEventBuiltin(std::string_view name, EventBuiltinDefinition definition);

// Registers the defined built-ins in the order above (the handler and sandbox family is always
// defined), then the five level constants and the four event-type constants.
void InitEventBuiltins();
void InitLevelBuiltins();
// The names registered by InitEventBuiltins, in order.
std::vector<std::string> RegisteredEventBuiltins();

// Records of stored game events, as the hub sends them (shared with the hub).
using vyrel_types::GameEventDataField;
using vyrel_types::GameEventListWithBothHandlerLevels;
using vyrel_types::GameEventPairWithEventMetadata;
using vyrel_types::GameEventWithBothHandlerLevels;

// Hands one stored game event with its handler texts to the library function
// create-and-install-handler-for-specific-device-data of "SystemGlobal". The data fields are
// accepted and not used.
base::Status CreateAndInstallHandlerForSpecificDeviceData(const std::vector<std::string>& gameLevelHandlers,
                                                          const std::vector<std::string>& userLevelHandlers,
                                                          const std::string& game, const std::string& event,
                                                          std::int64_t iconId, std::int64_t minValue, std::int64_t maxValue,
                                                          bool valueOptional, const std::vector<GameEventDataField>& dataFields);

// Asks the hub for every stored game event and installs each, stopping at the first failure.
base::Status loadStoredGameEvents();

}  // namespace core::game_events
