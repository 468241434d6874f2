#include "core/cmd/orvane/mixer_services.h"

#include <string>
#include <utility>
#include <vector>

#include "core/config/config.h"
#include "core/db/core_db.h"
#include "core/device/handler.h"
#include "core/device/support/service.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"
#include "core/loadouts/future_devices_feature_flag/future_devices_feature_flag.h"
#include "core/models/device/device.h"
#include "core/models/device_connector/device_connector.h"
#include "core/models/device_connector/device_event_services.h"
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"
#include "core/models/sub_app_actions_v2/sub_app_actions_v2.h"
#include "core/models/user/user.h"
#include "core/tova_settings_core/tova_settings_core.h"
#include "core/tova_sub_apps/tova_sub_apps.h"
#include "core/utils/auto_flatten_eq/auto_flatten_eq.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "lib/base/log.h"
#include "shared/eventing/event_manager.h"
#include "core/cmd/orvane/audio_services.h"

namespace orvane {

namespace saa = core::models::sub_app_actions_v2;
namespace flatten = core::utils::auto_flatten_eq;
namespace gds = generic_device_settings;

namespace {

// Broadcasts on the hub socket, registrations through the process-wide manager.
template <class Interface>
class HubEvents final : public Interface {
 public:
  explicit HubEvents(std::shared_ptr<eventing::eventManager> events) : events_(std::move(events)) {}
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) override {
    if (!events_) {
      base::LogDebug("Error broadcasting %s: no hub event socket", std::string(event));
      return {};
    }
    return events_->BroadcastEvent(event, data);
  }
  std::string Register(std::string event, std::function<void(const nlohmann::json&)> handler) override {
    return eventing::Register(std::move(event), std::move(handler));
  }

 private:
  std::shared_ptr<eventing::eventManager> events_;
};

class ActionPushes final : public saa::FrontendBroadcaster {
 public:
  base::Status ReloadDeviceConfigs(std::int64_t deviceId) override { return model_.ReloadDeviceConfigs(deviceId); }
  base::Status SubAppActionsChangeV2(std::int64_t deviceId, const base::JsonAny& actions) override {
    return model_.SubAppActionsChangeV2(deviceId, actions);
  }

 private:
  core::frontend::outgoing::OutgoingModel model_;
};

class ActionDevices final : public saa::DeviceService {
 public:
  explicit ActionDevices(std::shared_ptr<core::models::device::DeviceModel> records) : records_(std::move(records)) {}
  base::Result<core::domains::Device> Find(std::int64_t deviceId) override { return records_->Find(deviceId); }

 private:
  std::shared_ptr<core::models::device::DeviceModel> records_;
};

// The device file's answer and error are not looked at.
class ActionDeviceFunctions final : public saa::DeviceHandler {
 public:
  void EvalDeviceFunction(std::uint32_t pid, const std::string& name) override {
    (void)core::device::DeviceHandlerInstance()->EvalDeviceFunction(pid, name);
  }
  void EvalDeviceFunctionWithParams(std::uint32_t pid, const std::string& name, const std::vector<nlohmann::json>& params) override {
    (void)core::device::DeviceHandlerInstance()->EvalDeviceFunctionWithParams(pid, name, params);
  }
};

class ActionBridge final : public saa::ProfileBridge {
 public:
  explicit ActionBridge(std::shared_ptr<core::loadout_generic_device_settings::service> bridge) : bridge_(std::move(bridge)) {}
  base::Status SetGenericDeviceSettingsForActiveLoadout(const std::string& deviceName, const gds::PropertyMap& properties) override {
    return bridge_->SetGenericDeviceSettingsForActiveLoadout(deviceName, properties);
  }

 private:
  std::shared_ptr<core::loadout_generic_device_settings::service> bridge_;
};

class FlattenBridge final : public flatten::ProfileBridge {
 public:
  explicit FlattenBridge(std::shared_ptr<core::loadout_generic_device_settings::service> bridge) : bridge_(std::move(bridge)) {}
  base::Status SetGenericDeviceSettingsForActiveLoadout(const std::string& deviceName, const gds::PropertyMap& properties) override {
    return bridge_->SetGenericDeviceSettingsForActiveLoadout(deviceName, properties);
  }
  // The settings properties only, not the status ones.
  base::Result<gds::PropertyMap> GetGenericSettingsForLoadoutDevice(const std::string& loadoutId,
                                                                    const std::string& deviceName) override {
    auto got = bridge_->GetGenericSettingsForLoadoutDevice(loadoutId, deviceName);
    if (!got) return std::unexpected(got.error());
    return got->Settings;
  }

