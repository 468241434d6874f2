// The core's calls to the hub's input library: macro recording and universal triggers. Each is a
// POST through the process-wide hub client (tova_api), so it goes over TLS to the hub's own
// certificate with the core's bearer token; bodies here are never logged (recorded input and
// trigger lists are the user's).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
};

// The process-wide calls (a CoreModuleIPC until SetInputListenerInstance installs another).
std::shared_ptr<ICoreModuleIPC> InputListenerInstance();
void SetInputListenerInstance(std::shared_ptr<ICoreModuleIPC> ipc);

}  // namespace core::utils::core_module_ipc
