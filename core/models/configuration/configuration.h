// The configuration model: the core service's one authority over device configurations.
//
// One model per process, published as the process-wide IConfigurationModel (Instance). Every
// other service reaches configurations through that value, and so does the model itself when an
// operation needs another of its operations, so that a wrapper installed with SetInstance sees
// every call. The database is the only store: operations read what they need afresh.
//
// Other services follow changes through event hooks, registered once at start-up by kind; each
// firing runs the kind's callbacks in registration order on one new task under panic protection.
//
// Threading: any task may call the model. Its own state is the hook lists (guarded by the hook
// container's lock) and the links start-up sets late (atomic). No lock is held while a callback
// runs: a firing copies the list under the read lock and calls the copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/domains/configuration.h"
#include "core/domains/device.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "shared/panicprotection/guarded_tasks.h"

namespace core::device {
class IDeviceHandler;
}
namespace core::device::support {
class ConfigurationDeviceSupportService;
class DeviceDeclaration;
}
namespace core::utils::commandbindings {
struct CommandBindingChannelType;
}
namespace base {
template <class T>
class Channel;
}

namespace core::models::configuration {

// The model's view of the device-support service (every operation takes a combined product id).
using deviceSupportService = core::device::support::ConfigurationDeviceSupportService;

// The analytics sink; this model always passes an empty user id.
class analyticsService {
 public:
  virtual ~analyticsService() = default;
  virtual base::Status Track(const std::string& event, const std::string& userId,
                             const std::map<std::string, nlohmann::json>& properties) = 0;
};

// The device records as the model reads them.
class deviceModel {
 public:
  virtual ~deviceModel() = default;
  virtual base::Result<domains::Device> Find(std::int64_t deviceId) = 0;
};

// The payload of the client push "configSettingsChanged".
struct configSettingsUpdate {
  std::string Settings;  // the changed settings text, not the merged document
  std::string ConfigID;
  static base::JsonFields JsonDecl();
};

// The client pushes the model sends ("switchConfig", "configSettingsChanged",
// "configSettingsOutOfSync").
class clientPushes {
 public:
  virtual ~clientPushes() = default;
  virtual base::Status SwitchConfigEvent(std::int64_t deviceId, const std::string& configId) = 0;
  virtual base::Status ConfigSettingsChanged(const configSettingsUpdate& change) = 0;
  // The device id is the whole data.
  virtual base::Status ConfigSettingsOutOfSync(std::int64_t deviceId) = 0;
  // "reloadConfigs" with the device id.
  virtual base::Status ReloadConfigs(std::int64_t deviceId) = 0;
};

// The hub's universal triggers of the deployed configuration of a device.
class universalTriggerService {
 public:
  virtual ~universalTriggerService() = default;
  virtual base::Status LoadUniversalTriggersForConfig(const domains::Configuration& config) = 0;
};

// The lighting syncer: a full rewrite of one device handle at its next step.
class deviceRewriter {
 public:
  virtual ~deviceRewriter() = default;
  virtual base::Status MakeDeviceRewrite(std::uint32_t handle) = 0;
};

// The running games, re-initialised after a deploy that skipped the device's post-deploy steps.
class activeGamesService {
 public:
  virtual ~activeGamesService() = default;
  virtual void ReinitializeActiveGames() = 0;
};

// A sync device's own settings, read from its declaration (the device function
// "sync_settings_function").
class syncSettingsReader {
 public:
  virtual ~syncSettingsReader() = default;
  virtual base::Result<std::string> SyncSettings(core::device::support::DeviceDeclaration& decl) = 0;
};

// The closure forms' changes. Each runs on the row as re-read under the device's configuration
// lock and must do no I/O; an error stores nothing. A configuration change may not move the row
// to another id or device.
using ConfigurationChange = std::function<base::Status(domains::Configuration& config)>;
using SettingsChange = std::function<base::Result<std::string>(const std::string& settings)>;

// The profile behind a deploy, for its analytics event; none for other deploys.
using PivraTracking = std::optional<domains::PivraDeployTrackingData>;

using ConfigurationEventHook = std::int64_t;
inline constexpr ConfigurationEventHook ActiveConfigChanged = 0;  // a deploy completed
inline constexpr ConfigurationEventHook ConfigDeleted = 1;        // a configuration was deleted
inline constexpr ConfigurationEventHook DeviceOutOfSync = 2;      // a sync device lost its match
inline constexpr ConfigurationEventHook ConfigModified = 3;       // stored documents changed

// Device id, a text (configuration id or out-of-sync reason) and the extras: none, or for
// ConfigModified the old settings, old undeployed settings, new settings and new undeployed
// settings, in that order.
using ConfigurationEventCallback =
    std::function<void(std::int64_t deviceId, const std::string& text, const std::vector<std::string>& extras)>;

// What a new configuration is made of (Create, CreateWithoutDeploy). Blank settings or undeployed
// settings mean the device's factory documents; see Create for the bindings.
struct ConfigurationCreation {
  std::int64_t UserId = 0;
  std::int64_t DeviceId = 0;
  std::string Name{};  // stored unchanged
  std::int64_t Active = 0;
  std::string Settings{};
  std::int64_t IsPivraAutoCreated = 0;
  std::string UndeployedSettings{};
  std::string ConfigPageModalLocalizationKey{};
  std::vector<std::string> GameIds{};  // game-library unique identifiers of applications to link
  std::vector<domains::Binding> Bindings{};
  std::vector<keyloom::UniversalTrigger> UniversalTriggers{};
  std::string Source{};  // analytics only when not empty
  PivraTracking Tracking{};  // for the deploy of Create
};

// The outcome of a validation: name codes ("configNameRequired", "configNameTaken",
// "invalidCharacters") and application problems ("alreadyAutolaunches|<app>|<other config>").
struct ConfigurationValidations {
  std::vector<std::string> NameValidations;
  std::vector<std::string> AppValidations;
  static base::JsonFields JsonDecl();
};

// The interface in slot order. Operations of creation, updates, deployment, migration and onboard
// slots take their places between these as they are built.
class IConfigurationModel {
 public:
  virtual ~IConfigurationModel() = default;

