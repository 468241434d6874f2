// The device-event processor: routing by flag bits, the two loops, the debouncer and the 21 keys.
#include "core/models/device_connector/device_event_processor.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device/device.h"
#include "core/models/device_connector/device_connector.h"
#include "core/utils/core_module_ipc/device_connection_handler.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/json_any.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::models::device_connector {

namespace {

// The processor whose synchronous loop runs on this thread, if any.
thread_local const deviceEventProcessorService* syncLoopOwner = nullptr;

// A JSON number truncated towards zero; out of range saturates, NaN gives 0 (a cast would be
// undefined there).
std::int64_t Truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}
std::int64_t TruncateNumber(const nlohmann::json& v) { return Truncate(v.get<double>()); }
std::uint32_t ProductIdOf(const nlohmann::json& v) { return static_cast<std::uint32_t>(TruncateNumber(v)); }

// The value at `key` of an object, or null when absent.
const nlohmann::json& At(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}
bool Has(const nlohmann::json& object, const char* key) { return object.is_object() && object.contains(key); }

void Skipped(const char* key, const char* service) {
  base::LogDebug("processDeviceEvent: %s skipped, no %s service", key, service);
}

// Over the device model and the core database.
class ModelRecords final : public DeviceEventRecordsI {
 public:
  explicit ModelRecords(std::shared_ptr<models::device::DeviceModel> model) : model_(std::move(model)) {}
  base::Result<Device> FindByProductId(std::int64_t productId) override { return model_->FindByProductId(productId); }
  base::Result<Device> Find(std::int64_t deviceId) override { return model_->Find(deviceId); }
  base::Status UpdateCachedProperties(const Device& device) override {
    auto updated = model_->UpdateCachedProperties(device);
    if (!updated.ok()) return base::Fail(*updated.err);
    return {};
  }
  base::Status OptimizeForChildDeviceUsingName(std::int64_t userId, std::int64_t deviceId, const std::string& name,
                                               bool force) override {
    return model_->OptimizeForChildDeviceUsingName(userId, deviceId, name, force);
  }
  base::Status SetDeploymentDisabled(std::int64_t deviceId, bool disabled) override {
    return db::SetDeviceDeploymentDisabled(deviceId, disabled);
  }
  base::Result<domains::Configuration> LastDeployedConfigurationFor(std::int64_t deviceId, std::int64_t userId) override {
    return db::LastDeployedConfigurationFor(deviceId, userId);
  }

 private:
  std::shared_ptr<models::device::DeviceModel> model_;
};

// Over the process-wide configuration model; "post-deploy on" is the last-deployed mark.
class ModelConfigurations final : public DeviceEventConfigurationsI {
 public:
  base::Status DeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId, const std::string& source) override {
    return Model()->DeployLastDeployedConfiguration(deviceId, userId, source, std::nullopt);
  }
  base::Status ForceDeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId, bool postDeploy,
                                                    const std::string& source) override {
    return Model()->ForceDeployLastDeployedConfiguration(deviceId, userId, postDeploy, source, std::nullopt);
  }
  base::Status ForceDeployLastActiveConfiguration(std::int64_t deviceId, std::int64_t userId, bool postDeploy,
                                                  const std::string& source) override {
    return Model()->ForceDeployLastActiveConfiguration(deviceId, userId, postDeploy, source, std::nullopt);
  }
  base::Status DeployConfiguration(const std::string& configId, std::int64_t userId, bool postDeploy,
                                   const std::string& source) override {
    return Model()->DeployConfiguration(configId, userId, postDeploy ? 1 : 0, source, std::nullopt);
  }
  base::Status UpdateConfigSettingsByIdFromDeviceUpdate(std::int64_t deviceId, std::int64_t userId, const std::string& configId,
                                                        const std::string& settings) override {
    return Model()->UpdateConfigSettingsByIdFromDeviceUpdate(deviceId, userId, configId, settings);
  }
  base::Status UpdateConfigSettingsFromDeviceUpdate(std::int64_t deviceId, std::int64_t userId,
                                                    const std::string& settings) override {
    return Model()->UpdateConfigSettingsFromDeviceUpdate(deviceId, userId, settings);
  }

 private:
  static std::shared_ptr<configuration::IConfigurationModel> Model() {
    auto model = configuration::Instance();
    if (!model) throw std::runtime_error("no configuration model");
    return model;
  }
};

}  // namespace

