// The main API's profile handler record, LoadoutsHandler: the routes under /loadouts and
// /v1/loadouts through which the desktop client and the sub-applications reach the profile
// service. The record holds the service's operations through loadoutsService (FromLoadouts sees
// the hub's profile service through it), keeps no state and turns one call into a handler
// result: service errors answer 500 with the error's text; the two default-config deletions
// report nothing and always answer 200.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/loadouts/loadouts.h"
#include "tova/publicapi/responses.h"

namespace tova::loadouts {
class service;
}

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
};
std::shared_ptr<loadoutsService> FromLoadouts(std::shared_ptr<tova::loadouts::service> service);

struct LoadoutsSetConfigsPayload {
  std::vector<::loadouts::LoadoutsConfig> Configs;
  static base::JsonFields JsonDecl();
};

struct LoadoutsHandler {
  std::shared_ptr<loadoutsService> Service;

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
