#include "core/cmd/orvane/audio_services.h"

#include "core/device/driver/real_driver.h"
#include "core/models/device/device.h"
#include "core/utils/power/wake_up_events.h"

namespace orvane {

namespace mm_device_info = core::mm_device_info;

namespace {

base::Status BroadcastOnHub(const std::shared_ptr<eventing::eventManager>& hub, std::string_view event,
                            const base::JsonAny& data) {
  if (!hub) return base::Fail("no hub event socket");
  return hub->BroadcastEvent(event, data);
}

class EndpointMetadataToHub final : public mm_device_info::EventBroadcasterI {
 public:
  explicit EndpointMetadataToHub(std::shared_ptr<eventing::eventManager> hub) : hub_(std::move(hub)) {}
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& value) override {
    return BroadcastOnHub(hub_, event, value);
  }

 private:
  std::shared_ptr<eventing::eventManager> hub_;
};

class EndpointDeviceRecords final : public mm_device_info::DeviceLookupI {
 public:
  explicit EndpointDeviceRecords(std::shared_ptr<core::models::device::DeviceModel> records) : records_(std::move(records)) {}
  base::Result<core::domains::Device> FindByProductId(std::int64_t productId) override {
    return records_->FindByProductId(productId);
  }

 private:
  std::shared_ptr<core::models::device::DeviceModel> records_;
};

// The hub event socket as chat-mix and the wireless statuses use it.
class HubSocket final : public core::chatmix::EventManagerI, public core::wireless_device_connection::EventManagerI {
 public:
  explicit HubSocket(std::shared_ptr<eventing::eventManager> hub) : hub_(std::move(hub)) {}
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    if (!hub_) return eventing::Register(std::move(event), std::move(handler));
    return hub_->Register(std::move(event), std::move(handler));
  }
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) override {
    return BroadcastOnHub(hub_, event, data);
  }

 private:
  std::shared_ptr<eventing::eventManager> hub_;
};

class WirelessDeviceRecords final : public core::wireless_device_connection::DeviceServiceI {
 public:
  explicit WirelessDeviceRecords(std::shared_ptr<core::models::device::DeviceModel> records) : records_(std::move(records)) {}
  base::Result<core::domains::Device> FindByConnectedProductId(std::int64_t productId) override {
    return records_->FindByConnectedProductId(productId);
  }

 private:
  std::shared_ptr<core::models::device::DeviceModel> records_;
};

class CachedWirelessStatuses final : public core::utils::core_module_ipc::local_websocket_events::WirelessStatuses {
 public:
  explicit CachedWirelessStatuses(std::shared_ptr<core::wireless_device_connection::wirelessDevConnStatusService> s)
      : s_(std::move(s)) {}
  std::vector<eventing::WirelessDevConnStatusData> GetCachedStatuses() override { return s_->GetCachedStatuses(); }

 private:
  std::shared_ptr<core::wireless_device_connection::wirelessDevConnStatusService> s_;
};

class ChatmixEndpoints final : public core::chatmix::MMDeviceInfoI {
 public:
  explicit ChatmixEndpoints(std::shared_ptr<mm_device_info::mmDeviceInfoService> s) : s_(std::move(s)) {}
  base::Result<std::uint32_t> GetDrevonPhysicalDeviceFromMMDevice(const std::string& endpointId) override {
    return s_->GetDrevonPhysicalDeviceFromMMDevice(endpointId);
  }
  base::Result<std::vector<std::string>> GetMMDevicesFromDrevonPhysicalDevice(std::uint32_t combinedId) override {
    return s_->GetMMDevicesFromDrevonPhysicalDevice(combinedId);
  }

 private:
  std::shared_ptr<mm_device_info::mmDeviceInfoService> s_;
};

class MurmelEndpoints final : public core::murmel::status::MMDeviceInfo {
 public:
  explicit MurmelEndpoints(std::shared_ptr<mm_device_info::mmDeviceInfoService> s) : s_(std::move(s)) {}
  base::Result<std::uint32_t> GetDrevonPhysicalDeviceFromMMDevice(const std::string& endpointId) override {
    return s_->GetDrevonPhysicalDeviceFromMMDevice(endpointId);
  }
  void RegisterMurmelRefreshCallback(std::function<void()> fn) override { s_->RegisterMurmelRefreshCallback(std::move(fn)); }