  // 1. Kinds outside 0-3 are refused with "unsupported configuration event hook: %d".
  virtual base::Status AddConfigurationEventHook(ConfigurationEventHook kind, ConfigurationEventCallback callback) = 0;
  // 2. False only for a sync device without a sync configuration for that user.
  virtual bool AllowDeployingConfig(std::uint32_t productId, std::int64_t deviceId, std::int64_t userId) = 0;
  // 3. The user's configurations of the device, deleted ones excluded, in name order.
  virtual base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(std::int64_t userId,
                                                                                    std::int64_t deviceId) = 0;
  // 4. Creates, deploys and runs the device's "post_config_creation"; neither of the last two fails
  // the creation. With blank settings and no bindings the configuration gets the device's initial
  // bindings for new configurations; with settings given, exactly the bindings given.
  virtual base::Result<domains::Configuration> Create(const ConfigurationCreation& args) = 0;
  // 5. A factory configuration under the given id, stored immutable, with its bindings and
  // triggers; no deploy, application link, name assignment or analytics.
  virtual base::Result<domains::Configuration> CreateImmutable(
      const std::string& id, std::int64_t userId, std::int64_t deviceId, const std::string& name, std::int64_t active,
      const std::string& settings, const std::string& undeployedSettings, const std::string& noticeKey,
      const std::vector<domains::Binding>& bindings, const std::vector<keyloom::UniversalTrigger>& triggers,
      const std::string& extraProperties) = 0;
  // 6. Create without the deploy and the device function.
  virtual base::Result<domains::Configuration> CreateWithoutDeploy(const ConfigurationCreation& args) = 0;
  // 7. Soft-deletes the configuration (its links, bindings, triggers and command references go;
  // its flags stay), fires ConfigDeleted and sends "Configuration Deleted", also without a source.
  // The device is not redeployed.
  virtual base::Status DeleteConfiguration(std::string_view configId, const std::string& source) = 0;
  // 8. The sync check, the last-deployed mark (when mark is 1), the device write (skipped for
  // types 1 and 3 with deploys disabled) and the device's "configuration-deployed" notice.
  virtual base::Status DeployConfiguration(std::string_view configId, std::int64_t userId, std::int64_t mark,
                                           const std::string& source, const PivraTracking& tracking) = 0;
  // 9. Deploys "Default" on each of the user's devices that has no last deployed configuration.
  virtual base::Status DeployDefaultIfNothingDeployed(std::int64_t userId, const std::string& source,
                                                      const PivraTracking& tracking) = 0;
  // 10. The device's last deployed configuration, written without force.
  virtual base::Status DeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId,
                                                       const std::string& source, const PivraTracking& tracking) = 0;
  // 11. Deploys the last deployed configuration unless it is already active (profile switches).
  virtual base::Status DeployLastDeployedIfActiveChanged(std::int64_t deviceId, std::int64_t userId,
                                                         const std::string& source, const PivraTracking& tracking) = 0;
  // 12. Writes the configuration to its device and makes it active; then ActiveConfigChanged, the
  // on-deploy command and the lighting rewrite. A disconnected device, one in bootloader mode and
  // a blocked application device are left alone (success).
  virtual base::Status DeployToDevice(std::int64_t userId, bool postDeploy, bool force, const std::string& source,
                                      const PivraTracking& tracking, const domains::Configuration& config) = 0;
  // 13. Part of the interface, called by nothing; no behaviour.
  virtual void DuplicateAndDeploy() {}
  // 14. A copy under a free name derived from `name`, created inactive, with the source's
  // documents, bindings and triggers but not its applications.
  virtual base::Result<domains::Configuration> DuplicateWithoutDeploy(std::string_view configId, std::int64_t userId,
                                                                      const std::string& name,
                                                                      std::int64_t isPivraAutoCreated,
                                                                      const std::string& source,
                                                                      const PivraTracking& tracking) = 0;
  // 15. Deleted configurations included.
  virtual base::Result<domains::Configuration> Find(std::string_view configId) = 0;
  // 16. "No results from FindConfigurationById" for a deleted or missing one.
  virtual base::Result<domains::Configuration> FindNonDeleted(std::string_view configId) = 0;
  // 17. Moves the sync flag without checks, marks (when mark is 1) and writes every setting.
  virtual base::Status ForceDeployConfiguration(std::string_view configId, std::int64_t userId, std::int64_t mark,
                                                const std::string& source, const PivraTracking& tracking) = 0;
  // 18, 19. The device's active, respectively last deployed, configuration, written with force.
  virtual base::Status ForceDeployLastActiveConfiguration(std::int64_t deviceId, std::int64_t userId, bool postDeploy,
                                                          const std::string& source, const PivraTracking& tracking) = 0;
  virtual base::Status ForceDeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId,
                                                            bool postDeploy, const std::string& source,
                                                            const PivraTracking& tracking) = 0;
  // 20, 21. Part of the interface, called by nothing; no behaviour.
  virtual void GetConfigSettingsByConfigId() {}
  virtual void GetConfigUndeployedSettingsByConfigId() {}
  // 22. The active configuration of the device, without its onboard slot; an empty record when
  // there is none.
  virtual base::Result<domains::Configuration> GetLastActiveConfiguration(std::int64_t deviceId,
                                                                          std::int64_t userId) = 0;
  // 23. Called when a device is linked to a user: whether the user had configurations of it.
  // The first time, the immutable and initial configurations and "Default" (deployed unless
  // `withoutDeploy`), with command placeholders rewritten; later, only initial configurations
  // added since.
  virtual base::Result<bool> InitConfigsforDevice(std::int64_t userId, std::int64_t deviceId, bool withoutDeploy) = 0;
  // 24. Every immutable row is attempted; the error is the last attempt's.
  virtual base::Result<std::vector<domains::ImmutableConfiguration>> InitImmutableConfigsForDevice(
      std::int64_t userId, std::int64_t deviceId) = 0;
  // 25. Every initial row, then the device's rows are marked processed. A failed read is returned
  // and marks nothing.
  virtual base::Result<std::vector<domains::InitialConfiguration>> InitInitialConfigsForDevice(
      std::int64_t userId, std::int64_t deviceId) = 0;
  // 26. Part of the interface, called by nothing; no behaviour.
  virtual void NumberOfDeviceConfigs() {}
  // 27. `name` cut to 50 bytes, else with " (1)" ... " (24)", cut so the whole stays within 50
  // bytes; cuts never split a character.
  virtual base::Result<std::string> ProduceAvailableConfigName(const std::string& name, std::int64_t deviceId,
                                                               std::int64_t userId) = 0;
  // 28. Queues the configuration's on-deploy command (none for id "0" or a missing command); the
  // put waits while the command-binding queue is full.
  virtual base::Status RunOnDeployKveCommand(const domains::Configuration& config) = 0;
  // 29. Replaces the undeployed settings; no hook.
  virtual base::Status SetUndeployedSettings(std::string_view undeployedSettings, std::string_view configId) = 0;
  // 30. Stores the record (links, bindings and triggers always; name, flags and documents only of
  // a mutable row), fires ConfigModified, tracks "Configuration Updated" and writes the onboard
  // slot holding the configuration. The closure form stores a change of the stored row instead,
  // so concurrent changes of one configuration never lose one another.
  virtual base::Status Update(const std::string& source, const domains::Configuration& config) = 0;
  virtual base::Status UpdateWith(const std::string& source, std::string_view configId, ConfigurationChange change) = 0;
  // 31. Migrates the configurations of each of the user's devices; every configuration of a
  // device is attempted, and the first failing device ends the run.
  virtual base::Status UpdateAllConfigurations(std::int64_t userId) = 0;
  // 32. Update, then DeployConfiguration marking it last deployed.
  virtual base::Status UpdateAndDeploy(std::int64_t userId, const std::string& source, const PivraTracking& tracking,
                                       const domains::Configuration& config) = 0;
  virtual base::Status UpdateAndDeployWith(std::int64_t userId, const std::string& source,
                                           const PivraTracking& tracking, std::string_view configId,
                                           ConfigurationChange change) = 0;
  // 33. UpdateAndDeploy, then "configSettingsChanged" with the changed settings.
  virtual base::Status UpdateAndDeployFromGenericPropertiesChange(std::int64_t userId,
                                                                  const std::string& changedSettings,
                                                                  const std::string& source,
                                                                  const PivraTracking& tracking,
                                                                  const domains::Configuration& config) = 0;
  virtual base::Status UpdateAndDeployFromGenericPropertiesChangeWith(std::int64_t userId,
                                                                      const std::string& changedSettings,
                                                                      const std::string& source,
                                                                      const PivraTracking& tracking,
                                                                      std::string_view configId,
                                                                      ConfigurationChange change) = 0;
  // 34. Takes a device's onboard macro data and button mappings into the configuration: with
  // onboard macros, the macros read back are stored and bound (merged by trigger HID code, the
  // imported ones last); the device's "set-button-mapping" gives the new settings; stored without
  // an onboard write, then "reloadConfigs" for the device. `userId` is not used.
  virtual base::Status UpdateConfigMacrosAndBindings(std::int64_t deviceId, std::int64_t userId,
                                                     std::string_view configId, const nlohmann::json& macroData,
                                                     const nlohmann::json& mappings) = 0;
  // 35, 36. Merges a device's changed settings into the configuration (36: the device's sync
  // configuration), pushes the patch and updates the device's cached settings.
  virtual base::Status UpdateConfigSettingsByIdFromDeviceUpdate(std::int64_t deviceId, std::int64_t userId,
                                                                std::string_view configId,
                                                                const std::string& changedSettings) = 0;
  virtual base::Status UpdateConfigSettingsFromDeviceUpdate(std::int64_t deviceId, std::int64_t userId,
                                                            const std::string& changedSettings) = 0;
  // 37. When a sync device is linked: its one configuration takes the device's settings, or the
  // configuration matching them is found; either becomes the sync configuration and is deployed.
  // Without a match, the out-of-sync notice "newly_dysnced".
  virtual base::Status UpdateConfigSettingsFromSync(std::uint32_t productId, std::int64_t deviceId,
                                                    std::int64_t userId) = 0;
  // 38. Replaces the settings and fires ConfigModified; the closure form changes the stored text.
  virtual base::Status UpdateConfigurationSettings(std::string_view configId, const std::string& settings) = 0;
  virtual base::Status UpdateConfigurationSettingsWith(std::string_view configId, SettingsChange change) = 0;
  // 39. Merges the sync device's settings into the configuration (pushing them with `notify`).
  virtual base::Status UpdateFromSyncConfig(std::uint32_t productId, std::int64_t deviceId, std::int64_t userId,
                                            std::string_view configId, bool notify) = 0;
  // 40. The store of Update alone.
  virtual base::Status UpdateNoOnboardWrite(const std::string& source, const domains::Configuration& config) = 0;
  // 41. Update, writing the onboard slot only when the settings differ as JSON values.
  virtual base::Status UpdateOnlyOnboardWriteIfSettingsChanged(const std::string& source,
                                                              const domains::Configuration& config) = 0;
  // 42. Problems as codes; only a database failure is an error.
  virtual base::Result<ConfigurationValidations> ValidateConfiguration(std::int64_t userId,
                                                                       const domains::Configuration& config) = 0;
  // 43. Writes the configuration into the device's onboard profile `slot` and maps the slot to
  // it; a Pivra-created configuration loses that flag first. Nothing is stored in the
  // configuration and no hook fires.
  virtual base::Status WriteConfigToOnboardSlot(std::string_view configId, std::int64_t slot) = 0;
};

