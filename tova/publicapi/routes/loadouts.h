// The main API's profile handler record, LoadoutsHandler: the routes under /loadouts and
// /v1/loadouts through which the desktop client and the sub-applications reach the profile
// service. The record holds the service's operations through loadoutsService (FromLoadouts sees
// the hub's profile service through it), keeps no state and turns one call into a handler
// result: service errors answer 500 with the error's text (409 for a rename to a taken name);
// the two default-config deletions report nothing and always answer 200.
//
// A preset upload names the sub-application the hub later posts to on its behalf (`appName`).
// While tokens are enforced a non-empty name counts only with the token issued to it (403
// otherwise), and its create-from-preset path must be relative, of non-empty segments, none "."
// or ".." (400 otherwise); a refused upload caches nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/escape.h"
#include "lib/base/json.h"
#include "shared/loadouts/loadouts.h"
#include "tova/publicapi/responses.h"

namespace tova::loadouts {
class service;
namespace loadouts_app_detection {
class loadoutsAppDetectionService;
}
}  // namespace tova::loadouts

namespace tova::publicapi {

class loadoutsService {
 public:
  virtual ~loadoutsService() = default;
  virtual base::Result<std::vector<::loadouts::ShortcutMapping>> GetShortcutMappings() = 0;
  virtual base::Status RemoveShortcutMapping(int64_t index) = 0;
  virtual base::Status UpdateShortcutMapping(int64_t index, const std::string& loadoutId) = 0;
  virtual base::Status SetConfigsForLoadout(const std::string& loadoutId,
                                            const std::vector<::loadouts::LoadoutsConfig>& configs) = 0;
  virtual base::Result<bool> AddConfigToActiveLoadout(const ::loadouts::LoadoutsConfig& config, bool overwrite) = 0;
  virtual void RemoveDefaultConfig(const std::string& configType, const std::string& configMetadata) = 0;
  virtual void RemoveDefaultConfigsOfType(const std::string& configType) = 0;
  virtual base::Status DeleteConfigFromAllLoadouts(const ::loadouts::LoadoutsConfig& config) = 0;
  virtual base::Status ManualDeployLoadout(const std::string& loadoutId) = 0;
  virtual base::Result<std::string> AddNewGameLoadout(const std::string& gameUid, const std::string& name) = 0;
  virtual base::Result<std::string> AddNewCustomLoadout(const std::string& name, const std::string& binding) = 0;
  virtual base::Result<std::optional<::loadouts::Loadout>> GetLoadout(const std::string& id) = 0;
  virtual base::Status DeleteLoadout(const std::string& id) = 0;
  // A taken name fails with an error that Is NameTaken().
  virtual base::Result<std::optional<::loadouts::Loadout>> UpdateLoadoutName(const std::string& id,
                                                                             const std::string& name) = 0;
  virtual const base::Error& NameTaken() const = 0;
  virtual base::Status SetBindingsForLoadout(const std::string& id, const std::vector<::loadouts::Binding>& b) = 0;
  virtual base::Status EnableProfiles() = 0;
  virtual base::Status DisableProfiles() = 0;
  virtual base::Result<std::vector<::loadouts::LoadoutWithBindingData>> GetLoadoutsWithBindingData(bool virt) = 0;
  virtual base::Result<::loadouts::Loadout> GetActiveLoadout() = 0;
  virtual void CachePresets(const ::loadouts::PresetListV1& list, const std::string& appName,
                            const std::string& createPath, bool skip) = 0;
  virtual ::loadouts::PresetListV1 GetCachedPresets() = 0;
  virtual base::Result<::loadouts::LoadoutStatusV1> GetStatusV1() = 0;
  virtual std::vector<::loadouts::LoadoutsDeviceFamily> GetDevicesFamily() = 0;
};
std::shared_ptr<loadoutsService> FromLoadouts(std::shared_ptr<tova::loadouts::service> service);

// The profile game detection, for the running game.
class loadoutsAppDetectionService {
 public:
  virtual ~loadoutsAppDetectionService() = default;
  virtual std::string GetRunningGame() = 0;
};
std::shared_ptr<loadoutsAppDetectionService> FromAppDetection(
    std::shared_ptr<tova::loadouts::loadouts_app_detection::loadoutsAppDetectionService> detection);

struct LoadoutsSetConfigsPayload {
  std::vector<::loadouts::LoadoutsConfig> Configs;
  static base::JsonFields JsonDecl();
};

struct LoadoutsAddGameLoadoutPayload {
  std::string UID;
  std::string Name;
  static base::JsonFields JsonDecl();
};

struct LoadoutsAddCustomLoadoutPayload {
  std::string Name;
  std::string Binding;
  static base::JsonFields JsonDecl();
};

struct LoadoutsUpdateLoadoutPayload {
  std::string Name;
  static base::JsonFields JsonDecl();
};

struct LoadoutsSetBindingsPayload {
  std::vector<::loadouts::Binding> Bindings;
  static base::JsonFields JsonDecl();
};

// The preset-list versions an upload may carry.
inline constexpr int64_t kSupportedPresetVersions[] = {1};

// Empty, or a relative path of non-empty segments, none "." or "..".
base::Status CheckCreateFromPresetPath(std::string_view path);

struct LoadoutsHandler {
  std::shared_ptr<loadoutsService> Service;
  // Without it the running-game row is not served.
  std::shared_ptr<loadoutsAppDetectionService> AppDetectionService;
  // Whether tokens are enforced: a preset upload's `appName` must then be the caller's.
  bool RequireCallerIsSubApp = true;

