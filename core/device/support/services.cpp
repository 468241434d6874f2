// The core services the runtime reads, set by the core's start-up.
#include "core/device/support/services.h"

#include <mutex>

#include "core/device/support/device_connector.h"

namespace core::device::support {

namespace {
std::mutex mu;  // guards everything below
std::shared_ptr<const core::config::ConfigI> config;
std::shared_ptr<IDeviceConnector> connector;
std::shared_ptr<RegistryI> registry;
std::shared_ptr<KeyboardRegionI> keyboardRegion;
std::shared_ptr<OemDetectorI> oemDetector;
std::shared_ptr<LayoutStoreI> layoutStore;
std::shared_ptr<DeviceRecordStore> deviceRecords;
std::shared_ptr<ConfigurationStore> configurations;
std::shared_ptr<CurrentUserI> currentUser;
OnboardConversionHook onboardConversion;

template <class T>
void Put(T& slot, T value) {
  std::lock_guard g(mu);
  slot = std::move(value);
}
template <class T>
T Get(const T& slot) {
  std::lock_guard g(mu);
  return slot;
}
}  // namespace

void SetConfig(std::shared_ptr<const core::config::ConfigI> c) { Put(config, std::move(c)); }
std::shared_ptr<const core::config::ConfigI> Config() { return Get(config); }

bool DebugLoggingEnabled() {
  auto c = Config();
  return c && c->DebugLoggingEnabled();
}

void SetDeviceConnector(std::shared_ptr<IDeviceConnector> c) { Put(connector, std::move(c)); }
std::shared_ptr<IDeviceConnector> DeviceConnector() { return Get(connector); }

void SetRegistry(std::shared_ptr<RegistryI> r) { Put(registry, std::move(r)); }
std::shared_ptr<RegistryI> Registry() { return Get(registry); }
void SetKeyboardRegion(std::shared_ptr<KeyboardRegionI> r) { Put(keyboardRegion, std::move(r)); }
std::shared_ptr<KeyboardRegionI> KeyboardRegion() { return Get(keyboardRegion); }
void SetOemDetector(std::shared_ptr<OemDetectorI> d) { Put(oemDetector, std::move(d)); }
std::shared_ptr<OemDetectorI> OemDetector() { return Get(oemDetector); }
void SetLayoutStore(std::shared_ptr<LayoutStoreI> s) { Put(layoutStore, std::move(s)); }
std::shared_ptr<LayoutStoreI> LayoutStore() { return Get(layoutStore); }
void SetDeviceRecords(std::shared_ptr<DeviceRecordStore> r) { Put(deviceRecords, std::move(r)); }
std::shared_ptr<DeviceRecordStore> DeviceRecords() { return Get(deviceRecords); }
void SetConfigurationStore(std::shared_ptr<ConfigurationStore> s) { Put(configurations, std::move(s)); }
std::shared_ptr<ConfigurationStore> Configurations() { return Get(configurations); }
void SetCurrentUser(std::shared_ptr<CurrentUserI> u) { Put(currentUser, std::move(u)); }
std::shared_ptr<CurrentUserI> CurrentUser() { return Get(currentUser); }
void SetOnboardConversionHook(OnboardConversionHook h) { Put(onboardConversion, std::move(h)); }
OnboardConversionHook OnboardConversion() { return Get(onboardConversion); }

}  // namespace core::device::support