// Callbacks by kind under one read/write lock.
struct eventHookContainer {
  std::map<ConfigurationEventHook, std::vector<ConfigurationEventCallback>> Hooks;  // guarded by mu
  mutable base::RWMutex mu;
};

class ConfigurationModel final : public IConfigurationModel {
 public:
  ConfigurationModel();
  // Waits for hook firings still running.
  ~ConfigurationModel() override;

  // Links set by start-up before any service uses the model.
  void SetDeviceSupport(std::shared_ptr<deviceSupportService> deviceSupport);
  void SetAnalytics(std::shared_ptr<analyticsService> analytics);
  // Until then the stored device record serves the onboard-slot look-up.
  void SetDeviceModel(std::shared_ptr<deviceModel> devices);
  // Null (the default) for the process-wide device handler, universal-trigger proxy and
  // command-binding queue; without pushes, a lighting syncer or games there is nothing to tell.
  void SetDeviceHandler(std::shared_ptr<core::device::IDeviceHandler> handler);
  void SetClientPushes(std::shared_ptr<clientPushes> pushes);
  void SetUniversalTriggers(std::shared_ptr<universalTriggerService> triggers);
  void SetDeviceRewriter(std::shared_ptr<deviceRewriter> rewriter);
  void SetActiveGames(std::shared_ptr<activeGamesService> games);
  // Null (the default) for the device-support runtime's reader.
  void SetSyncSettingsReader(std::shared_ptr<syncSettingsReader> reader);
  void SetCommandBindingQueue(
      std::shared_ptr<base::Channel<core::utils::commandbindings::CommandBindingChannelType>> queue);
  // Waits for hook firings still running (the process-wide model is never destroyed).
  void Shutdown();