std::shared_ptr<DeviceEventRecordsI> NewDeviceEventRecords(std::shared_ptr<models::device::DeviceModel> model) {
  return std::make_shared<ModelRecords>(std::move(model));
}
std::shared_ptr<DeviceEventConfigurationsI> NewDeviceEventConfigurations() { return std::make_shared<ModelConfigurations>(); }

// One event's processing: the map, its device id and the current user's id.
struct deviceEventProcessorService::Context {
  const EventMap& event;
  std::int64_t deviceId = 0;
  std::int64_t userId = 0;
};

deviceEventProcessorService::deviceEventProcessorService(DeviceEventCollaborators collaborators, DeviceEventServices services)
    : collaborators_(std::move(collaborators)),
      services_(std::move(services)),
      deviceEventDebouncer_(
          std::chrono::seconds(1),
          [this] {
            std::function<void()> fn;
            {
              std::lock_guard g(debounceMutex_);
              fn = std::move(debounced_);
              debounced_ = nullptr;
            }
            if (fn) panicprotection::CallWithPanicProtection(fn, "deviceEventDebouncer", false);
          },
          services_.clock ? *services_.clock : base::SystemClock()) {
  syncLoop_ = base::StartTask("device events", [this] { processEventChannelLoop(); });
  asyncLoop_ = base::StartTask("device events async", [this] { asyncProcessEventChannelLoop(); });
}

deviceEventProcessorService::~deviceEventProcessorService() {
  Shutdown();
  // Events still running on their own tasks use this object.
  (void)asyncEvents_.WaitFor(std::chrono::hours(1));
}

void deviceEventProcessorService::Shutdown() {
  std::call_once(shutdownOnce_, [this] {
    (void)coreEventChannel_.Close();
    (void)asyncCoreEventChannel_.Close();
    (void)coreEventFinishedChannel_.Close();
    deviceEventDebouncer_.Stop();
    syncLoop_.Join();
    asyncLoop_.Join();
    if (!asyncEvents_.WaitFor(std::chrono::seconds(3))) base::LogWarn("device events still running at shutdown");
  });
}

base::Result<std::shared_ptr<deviceEventProcessorService>> initializeDeviceEventProcessor(DeviceEventCollaborators collaborators,
                                                                                         DeviceEventServices services) {
  if (!services.records || !services.configurations || !services.currentUser) {
    return base::Fail("device-event processor: the device records, the configurations and the current user are required");
  }
  return std::make_shared<deviceEventProcessorService>(std::move(collaborators), std::move(services));
}

void deviceEventProcessorService::processGuarded(const EventMap& event, const char* name) {
  panicprotection::CallWithPanicProtection([&] { processDeviceEvent(event); }, name, false);
}

void deviceEventProcessorService::processEventChannelLoop() {
  syncLoopOwner = this;
  while (auto event = coreEventChannel_.Receive()) {
    processGuarded(*event, "processEventChannelLoop");
    // Also after a fault, so the waiting caller goes on; fails only once shut down.
    (void)coreEventFinishedChannel_.Send(true);
  }
  syncLoopOwner = nullptr;
}

void deviceEventProcessorService::asyncProcessEventChannelLoop() {
  while (auto event = asyncCoreEventChannel_.Receive()) {
    asyncEvents_.Start("device event", [this, event = std::move(*event)] { processGuarded(event, "asyncProcessEventChannelLoop"); });
  }
}

