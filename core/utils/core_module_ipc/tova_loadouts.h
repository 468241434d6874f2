// The hub's profiles as the core reads and writes them, over the hub API instance: the active
// profile and the list of every profile; the core's default configurations in the active
// profile, their removal, the core's presets and the list of its profile devices.
//
// A profile entry the core writes is always {"drevon", the device id in decimal, the
// configuration id}. Stateless apart from the instance it is given (a failed device caching
// retries on a task of its own); safe to share between tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/task_set.h"
#include "shared/loadouts/loadouts.h"

namespace core::utils::core_module_ipc {

namespace tova_api {
class ApiInstanceI;
}

class tovaLoadoutsService {
 public:
  explicit tovaLoadoutsService(std::shared_ptr<tova_api::ApiInstanceI> hub) : hub_(std::move(hub)) {}

  // GET "v1/loadouts/active", its key "activeLoadout". Errors: the transport's, "active loadout
  // returned bad status(%d)", "error decoding active loadout: %w", "Invalid loadout returned from
  // activeLoadout API (blank ID)" (also for an empty answer).
  base::Result<loadouts::Loadout> GetActiveLoadout();
  // GET "v1/loadouts" ("v1/loadouts?includeVirtualProfile" with the flag), its key "loadouts".
  // Errors: "error fetching loadouts: %w", "error decoding loadouts: %w".
  base::Result<std::vector<loadouts::Loadout>> GetLoadouts(bool includeVirtualProfile);

  // POST "v1/loadouts/defaultConfig/add" (or ".../addOrUpdate"): the answer's "updated", false
  // when absent or for an empty answer. Errors: the transport's, "loadouts update returned bad
  // status (%d)", the decoding's.
  base::Result<bool> AddDrevonConfigToActiveLoadout(std::int64_t deviceId, const std::string& configId);
  base::Result<bool> AddOrUpdateDrevonConfigToActiveLoadout(std::int64_t deviceId, const std::string& configId);
  // DELETE "v1/loadouts/defaultConfig/drevon/<device id>".
  base::Status RemoveDefaultConfig(std::int64_t deviceId);
  // DELETE "v1/loadouts/defaultConfig/drevon".
  base::Status RemoveDefaultDrevonConfigs();
  // POST "v1/loadouts/deleteConfig".
  base::Status DeleteDrevonConfigFromLoadouts(std::int64_t deviceId, const std::string& configId);
  // PUT "v1/loadouts/presets": version 1, the list, "drevon", the core's create-from-preset route.
  base::Status UpdateConfigPresets(const loadouts::PresetListV1& presets);
  // POST "v1/loadouts/cacheDevices" once; when that fails, returns "First attempt at caching
  // Drevon devices to Tova failed with error: %w, retrying" at once and tries at most 4 more
  // times, 1 s apart, on the task "cache drevon devices to Tova" (each failure a debug line).
  base::Status UpdateDrevonDevices(const std::vector<loadouts::LoadoutDeviceNoStatus>& devices);

 private:
  base::Result<bool> addConfig(std::int64_t deviceId, const std::string& configId, bool addOrUpdate);

  std::shared_ptr<tova_api::ApiInstanceI> hub_;
  // The device-caching retries: each holds the hub instance and its own copy of the list, so
  // it may outlive this client.
  base::TaskSet retries_;
};

// The process-wide client that adds the core's configurations to the active profile, installed
// at start-up (null until then).
std::shared_ptr<tovaLoadoutsService> AddDrevonConfigToActiveLoadoutService();
void SetAddDrevonConfigToActiveLoadoutService(std::shared_ptr<tovaLoadoutsService> service);

}  // namespace core::utils::core_module_ipc