  // Key "runningGame": the foreground game's unique identifier, "" when none.
  HandlerResult getRunningGame() const;
  HandlerResult addGameLoadout(LoadoutsAddGameLoadoutPayload& payload) const;
  HandlerResult addCustomLoadout(LoadoutsAddCustomLoadoutPayload& payload) const;
  HandlerResult addAndDeployGameLoadout(LoadoutsAddGameLoadoutPayload& payload) const;
  HandlerResult getLoadout(const std::string& loadoutId) const;
  HandlerResult deleteLoadout(const std::string& loadoutId) const;
  HandlerResult updateLoadout(const std::string& loadoutId, LoadoutsUpdateLoadoutPayload& payload) const;
  HandlerResult setLoadoutBindings(const std::string& loadoutId, LoadoutsSetBindingsPayload& payload) const;
  HandlerResult enableProfiles() const;
  HandlerResult disableProfiles() const;
  // Only the presence of "includeVirtualProfile" counts, not its value.
  HandlerResult getLoadouts(const base::url::Values& query) const;
  HandlerResult getActiveLoadout() const;
  HandlerResult cachePresets(const std::string& caller, ::loadouts::UpdatePresetsPayloadV1& payload) const;
  HandlerResult getCachedPresets() const;
  HandlerResult getStatusV1() const;
  HandlerResult getDevicesFamily() const;

  HandlerResult getShortcutMappings() const;
  HandlerResult removeShortcutMapping(int64_t index) const;
  HandlerResult updateShortcutMapping(int64_t index, const std::string& loadoutId) const;
  HandlerResult setLoadoutConfigs(const std::string& loadoutId, LoadoutsSetConfigsPayload& payload) const;
  HandlerResult addConfigToActiveLoadout(::loadouts::LoadoutsConfig& config) const;
  HandlerResult addOrUpdateConfigToActiveLoadout(::loadouts::LoadoutsConfig& config) const;
  HandlerResult removeDefaultConfig(const std::string& configType, const std::string& configMetadata) const;
  HandlerResult removeAllDefaultConfigsOfType(const std::string& configType) const;
  HandlerResult deleteConfig(::loadouts::LoadoutsConfig& config) const;
  HandlerResult manualDeployLoadout(const std::string& loadoutId) const;

 private:
  HandlerResult addConfigToActiveLoadoutHelper(const ::loadouts::LoadoutsConfig& config, bool addOrUpdate) const;
};

}  // namespace tova::publicapi
