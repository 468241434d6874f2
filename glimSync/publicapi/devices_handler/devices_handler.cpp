// The device operations of the lighting API, and the program's services as they see them.
#include "glimSync/publicapi/devices_handler/devices_handler.h"

#include "glimSync/db/all_devices/all_devices.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/devices/active_device_cache/active_device_cache.h"
#include "glimSync/devices/devices.h"
#include "glimSync/utils/glimsync_module_ipc/glimsync_module_ipc.h"
#include "lib/base/format.h"

namespace glimSync::publicapi::devices_handler {

namespace {

HandlerResult DeviceFailed(int status, base::Error err) {
  return HandlerResult{.result = {}, .status = status, .err = std::move(err)};
}

HandlerResult DeviceAnswered(base::JsonAny result) {
  return HandlerResult{.result = std::move(result), .status = 200, .err = std::nullopt};
}

struct ActiveDevicesView final : ActiveDevicesCache {
  std::shared_ptr<devices::active_device_cache::activeDeviceCache> s;
  std::optional<CacheGlimSyncDevice> GetDevice(int64_t id) override { return s->GetDevice(id); }
  std::unordered_map<int64_t, CacheGlimSyncDevice> GetDevices() override { return s->GetDevices(); }
  size_t GetDevicesCount(bool includeOthers) override { return s->GetDevicesCount(includeOthers); }
  std::vector<CacheGlimSyncDeviceEnabledStatus> GetEnabledAndDisabledDevices() override {
    return s->GetEnabledAndDisabledDevices();
  }
  size_t GetFirstTimeDevicesCount() override { return s->GetFirstTimeDevicesCount(); }
};

struct AllDevicesView final : AllDevicesCache {
  std::shared_ptr<db::all_devices::service> s;
  std::pair<std::vector<CacheGlimSyncDevice>, base::Status> GetDevices() override { return s->GetDevices(); }
  base::Result<int64_t> GetDevicesCount() override { return s->GetDevicesCount(); }
};

struct DeviceServiceView final : DeviceService {
  std::shared_ptr<devices::externalDeviceNotificationService> s;
  base::Status ClearFirstTimeDevicesStatus() override { return s->ClearFirstTimeDevicesStatus(); }
  base::Status UpdateDevicePosition(int64_t id, double x, double y) override { return s->UpdateDevicePosition(id, x, y); }
  base::Status UpdateEnabledAndDisabledDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> d) override {
    return s->UpdateEnabledAndDisabledDevices(d);
  }
};

struct ConfigIdView final : ConfigDbService {
  std::shared_ptr<db::configs::service> s;
  base::Result<std::string> GetCurrentConfigId() override { return s->GetCurrentConfigId(); }
};

struct ProfileView final : IPCService {
  std::shared_ptr<utils::glimsync_module_ipc::glimSyncModuleIPC> s;
  base::Result<bool> AddGlimConfigToActiveLoadout(const std::string& id) override { return s->AddGlimConfigToActiveLoadout(id); }
};

}  // namespace

devicesHandler::devicesHandler(std::shared_ptr<devices_handler::ActiveDevicesCache> activeDevicesCache,
                               std::shared_ptr<devices_handler::AllDevicesCache> allDevicesCache,
                               std::shared_ptr<devices_handler::DeviceService> deviceService,
                               std::shared_ptr<devices_handler::ConfigDbService> configDbService,
                               std::shared_ptr<devices_handler::IPCService> ipcService)
    : ActiveDevicesCache_(std::move(activeDevicesCache)),
      AllDevicesCache_(std::move(allDevicesCache)),
      DeviceService_(std::move(deviceService)),
      ConfigDbService_(std::move(configDbService)),
      IPCService_(std::move(ipcService)) {}

HandlerResult devicesHandler::GetAllDevices() {
  auto [devices, st] = AllDevicesCache_->GetDevices();
  if (!st) return DeviceFailed(500, st.error());
  return DeviceAnswered(base::JsonAny(devices));
}

HandlerResult devicesHandler::GetConnectedDevices() {
  std::vector<CacheGlimSyncDevice> list;  // [] without active devices, never null
  for (auto& [id, device] : ActiveDevicesCache_->GetDevices()) list.push_back(std::move(device));
  return DeviceAnswered(base::JsonAny(list));
}

HandlerResult devicesHandler::GetDevicesCount() {
  auto n = AllDevicesCache_->GetDevicesCount();
  if (!n) return DeviceFailed(500, n.error());
  return DeviceAnswered(base::JsonAny(*n));
}

HandlerResult devicesHandler::GetConnectedAndDisabledDevicesCount() {
  return DeviceAnswered(base::JsonAny(static_cast<int64_t>(ActiveDevicesCache_->GetDevicesCount(true))));
}

HandlerResult devicesHandler::GetFirstTimeDevicesCount() {
  return DeviceAnswered(base::JsonAny(static_cast<int64_t>(ActiveDevicesCache_->GetFirstTimeDevicesCount())));
}

HandlerResult devicesHandler::ClearFirstTimeDevicesStatus() {
  if (auto st = DeviceService_->ClearFirstTimeDevicesStatus(); !st) return DeviceFailed(500, st.error());
  auto id = ConfigDbService_->GetCurrentConfigId();
  if (!id) return DeviceFailed(500, id.error());
  // Whether the hub reports the profile as updated plays no part.
  if (auto added = IPCService_->AddGlimConfigToActiveLoadout(*id); !added) return DeviceFailed(500, added.error());
  return DeviceAnswered({});
}

HandlerResult devicesHandler::MoveDevice(MoveDevicePayload& body) {
  if (auto st = DeviceService_->UpdateDevicePosition(body.Id, static_cast<double>(body.CanvasOffsetX),
                                                     static_cast<double>(body.CanvasOffsetY));
      !st) {
    return DeviceFailed(500, st.error());
  }
  auto device = ActiveDevicesCache_->GetDevice(body.Id);
  if (!device) return DeviceFailed(400, base::Errorf("Device to move not found: %d", body.Id));
  return DeviceAnswered(base::JsonAny(*device));
}

HandlerResult devicesHandler::GetEnabledAndDisabledDevices() {
  return DeviceAnswered(base::JsonAny(ActiveDevicesCache_->GetEnabledAndDisabledDevices()));
}

HandlerResult devicesHandler::UpdateEnabledAndDisabledDevices(UpdateEnabledDevicesPayload& body) {
  if (auto st = DeviceService_->UpdateEnabledAndDisabledDevices(body.Devices); !st) return DeviceFailed(500, st.error());
  return DeviceAnswered({});
}

std::shared_ptr<publicapi::DevicesHandler> NewDevicesHandler(
    std::shared_ptr<devices::active_device_cache::activeDeviceCache> activeDevices,
    std::shared_ptr<db::all_devices::service> allDevices, std::shared_ptr<devices::externalDeviceNotificationService> deviceService,
    std::shared_ptr<db::configs::service> configs, std::shared_ptr<utils::glimsync_module_ipc::glimSyncModuleIPC> ipc) {
  auto active = std::make_shared<ActiveDevicesView>();
  active->s = std::move(activeDevices);
  auto all = std::make_shared<AllDevicesView>();
  all->s = std::move(allDevices);
  auto service = std::make_shared<DeviceServiceView>();
  service->s = std::move(deviceService);
  auto configId = std::make_shared<ConfigIdView>();
  configId->s = std::move(configs);
  auto profile = std::make_shared<ProfileView>();
  profile->s = std::move(ipc);
  return std::make_shared<devicesHandler>(active, all, service, configId, profile);
}

}  // namespace glimSync::publicapi::devices_handler
