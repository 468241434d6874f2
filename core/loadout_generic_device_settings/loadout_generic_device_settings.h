// The bridge between the hub's profiles and the generic device properties of the devices in them.
//
// A profile names, per device, the core configuration it uses ("drevon" entries whose metadata is
// the device id in decimal). The bridge answers what generic settings and status a device has in
// a profile, writes properties of a device in the active profile into its configuration or its
// global device settings (by each property's storage type), and follows every change that
// matters to the client: profile modifications, configuration modifications (hook 3), global
// settings changes (hook 0) and device status. Each change is turned into the generic properties
// that changed, with old and new values, and broadcast on the hub event socket. A write itself
// broadcasts nothing: its change comes back through the hooks.
//
// Threading: hub event handlers run on the event manager's tasks, the hooks on the tasks their
// services start per change, the status operations on the device connector's tasks and the two
// requests on their callers'. The only shared state is the profile cache: cacheLoadouts holds the
// write lock while it asks the hub and replaces the list; look-ups hold the read lock and return
// copies. Handlers and hooks hold the service weakly, so a service that is gone ignores them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/domains/device.h"
#include "core/generic_device_settings/service.h"
#include "lib/base/error.h"
#include "lib/base/json_any.h"
#include "lib/base/sync.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/loadouts/loadouts.h"
#include "shared/module_ipc/types.h"

namespace core::models::configuration {
class IConfigurationModel;
}
namespace core::models::global_device_settings {
class globalDeviceSettingsService;
}
namespace core::models::user {
class ServiceInterface;
}

namespace core::loadout_generic_device_settings {

using generic_device_settings::devices::JSONMap;
using generic_device_settings::devices::PropertyMap;

// The package's errors; longer messages wrap them.
const base::Error& ErrCouldNotFindLoadout();               // "could not find loadout"
const base::Error& ErrCouldNotFindActiveLoadout();         // "could not find active loadout"
const base::Error& ErrCouldNotFindDevice();                // "could not find device"
const base::Error& ErrCouldNotFindDeviceConfigInLoadout();  // "could not find device config in loadout"
const base::Error& ErrGlobalSettingsNotAnObject();         // "global settings must be an object with properties"
const base::Error& ErrDataConversionFailed();              // "data conversion failed"
const base::Error& ErrSettingsNotWritable();               // "one or more specified settings are not writable"

// The source the bridge's configuration writes carry.
inline constexpr char kSource[] = "genericDeviceProperties";
// The one version of the profile-modified payload the bridge reads.
inline constexpr std::int64_t kLoadoutModifiedVersion = 1;
// The hub setting whose change refreshes the profile cache.
inline constexpr char kProfilesEnabledSetting[] = "pivraProfilesEnabled";

// ---- Collaborators, as the bridge uses them ----

// The hub's profiles.
class LoadoutsAPI {
 public:
  virtual ~LoadoutsAPI() = default;
  virtual base::Result<loadouts::Loadout> GetActiveLoadout() = 0;
  // With the flag, the virtual profile is in the list too.
  virtual base::Result<std::vector<loadouts::Loadout>> GetLoadouts(bool includeVirtualProfile) = 0;
};

// The hub event socket: broadcasts and handlers by event name.
class EventManager {
 public:
  virtual ~EventManager() = default;
  virtual base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) = 0;
  virtual std::string Register(std::string event, eventing::HandlerFunc handler) = 0;
};

// Device records.
class DevicesService {
 public:
  virtual ~DevicesService() = default;
  virtual base::Result<domains::Device> Find(std::int64_t deviceId) = 0;
  virtual base::Result<domains::Device> FindByName(const std::string& name) = 0;
};

struct Dependencies {
  std::shared_ptr<LoadoutsAPI> tovaLoadoutsAPI;
  std::shared_ptr<EventManager> eventManager;
  std::shared_ptr<DevicesService> devicesService;
  std::shared_ptr<models::configuration::IConfigurationModel> configurationService;
  std::shared_ptr<const generic_device_settings::service> genericDeviceSettingsService;
  std::shared_ptr<models::global_device_settings::globalDeviceSettingsService> globalDeviceSettingsService;
  std::shared_ptr<models::user::ServiceInterface> userService;
};

