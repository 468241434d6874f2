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
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/domains/configuration.h"
#include "core/domains/device.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "shared/panicprotection/guarded_tasks.h"

namespace core::device::support {
class ConfigurationDeviceSupportService;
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

// The payload of the client push "configSettingsChanged".
struct configSettingsUpdate {
  std::string Settings;  // the changed settings text, not the merged document
  std::string ConfigID;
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
  // 13. Part of the interface, called by nothing; no behaviour.
  virtual void DuplicateAndDeploy() {}
  // 15. Deleted configurations included.
  virtual base::Result<domains::Configuration> Find(std::string_view configId) = 0;
  // 16. "No results from FindConfigurationById" for a deleted or missing one.
  virtual base::Result<domains::Configuration> FindNonDeleted(std::string_view configId) = 0;
  // 20, 21. Part of the interface, called by nothing; no behaviour.
  virtual void GetConfigSettingsByConfigId() {}
  virtual void GetConfigUndeployedSettingsByConfigId() {}
  // 22. The active configuration of the device, without its onboard slot; an empty record when
  // there is none.
  virtual base::Result<domains::Configuration> GetLastActiveConfiguration(std::int64_t deviceId,
                                                                          std::int64_t userId) = 0;
  // 26. Part of the interface, called by nothing; no behaviour.
  virtual void NumberOfDeviceConfigs() {}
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
  // Waits for hook firings still running (the process-wide model is never destroyed).
  void Shutdown();

  base::Status AddConfigurationEventHook(ConfigurationEventHook kind, ConfigurationEventCallback callback) override;
  bool AllowDeployingConfig(std::uint32_t productId, std::int64_t deviceId, std::int64_t userId) override;
  base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(std::int64_t userId,
                                                                            std::int64_t deviceId) override;
  base::Result<domains::Configuration> Find(std::string_view configId) override;
  base::Result<domains::Configuration> FindNonDeleted(std::string_view configId) override;
  base::Result<domains::Configuration> GetLastActiveConfiguration(std::int64_t deviceId, std::int64_t userId) override;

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

  std::atomic<std::shared_ptr<deviceSupportService>> deviceSupport_;
  std::atomic<std::shared_ptr<analyticsService>> analytics_;
  std::atomic<std::shared_ptr<deviceModel>> devices_;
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
