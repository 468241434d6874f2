// The configuration operations behind `/configs` and `/idle/time`: the three reads answer the
// user interface's view of a stored configuration. Each operation is a short fixed sequence of
// calls into the services that own the work; the handler keeps no state and takes no lock.
//
// Editing, creating, deleting and switching configurations go through the configuration mutator
// and the current configuration manager. This build has neither, so those operations answer 500
// naming the missing service, and change nothing.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "glimSync/publicapi/publicapi.h"
#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glimSync::publicapi::config_handler {

namespace cfg = glim::types::configuration_types;
using glim::types::rendering_service_types::GlimSyncZoneUniqueIdentifier;

// The all-devices store: every zone id it knows.
class AllDevicesCache {
 public:
  virtual ~AllDevicesCache() = default;
  virtual base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> GetAllZoneIds() = 0;
};

// The configuration tables.
class ConfigDbService {
 public:
  virtual ~ConfigDbService() = default;
  virtual base::Result<std::vector<cfg::GlimSyncConfiguration>> GetActiveConfigs() = 0;
  virtual base::Result<cfg::GlimSyncConfiguration> GetConfigById(const std::string& id, bool includeHidden,
                                                                 bool includeDeleted) = 0;
  virtual base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() = 0;
};

// The configuration adapter: the user interface's view of a configuration over the given zones.
class ConfigAdapter {
 public:
  virtual ~ConfigAdapter() = default;
  virtual std::pair<cfg::ConfigurationDataForFrontend, base::Status> GetFrontendConfigDataFromConfig(
      const cfg::GlimSyncConfiguration& config, std::span<const GlimSyncZoneUniqueIdentifier> zoneIds) = 0;
};

class configHandler final : public ConfigHandler {
 public:
  configHandler(std::shared_ptr<AllDevicesCache> allDevicesCache, std::shared_ptr<ConfigDbService> configDbService,
                std::shared_ptr<ConfigAdapter> configAdapter);

  // The active configurations' views, in the tables' order; the first failure fails the list.
  HandlerResult GetActiveConfigs() override;
  HandlerResult GetCurrentConfig() override;
  // Hidden (the built-in default) and deleted rows are not found.
  HandlerResult GetConfigById(const UrlVars& vars) override;

  HandlerResult ApplyConfigUpdate(const UrlVars& vars, ConfigurationUpdatePayload& body) override;
  HandlerResult SetCurrentConfigById(const UrlVars& vars) override;
  HandlerResult ApplyMetadataUpdate(const UrlVars& vars, cfg::ConfigurationMetadataUpdateData& body) override;
  HandlerResult CreateNewConfig(NewConfigurationPayload& body) override;
  HandlerResult DuplicateConfig(const UrlVars& vars, NewConfigurationPayload& body) override;
  HandlerResult DeleteConfig(const UrlVars& vars) override;
  HandlerResult SetIdleTimeout(SetIdleTimePayload& body) override;

 private:
  // The view of `config` over every known zone.
  base::Result<cfg::ConfigurationDataForFrontend> view(const cfg::GlimSyncConfiguration& config,
                                                       const std::vector<GlimSyncZoneUniqueIdentifier>& zoneIds);

  std::shared_ptr<AllDevicesCache> AllDevicesCache_;
  std::shared_ptr<ConfigDbService> ConfigDbService_;
  std::shared_ptr<ConfigAdapter> ConfigAdapter_;
};

}  // namespace glimSync::publicapi::config_handler