void deviceEventProcessorService::submitDebounced(std::function<void()> fn) {
  {
    std::lock_guard g(debounceMutex_);
    debounced_ = std::move(fn);
  }
  deviceEventDebouncer_.Trigger();
}

void deviceEventProcessorService::DeviceEvent(std::uint32_t productId, std::uint32_t flags, const std::string& json) {
  // 1.
  if (flags == 0) return;
  auto device = services_.records->FindByProductId(productId);
  if (!device) return;
  // 2. Text that is no JSON object still takes its routes, with the two entries alone.
  nlohmann::json decoded;
  EventMap event = nlohmann::json::object();
  if (base::JsonUnmarshal(json, decoded) && decoded.is_object()) event = std::move(decoded);
  event["id"] = device->Id;
  event["productId"] = static_cast<std::int64_t>(productId);
  // 3.
  auto user = services_.currentUser->GetCurrent();
  if (!user) {
    base::LogError("DeviceEvent: Error getting current user: %s", user.error());
    return;
  }
  // 4.
  if ((flags & kDispatchToUI) && services_.outgoing) {
    auto text = base::JsonMarshal(event);
    (void)services_.outgoing->DeviceEvent(text ? base::JsonAny::FromEncoded(*text) : base::JsonAny::FromError(text.error()));
  }
  // 5. On the synchronous loop's own task the loop could never take it: processed here.
  if (flags & kProcessInCore) {
    if (syncLoopOwner == this) {
      processGuarded(event, "processEventChannelLoop");
    } else if (coreEventChannel_.Send(event)) {
      (void)coreEventFinishedChannel_.Receive();
    }
  }
  // 6.
  if (flags & kProcessInCoreAsync) (void)asyncCoreEventChannel_.Send(event);
  // 7.
  if (flags & kSyncData) {
    if (auto st = services_.configurations->UpdateConfigSettingsFromDeviceUpdate(device->Id, user->Id, json); !st) {
      base::LogError("SYNC_DATA: update config failed: %s", st.error());
      return;
    }
  }
  // 8.
  if ((flags & kUpdateGenericStatusProperties) && services_.statusProperties) {
    services_.statusProperties->HandleDeviceEventStatusUpdate(device->Name, event);
  }
}

void deviceEventProcessorService::processDeviceEvent(const EventMap& event) {
  // 1.
  auto user = services_.currentUser->GetCurrent();
  if (!user) {
    base::LogError("error in processDeviceEvent while trying to call user.Service.GetCurrent()%v", user.error());
    return;
  }
  // 2. Each step answers whether processing goes on.
  Context c{event, At(event, "id").is_number() ? TruncateNumber(At(event, "id")) : 0, user->Id};
  if (!deployKeys(c)) return;
  if (Has(event, "updateCachedProperties")) {
    if (Has(event, "isDebounceRequired")) {
      submitDebounced([this, event, userId = c.userId] { refreshCachedProperties(event, userId); });
    } else {
      refreshCachedProperties(event, c.userId);
    }
  }
  if (Has(event, "discordDevicesSend")) {
    base::LogInfo("processDeviceEvent: discordDevicesSend for deviceId %v and userId %v", c.deviceId, c.userId);
    if (collaborators_.certifiedDeviceData) {
      collaborators_.certifiedDeviceData->SendCertifiedDeviceData();
    } else {
      Skipped("discordDevicesSend", "certified device data");
    }
  }
  if (Has(event, "sendAnalytics")) {
    const auto& params = At(event, "sendAnalytics");
    if (!params.is_object()) {
      base::LogError("sendAnalytics: could not get params");
    } else if (services_.analytics) {
      nlohmann::json properties = nlohmann::json::object();
      for (const char* key : {"product_id", "setting", "value_new", "value_old"}) properties[key] = At(params, key);
      services_.analytics->Track("Setting Changed", properties);
    } else {
      Skipped("sendAnalytics", "analytics");
    }
    return;
  }
  if (!syncDataToConfig(c) || !parseNewOnboardMacros(c) || !switchConfig(c) || !reconnectDevice(c) || !chatMixEvent(c) ||
      !wirelessDevConnStatusEvent(c) || !subAppActionV2Event(c) || !coreBatteryUpdateEvent(c) || !eqPresetKeys(c) ||
      !forceDeployPauseEvent(c) || !colorSpinUpdate(c)) {
    return;
  }
  (void)globalSettingsKeys(c);
}