 private:
  std::shared_ptr<core::loadout_generic_device_settings::service> bridge_;
};

// A wake-up restarts the audio mixer's service and sends it to the device again.
class WakeUpPower final : public saa::PowerEvents {
 public:
  base::Status RegisterPowerEventCallback(std::function<void(int)> callback) override {
    return WakeUpPowerEvents()->RegisterPowerEventCallback(std::move(callback));
  }
};

class DeviceEventActions final : public core::models::device_connector::subAppActionsV2Service {
 public:
  explicit DeviceEventActions(std::shared_ptr<saa::subAppActionsV2Service> actions) : actions_(std::move(actions)) {}
  void HandleDeviceEventSubAppActionV2DataChanged(const std::string& actionId, const nlohmann::json& value, bool broadcast) override {
    actions_->HandleDeviceEventSubAppActionV2DataChanged(actionId, value, broadcast);
  }

 private:
  std::shared_ptr<saa::subAppActionsV2Service> actions_;
};

// The stored value as device files read it: text for lists, a flag for toggles, a number for
// ranges (the store keeps those as text).
class DeviceSupportActions final : public core::device::support::SubAppActionsV2Service {
 public:
  explicit DeviceSupportActions(std::shared_ptr<saa::subAppActionsV2Service> actions) : actions_(std::move(actions)) {}
  std::optional<ActionValue> GetActionValue(const std::string& name) override {
    auto [type, value] = actions_->GetActionValue(name);
    if (type.empty() || !value) return std::nullopt;
    ActionValue out;
    out.Kind = type;
    if (value->is_string()) {
      out.Text = value->get<std::string>();
      try {
        std::size_t used = 0;
        out.Number = std::stod(out.Text, &used);
        if (used != out.Text.size()) out.Number = 0;
      } catch (const std::exception&) {
        out.Number = 0;
      }
    } else if (value->is_boolean()) {
      out.Toggle = value->get<bool>();
    } else if (value->is_number()) {
      out.Number = value->get<double>();
    }
    return out;
  }
  MurmelStatus GetMurmelStatusViaSAAService() override {
    auto status = actions_->GetMurmelStatusViaSAAService();
    return {status.isMurmelReady, status.murmelMode};
  }

 private:
  std::shared_ptr<saa::subAppActionsV2Service> actions_;
};

class FlattenLoadouts final : public flatten::LoadoutsAPI {
 public:
  explicit FlattenLoadouts(std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> client)
      : client_(std::move(client)) {}
  base::Result<loadouts::Loadout> GetActiveLoadout() override { return client_->GetActiveLoadout(); }

 private:
  std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> client_;
};

class FlattenUsers final : public flatten::UserService {
 public:
  base::Result<core::models::user::User> GetCurrent() override { return core::models::user::Service()->GetCurrent(); }
};

class FlattenDevices final : public flatten::DeviceService {
 public:
  explicit FlattenDevices(std::shared_ptr<core::models::device::DeviceModel> records) : records_(std::move(records)) {}
  base::Result<std::vector<core::domains::Device>> UserConnectedDevices(std::int64_t userId) override {
    return records_->UserConnectedDevices(userId);
  }

 private:
  std::shared_ptr<core::models::device::DeviceModel> records_;
};

class FlattenConnector final : public flatten::DeviceConnector {
 public:
  explicit FlattenConnector(std::shared_ptr<core::models::device_connector::deviceConnectorService> connector)
      : connector_(std::move(connector)) {}
  void RegisterDeviceConnectCb(std::function<void(core::domains::Device)> callback) override {
    connector_->RegisterDeviceConnectCb(std::move(callback));
  }

 private:
  std::shared_ptr<core::models::device_connector::deviceConnectorService> connector_;
};

class FlattenPresets final : public flatten::EQPresets {
 public:
  explicit FlattenPresets(std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> presets)
      : presets_(std::move(presets)) {}
  base::Result<core::domains::GameEQPreset> GetDefaultEqForSupportedMode(std::int64_t mode) override {
    if (!presets_) return base::Fail("no EQ preset service");
    return presets_->GetDefaultEqForSupportedMode(mode);
  }

