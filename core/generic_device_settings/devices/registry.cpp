// The model registry's tables.
#include "core/generic_device_settings/devices/registry.h"

#include <mutex>
#include <shared_mutex>

namespace core::generic_device_settings::devices {

// Keeps two name tables, models and redirects, each reached under one shared lock. Find does not
// consult the redirects, so a caller wanting them asks RedirectOf first and passes the target to
// Find. Results are copies made under the lock: a model already handed out stays alive after
// another replaces it in the table.
void Registry::RegisterDevice(const std::string& modelName, std::shared_ptr<Device> model) {
  std::unique_lock lock(mu_);
  RegisteredDevices[modelName] = std::move(model);
}

void Registry::RegisterRedirect(const std::string& deviceName, const std::string& modelName) {
  std::unique_lock lock(mu_);
  // The target is not looked up here, so a redirect can be registered before its model.
  DeviceRedirects[deviceName] = modelName;
}

std::shared_ptr<Device> Registry::Find(const std::string& modelName) const {
  std::shared_lock lock(mu_);
  auto it = RegisteredDevices.find(modelName);
  return it == RegisteredDevices.end() ? nullptr : it->second;
}

std::optional<std::string> Registry::RedirectOf(const std::string& deviceName) const {
  std::shared_lock lock(mu_);
  auto it = DeviceRedirects.find(deviceName);
  if (it == DeviceRedirects.end()) return std::nullopt;
  return it->second;
}

Registry& Registered() {
  static Registry* registry = new Registry;  // never destroyed: models may be used until exit
  return *registry;
}

}  // namespace core::generic_device_settings::devices