// Keys 1-4.
bool deviceEventProcessorService::deployKeys(Context& c) {
  struct DeployKey {
    const char* key;
    const char* call;
    std::function<base::Status()> deploy;
  };
  auto& configs = *services_.configurations;
  const DeployKey keys[] = {
      {"deployLastDeployed", "DeployLastDeployedConfiguration",
       [&] { return configs.DeployLastDeployedConfiguration(c.deviceId, c.userId, "device"); }},
      {"forceDeployLastDeployed", "ForceDeployLastDeployedConfiguration",
       [&] { return configs.ForceDeployLastDeployedConfiguration(c.deviceId, c.userId, true, "device"); }},
      {"forceDeployLastDeployedNoPostDeploy", "ForceDeployLastDeployedConfiguration",
       [&] { return configs.ForceDeployLastDeployedConfiguration(c.deviceId, c.userId, false, "device"); }},
      {"forceDeployLastActiveNoPostDeploy", "ForceDeployLastActiveConfiguration",
       [&] { return configs.ForceDeployLastActiveConfiguration(c.deviceId, c.userId, false, "vyrel"); }},
  };
  for (const auto& k : keys) {
    if (!Has(c.event, k.key)) continue;
    base::LogInfo("processDeviceEvent: %s for deviceId %v and userId %v", k.key, c.deviceId, c.userId);
    if (auto st = k.deploy(); !st) {
      base::LogError("error in processDeviceEvent for %s, trying to call %s: %v", k.key, k.call, st.error());
      return false;
    }
  }
  return true;
}

void deviceEventProcessorService::refreshCachedProperties(const EventMap& event, std::int64_t userId) {
  const std::int64_t deviceId = At(event, "id").is_number() ? TruncateNumber(At(event, "id")) : 0;
  // 1.
  base::LogInfo("processDeviceEvent: updateCachedProperties for deviceId %v and userId %v", deviceId, userId);
  // 2.
  auto device = services_.records->Find(deviceId);
  if (!device) {
    base::LogError("error in processDeviceEvent for updateCachedProperties, trying to call device.Find: %v", device.error());
    return;
  }
  // 3.
  if (auto st = services_.records->UpdateCachedProperties(*device); !st) {
    base::LogError("error in processDeviceEvent for updateCachedProperties, trying to call UpdateCachedProperties: %v", st.error());
    return;
  }
  // 4. From the record of step 2.
  DeviceConnectionData data = ConnectionDataFor(*device);
  if (services_.glimSyncConfig) services_.glimSyncConfig->AddGlimSyncConfigToDeviceConnectionData(*device, data);
  if (collaborators_.deviceConnectionHandler) (void)collaborators_.deviceConnectionHandler->DeviceConnected(data);
}

base::Result<std::string> deviceEventProcessorService::getActualConfigId(std::int64_t deviceId, std::int64_t userId,
                                                                        const std::string& configId) {
  if (!configId.empty()) return configId;
  auto device = services_.records->Find(deviceId);
  if (!device) {
    base::LogError("could not get device %d", deviceId);
    return std::unexpected(device.error());
  }
  auto last = services_.records->LastDeployedConfigurationFor(deviceId, userId);
  if (!last) {
    base::LogError("could not find the last deployed configuration of %s: %v", device->Name, last.error());
    return std::unexpected(last.error());
  }
  return last->Id;
}

