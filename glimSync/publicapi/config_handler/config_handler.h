// The configuration operations behind `/configs` and `/idle/time`: the three reads answer the
// user interface's view of a stored configuration. Each operation is a short fixed sequence of
// calls into the services that own the work; the handler keeps no state and takes no lock.
//
// The edits of a configuration's content (a layer update, the idle time, the name) go through the
// configuration mutator. The edits of the current configuration hold `currentConfigLock` from
// reading it to rendering it, so two edits never save over each other's change; whatever else
// switches or changes the current configuration takes the same lock. Creating, duplicating,
// deleting and switching go through the current configuration manager, which takes the lock
// itself; without one they answer 500 naming it and change nothing.
#pragma once

#include <memory>
#include <mutex>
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
  virtual base::Result<std::string> GetCurrentConfigId() = 0;
  // The hidden built-in default configuration.
  virtual base::Result<cfg::GlimSyncConfiguration> GetDefaultConfigData() = 0;
  // The first other active configuration by name; the store's no-row error when there is none.
  virtual base::Result<std::string> GetNextConfigIdThatIsNotThisId(const std::string& id) = 0;
};

// The configuration adapter: the user interface's view of a configuration over the given zones.
class ConfigAdapter {
 public:
  virtual ~ConfigAdapter() = default;
  virtual std::pair<cfg::ConfigurationDataForFrontend, base::Status> GetFrontendConfigDataFromConfig(
      const cfg::GlimSyncConfiguration& config, std::span<const GlimSyncZoneUniqueIdentifier> zoneIds) = 0;
};

// The configuration mutator's edits; each saves the record it changed.
class ConfigMutator {
 public:
  virtual ~ConfigMutator() = default;
  virtual base::Status ApplyConfigurationUpdateToConfiguration(cfg::GlimSyncConfiguration& config,
                                                               const cfg::ConfigurationUpdateData& update,
                                                               const cfg::ConfigApplicationMode& mode,
                                                               const cfg::SelectionInfo& selection, bool overrideSpecific) = 0;
  virtual base::Status ApplyMetadataUpdateToConfiguration(cfg::GlimSyncConfiguration& config,
                                                          const cfg::ConfigurationMetadataUpdateData& update) = 0;
  virtual base::Status UpdateIdleTimeoutInConfiguration(cfg::GlimSyncConfiguration& config, int64_t idleTimeMs) = 0;
  // A saved copy of `source` under a new id and `name`; the record comes back beside the save's error.
  virtual std::pair<cfg::GlimSyncConfiguration, base::Status> CreateConfig(const std::string& name,
                                                                           const cfg::GlimSyncConfiguration& source) = 0;
  // Marks the configuration deleted and drops it from the hub's profiles.
  virtual base::Status DeleteConfig(const std::string& id) = 0;
};

// The notices to the core service.
class IPCNotifier {
 public:
  virtual ~IPCNotifier() = default;
  virtual base::Status SendConfigRenamed(const std::string& id) = 0;
  virtual base::Status SendConfigCreated(const std::string& id) = 0;
  virtual base::Status SendConfigDeleted(const std::string& id) = 0;
};

// The current configuration manager: a manual switch, answering the now current configuration.
class CurrentConfigManager {
 public:
  virtual ~CurrentConfigManager() = default;
  virtual base::Result<cfg::GlimSyncConfiguration> SetCurrentConfigById(const std::string& id) = 0;
};

// The standard renderer: shows the configuration on the devices.
class DeradorRendering {
 public:
  virtual ~DeradorRendering() = default;
  virtual base::Status RenderConfiguration(const cfg::GlimSyncConfiguration& config) = 0;
};

// The preview renderer: queues a preview and never fails its caller.
class DeradorPreviewRendering {
 public:
  virtual ~DeradorPreviewRendering() = default;
  virtual void StartPreviewGeneration(const cfg::ConfigPreviewKey& key) = 0;
};

// The services the edits need; without a mutator (or renderer) the edits answer 500, without a
// manager so do creating, duplicating, deleting and switching.
struct EditingServices {
  std::shared_ptr<config_handler::ConfigMutator> ConfigMutator;
  std::shared_ptr<config_handler::IPCNotifier> IPCNotifier;
  std::shared_ptr<config_handler::DeradorRendering> DeradorRendering;
  std::shared_ptr<config_handler::DeradorPreviewRendering> DeradorPreviewRendering;  // null: no previews are queued
  std::shared_ptr<std::mutex> currentConfigLock;                                    // null: one of the handler's own
  std::shared_ptr<config_handler::CurrentConfigManager> CurrentConfigManager;
};

class configHandler final : public ConfigHandler {
 public:
  configHandler(std::shared_ptr<AllDevicesCache> allDevicesCache, std::shared_ptr<ConfigDbService> configDbService,
                std::shared_ptr<ConfigAdapter> configAdapter, EditingServices editing = {});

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
  void queuePreview(const std::string& configId, const std::string& mode);
  // Creating from `source`: previews of the three layers, the switch, the core's notice.
  HandlerResult createFrom(const std::string& name, const cfg::GlimSyncConfiguration& source);
  // The view of `config` over every known zone.
  base::Result<cfg::ConfigurationDataForFrontend> view(const cfg::GlimSyncConfiguration& config,
                                                       const std::vector<GlimSyncZoneUniqueIdentifier>& zoneIds);

  std::shared_ptr<AllDevicesCache> AllDevicesCache_;
  std::shared_ptr<ConfigDbService> ConfigDbService_;
  std::shared_ptr<ConfigAdapter> ConfigAdapter_;
  EditingServices editing_;
};

}  // namespace glimSync::publicapi::config_handler