 private:
  std::shared_ptr<mm_device_info::mmDeviceInfoService> s_;
};

class MurmelPower final : public core::murmel::status::PowerMonitor {
 public:
  explicit MurmelPower(std::shared_ptr<core::utils::power::powerMonitorService> power) : power_(std::move(power)) {}
  base::Status RegisterCallback(int powerEvent, std::function<void()> fn) override {
    if (!power_) return base::Fail("no power listener");
    power_->RegisterCallback(static_cast<core::utils::power::PowerEvent>(powerEvent), std::move(fn));
    return {};
  }

 private:
  std::shared_ptr<core::utils::power::powerMonitorService> power_;
};

}  // namespace

std::shared_ptr<core::utils::power::wakeUpEvents> WakeUpPowerEvents() {
  // Never destroyed: the power listener's callback points at it for the rest of the process.
  static auto* events = new std::shared_ptr<core::utils::power::wakeUpEvents>(
      std::make_shared<core::utils::power::wakeUpEvents>());
  return *events;
}

void BindWakeUpEvents(const std::shared_ptr<core::utils::power::listener>& powerListener) {
  WakeUpPowerEvents()->Bind(powerListener);
}

std::shared_ptr<mm_device_info::mmDeviceInfoService> BuildAudioEndpoints(std::shared_ptr<eventing::eventManager> hubEvents,
                                                                         std::shared_ptr<core::models::device::DeviceModel> records) {
  auto endpoints = std::make_shared<mm_device_info::mmDeviceInfoService>(
      core::device::driver::TheRealDriver(), std::make_shared<EndpointMetadataToHub>(std::move(hubEvents)),
      WakeUpPowerEvents(), std::make_shared<EndpointDeviceRecords>(std::move(records)));
  endpoints->Initialize();
  return endpoints;
}

std::shared_ptr<core::chatmix::chatmixService> BuildChatmix(std::shared_ptr<eventing::eventManager> hubEvents,
                                                           std::shared_ptr<mm_device_info::mmDeviceInfoService> endpoints) {
  auto chatmix = std::make_shared<core::chatmix::chatmixService>(std::make_shared<HubSocket>(std::move(hubEvents)),
                                                                 std::make_shared<ChatmixEndpoints>(std::move(endpoints)));
  chatmix->Initialize();
  return chatmix;
}

std::shared_ptr<core::wireless_device_connection::wirelessDevConnStatusService> BuildWirelessStatus(
    std::shared_ptr<eventing::eventManager> hubEvents, std::shared_ptr<mm_device_info::mmDeviceInfoService> endpoints,
    std::shared_ptr<core::models::device::DeviceModel> records) {
  auto wireless = std::make_shared<core::wireless_device_connection::wirelessDevConnStatusService>(
      std::make_shared<HubSocket>(std::move(hubEvents)), std::move(endpoints),
      std::make_shared<WirelessDeviceRecords>(std::move(records)), WakeUpPowerEvents());
  wireless->Initialize();
  return wireless;
}

std::shared_ptr<core::utils::core_module_ipc::local_websocket_events::WirelessStatuses> WirelessStatusesOf(
    std::shared_ptr<core::wireless_device_connection::wirelessDevConnStatusService> wireless) {
  return std::make_shared<CachedWirelessStatuses>(std::move(wireless));
}

std::shared_ptr<core::murmel::status::murmelStatusService> BuildMurmelStatus(
    std::shared_ptr<mm_device_info::mmDeviceInfoService> endpoints, std::shared_ptr<core::chatmix::chatmixService> chatmix,
    std::shared_ptr<core::utils::power::powerMonitorService> power) {
  return std::make_shared<core::murmel::status::murmelStatusService>(
      std::make_shared<MurmelEndpoints>(std::move(endpoints)), std::move(chatmix), std::make_shared<MurmelPower>(std::move(power)),
      false, core::murmel::status::DefaultRedirectionDevices());
}

}  // namespace orvane