  base::Status AddConfigurationEventHook(ConfigurationEventHook kind, ConfigurationEventCallback callback) override;
  bool AllowDeployingConfig(std::uint32_t productId, std::int64_t deviceId, std::int64_t userId) override;
  base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(std::int64_t userId,
                                                                            std::int64_t deviceId) override;
  base::Result<domains::Configuration> Find(std::string_view configId) override;
  base::Result<domains::Configuration> FindNonDeleted(std::string_view configId) override;
  base::Result<domains::Configuration> GetLastActiveConfiguration(std::int64_t deviceId, std::int64_t userId) override;

  base::Status DeleteConfiguration(std::string_view configId, const std::string& source) override;
  base::Status DeployConfiguration(std::string_view configId, std::int64_t userId, std::int64_t mark,
                                   const std::string& source, const PivraTracking& tracking) override;
  base::Status DeployDefaultIfNothingDeployed(std::int64_t userId, const std::string& source,
                                              const PivraTracking& tracking) override;
  base::Status DeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId, const std::string& source,
                                               const PivraTracking& tracking) override;
  base::Status DeployLastDeployedIfActiveChanged(std::int64_t deviceId, std::int64_t userId, const std::string& source,
                                                 const PivraTracking& tracking) override;
  base::Status DeployToDevice(std::int64_t userId, bool postDeploy, bool force, const std::string& source,
                              const PivraTracking& tracking, const domains::Configuration& config) override;
  base::Status ForceDeployConfiguration(std::string_view configId, std::int64_t userId, std::int64_t mark,
                                        const std::string& source, const PivraTracking& tracking) override;
  base::Status ForceDeployLastActiveConfiguration(std::int64_t deviceId, std::int64_t userId, bool postDeploy,
                                                  const std::string& source, const PivraTracking& tracking) override;
  base::Status ForceDeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId, bool postDeploy,
                                                    const std::string& source, const PivraTracking& tracking) override;
  base::Status RunOnDeployKveCommand(const domains::Configuration& config) override;

  base::Status SetUndeployedSettings(std::string_view undeployedSettings, std::string_view configId) override;
  base::Status Update(const std::string& source, const domains::Configuration& config) override;
  base::Status UpdateWith(const std::string& source, std::string_view configId, ConfigurationChange change) override;
  base::Status UpdateAllConfigurations(std::int64_t userId) override;
  base::Status UpdateAndDeploy(std::int64_t userId, const std::string& source, const PivraTracking& tracking,
                               const domains::Configuration& config) override;
  base::Status UpdateAndDeployWith(std::int64_t userId, const std::string& source, const PivraTracking& tracking,
                                   std::string_view configId, ConfigurationChange change) override;
  base::Status UpdateAndDeployFromGenericPropertiesChange(std::int64_t userId, const std::string& changedSettings,
                                                          const std::string& source, const PivraTracking& tracking,
                                                          const domains::Configuration& config) override;
  base::Status UpdateAndDeployFromGenericPropertiesChangeWith(std::int64_t userId, const std::string& changedSettings,
                                                              const std::string& source,
                                                              const PivraTracking& tracking,
                                                              std::string_view configId,
                                                              ConfigurationChange change) override;
  base::Status UpdateConfigSettingsByIdFromDeviceUpdate(std::int64_t deviceId, std::int64_t userId,
                                                        std::string_view configId,
                                                        const std::string& changedSettings) override;
  base::Status UpdateConfigSettingsFromDeviceUpdate(std::int64_t deviceId, std::int64_t userId,
                                                    const std::string& changedSettings) override;
  base::Status UpdateConfigSettingsFromSync(std::uint32_t productId, std::int64_t deviceId,
                                            std::int64_t userId) override;
  base::Status UpdateConfigurationSettings(std::string_view configId, const std::string& settings) override;
  base::Status UpdateConfigurationSettingsWith(std::string_view configId, SettingsChange change) override;
  base::Status UpdateFromSyncConfig(std::uint32_t productId, std::int64_t deviceId, std::int64_t userId,
                                    std::string_view configId, bool notify) override;
  base::Status UpdateNoOnboardWrite(const std::string& source, const domains::Configuration& config) override;
  base::Status UpdateOnlyOnboardWriteIfSettingsChanged(const std::string& source,
                                                      const domains::Configuration& config) override;
  // Onboard slots and the onboard macro import (configuration_onboard.cpp).
  base::Status UpdateConfigMacrosAndBindings(std::int64_t deviceId, std::int64_t userId, std::string_view configId,
                                             const nlohmann::json& macroData, const nlohmann::json& mappings) override;
  base::Status WriteConfigToOnboardSlot(std::string_view configId, std::int64_t slot) override;
  // Creation, defaults and names (configuration_create.cpp).
  base::Result<domains::Configuration> Create(const ConfigurationCreation& args) override;
  base::Result<domains::Configuration> CreateImmutable(const std::string& id, std::int64_t userId,
                                                       std::int64_t deviceId, const std::string& name,
                                                       std::int64_t active, const std::string& settings,
                                                       const std::string& undeployedSettings,
                                                       const std::string& noticeKey,
                                                       const std::vector<domains::Binding>& bindings,
                                                       const std::vector<keyloom::UniversalTrigger>& triggers,
                                                       const std::string& extraProperties) override;
  base::Result<domains::Configuration> CreateWithoutDeploy(const ConfigurationCreation& args) override;
  base::Result<domains::Configuration> DuplicateWithoutDeploy(std::string_view configId, std::int64_t userId,
                                                              const std::string& name,
                                                              std::int64_t isPivraAutoCreated,
                                                              const std::string& source,
                                                              const PivraTracking& tracking) override;
  base::Result<bool> InitConfigsforDevice(std::int64_t userId, std::int64_t deviceId, bool withoutDeploy) override;
  base::Result<std::vector<domains::ImmutableConfiguration>> InitImmutableConfigsForDevice(
      std::int64_t userId, std::int64_t deviceId) override;
  base::Result<std::vector<domains::InitialConfiguration>> InitInitialConfigsForDevice(std::int64_t userId,
                                                                                       std::int64_t deviceId) override;
  base::Result<std::string> ProduceAvailableConfigName(const std::string& name, std::int64_t deviceId,
                                                       std::int64_t userId) override;
  base::Result<ConfigurationValidations> ValidateConfiguration(std::int64_t userId,
                                                               const domains::Configuration& config) override;

  // Firings: each starts one task and returns at once. ConfigDeleted reads the deleted row's
  // device id only when the kind has callbacks.
  void FireActiveConfigChanged(std::int64_t deviceId, std::string configId);
  void FireConfigDeleted(std::string configId);
  void FireDeviceOutOfSync(std::int64_t deviceId, std::string reason);
  void FireConfigModified(std::int64_t deviceId, std::string configId, std::string oldSettings,
                          std::string oldUndeployedSettings, std::string newSettings, std::string newUndeployedSettings);

  std::shared_ptr<deviceSupportService> DeviceSupport() const { return deviceSupport_.load(); }
  std::shared_ptr<analyticsService> Analytics() const { return analytics_.load(); }

 private:
  std::vector<ConfigurationEventCallback> callbacks(ConfigurationEventHook kind) const;
  void fire(ConfigurationEventHook kind, std::string label, std::int64_t deviceId, std::string text,
            std::vector<std::string> extras);
  // The onboard slot of a configuration of `device` (-1 when the device or its slot is unknown).
  std::int64_t onboardSlot(const base::Result<domains::Device>& device, const std::string& configId) const;
  base::Result<domains::Configuration> withSlot(base::Result<domains::Configuration> config) const;
  base::Result<domains::Device> findDevice(std::int64_t deviceId) const;
  // Deployment (configuration_deploy.cpp).
  std::shared_ptr<core::device::IDeviceHandler> handler() const;
  // The sync check of a deploy to `device`: fails, with the out-of-sync notice, for a sync device
  // without a sync configuration; otherwise moves the flag to `config`.
  base::Status syncCheck(const base::Result<domains::Device>& device, std::int64_t userId,
                         const domains::Configuration& config);
  // The device write of DeployToDevice under the device's deploy lock.
  base::Status writeApplication(const domains::Device& device, bool force, const domains::Configuration& config);
  base::Status writeDevice(const domains::Device& device, std::int64_t userId, bool postDeploy, bool force,
                           const domains::Configuration& config);
  // Moves the device's sync flag to `config` under the device's configuration lock.
  static base::Status setSyncConfig(const domains::Configuration& config);
  // "configSettingsOutOfSync" to the client and DeviceOutOfSync; neither can fail the caller.
  void outOfSyncNotice(std::int64_t deviceId, const std::string& reason);
  // Updates (configuration_update.cpp).
  struct storedChange {
    domains::Configuration before;  // the row as re-read under the lock
    domains::Configuration after;   // as stored
  };
  // One store step: `change` applied to the re-read row under the device's configuration lock,
  // then ConfigModified. With `links` (the record forms) the application links are replaced by
  // them first; otherwise they are relinked afterwards when the change altered them.
  base::Result<storedChange> storeChange(std::string_view configId, const ConfigurationChange& change,
                                         const std::vector<domains::Application>* links);
  base::Status commonUpdate(bool writeAlways, const std::string& source, std::string_view configId,
                            std::int64_t deviceId, const ConfigurationChange& change,
                            const std::vector<domains::Application>* links);
  base::Status writeOnboard(bool writeAlways, std::uint32_t pid, const storedChange& stored);
  base::Status pushSettingsChanged(const std::string& changedSettings, std::string_view configId);
  base::Status settingsMerge(const std::string& changedSettings, bool notify, const domains::Configuration& config);
  base::Status deviceUpdateStore(const std::string& changedSettings, const domains::Configuration& config);
  base::Result<std::string> deviceSyncSettings(std::uint32_t productId);
  base::Status matchSyncConfiguration(std::vector<domains::Configuration> configs, std::uint32_t productId,
                                      std::int64_t userId, std::int64_t deviceId);
  base::Status updateConfigsForDevice(std::int64_t userId, std::int64_t deviceId);
  // One run of the onboard macro import; false when the configuration changed after it was read.
  base::Result<bool> importOnboardMacros(std::int64_t deviceId, std::string_view configId,
                                         const nlohmann::json& macroData, const nlohmann::json& mappings);
  // Sends through the analytics link, when there is one; the error is the caller's to ignore.
  base::Status track(const std::string& event, const std::map<std::string, nlohmann::json>& properties);
  // Creation (configuration_create.cpp): the shared core returns the new id.
  base::Result<std::string> createCore(const ConfigurationCreation& args);
  base::Result<std::vector<domains::InitialConfiguration>> initInitialConfigs(std::int64_t userId,
                                                                              std::int64_t deviceId,
                                                                              bool onlyUnprocessed);

  std::atomic<std::shared_ptr<deviceSupportService>> deviceSupport_;
  std::atomic<std::shared_ptr<analyticsService>> analytics_;
  std::atomic<std::shared_ptr<deviceModel>> devices_;
  std::atomic<std::shared_ptr<core::device::IDeviceHandler>> handler_;
  std::atomic<std::shared_ptr<clientPushes>> pushes_;
  std::atomic<std::shared_ptr<universalTriggerService>> triggers_;
  std::atomic<std::shared_ptr<deviceRewriter>> rewriter_;
  std::atomic<std::shared_ptr<activeGamesService>> games_;
  std::atomic<std::shared_ptr<syncSettingsReader>> syncReader_;
  std::atomic<std::shared_ptr<base::Channel<core::utils::commandbindings::CommandBindingChannelType>>> queue_;
  std::shared_ptr<eventHookContainer> configEventHooks_;
  // Last: destroyed first, so that firings still running find the hooks.
  panicprotection::GuardedTasks hookTasks_;
};

