// Switching the current configuration, and the sources that ask for it.
#include "glimSync/current_config_manager/current_config_manager.h"

#include <array>

#include "lib/base/json.h"
#include "lib/base/json_any.h"
#include "lib/base/log.h"
#include "shared/eventing/payloads.h"
#include "shared/module_ipc/types.h"

namespace glimSync::current_config_manager {

namespace {

// The versions of the profile-change data this service understands.
constexpr std::array<int64_t, 1> kSupportedAppChangeVersions{1};

// Only an exact match with a listed version passes, so with the single entry 1, both 0 and 2 are
// refused.
bool SupportedAppChangeVersion(int64_t v) {
  for (int64_t s : kSupportedAppChangeVersions)
    if (s == v) return true;
  return false;
}

}  // namespace

// Keeps a lock handed in by the caller, so that its other users are shut out during a switch. A
// null lock is replaced here because setCurrentConfigById dereferences it without a check.
service::service(Collaborators c) : c_(std::move(c)) {
  if (!c_.currentConfigLock) c_.currentConfigLock = std::make_shared<std::mutex>();
}

std::shared_ptr<service> service::NewService(Collaborators c) {
  // The object has to be owned by a shared_ptr before any weak pointer to it is taken, here or in
  // RegisterLoadoutsAutoDeployEvents.
  auto s = std::make_shared<service>(std::move(c));
  if (s->c_.taskbarMenuService) {
    std::weak_ptr<service> weak = s;
    // The callback holds the manager weakly: the manager owns the menu, so a strong pointer in a
    // stored callback would keep both alive forever. A click after the manager is gone does
    // nothing.
    s->c_.taskbarMenuService->SetConfigClickCallback([weak](const std::string& id) {
      if (auto self = weak.lock()) self->taskbarMenuItemClickCallback(id);
    });
  }
  return s;
}

void service::RegisterLoadoutsAutoDeployEvents() {
  // On an object that no shared_ptr owns this pointer would be empty and both handlers would
  // silently do nothing, so build the manager with NewService.
  std::weak_ptr<service> weak = weak_from_this();
  if (c_.tovaEventManager) {
    c_.tovaEventManager->Register(std::string(kEventLoadoutChange), [weak](const nlohmann::json& data) {
      if (auto self = weak.lock()) self->handleAppChangeLoadout(data);
    });
  }
  if (c_.drevonEventManager) {
    c_.drevonEventManager->Register(std::string(kEventManualDeploy), [weak](const nlohmann::json& data) {
      if (auto self = weak.lock()) self->handleGlimSyncRequestConfigManualDeploy(data);
    });
  }
}

base::Result<cfg::GlimSyncConfiguration> service::SetCurrentConfigById(const std::string& id) {
  return setCurrentConfigById(id, true);
}

base::Result<cfg::GlimSyncConfiguration> service::setCurrentConfigById(const std::string& id, bool manual) {
  // Declared outside the locked block because the steps after the lock's release still need the
  // new configuration.
  cfg::GlimSyncConfiguration next;
  {
    // From the read to the last render: a second switch (or an edit) waits, so what the
    // devices show last is what the store marks current.
    std::lock_guard lock(*c_.currentConfigLock);
    auto current = c_.configDbService->GetCurrentConfig();
    if (!current) return base::Fail(current.error());
    // This exit comes before the store is touched, so a manual request for an auto-deployed
    // configuration does not mark it as last manually deployed.
    if (current->Id == id) return *current;
    auto set = manual ? c_.configDbService->SetCurrentConfigAndLastManuallyDeployedById(id)
                      : c_.configDbService->SetCurrentConfigById(id);
    if (!set) return base::Fail(set.error());
    next = std::move(*set);
    // An error from here on returns with the store already changed; the remaining steps are
    // skipped and nothing is rolled back.
    if (c_.deradorRendering) {
      if (auto st = c_.deradorRendering->RenderConfiguration(next); !st) return base::Fail(st.error());
    }
    if (c_.previewRendering) {
      if (auto st = c_.previewRendering->RenderConfiguration(next); !st) return base::Fail(st.error());
    }
  }
  // A refresh inside the locked block could take the menu's lock after currentConfigLock, the
  // reverse of a click, and the two threads could wait for each other.
  if (c_.taskbarMenuService) c_.taskbarMenuService->Update();
  if (c_.frontendDistributor) c_.frontendDistributor->BroadcastToFrontend(kEventCurrentConfigChanged, base::JsonAny(next.Id));
  // Automatic switches skip the hub, so a switch caused by a profile change does not write back
  // into that profile.
  if (manual && c_.ipcService) {
    if (auto added = c_.ipcService->AddOrUpdateGlimConfigToActiveLoadout(next.Id); !added) return base::Fail(added.error());
  }
  return next;
}

void service::taskbarMenuItemClickCallback(const std::string& id) {
  if (auto r = setCurrentConfigById(id, true); !r)
    base::LogError("Cannot set config %s as current from the taskbar menu: %v", id, r.error().Text());
}

void service::handleGlimSyncRequestConfigManualDeploy(const nlohmann::json& data) {
  module_ipc::GlimSyncV2ConfigChangeData request;
  // The object test stands beside the decoding result, so a bare string or an array is refused
  // whatever the decoder makes of it.
  if (auto st = base::JsonFromValue(data, request); !st || !data.is_object()) {
    base::LogError("Cannot handle manual config deployment request because data could not be converted into the correct format: %s\n",
                   data.dump());
    return;
  }
  if (request.Id.empty()) return;
  base::LogDebug("Config %s requested for manual deployment", request.Id);
  if (auto r = setCurrentConfigById(request.Id, true); !r)
    base::LogError("Cannot manually deploy config %s because of error: %v", request.Id, r.error().Text());
}

void service::handleAppChangeLoadout(const nlohmann::json& data) {
  eventing::ForegroundAppOrLoadoutChangeDataV1 change;
  if (auto st = base::JsonFromValue(data, change); !st || !data.is_object()) {
    base::LogError("Failed converting loadouts data");
    return;
  }
  if (!SupportedAppChangeVersion(change.Version)) {
    base::LogError("Unsupported app change data version %d", change.Version);
    return;
  }
  // A change of the foreground application alone switches nothing.
  if (!change.HasLoadoutChange) return;
  // The first "glim" entry decides and later ones are not looked at: with drevon b, glim a, glim b
  // the loop passes over the first and deploys a.
  for (const auto& entry : change.Configs) {
    if (entry.ConfigType != "glim") continue;
    // Leaves the loop rather than trying the next entry, so an empty id counts as a profile
    // without a configuration and leads to the return below.
    if (entry.ConfigId.empty()) break;
    autodeployConfig(entry.ConfigId);
    return;
  }
  returnFromAutodeployedConfig();
}

void service::autodeployConfig(const std::string& id) {
  if (id.empty()) return;
  base::LogDebug("Config %s requested for autodeployment", id);
  if (auto r = setCurrentConfigById(id, false); !r)
    base::LogError("Cannot autodeploy config %s because of error: %v", id, r.error().Text());
}

void service::returnFromAutodeployedConfig() {
  base::LogDebug("Requested to return to last manually deployed config");
  if (auto st = returnToLastManuallyDeployedConfig(); !st)
    base::LogError("Cannot return to last manually deployed config: %v", st.error().Text());
}

base::Status service::returnToLastManuallyDeployedConfig() {
  auto id = c_.configDbService->GetLastManuallyDeployedConfigId();
  if (!id) return base::Fail(id.error());
  // Not manual, so the mark that was just read stays where it is and the hub is not called. If
  // that configuration is already current, nothing is rendered.
  if (auto r = setCurrentConfigById(*id, false); !r) return base::Fail(r.error());
  return {};
}

}  // namespace glimSync::current_config_manager
