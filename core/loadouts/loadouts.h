// Loadout detection: the core's side of the hub's profile switches. When the hub switches
// profile (by hand, by shortcut or because a bound game came to the front) every device of the
// current user gets the configuration the profile names for it ("drevon" entries, metadata the
// device id in decimal), or goes back to its last deployed one when the profile names none.
// Configurations the hub made for a profile are deleted once no device uses them, and the hub is
// told when a core configuration is deleted.
//
// Threading: each handler runs on the task of the event or hook that called it; several profile
// changes may be handled at once (device operations are serialised per device further down).
// `configsToRemoveMutex_` guards `configsToRemove_`: the removal handler appends under it and a
// flush works under it, so one flush runs at a time. Flushes run on tasks of their own, which
// the service waits for when it is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/loadouts/devices.h"
#include "lib/base/error.h"
#include "lib/base/task_set.h"

namespace eventing {
class IEventManager;
}
namespace core::models::configuration {
class IConfigurationModel;
}
namespace core::models::user {
class ServiceInterface;
}
namespace core::utils::core_module_ipc {
class tovaLoadoutsService;
}

namespace core::loadout_detection {

// The one version of the profile payloads read here.
inline constexpr std::int64_t kSupportedVersion = 1;
// The source every deployment and deletion here carries.
inline constexpr char kSource[] = "loadout";
// The hub setting without which deployments carry no profile tracking data.
inline constexpr char kEligibleSetting[] = "loadoutsEligible";

struct Dependencies {
  std::shared_ptr<eventing::IEventManager> eventManager;
  std::shared_ptr<models::user::ServiceInterface> userService;
  std::shared_ptr<models::configuration::IConfigurationModel> configurationModel;
  std::shared_ptr<DeviceService> deviceService;
  // The client push of a switched configuration (device id, configuration id).
  std::function<base::Status(std::int64_t deviceId, const std::string& configId)> SwitchConfigEvent;
  std::shared_ptr<utils::core_module_ipc::tovaLoadoutsService> tovaLoadoutsApiService;
  // A hub setting as a boolean (the hub settings copy).
  std::function<base::Result<bool>(const std::string& key)> settingBool;
};

class loadoutsService : public std::enable_shared_from_this<loadoutsService> {
 public:
  explicit loadoutsService(Dependencies deps);
  ~loadoutsService();

  // Registers the two hub event handlers and the configuration-deleted hook.
  void InitializeLoadoutsDetection();

  void handleAppChange(const nlohmann::json& data);
  void handleAutoCreatedConfigRemoval(const nlohmann::json& data);
  void handleConfigDelete(std::int64_t deviceId, const std::string& configId);

  // Waits for the flushes started so far (tests).
  bool WaitForFlushes(std::chrono::nanoseconds timeout) const { return flushes_.WaitFor(timeout); }
  // The ids waiting for removal.
  std::vector<std::string> ConfigsToRemove();

 private:
  void startFlush();
  void safeFlushAutoCreatedConfigs();
  void flushLocked();

  const Dependencies deps_;
  std::mutex configsToRemoveMutex_;
  std::vector<std::string> configsToRemove_;  // guarded by configsToRemoveMutex_
  base::TaskSet flushes_;                     // last: its tasks use the fields above
};

}  // namespace core::loadout_detection