// What a device has in one profile.
struct LoadoutDeviceSettings {
  std::string ConfigID;
  PropertyMap Settings;  // the configuration's properties and the global ones (global wins)
  PropertyMap Status;
};

class service final : public std::enable_shared_from_this<service> {
 public:
  // Registers the two hub event handlers and the two hooks, then fills the profile cache. Every
  // dependency is required.
  static std::shared_ptr<service> New(Dependencies deps);

  // The device's configuration id in the profile, its settings and its status. Errors: the
  // package's first four, the configuration look-up's, the global settings' and the model's.
  base::Result<LoadoutDeviceSettings> GetGenericSettingsForLoadoutDevice(const std::string& loadoutId,
                                                                         const std::string& deviceName);
  // Writes `properties` into the configuration the active profile uses for the device and into
  // its global settings, by each property's storage type. Nothing is written unless every
  // property is writable and both conversions succeed; the configuration is stored and deployed
  // before the global settings change, so a failure there leaves the configuration changed.
  base::Status SetGenericDeviceSettingsForActiveLoadout(const std::string& deviceName, const PropertyMap& properties);

  // Status changes, broadcast as EVENT_DEVICE_STATUS_CHANGED under the redirected name.
  void HandleDeviceEventStatusUpdate(const std::string& deviceName, const JSONMap& event);
  void HandleDeviceConnectionStatusUpdate(const module_ipc::DeviceConnectionData& data);
  void HandleDeviceDisconnectionStatusUpdate(const module_ipc::DeviceDisconnectionData& data);

  // Re-reads every profile, the virtual one included, under the write lock: the previous list
  // and the current one. A failed read is logged and keeps the list (returned as both).
  std::pair<std::vector<loadouts::Loadout>, std::vector<loadouts::Loadout>> cacheLoadouts();

 private:
  explicit service(Dependencies deps);
  void registerHandlers();

  std::optional<loadouts::Loadout> getCachedLoadoutByID(const std::string& id) const;
  std::vector<loadouts::Loadout> getCachedLoadoutsByDrevonConfigID(const std::string& configId) const;
  base::Result<std::optional<JSONMap>> getGlobalDeviceSettingsWithTypeAssertion(const domains::Device& device);
  base::Status setGenericDeviceSettings(const loadouts::Loadout& loadout, const std::string& deviceName,
                                        const PropertyMap& properties);

  void handleLoadoutModified(const nlohmann::json& data);
  void handleAppSettingChanged(const nlohmann::json& data);
  void handleConfigChanged(std::int64_t deviceId, const std::string& configId, const std::vector<std::string>& texts);
  void handleGlobalSettingsChanged(std::int64_t deviceId, const std::optional<nlohmann::json>& oldSettings,
                                   const nlohmann::json& newSettings);

  struct nameCache;
  base::Status loadoutConfigChangedEvent(nameCache& names, const std::string& loadoutId,
                                         const loadouts::LoadoutsConfig* oldEntry,
                                         const loadouts::LoadoutsConfig& newEntry);
  base::Status createAndSendLoadoutConfigChangeEvent(const std::string& deviceName, const std::string& loadoutId,
                                                     const std::string& oldConfigId, const std::string& oldSettings,
                                                     const std::string& oldUndeployedSettings,
                                                     const std::string& newConfigId, const std::string& newSettings,
                                                     const std::string& newUndeployedSettings);
  base::Status createAndSendGlobalSettingChangeEvent(const std::string& deviceName, const JSONMap& oldSettings,
                                                     const JSONMap& newSettings);
  void broadcastStatusChange(const std::string& deviceName, const PropertyMap& oldStatus,
                             const PropertyMap& newStatus);

  const Dependencies deps_;
  mutable base::RWMutex cachedLoadoutsMutex_;
  std::vector<loadouts::Loadout> cachedLoadouts_;  // guarded by cachedLoadoutsMutex_
};

}  // namespace core::loadout_generic_device_settings
