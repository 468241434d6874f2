// The operations behind `/devices`: the stored and the connected lighting devices, their counts,
// enabling and disabling, the end of first-time onboarding and moving a device on the canvas.
// Each operation is a short fixed sequence of calls into the services below and keeps no state;
// a failing step ends it (the steps before are not undone).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "glimSync/publicapi/publicapi.h"
#include "lib/base/error.h"
#include "shared/glim/types/device_service_types/device_service_types.h"

namespace glimSync::db::all_devices {
class service;
}
namespace glimSync::db::configs {
class service;
}
namespace glimSync::devices {
class externalDeviceNotificationService;
}
namespace glimSync::devices::active_device_cache {
class activeDeviceCache;
}
namespace glimSync::utils::glimsync_module_ipc {
class glimSyncModuleIPC;
}

namespace glimSync::publicapi::devices_handler {

using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncDeviceEnabledStatus;

// The connected devices: active, first-time and disabled.
class ActiveDevicesCache {
 public:
  virtual ~ActiveDevicesCache() = default;
  // Active devices only.
  virtual std::optional<CacheGlimSyncDevice> GetDevice(int64_t id) = 0;
  virtual std::unordered_map<int64_t, CacheGlimSyncDevice> GetDevices() = 0;
  // With `includeOthers` the first-time and disabled devices count too.
  virtual size_t GetDevicesCount(bool includeOthers) = 0;
  virtual std::vector<CacheGlimSyncDeviceEnabledStatus> GetEnabledAndDisabledDevices() = 0;
  virtual size_t GetFirstTimeDevicesCount() = 0;
};

// Every device ever seen.
class AllDevicesCache {
 public:
  virtual ~AllDevicesCache() = default;
  virtual std::pair<std::vector<CacheGlimSyncDevice>, base::Status> GetDevices() = 0;
  virtual base::Result<int64_t> GetDevicesCount() = 0;
};

// The device service's side for the user's choices.
class DeviceService {
 public:
  virtual ~DeviceService() = default;
  virtual base::Status ClearFirstTimeDevicesStatus() = 0;
  virtual base::Status UpdateDevicePosition(int64_t id, double offsetX, double offsetY) = 0;
  virtual base::Status UpdateEnabledAndDisabledDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> devices) = 0;
};

class ConfigDbService {
 public:
  virtual ~ConfigDbService() = default;
  virtual base::Result<std::string> GetCurrentConfigId() = 0;
};

// The hub's active profile.
class IPCService {
 public:
  virtual ~IPCService() = default;
  virtual base::Result<bool> AddGlimConfigToActiveLoadout(const std::string& id) = 0;
};

class devicesHandler final : public publicapi::DevicesHandler {
 public:
  devicesHandler(std::shared_ptr<devices_handler::ActiveDevicesCache> activeDevicesCache,
                 std::shared_ptr<devices_handler::AllDevicesCache> allDevicesCache,
                 std::shared_ptr<devices_handler::DeviceService> deviceService,
                 std::shared_ptr<devices_handler::ConfigDbService> configDbService,
                 std::shared_ptr<devices_handler::IPCService> ipcService);

  HandlerResult GetAllDevices() override;
  HandlerResult GetConnectedDevices() override;
  HandlerResult GetDevicesCount() override;
  HandlerResult GetConnectedAndDisabledDevicesCount() override;
  HandlerResult GetFirstTimeDevicesCount() override;
  HandlerResult ClearFirstTimeDevicesStatus() override;
  HandlerResult MoveDevice(MoveDevicePayload& body) override;
  HandlerResult GetEnabledAndDisabledDevices() override;
  HandlerResult UpdateEnabledAndDisabledDevices(UpdateEnabledDevicesPayload& body) override;

 private:
  std::shared_ptr<devices_handler::ActiveDevicesCache> ActiveDevicesCache_;
  std::shared_ptr<devices_handler::AllDevicesCache> AllDevicesCache_;
  std::shared_ptr<devices_handler::DeviceService> DeviceService_;
  std::shared_ptr<devices_handler::ConfigDbService> ConfigDbService_;
  std::shared_ptr<devices_handler::IPCService> IPCService_;
};

// The program's services as this handler sees them.
std::shared_ptr<publicapi::DevicesHandler> NewDevicesHandler(
    std::shared_ptr<devices::active_device_cache::activeDeviceCache> activeDevices,
    std::shared_ptr<db::all_devices::service> allDevices, std::shared_ptr<devices::externalDeviceNotificationService> deviceService,
    std::shared_ptr<db::configs::service> configs, std::shared_ptr<utils::glimsync_module_ipc::glimSyncModuleIPC> ipc);

}  // namespace glimSync::publicapi::devices_handler
