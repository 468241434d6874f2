// The device-support service: the one object through which the core device service reaches the
// device runtime. `Open` loads the installation's device and support files; the device listener
// hands it HID connections (`UpdateDeviceHandler`), disconnections and command-interface events;
// `ShutdownDevices` runs the shutdown code of connected devices when the process ends.
//
// The process-wide service value (SetService / Service) is what the package-level forwards and
// the service built-ins use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/device/driver/driver.h"
#include "core/device/support/declaration.h"
#include "core/device/support/device_connector.h"
#include "lib/base/error.h"
#include "lib/base/task.h"

namespace core::device::support {

class DeviceSupportService {
 public:
  DeviceSupportService(std::shared_ptr<IDeviceConnector> connector, std::shared_ptr<driver::Driver> drv);
  ~DeviceSupportService();
  DeviceSupportService(const DeviceSupportService&) = delete;
  DeviceSupportService& operator=(const DeviceSupportService&) = delete;

  // Registers the service built-ins, binds APP_INSTALL_PATH, then loads every device file and
  // every support file. An error is fatal for the caller's start-up.
  base::Status Open();
  // The driver alone: nothing is registered or loaded.
  base::Status OpenDriverOnly();

  // (bound, connected product id). An error from loading the declaration or from its init
  // code ends the binding.
  base::Result<std::pair<bool, std::uint32_t>> UpdateDeviceHandler(const driver::DeviceInfo& info);
  // (main product id, last handle gone).
  std::pair<std::uint32_t, bool> DisconnectDevice(std::uint32_t id, std::uint32_t handle);
  base::Status SendCommandInterfaceEvents(const std::vector<std::uint8_t>& bytes, const driver::DeviceInfo& info);
  // Binds every interface the driver reports now.
  void GetDevices();
  // Runs the shutdown code of every connected declaration once, then stops the applications.
  // A declaration already shut down is not shut down again by a later call.
  void ShutdownDevices();
  std::string GetSoftwareURL(std::int64_t) const { return {}; }

  // Where the binding records (combined id, main product id); unset: nothing is recorded.
  void SetProductIdCache(std::function<void(std::uint32_t, std::uint32_t)> cache);
  // Stops the applications that require device `id` (on its last disconnection) and every
  // application (at shutdown); unset: the registered application declarations are stopped.
  void SetApplicationStopper(std::function<void(std::optional<std::uint32_t> id)> stopper);

  std::shared_ptr<IDeviceConnector> Connector() const { return connector_; }
  std::shared_ptr<driver::Driver> DriverBridge() const { return driver_; }

  static std::uint32_t CombinedId(const driver::DeviceInfo& info) { return (info.VendorId << 16) + info.ProductId; }

 private:
  void RegisterServiceBuiltins();
  void StartTaskOwned(std::string name, std::function<void(std::stop_token)> fn);

  std::shared_ptr<IDeviceConnector> connector_;
  std::shared_ptr<driver::Driver> driver_;
  bool driverInitialised_ = false;

  std::mutex mu_;  // guards everything below
  std::function<void(std::uint32_t, std::uint32_t)> productIdCache_;
  std::function<void(std::optional<std::uint32_t>)> appStopper_;
  std::set<const DeviceDeclaration*> shutDown_;
  std::vector<base::Task> tasks_;
};

void SetService(std::shared_ptr<DeviceSupportService> service);
std::shared_ptr<DeviceSupportService> Service();

// Forwards to the process-wide service; nothing when none is set.
void ShutdownDevices();

// The eight-line dump of one interface logged when tracing.
std::string InterfaceDump(const driver::DeviceInfo& info);

}  // namespace core::device::support
