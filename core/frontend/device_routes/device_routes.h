// The UI API routes of device records: the user's device lists, one device, the flags the
// client sets on a device (child-device optimisation, first-plug-in and counterfeit notices,
// application deployment), its sync state, the audio endpoints and wireless-audio devices, and
// firmware updates, and the two re-announcements to the hub (a device's cached properties, newly installed
// application devices).
//
// The handlers keep no state; the services below do the work and serialise their own access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/device/driver/driver.h"
#include "core/domains/configuration.h"
#include "core/domains/device.h"
#include "core/domains/device_tables.h"
#include "core/frontend/web/web.h"
#include "core/models/device/device.h"
#include "core/models/user/user.h"
#include "shared/module_ipc/types.h"

namespace core::utils::core_module_ipc {
class DeviceConnectionHandler;
}

namespace core::frontend::device_routes {

using domains::Device;
using models::user::User;

// What the handlers call; the core's start-up fills every member (ProcessServices).
struct Services {
  std::function<base::Result<User>()> currentUser;
  std::function<base::Result<std::vector<Device>>(std::int64_t userId)> userDevices;
  std::function<base::Result<std::vector<Device>>(std::int64_t userId)> allKVDevices;
  std::function<base::Result<std::vector<Device>>(std::int64_t userId)> userConnectedDevices;
  std::function<models::device::Partial<std::vector<models::device::LoadoutDevice>>(std::int64_t userId)>
      userLoadoutDevices;
  std::function<base::Result<Device>(std::int64_t userId, std::int64_t deviceId)> userDevice;
  std::function<base::Result<Device>(std::int64_t deviceId)> find;
  std::function<base::Result<Device>(std::int64_t productId)> findByProductId;
  std::function<base::Status(std::int64_t userId, std::int64_t deviceId, std::int64_t childId)> optimizeForChildDevice;
  std::function<base::Status(std::int64_t userId, std::int64_t deviceId)> clearFirstPluginForDevice;
  // Re-reads the firmware state of the device's connected physical device and stores it.
  std::function<base::Status(const Device&)> updateCachedProperties;
  std::function<base::Result<Device>(std::int64_t deviceId)> applicationDeploymentDisable;
  std::function<base::Result<Device>(std::int64_t deviceId)> applicationDeploymentEnable;
  std::function<base::Status(std::int64_t deviceId)> displayedCounterfeitMessage;
  // Starts the update of the device's connected physical device (when an upgrade is available or
  // it is in bootloader mode), or of the one physical device of that product id.
  std::function<base::Status(std::int64_t deviceId)> updateFirmware;
  std::function<base::Status(std::int64_t deviceId, std::int64_t physicalProductId)> updateFirmwareForSpecificPhysicalDevice;
  // The last active configuration written with force, onboard switching on, source "client".
  std::function<base::Status(std::int64_t deviceId, std::int64_t userId)> forceDeployLastActiveConfiguration;
  std::function<bool(std::uint32_t productId)> syncDeviceDataEnabled;
  std::function<base::Result<domains::Configuration>(std::int64_t deviceId, std::int64_t userId)> getSyncConfigFor;
  std::function<device::driver::CachedMultimediaDevices()> cachedMultimediaDevices;
  std::function<base::Result<std::vector<domains::AvneraDevice>>()> avneraDevices;
  // The product ids of the application declarations installed since the last call (each once).
  std::function<std::vector<std::uint32_t>()> newInstalledApps;
  // Links the device to the user with deployment on.
  std::function<base::Status(const User&, const Device&)> addDeviceToUser;
  std::function<base::Status(std::uint32_t productId, const std::string& name)> evalDeviceFunction;
  // The hub notice of a connected device; its result is never an answer's.
  std::function<base::Status(const module_ipc::DeviceConnectionData&)> deviceConnected;
};

// The services over the core's device model, configuration model, device support, database,
// the hub connection notifier (none: nothing is announced) and the driver bridge (none: no
// audio endpoints).
Services ProcessServices(std::shared_ptr<models::device::DeviceModel> devices,
                         std::shared_ptr<utils::core_module_ipc::DeviceConnectionHandler> notifier,
                         std::shared_ptr<device::driver::Driver> driver);

void RegisterRoutes(web::Server& server, Services services);

}  // namespace core::frontend::device_routes
