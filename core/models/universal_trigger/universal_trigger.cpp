#include "core/models/universal_trigger/universal_trigger.h"

#include <mutex>
#include <shared_mutex>

#include "core/db/kve_commands.h"
#include "core/utils/core_module_ipc/input_listener/input_listener.h"

namespace core::models::universal_trigger {

void ConfigBoundUTs::Clear() {
  std::unique_lock lock(mtx);
  uts.clear();
}

void ConfigBoundUTs::Put(std::int64_t deviceId, TriggerList list) {
  std::unique_lock lock(mtx);
  uts[deviceId] = std::move(list);
}

std::pair<TriggerList, bool> ConfigBoundUTs::Get(std::int64_t deviceId) const {
  std::shared_lock lock(mtx);
  auto it = uts.find(deviceId);
  if (it == uts.end()) return {std::nullopt, false};
  return {it->second, true};
}

universalTriggerProxy::universalTriggerProxy(std::shared_ptr<core::utils::core_module_ipc::ICoreModuleIPC> hub)
    : hub_(std::move(hub)) {}

std::shared_ptr<core::utils::core_module_ipc::ICoreModuleIPC> universalTriggerProxy::hub() const {
  return hub_ ? hub_ : core::utils::core_module_ipc::InputListenerInstance();
}

base::Status universalTriggerProxy::LoadUniversalTriggersForConfig(const domains::Configuration& config) {
  const std::int64_t device = config.DeviceId;
  if (auto [previous, has] = bound_.Get(device); has) {
    // A refused removal keeps the old list, to be removed again by the next deployment.
    if (auto st = hub()->TovaInputListenerRemoveUniversalTriggers(previous); !st) return st;
  }
  // Emptied before the new ones are resolved and added: a failure below leaves no list.
  bound_.Put(device, std::nullopt);
  std::vector<keyloom::UniversalTrigger> copies = config.UniversalTriggers;
  if (auto st = db::ResolveUniversalTriggersTargets(copies); !st) return st;
  if (auto st = hub()->TovaInputListenerAddUniversalTriggers(copies); !st) return st;
  bound_.Put(device, std::move(copies));
  return {};
}

universalTriggerProxy& UniversalTriggerProxy() {
  static universalTriggerProxy proxy;
  return proxy;
}

}  // namespace core::models::universal_trigger