// Key 8.
bool deviceEventProcessorService::syncDataToConfig(Context& c) {
  if (!Has(c.event, "syncDataToConfig")) return true;
  const auto& params = At(c.event, "syncDataToConfig");
  if (!params.is_object()) {
    base::LogError("syncDataToConfig: could not get params");
    return false;
  }
  base::LogInfo("processDeviceEvent: syncDataToConfig for deviceId %v and userId %v", c.deviceId, c.userId);
  const auto& configId = At(params, "configId");
  if (!configId.is_string()) {
    base::LogError("syncDataToConfig: could not convert %v to string", configId);
    return false;
  }
  auto id = getActualConfigId(c.deviceId, c.userId, configId.get<std::string>());
  if (!id) {
    base::LogError("syncDataToConfig: error getting config id: %s", id.error());
    return false;
  }
  auto settings = base::JsonMarshal(At(params, "settings"));
  if (!settings) {
    base::LogError("syncDataToConfig: error re-marshalling json: %s", settings.error());
    return false;
  }
  if (auto st = services_.configurations->UpdateConfigSettingsByIdFromDeviceUpdate(c.deviceId, c.userId, *id, *settings); !st) {
    base::LogError("syncDataToConfig: update config failed: %s", st.error());
    return false;
  }
  return true;
}

// Key 9.
bool deviceEventProcessorService::parseNewOnboardMacros(Context& c) {
  if (!Has(c.event, "parseNewOnboardMacros")) return true;
  const auto& params = At(c.event, "parseNewOnboardMacros");
  if (!params.is_object()) {
    base::LogError("parseNewOnboardMacros: could not get params");
    return false;
  }
  base::LogInfo("processDeviceEvent: parseNewOnboardMacros for deviceId %v and userId %v", c.deviceId, c.userId);
  const auto& configId = At(params, "configId");
  if (!configId.is_string()) {
    base::LogError("parseNewOnboardMacros: could not convert %v to string", configId);
    return false;
  }
  auto id = getActualConfigId(c.deviceId, c.userId, configId.get<std::string>());
  if (!id) {
    base::LogError("parseNewOnboardMacros: error getting config id: %s", id.error());
    return false;
  }
  if (!collaborators_.onboardMacros) {
    Skipped("parseNewOnboardMacros", "onboard macro");
    return true;
  }
  if (auto st = collaborators_.onboardMacros->UpdateConfigMacrosAndBindings(c.deviceId, c.userId, *id, At(params, "macro_data"),
                                                                          At(params, "mappings"));
      !st) {
    base::LogError("parseNewOnboardMacros: update config failed: %s", st.error());
    return false;
  }
  return true;
}

// Key 10.
bool deviceEventProcessorService::switchConfig(Context& c) {
  if (!Has(c.event, "switchConfig")) return true;
  const auto& params = At(c.event, "switchConfig");
  if (!params.is_object()) {
    base::LogError("switchConfig: could not get params");
    return false;
  }
  base::LogInfo("processDeviceEvent: switchConfig for deviceId %v and userId %v", c.deviceId, c.userId);
  const auto& configId = At(params, "configId");
  if (!configId.is_string()) {
    base::LogError("SWITCH_CONFIG: could not convert %v to string", configId);
    return false;
  }
  const std::string id = configId.get<std::string>();
  if (auto st = services_.configurations->DeployConfiguration(id, c.userId, true, "device"); !st) {
    base::LogError("SWITCH_CONFIG: switch to config failed: %s", st.error());
    return false;
  }
  if (services_.outgoing) (void)services_.outgoing->SwitchConfigEvent(c.deviceId, id);
  if (collaborators_.tovaLoadoutsApi) {
    (void)collaborators_.tovaLoadoutsApi->AddOrUpdateDrevonConfigToActiveLoadout(c.deviceId, id);
  } else {
    Skipped("switchConfig", "hub loadouts");
  }
  return true;
}

