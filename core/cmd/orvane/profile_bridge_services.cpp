#include "core/cmd/orvane/profile_bridge_services.h"

#include <string>

#include "core/generic_device_settings/service.h"
#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device/device.h"
#include "core/models/device_connector/collaborators.h"
#include "core/models/global_device_settings/global_device_settings.h"
#include "core/models/user/user.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "lib/base/log.h"
#include "shared/eventing/event_manager.h"

namespace orvane {

namespace bridge = core::loadout_generic_device_settings;
namespace core_module_ipc = core::utils::core_module_ipc;
namespace device_connector = core::models::device_connector;

namespace {

class BridgeLoadouts final : public bridge::LoadoutsAPI {
 public:
  explicit BridgeLoadouts(std::shared_ptr<core_module_ipc::tovaLoadoutsService> client) : client_(std::move(client)) {}
  base::Result<loadouts::Loadout> GetActiveLoadout() override { return client_->GetActiveLoadout(); }
  base::Result<std::vector<loadouts::Loadout>> GetLoadouts(bool includeVirtualProfile) override {
    return client_->GetLoadouts(includeVirtualProfile);
  }

 private:
  std::shared_ptr<core_module_ipc::tovaLoadoutsService> client_;
};

class BridgeEvents final : public bridge::EventManager {
 public:
  explicit BridgeEvents(std::shared_ptr<eventing::eventManager> events) : events_(std::move(events)) {}
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) override {
    if (!events_) {
      base::LogDebug("Error broadcasting %s: no hub event socket", std::string(event));
      return {};
    }
    return events_->BroadcastEvent(event, data);
  }
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    return eventing::Register(std::move(event), std::move(handler));
  }

 private:
  std::shared_ptr<eventing::eventManager> events_;
};

class BridgeDevices final : public bridge::DevicesService {
 public:
  explicit BridgeDevices(std::shared_ptr<core::models::device::DeviceModel> records) : records_(std::move(records)) {}
  base::Result<core::domains::Device> Find(std::int64_t deviceId) override { return records_->Find(deviceId); }
  base::Result<core::domains::Device> FindByName(const std::string& name) override { return records_->FindByName(name); }

 private:
  std::shared_ptr<core::models::device::DeviceModel> records_;
};

class ConnectorStatusUpdates final : public device_connector::loadoutGenericDeviceSettingsService {
 public:
  explicit ConnectorStatusUpdates(std::shared_ptr<bridge::service> bridge) : bridge_(std::move(bridge)) {}
  void HandleDeviceConnectionStatusUpdate(const module_ipc::DeviceConnectionData& data) override {
    bridge_->HandleDeviceConnectionStatusUpdate(data);
  }
  void HandleDeviceDisconnectionStatusUpdate(const module_ipc::DeviceDisconnectionData& data) override {
    bridge_->HandleDeviceDisconnectionStatusUpdate(data);
  }
  // A device event is a JSON object; anything else carries no status.
  void HandleDeviceEventStatusUpdate(const std::string& deviceName, const nlohmann::json& event) override {
    if (!event.is_object()) return;
    bridge_->HandleDeviceEventStatusUpdate(deviceName, event.get<bridge::JSONMap>());
  }

 private:
  std::shared_ptr<bridge::service> bridge_;
};

}  // namespace

ProfileBridge BuildProfileBridge(std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts,
                                 std::shared_ptr<eventing::eventManager> hubEvents,
                                 std::shared_ptr<core::models::device::DeviceModel> records,
                                 std::shared_ptr<core::models::global_device_settings::globalDeviceSettingsService> globalSettings) {
  ProfileBridge built;
  built.bridge = bridge::service::New({
      std::make_shared<BridgeLoadouts>(std::move(loadouts)),
      std::make_shared<BridgeEvents>(std::move(hubEvents)),
      std::make_shared<BridgeDevices>(std::move(records)),
      core::models::configuration::Instance(),
      std::make_shared<core::generic_device_settings::service>(),
      std::move(globalSettings),
      core::models::user::Service(),
  });
  built.statusUpdates = std::make_shared<ConnectorStatusUpdates>(built.bridge);
  return built;
}

}  // namespace orvane
