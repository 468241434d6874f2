// The core services the runtime reads, set by the core's start-up.
#include "core/device/support/services.h"

#include <mutex>

#include "core/device/support/device_connector.h"

namespace core::device::support {

namespace {
std::mutex mu;  // guards both below
std::shared_ptr<const core::config::ConfigI> config;
std::shared_ptr<IDeviceConnector> connector;
}  // namespace

void SetConfig(std::shared_ptr<const core::config::ConfigI> c) {
  std::lock_guard g(mu);
  config = std::move(c);
}

std::shared_ptr<const core::config::ConfigI> Config() {
  std::lock_guard g(mu);
  return config;
}

bool DebugLoggingEnabled() {
  auto c = Config();
  return c && c->DebugLoggingEnabled();
}

void SetDeviceConnector(std::shared_ptr<IDeviceConnector> c) {
  std::lock_guard g(mu);
  connector = std::move(c);
}

std::shared_ptr<IDeviceConnector> DeviceConnector() {
  std::lock_guard g(mu);
  return connector;
}

}  // namespace core::device::support
