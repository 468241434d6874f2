// The core services the device-support runtime reads, set once by the core's start-up before
// any device file is loaded. Until they are set the runtime behaves as with debug logging off
// and without a device connector; a built-in whose service is unset answers a clear error (or
// the platform's "nothing here" answer where one is defined), never dereferences null.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/config.h"
#include "lib/base/error.h"
#include "platform/registry/registry.h"

namespace core::device::support {

class IDeviceConnector;
struct BindingTrigger;

void SetConfig(std::shared_ptr<const core::config::ConfigI> config);
// Null until set.
std::shared_ptr<const core::config::ConfigI> Config();
bool DebugLoggingEnabled();

void SetDeviceConnector(std::shared_ptr<IDeviceConnector> connector);
std::shared_ptr<IDeviceConnector> DeviceConnector();

// ---------------------------------------------------------------------------------------------
// Services the built-ins reach. Each interface is implemented by the package that owns the
// service; every operation may be called from any task.

// The platform's registry (platform/registry). This platform has none: unset, the checks
// answer false and reads fail with kRegistryUnsupported.
using ::platform::registry::kRegistryUnsupported;
using RegistryI = ::platform::registry::IRegistry;
void SetRegistry(std::shared_ptr<RegistryI> registry);
std::shared_ptr<RegistryI> Registry();

// The keyboard layout name last reported by the desktop client ("" until one is).
class KeyboardRegionI {
 public:
  virtual ~KeyboardRegionI() = default;
  virtual base::Result<std::string> GetRegion() = 0;
};
void SetKeyboardRegion(std::shared_ptr<KeyboardRegionI> region);
std::shared_ptr<KeyboardRegionI> KeyboardRegion();

// Hardware-identifier lists of machine makers; unset: every list is empty.
class OemDetectorI {
 public:
  virtual ~OemDetectorI() = default;
  virtual std::vector<std::string> GetCHIDListForIdentiferString(const std::string& listId) = 0;
};
void SetOemDetector(std::shared_ptr<OemDetectorI> detector);
std::shared_ptr<OemDetectorI> OemDetector();

// Keyboard layout ids per device record, by combined product id.
class LayoutStoreI {
 public:
  virtual ~LayoutStoreI() = default;
  // Stores `layoutId` only when the record has none yet; true when it stored one.
  virtual base::Result<bool> InitLayoutIdForProduct(std::uint32_t productId, std::int64_t layoutId) = 0;
  virtual base::Result<std::int64_t> LayoutIdForProduct(std::uint32_t productId) = 0;
  virtual base::Status AddOrSetLayoutIdForProduct(std::uint32_t productId, std::int64_t layoutId) = 0;
};
void SetLayoutStore(std::shared_ptr<LayoutStoreI> store);
std::shared_ptr<LayoutStoreI> LayoutStore();

// The device records of the core database.
class DeviceRecordStore {
 public:
  virtual ~DeviceRecordStore() = default;
  // The record's id.
  virtual base::Result<std::string> FindDeviceByProductId(std::uint32_t productId) = 0;
  virtual base::Result<std::string> GetGlobalDeviceSettingsForDevice(const std::string& deviceId) = 0;
  virtual base::Result<std::string> FactorySettingsForDevice(const std::string& deviceId) = 0;
  // True when the optimised-for child changed to `childName`; false when it already had it.
  virtual base::Result<bool> OptimizeForChildDeviceFromNameWithStatusReturn(const std::string& deviceId,
                                                                            const std::string& childName) = 0;
};
// Also set by DeviceSupportService::Open from its own field when unset.
void SetDeviceRecords(std::shared_ptr<DeviceRecordStore> records);
std::shared_ptr<DeviceRecordStore> DeviceRecords();

// The configuration records of the core database.
struct ConfigurationRecord {
  std::string Settings;
  std::string UndeployedSettings;
};
class ConfigurationStore {
 public:
  virtual ~ConfigurationStore() = default;
  virtual base::Result<std::string> GetConfigUndeployedSettingsByConfigId(const std::string& configId) = 0;
  // The settings of the user's active, not deleted configuration of the device.
  virtual base::Result<std::string> GetActiveConfigSettingsForDevice(const std::string& userId, const std::string& deviceId) = 0;
  virtual base::Result<ConfigurationRecord> LastDeployedConfigurationFor(const std::string& deviceId, const std::string& userId) = 0;
};
void SetConfigurationStore(std::shared_ptr<ConfigurationStore> store);
std::shared_ptr<ConfigurationStore> Configurations();

// The signed-in user.
class CurrentUserI {
 public:
  virtual ~CurrentUserI() = default;
  // The user record's id.
  virtual base::Result<std::string> GetCurrent() = 0;
};
void SetCurrentUser(std::shared_ptr<CurrentUserI> user);
std::shared_ptr<CurrentUserI> CurrentUser();

// Converts a device's configured macro bindings into onboard macro memory: (product id,
// configuration id, mappings, triggers, memory size, option byte) -> (converted mappings, memory
// of the given size).
using OnboardConversionHook = std::function<base::Result<std::pair<nlohmann::json, std::vector<std::uint8_t>>>(
    std::uint32_t productId, const std::string& configId, const nlohmann::json& mappings,
    const std::vector<BindingTrigger>& triggers, std::int64_t memorySize, std::uint8_t option)>;
void SetOnboardConversionHook(OnboardConversionHook hook);
OnboardConversionHook OnboardConversion();

}  // namespace core::device::support
