// The bindable actions of sub-applications (the audio mixer Murmel above all): kept in the core
// database, offered to the client per control of the supported microphones, and carried both
// ways. A value changed on a device is stored and broadcast to the sub-applications; a value a
// sub-application announces is stored and handed to each supported device's own device-file
// function, and for the microphone's hardware actions also written into the device's
// configuration of the active profile. The device files also learn of Murmel's readiness and
// mode ("murmel-status").
//
// Locks: `murmelMutex_` serialises the Murmel status handlers, which hold it across Murmel's
// status request and the device-file calls; it is taken before the device handler's per-device
// lock, never after it. Device files read the status through GetMurmelStatusViaSAAService, which
// takes only `statusMutex_` (a snapshot the handlers publish whenever the fields change), so a
// device file reading it from inside "murmel-status" does not wait on `murmelMutex_`.
// `statusMutex_` is innermost: nothing is called while it is held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/core_db.h"
#include "core/domains/device.h"
#include "core/domains/sub_app_actions.h"
#include "core/tova_sub_apps/sub_apps_view.h"
#include "lib/base/error.h"
#include "lib/base/json_any.h"
#include "shared/generic_device_settings/values.h"
#include "shared/module_ipc/module_ipc.h"
#include "shared/sub_app_actions_v2/actions.h"

namespace core::models::sub_app_actions_v2 {

using ::sub_app_actions_v2::SAActionV2;

inline constexpr char kMurmelSubApp[] = "murmel";
inline constexpr char kEventSubAppActionsDataChanged[] = "EVENT_SUB_APP_ACTIONS_DATA_CHANGED";
inline constexpr char kEventMurmelStatus[] = "EVENT_MURMEL_STATUS";

// ---- Collaborators, as the service uses them ----

// The actions' table of the core database.
using BindableActionStore = core::db::BindableActionStore;

// The hub event socket.
class EventManager {
 public:
  virtual ~EventManager() = default;
  virtual base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) = 0;
  virtual std::string Register(std::string event, std::function<void(const nlohmann::json&)> handler) = 0;
};

// The client pushes.
class FrontendBroadcaster {
 public:
  virtual ~FrontendBroadcaster() = default;
  virtual base::Status ReloadDeviceConfigs(std::int64_t deviceId) = 0;
  virtual base::Status SubAppActionsChangeV2(std::int64_t deviceId, const base::JsonAny& actions) = 0;
};

// The core's view of the hub's sub-applications.
using SubAppsView = core::tova_sub_apps::SubAppsView;

// Device records.
class DeviceService {
 public:
  virtual ~DeviceService() = default;
  virtual base::Result<domains::Device> Find(std::int64_t deviceId) = 0;
};

// Device-file functions, each under its device's lock; results are the device file's own.
class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;
  virtual void EvalDeviceFunction(std::uint32_t pid, const std::string& name) = 0;
  virtual void EvalDeviceFunctionWithParams(std::uint32_t pid, const std::string& name,
                                            const std::vector<nlohmann::json>& params) = 0;
};

// The profile bridge: writes into the configuration the active profile uses for a device.
class ProfileBridge {
 public:
  virtual ~ProfileBridge() = default;
  virtual base::Status SetGenericDeviceSettingsForActiveLoadout(const std::string& deviceName,
                                                                const ::generic_device_settings::PropertyMap& properties) = 0;
};

// Power notices; the code of each event.
class PowerEvents {
 public:
  virtual ~PowerEvents() = default;
  virtual base::Status RegisterPowerEventCallback(std::function<void(int)> callback) = 0;
};

struct Dependencies {
  std::shared_ptr<BindableActionStore> db;
  std::shared_ptr<EventManager> eventManager;
  std::shared_ptr<FrontendBroadcaster> frontendBroadcaster;
  std::shared_ptr<SubAppsView> tovaSubAppsService;
  std::shared_ptr<DeviceService> deviceService;
  std::shared_ptr<DeviceHandler> deviceHandler;
  std::shared_ptr<ProfileBridge> loadoutGenericDeviceSettingsService;
  std::shared_ptr<PowerEvents> powerEventsService;
};

class subAppActionsV2Service final : public std::enable_shared_from_this<subAppActionsV2Service> {
 public:
  struct MurmelStatus {
    bool isMurmelReady = false;
    std::string murmelMode;
  };

  // Builds the service and registers its callbacks and handlers (they hold it weakly); every
  // dependency is required.
  static std::shared_ptr<subAppActionsV2Service> NewSubAppActionsV2Service(Dependencies deps);

  // Stores one sub-application's actions under its name. Error: "%v, failed count: %d/%d.
  // Failed Actions: [%s]" when any action failed; the others stay stored, nothing is pushed.
  base::Status SaveSubAppActionsV2(const std::string& subAppName, std::vector<SAActionV2> actions);
  // One element per control of the device, in the table's order.
  std::vector<domains::DeviceSupportedSubAppActionsV2> GetBindableActions(std::int64_t deviceId);
  // The stored type and value; an empty type and no value for an unknown id.
  std::pair<std::string, std::optional<nlohmann::json>> GetActionValue(const std::string& actionId);
  MurmelStatus GetMurmelStatusViaSAAService();
  // A value changed on a device (the device-event processor's task).
  void HandleDeviceEventSubAppActionV2DataChanged(const std::string& actionId, const nlohmann::json& value, bool broadcast);

  // Handlers, public for the start-up wiring and tests.
  void fetchSubAppActionsDataChangedHandler(const nlohmann::json& data);
  void handleMurmelStatus(bool ready);
  void handleMurmelModeChange(const nlohmann::json& data);
  void serviceRestartAndSendToDevice();

 private:
  explicit subAppActionsV2Service(Dependencies deps) : deps_(std::move(deps)) {}
  void wire();
  std::vector<domains::DeviceSupportedSubAppActionsV2> filteredSubAppActionsBaseOnDeviceId(
      std::int64_t deviceId, const std::vector<SAActionV2>& actions);
  void setDeviceActionViaGenericDeviceSettings(const std::string& actionName, const nlohmann::json& value,
                                               const domains::Device& device);
  // "update-device-hardware-action-v2" on every supported device, with the properties first when
  // asked; the walk ends at the first missing record.
  void sendValueToDevices(const std::string& actionName, const std::string& id, const nlohmann::json& value,
                          bool writeProperties);
  // "murmel-status" on every supported device; with murmelMutex_ held.
  void sendMurmelStatusToDevices();
  void publishStatus();  // with murmelMutex_ held

  const Dependencies deps_;
  std::mutex murmelMutex_;
  bool isMurmelReady_ = false;            // guarded by murmelMutex_
  std::string murmelMode_ = "classic";    // guarded by murmelMutex_
  std::mutex statusMutex_;
  MurmelStatus published_{false, "classic"};  // guarded by statusMutex_
};

}  // namespace core::models::sub_app_actions_v2
