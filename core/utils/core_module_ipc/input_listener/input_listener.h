// The core's calls to the hub's absolute routes that answer nothing: the input library's macro
// recording, universal triggers and lighting-sync input state, and a game's integration toggle.
// Each is a POST through the process-wide hub client (tova_api), so it goes over TLS to the hub's
// own certificate with the core's bearer token; bodies here are never logged (recorded input and
// trigger lists are the user's).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/types/keyloom/universal_trigger.h"

namespace core::utils::core_module_ipc {

class ICoreModuleIPC {
 public:
  virtual ~ICoreModuleIPC() = default;
  // {"timeout": timeout} to "/startMacroRecording".
  virtual base::Status StartMacroRecording(std::int64_t timeout) = 0;
  // null to "/stopMacroRecording".
  virtual base::Status StopMacroRecording() = 0;
  // The list as a JSON array (null for no list) to "/universalTriggers/add" and ".../remove".
  virtual base::Status TovaInputListenerAddUniversalTriggers(
      const std::optional<std::vector<keyloom::UniversalTrigger>>& triggers) = 0;
  virtual base::Status TovaInputListenerRemoveUniversalTriggers(
      const std::optional<std::vector<keyloom::UniversalTrigger>>& triggers) = 0;
  // {"eventType": eventType, "enabled": enabled} to "/keyloom/eventState".
  virtual base::Status SetGlimSyncEventState(const std::string& eventType, bool enabled) = 0;
  // {"game": game, "enabled": enabled} to "/game_integration_toggle".
  virtual base::Status ToggleGameIntegrationGameEnabledInTova(const std::string& game, bool enabled) = 0;
};

// Over the hub client installed at start-up (tova_api::Instance); without one, every call fails.
class CoreModuleIPC final : public ICoreModuleIPC {
 public:
  base::Status StartMacroRecording(std::int64_t timeout) override;
  base::Status StopMacroRecording() override;
  base::Status TovaInputListenerAddUniversalTriggers(
      const std::optional<std::vector<keyloom::UniversalTrigger>>& triggers) override;
  base::Status TovaInputListenerRemoveUniversalTriggers(
      const std::optional<std::vector<keyloom::UniversalTrigger>>& triggers) override;
  base::Status SetGlimSyncEventState(const std::string& eventType, bool enabled) override;
  base::Status ToggleGameIntegrationGameEnabledInTova(const std::string& game, bool enabled) override;
};

// The process-wide calls (a CoreModuleIPC until SetInputListenerInstance installs another).
std::shared_ptr<ICoreModuleIPC> InputListenerInstance();
void SetInputListenerInstance(std::shared_ptr<ICoreModuleIPC> ipc);

}  // namespace core::utils::core_module_ipc