// The migration model: brings a device's settings documents to the newest schema its migration
// files define. Its implementation (with the migration language) lives in migrations/; start-up
// installs it with SetMigrations before any configuration is created or migrated.
struct MigratedDocuments {
  std::string Settings;
  std::string UndeployedSettings;  // empty when none was given
  std::uint64_t Version = 0;       // the schema version reached
};

class IMigrationModel {
 public:
  virtual ~IMigrationModel() = default;
  // Loads every migration file; start-up stops on an error.
  virtual base::Status Initialize() = 0;
  // Migrates one configuration and stores it; a configuration already at its device's newest
  // schema (or of a device without migrations) is left alone.
  virtual base::Status UpdateConfiguration(const domains::Configuration& config) = 0;
  // Migrates a pair of documents from `version` without storing or stamping them; a device
  // without migrations, or documents at the newest version, come back as they are.
  virtual base::Result<MigratedDocuments> RunMigrations(std::string_view deviceName, std::string_view settings,
                                                        std::string_view undeployedSettings,
                                                        std::uint64_t version) = 0;
};

// The process-wide migration model; null until start-up installs one.
std::shared_ptr<IMigrationModel> Migrations();
void SetMigrations(std::shared_ptr<IMigrationModel> migrations);

// The process-wide model: created on first use with empty links (package initialisation), then
// the value SetInstance installed. Model() is the created model itself, for start-up's links and
// the firings; Instance() is what everyone calls, the model included.
std::shared_ptr<IConfigurationModel> Instance();
void SetInstance(std::shared_ptr<IConfigurationModel> model);
std::shared_ptr<ConfigurationModel> Model();

}  // namespace core::models::configuration