// Key 11.
bool deviceEventProcessorService::reconnectDevice(Context& c) {
  if (!Has(c.event, "reconnectDevice")) return true;
  base::LogInfo("processDeviceEvent: reconnectDevice for deviceId %v and userId %v", c.deviceId, c.userId);
  auto device = services_.records->Find(c.deviceId);
  if (!device) {
    base::LogError("reconnectDevice: could not find device %d: %s", c.deviceId, device.error());
    return false;
  }
  if (services_.userLink) {
    auto user = services_.currentUser->GetCurrent();
    base::Status linked = user ? services_.userLink->AddDeviceToUserWithDeployFlag(false, *user, *device)
                               : base::Status(std::unexpected(user.error()));
    if (!linked) {
      base::LogError("reconnectDevice: could not link device %d to the user again: %v", c.deviceId, linked.error());
      return false;
    }
  } else {
    Skipped("reconnectDevice", "user link");
  }
  if (services_.outgoing) (void)services_.outgoing->ReloadDeviceConfigs(c.deviceId);
  return true;
}

// Key 12.
bool deviceEventProcessorService::chatMixEvent(Context& c) {
  if (!Has(c.event, "chatMixEvent")) return true;
  const auto& params = At(c.event, "chatMixEvent");
  if (!params.is_object()) {
    base::LogError("chatMixEvent: could not get params");
    return false;
  }
  base::LogInfo("processDeviceEvent: chatMixEvent for productId %v and userId %v", At(c.event, "productId"), c.userId);
  const auto& game = At(params, "gameAttenuation");
  if (!game.is_number()) {
    base::LogError("chatMixEvent: could not convert %v to float64", game);
    return false;
  }
  const auto& chat = At(params, "chatAttenuation");
  if (!chat.is_number()) {
    base::LogError("chatMixEvent: could not convert %v to int64", chat);
    return false;
  }
  // A device connected through another interface than its main one mixes through that one.
  std::uint32_t productId = ProductIdOf(At(c.event, "productId"));
  if (Has(c.event, "id")) {
    if (auto device = services_.records->Find(c.deviceId); device && device->ConnectedProductId != device->ProductId) {
      productId = static_cast<std::uint32_t>(device->ConnectedProductId);
    }
  }
  if (!collaborators_.chatmix) {
    Skipped("chatMixEvent", "chat-mix");
    return true;
  }
  collaborators_.chatmix->BroadcastChatmix(productId, TruncateNumber(game), TruncateNumber(chat));
  return true;
}

// Key 13.
bool deviceEventProcessorService::wirelessDevConnStatusEvent(Context& c) {
  if (!Has(c.event, "wirelessDevConnStatusEvent")) return true;
  const auto& params = At(c.event, "wirelessDevConnStatusEvent");
  if (!params.is_object()) {
    base::LogError("wirelessDevConnStatusEvent: could not get params");
    return false;
  }
  const auto& connected = At(params, "isConnected");
  if (!connected.is_boolean()) {
    base::LogError("wirelessDevConnStatusEvent: could not convert %v to boolean", connected);
    return false;
  }
  const auto& physicalId = At(params, "physicalId");
  if (!physicalId.is_number()) {
    base::LogError("wirelessDevConnStatusEvent: could not convert %v to number", physicalId);
    return false;
  }
  base::LogInfo("Broadcasting from devEvent Proc %v, phys: %v", connected.get<bool>(), physicalId);
  if (!collaborators_.wirelessDevConnStatus) {
    Skipped("wirelessDevConnStatusEvent", "wireless connection status");
    return true;
  }
  collaborators_.wirelessDevConnStatus->BroadcastWirelessDevConnStatus(ProductIdOf(physicalId), connected.get<bool>());
  return true;
}

