// Loadout detection: profile switches, removal of automatically made configurations, and
// deletions reported to the hub.
#include "core/loadouts/loadouts.h"

#include <chrono>
#include <optional>

#include "core/db/db.h"
#include "core/models/configuration/configuration.h"
#include "core/models/user/user.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/eventing/event_manager.h"
#include "shared/eventing/message.h"
#include "shared/eventing/payloads.h"

namespace core::loadout_detection {

loadoutsService::loadoutsService(Dependencies deps) : deps_(std::move(deps)) {
  // Sets aside capacity only: the list starts empty and may grow past ten.
  configsToRemove_.reserve(10);
}

loadoutsService::~loadoutsService() {
  // The flush tasks use this service; none outlives it.
  (void)flushes_.WaitFor(std::chrono::hours(1));
}

void loadoutsService::InitializeLoadoutsDetection() {
  // The handlers hold weak pointers, so registering them does not keep the service alive.
  // weak_from_this() yields an empty pointer unless a shared_ptr already owns the object, and then
  // each handler would silently do nothing; call this after construction through a shared_ptr, not
  // from the constructor.
  std::weak_ptr<loadoutsService> weak = weak_from_this();
  deps_.eventManager->Register(std::string(eventing::EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE),
                               [weak](const nlohmann::json& data) {
                                 if (auto self = weak.lock()) self->handleAppChange(data);
                               });
  deps_.eventManager->Register(std::string(eventing::EVENT_LOADOUTS_REMOVE_AUTO_CREATED_CONFIGS),
                               [weak](const nlohmann::json& data) {
                                 if (auto self = weak.lock()) self->handleAutoCreatedConfigRemoval(data);
                               });
  // Kind 1 is one of the model's own kinds and cannot be refused.
  (void)deps_.configurationModel->AddConfigurationEventHook(
      models::configuration::ConfigDeleted,
      [weak](std::int64_t deviceId, const std::string& configId, const std::vector<std::string>&) {
        if (auto self = weak.lock()) self->handleConfigDelete(deviceId, configId);
      });
}

// Validates the payload, then handles each device of the current user on its own: a deployment
// that fails for one device does not stop the others. The early returns, on a bad payload, no
// profile change, no user or no device list, also skip the flush at the end.
void loadoutsService::handleAppChange(const nlohmann::json& data) {
  eventing::ForegroundAppOrLoadoutChangeDataV1 change;
  if (auto st = base::JsonFromValue(data, change); !st) {
    base::LogError("Failed converting loadouts data");
    return;
  }
  if (change.Version != kSupportedVersion) {
    base::LogError("Unsupported app change data version");
    return;
  }
  // A foreground application alone changes nothing in the core: the hub is asked for the user
  // only when a profile changes, not at every change of the window in front.
  if (!change.HasLoadoutChange) return;
  auto user = deps_.userService->GetCurrent();
  if (!user) {
    base::LogError("error in handleLoadoutsChange while trying to get current user");
    return;
  }
  auto devices = deps_.deviceService->UserDevices(user->Id);
  if (!devices) return;

  // These pointers refer into change.Configs, which must stay unmodified while they are in use.
  std::vector<const ::loadouts::LoadoutsConfig*> drevon;
  for (const auto& c : change.Configs) {
    if (c.ConfigType == "drevon") drevon.push_back(&c);
  }
  models::configuration::PivraTracking tracking;
  // With no settings reader, or when the read fails, tracking stays empty and the deployments
  // still go ahead.
  auto eligible = deps_.settingBool ? deps_.settingBool(kEligibleSetting) : base::Result<bool>(false);
  // Only the pair of an empty name and type "Unknown" is left untracked; an empty name with
  // another type is still recorded.
  if (eligible && *eligible && !(change.ProfileName.empty() && change.ProfileType == "Unknown")) {
    domains::PivraDeployTrackingData t;
    t.ProfileName = change.ProfileName;
    t.ProfileType = change.ProfileType;
    tracking = t;
  }

  for (const domains::Device& device : *devices) {
    const std::string id = std::to_string(device.Id);
    const ::loadouts::LoadoutsConfig* entry = nullptr;
    for (const auto* c : drevon) {
      // The comparison is on text: device 42 matches "42" but not "042". If several entries name
      // the same device, the first wins.
      if (c->ConfigMetadata == id) {
        entry = c;
        break;
      }
    }
    // An entry with an empty configuration id is treated like no entry, so the device goes back to
    // its last deployed configuration.
    if (entry == nullptr || entry->ConfigId.empty()) {
      auto st = deps_.configurationModel->DeployLastDeployedIfActiveChanged(device.Id, user->Id, kSource, tracking);
      // A device that is not found is passed over without a log line; other failures are logged.
      if (!st && !base::Is(st.error(), db::ErrDeviceNotFound())) {
        base::LogError("Error deploying config on app change: %s", st.error());
      }
      continue;
    }
    // A profile a foreground application brought in is not the user's choice: the configuration
    // the user last chose stays the one to return to.
    const std::int64_t mark = change.HasForegroundAppChange ? 0 : 1;
    // The client push happens only after a successful deployment, and its own result does not
    // affect the loop.
    if (deps_.configurationModel->DeployConfiguration(entry->ConfigId, user->Id, mark, kSource, tracking)) {
      if (deps_.SwitchConfigEvent) (void)deps_.SwitchConfigEvent(device.Id, entry->ConfigId);
    }
  }
  // The switch may have released configurations that an earlier flush had to keep because they
  // were in use, so the list is tried again.
  startFlush();
}

void loadoutsService::handleAutoCreatedConfigRemoval(const nlohmann::json& data) {
  // Held until the handler returns. The mutex is not recursive, so the flush has to run on its own
  // task; calling safeFlushAutoCreatedConfigs() directly from here would deadlock.
  std::lock_guard lock(configsToRemoveMutex_);
  eventing::LoadoutAutoCreatedConfigRemovalV1 removal;
  if (auto st = base::JsonFromValue(data, removal); !st) {
    base::LogError("Failed converting loadouts config removal data");
    return;
  }
  if (removal.Version != kSupportedVersion) {
    base::LogDebug("Unknown version of auto config removal data: %d", removal.Version);
    return;
  }
  // Ids are appended without a check for duplicates, so a repeated id is processed once per
  // occurrence.
  configsToRemove_.insert(configsToRemove_.end(), removal.ConfigIds.begin(), removal.ConfigIds.end());
  // The flush waits for this handler's lock.
  startFlush();
}

// Takes no lock on the removal list, so it can run while a flush holds the mutex and deletes
// configurations.
void loadoutsService::handleConfigDelete(std::int64_t deviceId, const std::string& configId) {
  if (auto st = deps_.tovaLoadoutsApiService->DeleteDrevonConfigFromLoadouts(deviceId, configId); !st) {
    base::LogError("error sending config delete to loadouts: %v", st.error());
  }
}

// Returns a copy, and waits for a running flush because that holds the mutex throughout.
std::vector<std::string> loadoutsService::ConfigsToRemove() {
  std::lock_guard lock(configsToRemoveMutex_);
  return configsToRemove_;
}

void loadoutsService::startFlush() {
  flushes_.Start("loadouts auto-removal flush", [this] { safeFlushAutoCreatedConfigs(); });
}

void loadoutsService::safeFlushAutoCreatedConfigs() {
  std::lock_guard lock(configsToRemoveMutex_);
  flushLocked();
}

// The caller must hold configsToRemoveMutex_. Ids to retry are gathered in a second list that
// replaces the first at the end. For example, with a in use, b idle and automatically made, and c
// not automatically made, b is deleted, c is forgotten and only a remains.
void loadoutsService::flushLocked() {
  if (configsToRemove_.empty()) return;
  std::vector<std::string> kept;
  kept.reserve(10);
  for (const std::string& id : configsToRemove_) {
    auto config = deps_.configurationModel->Find(id);
    // An id that cannot be looked up leaves the list, unlike one whose deletion fails.
    if (!config) {
      base::LogError("Error finding config '%s' during auto-removal: %s", id, config.error());
      continue;
    }
    base::LogDebug("Processing config %s for auto-removal.  IsPivraAutoCreated: %d, Active: %d, LastDeployed: %d", id,
                   config->IsPivraAutoCreated, config->Active, config->LastDeployed);
    // The event's word is not enough: a configuration not flagged as automatically made is dropped
    // from the list and never deleted here.
    if (config->IsPivraAutoCreated != 1) continue;
    // Still in use: deleted by a later flush, once a profile change has moved the device away.
    if (config->Active != 0 || config->LastDeployed != 0) {
      kept.push_back(id);
      continue;
    }
    // A failed deletion stays listed until the next flush, which a profile change or another
    // removal event starts; no timer retries it.
    if (auto st = deps_.configurationModel->DeleteConfiguration(id, kSource); !st) {
      base::LogError("Error deleting config '%s' during auto-removal: %s", id, st.error());
      kept.push_back(id);
    }
  }
  configsToRemove_ = std::move(kept);
}

}  // namespace core::loadout_detection
