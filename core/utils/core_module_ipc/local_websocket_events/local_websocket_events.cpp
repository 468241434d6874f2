// The lighting service's resend of connected devices and wireless statuses.
#include "core/utils/core_module_ipc/local_websocket_events/local_websocket_events.h"

#include "core/db/devices.h"
#include "core/sub_apps/sub_apps.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::utils::core_module_ipc::local_websocket_events {

module_ipc::DeviceConnectionData ConnectionDataOf(const domains::Device& device) {
  module_ipc::DeviceConnectionData d;
  d.DeviceId = device.Id;
  d.DeviceType = device.DeviceType;
  d.DeviceName = device.Name;
  d.DeviceFullName = device.FullName;
  d.ConnectedProductId = device.ConnectedProductId;
  // The first physical device of the connected product tells the bootloader mode.
  if (device.ConnectedProductId != 0) {
    for (const auto& physical : device.PhysicalDevices) {
      if (physical.ProductId == device.ConnectedProductId) {
        d.IsDeviceInBootloaderMode = physical.BootloaderMode;
        break;
      }
    }
  }
  d.Hidden = device.Hidden;
  d.HideDeviceCard = device.HideDeviceCard;
  d.GenericDevicePropertiesRead = device.GenericDevicePropertiesRead;
  d.GenericDevicePropertiesWrite = device.GenericDevicePropertiesWrite;
  d.GenericDevicePropertiesStatus = device.GenericDevicePropertiesStatus;
  return d;
}

localWebSocketEvents::localWebSocketEvents(std::shared_ptr<eventing::IEventManager> eventManager,
                                           std::shared_ptr<event_distribution::IEventDistributor> subAppDistributor,
                                           Services services)
    : eventManager_(std::move(eventManager)), subAppDistributor_(std::move(subAppDistributor)), services_(std::move(services)) {
  if (!services_.connectedDevices) {
    services_.connectedDevices = []() -> base::Result<std::vector<domains::Device>> {
      auto devices = db::GetConnectedDevices();
      if (!devices) return devices;
      // The connected records come without their physical devices, which tell the bootloader mode.
      for (auto& d : *devices) {
        if (auto physical = db::PhysicalDevicesOfADevice(d.ProductId)) d.PhysicalDevices = std::move(*physical);
      }
      return devices;
    };
  }
}

void localWebSocketEvents::Register() {
  eventManager_->Register("EVENT_DREVON_SUB_APP_READY",
                          [this](const nlohmann::json& d) { resendGlimInformationForConnectedDevices(d); });
}

void localWebSocketEvents::resendGlimInformationForConnectedDevices(const nlohmann::json& data) {
  eventing::SubAppReadyData ready;
  if (!data.is_object() || !base::JsonFromValue(data, ready)) {
    base::LogError(
        "Cannot handle EVENT_DREVON_SUB_APP_READY local websocket callback because data could not be converted into the "
        "correct format: %s\n",
        base::NlohmannDump(data));
    return;
  }
  if (ready.SubAppName != sub_apps::kGlimSyncV2) return;
  auto devices = services_.connectedDevices();
  if (!devices) {
    base::LogError("Error calling GetConnectedDevices after EVENT_DREVON_SUB_APP_READY: %s", devices.error());
    return;
  }
  for (const auto& device : *devices) {
    module_ipc::DeviceConnectionData connection = ConnectionDataOf(device);
    if (services_.addGlimSyncConfig) (void)services_.addGlimSyncConfig(connection, device);
    subAppDistributor_->BroadcastToGroup(event_distribution::ServiceGroup, "deviceConnected", base::JsonAny(connection));
  }
  if (!services_.wireless) return;
  for (const auto& status : services_.wireless->GetCachedStatuses()) {
    subAppDistributor_->BroadcastToGroup(event_distribution::ServiceGroup, "EVENT_WIRELESS_DEVICE_CONNECTION_STATUS",
                                         base::JsonAny(status));
  }
}

}  // namespace core::utils::core_module_ipc::local_websocket_events