// Key 14. A wrongly typed `actionId` or `broadcast` is a fault of the event: thrown, and caught
// by the loop's panic protection.
bool deviceEventProcessorService::subAppActionV2Event(Context& c) {
  if (!Has(c.event, "subAppActionV2Event")) return true;
  const auto& params = At(c.event, "subAppActionV2Event");
  if (!params.is_object()) {
    base::LogError("subAppActionV2Event: could not get params");
    return false;
  }
  if (!Has(params, "actionId") || !Has(params, "value")) {
    base::LogError("subAppActionV2Event: could not get action Id");
    return false;
  }
  const auto& actionId = At(params, "actionId");
  if (!actionId.is_string()) throw std::runtime_error(base::Sprintf("subAppActionV2Event: actionId %v is not a string", actionId));
  bool broadcast = true;
  if (Has(params, "broadcast")) {
    const auto& b = At(params, "broadcast");
    if (!b.is_boolean()) throw std::runtime_error(base::Sprintf("subAppActionV2Event: broadcast %v is not a boolean", b));
    broadcast = b.get<bool>();
  }
  if (!collaborators_.subAppActionsV2) {
    Skipped("subAppActionV2Event", "sub-application actions");
    return true;
  }
  collaborators_.subAppActionsV2->HandleDeviceEventSubAppActionV2DataChanged(actionId.get<std::string>(), At(params, "value"),
                                                                            broadcast);
  return true;
}

// Key 15.
bool deviceEventProcessorService::coreBatteryUpdateEvent(Context& c) {
  if (!Has(c.event, "coreBatteryUpdateEvent")) return true;
  if (!At(c.event, "id").is_number()) {
    base::LogError("coreBatteryUpdateEvent: could not get deviceId param");
    return false;
  }
  const auto& params = At(c.event, "coreBatteryUpdateEvent");
  if (!params.is_object()) {
    base::LogError("coreBatteryUpdateEvent: could not get params");
    return false;
  }
  if (!Has(params, "productId")) {
    base::LogError("coreBatteryUpdateEvent: No product ID in data");
    return false;
  }
  const auto& productId = At(params, "productId");
  if (!productId.is_number()) {
    base::LogError("coreBatteryUpdateEvent: Product ID must be a number");
    return false;
  }
  if (!Has(params, "percentage")) {
    base::LogError("coreBatteryUpdateEvent: No battery level in data");
    return false;
  }
  std::int64_t percentage = 0;
  if (const auto& p = At(params, "percentage"); p.is_number()) {
    percentage = TruncateNumber(p);
  } else {
    base::LogError("coreBatteryUpdateEvent: Battery level must be a number");
  }
  bool low = false;
  if (Has(params, "isBatteryLow")) {
    if (const auto& l = At(params, "isBatteryLow"); l.is_boolean()) {
      low = l.get<bool>();
    } else {
      base::LogError("coreBatteryUpdateEvent: isBatteryLow must be a boolean");
    }
  }
  if (collaborators_.batteryTracking) {
    collaborators_.batteryTracking->SetBatteryPercentage(c.deviceId, TruncateNumber(productId), percentage, low);
  } else {
    Skipped("coreBatteryUpdateEvent", "battery tracking");
  }
  if (collaborators_.taskbarMenu) {
    collaborators_.taskbarMenu->Update();
  } else {
    Skipped("coreBatteryUpdateEvent", "taskbar menu");
  }
  return true;
}

// Keys 16 and 17.
bool deviceEventProcessorService::eqPresetKeys(Context& c) {
  if (Has(c.event, "syncEqPresetFromDevice")) {
    const auto& params = At(c.event, "syncEqPresetFromDevice");
    if (!params.is_object()) {
      base::LogError("syncEqPresetFromDevice: could not get params");
      return false;
    }
    base::LogInfo("processDeviceEvent: syncEqPresetFromDevice for deviceId%v and userId%v", c.deviceId, c.userId);
    if (collaborators_.deviceGameEqPreset) {
      collaborators_.deviceGameEqPreset->SyncEqPresetFromDevice(c.deviceId, params);
    } else {
      Skipped("syncEqPresetFromDevice", "EQ preset");
    }
  }
  if (Has(c.event, "updateEQPresetId")) {
    if (collaborators_.deviceGameEqPreset) {
      collaborators_.deviceGameEqPreset->UpdateEqPresetIdToUndeployedSettings(c.deviceId);
    } else {
      Skipped("updateEQPresetId", "EQ preset");
    }
  }
  return true;
}