 private:
  std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> presets_;
};

class FlattenSettings final : public flatten::SettingsService {
 public:
  explicit FlattenSettings(std::shared_ptr<core::tova_settings_core::service> settings) : settings_(std::move(settings)) {}
  base::Result<bool> Bool(const std::string& key) override { return settings_->Bool(key); }

 private:
  std::shared_ptr<core::tova_settings_core::service> settings_;
};

class FlattenConfig final : public flatten::Config {
 public:
  explicit FlattenConfig(std::shared_ptr<const core::config::ConfigI> config) : config_(std::move(config)) {}
  bool UseAudioXpFutureDevices() const override { return config_->UseAudioXpFutureDevices(); }

 private:
  std::shared_ptr<const core::config::ConfigI> config_;
};

class FlattenFutureDevices final : public flatten::FutureDevicesFlag {
 public:
  bool IsAudioXPFutureDevice(const std::string& name) override { return flag_.IsAudioXPFutureDevice(name); }

 private:
  core::future_devices_feature_flag::futureDevicesFeatureFlagService flag_{{}};
};

}  // namespace

std::shared_ptr<saa::subAppActionsV2Service> BuildSubAppActions(
    std::shared_ptr<eventing::eventManager> hubEvents, std::shared_ptr<core::tova_sub_apps::tovaSubAppsService> subApps,
    std::shared_ptr<core::models::device::DeviceModel> records,
    std::shared_ptr<core::loadout_generic_device_settings::service> profileBridge) {
  return saa::subAppActionsV2Service::NewSubAppActionsV2Service({
      std::make_shared<core::db::CoreDB>(),
      std::make_shared<HubEvents<saa::EventManager>>(std::move(hubEvents)),
      std::make_shared<ActionPushes>(),
      std::move(subApps),
      std::make_shared<ActionDevices>(std::move(records)),
      std::make_shared<ActionDeviceFunctions>(),
      std::make_shared<ActionBridge>(std::move(profileBridge)),
      std::make_shared<WakeUpPower>(),
  });
}

std::shared_ptr<core::models::device_connector::subAppActionsV2Service> SubAppActionsForDeviceEvents(
    std::shared_ptr<saa::subAppActionsV2Service> actions) {
  return std::make_shared<DeviceEventActions>(std::move(actions));
}

std::shared_ptr<core::device::support::SubAppActionsV2Service> SubAppActionsForDeviceSupport(
    std::shared_ptr<saa::subAppActionsV2Service> actions) {
  return std::make_shared<DeviceSupportActions>(std::move(actions));
}

std::shared_ptr<flatten::autoFlattenEQService> BuildAutoFlatten(
    std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts, std::shared_ptr<eventing::eventManager> hubEvents,
    std::shared_ptr<core::models::device::DeviceModel> records,
    std::shared_ptr<core::models::device_connector::deviceConnectorService> connector,
    std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> eqPresets,
    std::shared_ptr<core::loadout_generic_device_settings::service> profileBridge,
    std::shared_ptr<core::tova_settings_core::service> settings, std::shared_ptr<const core::config::ConfigI> config,
    std::shared_ptr<core::tova_sub_apps::tovaSubAppsService> subApps) {
  auto service = flatten::autoFlattenEQService::New({
      std::make_shared<FlattenLoadouts>(std::move(loadouts)),
      std::make_shared<FlattenUsers>(),
      std::make_shared<HubEvents<flatten::EventManager>>(std::move(hubEvents)),
      std::make_shared<FlattenDevices>(std::move(records)),
      std::make_shared<FlattenConnector>(std::move(connector)),
      std::make_shared<FlattenPresets>(std::move(eqPresets)),
      std::make_shared<FlattenBridge>(std::move(profileBridge)),
      std::make_shared<FlattenSettings>(std::move(settings)),
      std::make_shared<FlattenConfig>(std::move(config)),
      std::move(subApps),
      std::make_shared<FlattenFutureDevices>(),
  });
  service->Initialize();
  return service;
}

}  // namespace orvane
