// User devices: linking device records to the current user and bringing a newly linked device
// to a usable state. Linking stores the user-device link, un-hides the device for the user
// (unless it is counterfeit), tells the hub when that is news, lets the global device settings
// prepare the device, and gives the device its configurations: imported from the profiles the
// device keeps onboard where its declaration supports them, otherwise the default set; then one
// of them is deployed. Also hiding a device for a user and re-linking every connected device at
// log-in.
//
// Everything runs on the caller's task and keeps no state between calls but the collaborators
// installed at start-up (Installed()), each held atomically; an absent one skips its step:
//   - no global device settings service: no preparation;
//   - no hub notice handler: no notice;
//   - no configuration side: the link ends after the preparation;
//   - no reload or cloud-sync queue: no reload request, no sync;
//   - no onboard macro converter: importing a device with onboard macros fails, and the link
//     takes the default path.
// The onboard import runs under the device's lock (IDeviceHandler::CallFunctionWithLock), which
// is not re-entrant: nothing inside it goes through the device handler. Device functions go to
// the device-support service directly, and the configuration calls made inside are store steps
// only; the deployment runs after the lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/domains/configuration.h"
#include "core/domains/device.h"
#include "core/models/macro/convert/binding.h"
#include "core/models/user/user.h"
#include "lib/base/error.h"

namespace core::device {
class IDeviceHandler;
}
namespace core::device::support {
class ConfigurationDeviceSupportService;
struct BindingTrigger;
}  // namespace core::device::support
namespace core::models::device {
class DeviceModel;
}
namespace core::utils::core_module_ipc {
class DeviceConnectionHandler;
}

namespace core::models::user_device {

using core::domains::Configuration;
using core::domains::Device;
using core::models::user::User;

// The global device settings' preparation of a device that connects.
class GlobalDeviceSettingsService {
 public:
  virtual ~GlobalDeviceSettingsService() = default;
  virtual base::Status OnDeviceConnect(const Device& device) = 0;
};

// A configuration made from an onboard profile; what it does not name is empty (active 0, no
// on-deploy command, no applications or universal triggers, not preset-made).
struct NewConfiguration {
  std::int64_t UserId = 0;
  std::int64_t DeviceId = 0;
  std::string Name;
  std::string Settings;            // JSON text
  std::string UndeployedSettings;  // JSON text
  std::vector<domains::Binding> Bindings;
  std::string Source;  // "onboard"
};

// The configuration model's operations the link calls. Those the onboard import calls
// (ConfigurationsForDevice, CreateWithoutDeploy, UpdateNoOnboardWrite, DeleteConfiguration) run
// under the device's lock and must not reach the device handler.
class ConfigurationOperations {
 public:
  virtual ~ConfigurationOperations() = default;
  // The user's configurations of the device, deleted ones left out, in name order.
  virtual base::Result<std::vector<Configuration>> ConfigurationsForDevice(std::int64_t userId, std::int64_t deviceId) = 0;
  virtual base::Result<Configuration> CreateWithoutDeploy(const NewConfiguration& config) = 0;
  virtual base::Status UpdateNoOnboardWrite(const std::string& source, const Configuration& config) = 0;
  virtual base::Status DeleteConfiguration(const std::string& id, const std::string& source) = 0;
  virtual base::Status DeployConfiguration(const std::string& id, std::int64_t userId, std::int64_t markLastDeployed,
                                           const std::string& source) = 0;
  // Whether the device had configurations before.
  virtual base::Result<bool> InitConfigsforDevice(std::int64_t userId, std::int64_t deviceId, bool withoutDeploy) = 0;
  virtual base::Status UpdateConfigSettingsFromSync(std::int64_t pid, std::int64_t deviceId, std::int64_t userId) = 0;
  virtual base::Status DeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId,
                                                       const std::string& source) = 0;
};

// The client's request to reload a device's configurations.
class ConfigReloader {
 public:
  virtual ~ConfigReloader() = default;
  virtual base::Status ReloadDeviceConfigs(std::int64_t deviceId) = 0;
};

// The cloud sync's queue of the device's configurations.
class ConfigSyncQueue {
 public:
  virtual ~ConfigSyncQueue() = default;
  virtual base::Status EnqueueConfigSyncForDevice(const User& user, std::int64_t deviceId) = 0;
};

// The onboard macro conversion from the device: the device's button mappings and macro data
// read back into bindings (creating or reusing stored macros).
struct OnboardBindings {
  nlohmann::json Mapping;  // the new mapping list
  std::vector<macro::convert::ParsedBinding> Bindings;
};
class OnboardMacroConverter {
 public:
  virtual ~OnboardMacroConverter() = default;
  virtual base::Result<OnboardBindings> DeradorConvertToBindings(std::int64_t pid, const std::string& configId,
                                                                 const nlohmann::json& mapping,
                                                                 const std::vector<::core::device::support::BindingTrigger>& triggers,
                                                                 const std::vector<std::uint8_t>& macroData,
                                                                 std::uint8_t macroFunction) = 0;
};

// The onboard macro conversion of core/models/macro/convert, as start-up installs it.
std::shared_ptr<OnboardMacroConverter> DeradorMacroConverter();

// One collaborator, replaceable from any task.
template <class T>
class Slot {
 public:
  void Set(std::shared_ptr<T> value) { value_.store(std::move(value)); }
  std::shared_ptr<T> Get() const { return value_.load(); }

 private:
  std::atomic<std::shared_ptr<T>> value_;
};

struct Collaborators {
  // Set once by the device connector when it is built.
  Slot<GlobalDeviceSettingsService> globalDeviceSettingsService;
  Slot<core::utils::core_module_ipc::DeviceConnectionHandler> deviceConnectionHandler;
  Slot<ConfigurationOperations> configurations;
  Slot<ConfigReloader> reloader;
  Slot<ConfigSyncQueue> configSync;
  Slot<OnboardMacroConverter> macroConverter;
  // Unset: the process-wide device-support service, device handler and a device model on them.
  Slot<::core::device::support::ConfigurationDeviceSupportService> deviceSupport;
  Slot<::core::device::IDeviceHandler> handler;
  Slot<core::models::device::DeviceModel> devices;
};

// The process's collaborators.
Collaborators& Installed();

// Links the device to the user, prepares it and gives it its configurations; deploys one unless
// `deployOnlyIfNewlyLinked` is set and the link was there already. Returns the preparation's,
// the onboard deployment's, the default set's or the default deployment's error.
base::Status AddDeviceToUserWithDeployFlag(const User& user, const Device& device, bool deployOnlyIfNewlyLinked);
// Re-links every connected device, each announced to the hub.
base::Status UnhideAllConnectedDevices(const User& user);
// Links every connected device as a connection does; their errors are dropped.
base::Status AddConnectedDevicesToUser(const User& user);
base::Status HideDeviceForUser(std::int64_t userId, std::int64_t deviceId);

// Package-internal steps, declared for the tests.

// Whether the link existed before.
bool addDeviceAndUnhide(const User& user, const Device& device, bool notifyAlways);
// The profiles on the device as configurations; the id of the one to deploy (empty for none).
// Must run under the device's lock.
base::Result<std::string> addOnboardProfileConfigs(const User& user, const Device& device);
// `wanted`, or the first of "wanted 2", "wanted 3", ... that no configuration of the map but
// `ignored` (by id) is named.
std::string uniqueName(const std::map<std::string, Configuration>& byGuid, const Configuration* ignored,
                       const std::string& wanted);

}  // namespace core::models::user_device