// Key 18.
bool deviceEventProcessorService::forceDeployPauseEvent(Context& c) {
  if (!Has(c.event, "forceDeployPauseEvent")) return true;
  auto device = services_.records->Find(c.deviceId);
  if (!device) {
    base::LogError("could not get device %d", c.deviceId);
    return false;
  }
  const auto& params = At(c.event, "forceDeployPauseEvent");
  if (!params.is_object()) {
    base::LogError("forceDeployPauseEvent: could not get data");
    return true;
  }
  bool pause = false;
  if (const auto& p = At(params, "pauseDeploy"); p.is_boolean()) {
    pause = p.get<bool>();
  } else {
    base::LogError("forceDeployPauseEvent: pauseDeploy must be a boolean");
  }
  if (auto st = services_.records->SetDeploymentDisabled(device->Id, pause); !st) {
    base::LogError("forceDeployPauseEvent: problem updating device");
  }
  base::LogInfo("processDeviceEvent: forceDeployPauseEvent for deviceId%v and pauseDeploy%v", c.deviceId, pause);
  return true;
}

// Key 19.
bool deviceEventProcessorService::colorSpinUpdate(Context& c) {
  if (!Has(c.event, "colorSpinUpdate")) return true;
  const auto& params = At(c.event, "colorSpinUpdate");
  if (!params.is_object()) base::LogError("colorSpinUpdate: could not update color spin");
  const auto& spin = At(params, "colorSpin");
  if (!spin.is_string()) {
    base::LogError("colorSpinUpdate: colorSpin must be a string");
    return false;
  }
  const auto& force = At(params, "forceUpdate");
  if (!force.is_boolean()) {
    base::LogError("colorSpinUpdate: forceUpdate must be a boolean");
    return false;
  }
  base::LogInfo("processDeviceEvent: colorSpinUpdate for deviceId %v and userId %v", c.deviceId, c.userId);
  if (auto st = services_.records->OptimizeForChildDeviceUsingName(c.userId, c.deviceId, spin.get<std::string>(), force.get<bool>());
      !st) {
    base::LogError("colorSpinUpdate: %v", st.error());
    return false;
  }
  return true;
}

// Keys 20 and 21.
bool deviceEventProcessorService::globalSettingsKeys(Context& c) {
  using Update = base::Status (globalDeviceSettingsService::*)(const Device&, const nlohmann::json&);
  struct SettingsKey {
    const char* key;
    const char* info;
    const char* notAnObject;
    Update update;
  };
  const SettingsKey keys[] = {
      {"updateUniqueId", "processDeviceEvent: updateUniqueId for deviceId %v and userId %v", "updateUniqueId: could not update uniqueId",
       &globalDeviceSettingsService::UpdateSettings},
      {"updateGlobalSettings", "processDeviceEvent: updateGlobalSetting for deviceId %v and userId %v",
       "updateGlobalSettings: could not update updateGlobalSettings", &globalDeviceSettingsService::UpdateSettingsDBFromDeviceEvent},
  };
  for (const auto& k : keys) {
    if (!Has(c.event, k.key)) continue;
    base::LogInfo(k.info, c.deviceId, c.userId);
    auto device = services_.records->Find(c.deviceId);
    if (!device) {
      base::LogError("could not get device %d", c.deviceId);
      return false;
    }
    const auto& params = At(c.event, k.key);
    if (!params.is_object()) {
      base::LogError("%s", k.notAnObject);
      return false;
    }
    if (collaborators_.globalDeviceSettings) {
      (void)(collaborators_.globalDeviceSettings.get()->*k.update)(*device, params);
    } else {
      Skipped(k.key, "global device settings");
    }
  }
  return true;
}

}  // namespace core::models::device_connector
