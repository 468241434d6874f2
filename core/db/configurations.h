// The `configurations` table and the shipped templates beside it (`immutable_configurations`,
// `initial_configurations`, `game_library_featured_configs`).
//
// A full load fills a configuration's Applications (from the application model), Bindings and
// UniversalTriggers. The flag moves (SetConfigToActive, SetConfigSyncConfig,
// SetConfigToBeLastDeployed) and the database statements of UpdateConfiguration and
// DeleteConfiguration run in one transaction, so no reader sees a device without its active
// configuration and a failure leaves the rows as they were. The application model's calls
// change the hub's profiles and run before that transaction, never inside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/domains/configuration.h"
#include "lib/base/error.h"

namespace core::db {

// What the configuration store needs of the application model, whose links between
// applications and configurations live in the hub's profiles.
class ApplicationModelI {
 public:
  virtual ~ApplicationModelI() = default;
  // Every application derived from the hub's profiles; never fails.
  virtual std::vector<domains::Application> GetAllAppsFromLoadouts() = 0;
  virtual base::Status DissociateAllAppsForConfig(std::string_view configId) = 0;
  virtual base::Status AssociateAppToConfig(std::string_view appId, std::string_view configId) = 0;
};
// Installs the process-wide application model; without one no configuration has applications
// and linking does nothing.
void SetApplicationModel(std::shared_ptr<ApplicationModelI> model);

// "No results from FindConfigurationById" and "No sync configs found".
const base::Error& ErrNoConfigurationById();
const base::Error& ErrNoSyncConfigs();

// Creating and reading.
base::Result<std::string> CreateMutableConfiguration(std::string_view name, int64_t userId, int64_t deviceId,
                                                     int64_t active, std::string_view settings,
                                                     std::string_view undeployedSettings, int64_t isDeleted,
                                                     std::string_view onDeployKveCommandId,
                                                     std::string_view configPageModalLocalizationKey,
                                                     int64_t isPivraAutoCreated);
base::Result<std::string> CreateImmutableConfiguration(std::string_view id, std::string_view name, int64_t userId,
                                                       int64_t deviceId, int64_t active, std::string_view settings,
                                                       std::string_view undeployedSettings, int64_t isDeleted,
                                                       std::string_view onDeployKveCommandId,
                                                       std::string_view configPageModalLocalizationKey,
                                                       std::string_view extraProperties);
base::Result<domains::Configuration> FindConfigurationById(std::string_view id, bool onlyNotDeleted);
// The row with its bindings and universal triggers but not its applications, deleted ones
// included: what a store step re-reads while it holds the configuration lock, with no call to
// the application model.
base::Result<domains::Configuration> FindConfigurationRowById(std::string_view id);
// No such configuration: an empty Configuration (empty Id) and no error.
base::Result<domains::Configuration> LastDeployedConfigurationFor(int64_t deviceId, int64_t userId);
base::Result<domains::Configuration> LastActiveConfigurationFor(int64_t deviceId, int64_t userId);
base::Result<domains::Configuration> GetSyncConfigFor(int64_t deviceId, int64_t userId);
// In name order; a configuration whose load fails is left out.
base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(int64_t deviceId, int64_t userId,
                                                                          bool includeDeleted);
base::Result<std::vector<domains::ConfigurationMetaData>> ConfigurationsMetaDataForDevice(int64_t deviceId,
                                                                                          int64_t userId);
// Configuration id to metadata (Active left 0).
base::Result<std::map<std::string, domains::ConfigurationMetaData>> ConfigurationsMetaDataForUserMap(int64_t userId);
// Any user, any device; not loaded.
base::Result<std::vector<domains::Configuration>> FindAllActiveConfigurations();
// False also when the count cannot be read.
bool DoesConfigurationExistsForDevice(int64_t userId, int64_t deviceId);
// The configuration named "Default", deleted ones included; not loaded; ErrNoRows without one.
base::Result<domains::Configuration> GetDefaultConfigFor(int64_t userId, int64_t deviceId);
base::Result<std::string> GetActiveConfigSettingsForDevice(int64_t userId, int64_t deviceId);
base::Result<std::string> GetConfigUndeployedSettingsByConfigId(std::string_view id);
base::Result<int64_t> GetDeviceIdForDeletedConfig(std::string_view id);
// The owner of the configuration, deleted ones included; ErrNoRows without one.
base::Result<int64_t> GetUserIdForConfig(std::string_view id);
// Names are compared in lower case; `ownId`, deleted rows and other users' or devices'
// configurations do not count.
base::Result<bool> IsConfigNameAvailable(std::string_view name, int64_t deviceId, std::string_view ownId,
                                         int64_t userId);
base::Result<std::vector<domains::ImmutableConfiguration>> GetImmutableConfigurationsForDevice(int64_t userId,
                                                                                              int64_t deviceId);
base::Result<std::vector<domains::InitialConfiguration>> GetInitialConfigurationsForDevice(int64_t userId,
                                                                                          int64_t deviceId,
                                                                                          bool onlyUnprocessed);
// Only DeviceId, Name, Settings and UndeployedSettings are filled.
base::Result<std::vector<domains::Configuration>> GetDefaultConfigsForFeaturedGame(int64_t featuredGameId);

// Changing.
// Relinks the applications, then replaces bindings and triggers and, for a mutable row only,
// the stored fields.
base::Status UpdateConfiguration(const domains::Configuration& config);
// The two halves of UpdateConfiguration and DeleteConfiguration, for callers that hold a lock
// over the rows but must not call the hub under it: the application links (replaced by `apps`;
// null unlinks them all), and the one transaction over the rows.
base::Status RelinkConfigurationApplications(std::string_view id, const std::vector<domains::Application>* apps);
base::Status UpdateConfigurationRows(const domains::Configuration& config);
base::Status DeleteConfigurationRows(std::string_view id);
base::Status UpdateConfigurationSettings(std::string_view id, std::string_view settings);
// A failure is also logged.
base::Status UpdateUndeployedSettings(std::string_view undeployedSettings, std::string_view id);
base::Status UpdateConfigurationCloudLastUpdatedTime(std::string_view id, std::string_view timestamp);
base::Status ReplaceConfigurationId(std::string_view oldId, std::string_view newId);
base::Status RemoveIsPivraAutoCreatedFlag(std::string_view id);
// last_deployed is exclusive per user and device; active and sync_config per device, over all
// users' rows of it.
base::Status SetConfigToBeLastDeployed(std::string_view id, int64_t userId, int64_t deviceId);
base::Status SetConfigToActive(const domains::Configuration& config);
base::Status SetConfigSyncConfig(const domains::Configuration& config);
base::Status ClearSyncConfigForConfig(const domains::Configuration& config);
// Soft delete: unlinks applications, removes bindings, tied triggers and command references,
// then marks the row deleted.
base::Status DeleteConfiguration(std::string_view id);
base::Status MarkInitialConfigurationsForDeviceProcessed(int64_t deviceId);

}  // namespace core::db
