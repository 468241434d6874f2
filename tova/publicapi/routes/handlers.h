// The main API's handler records for the rows the service processes use on their way in: the
// sub-application host, the core's device notices, the input library (triggers, the lighting
// services' input switch), the hub's keyboard shortcuts and macro recording.
// Each record holds interfaces of the services it calls, keeps no state of its own, and turns
// one call into a handler result (responses.h); the wrappers of wrappers.h make route handlers
// of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/loadouts/loadouts.h"
#include "shared/module_ipc/types.h"
#include "shared/types/keyloom/device_event.h"
#include "shared/types/keyloom/keyboard_shortcut.h"
#include "tova/keyloom/deployment.h"
#include "tova/keyloom/event_recording.h"
#include "tova/keyloom/keyloom.h"
#include "tova/publicapi/responses.h"
#include "tova/sub_apps/sub_apps_service/service.h"

namespace tova::device_connection {
class deviceConnectionService;
}
namespace tova::shortcut_manager {
class Manager;
}

namespace tova::publicapi {

// ---- Sub-applications ----------------------------------------------------------------------

struct SubAppsRegisterPayload {
  std::string Name;
  sub_apps::SubAppMetadata Metadata;
  sub_apps::SubAppSecretMetadata SecretMetadata;
  static base::JsonFields JsonDecl();
};

struct SubAppsReadyPayload {
  std::string Name;
  static base::JsonFields JsonDecl();
};

struct SubAppsStatusPayload {
  std::string Name;
  bool IsEnabled = false;
  std::vector<std::string> AdditionalArgs;
  static base::JsonFields JsonDecl();
};

struct SubAppsFeatureEnablePayload {
  std::string FeatureId;
  static base::JsonFields JsonDecl();
};

struct SubAppsHandler {
  std::shared_ptr<sub_apps::ISubAppsService> SubAppsService;
  // While tokens are enforced, a child registers and reports ready only with the token issued
  // to its own name; any other token gets 403 and changes nothing. Off, every caller counts.
  bool RequireCallerIsSubApp = true;

  HandlerResult HandleGetSubAppsRunningStates() const;
  HandlerResult HandleCreateSubApp(sub_apps::SubApplicationConfiguration& config) const;
  HandlerResult HandlePostSubAppsStatus(SubAppsStatusPayload& payload) const;
  HandlerResult HandlePostSubAppsReady(const std::string& caller, SubAppsReadyPayload& payload) const;
  HandlerResult HandlePostSubAppsRegister(const std::string& caller, SubAppsRegisterPayload& payload) const;
  HandlerResult HandlePostSubAppsEnableFeature(const std::string& id, SubAppsFeatureEnablePayload& payload) const;

 private:
  // The refusal for a caller that is not the named child; none when it may go on.
  std::optional<HandlerResult> RefuseOtherCaller(const std::string& caller, const std::string& name) const;
};

// ---- Device notices ------------------------------------------------------------------------

// The device connection cache as the device rows see it.
class deviceConnectionService {
 public:
  virtual ~deviceConnectionService() = default;
  virtual base::Status CacheDevices(const ::loadouts::UpdateDevicesPayloadV1& payload) = 0;
  virtual void DrevonDevicePreConnectionComplete() = 0;
  // The list, and whether the core has sent one yet.
  virtual std::pair<std::vector<::loadouts::LoadoutDeviceNoStatus>, bool> GetCachedLoadoutsEligibleDevices() = 0;
  virtual void PreConnect(const module_ipc::DevicePreConnectData& data) = 0;
};
std::shared_ptr<deviceConnectionService> FromDeviceConnection(
    std::shared_ptr<tova::device_connection::deviceConnectionService> service);

// The core's device notices and its list of profile devices. The list is the core's report on
// its own behalf: while tokens are enforced, a list naming a sub-application counts only with the
// token issued to that name (403 "token not issued to sub app <name>" otherwise, and the cache
// stays as it was).
struct DeviceConnectionHandler {
  // Without it the pre-connection and device-list rows are not served.
  std::shared_ptr<deviceConnectionService> DeviceConnectionService;
  // Relay "local": every socket client and the hub's own in-process manager.
  std::shared_ptr<event_distribution::IEventDistributor> EventDistributor;
  // Whether tokens are enforced.
  bool RequireCallerIsSubApp = true;

  // The record as decoded (keys it does not know are dropped) goes to every group.
  HandlerResult HandleDeviceConnectedNotification(module_ipc::DeviceConnectionData& data) const;
  HandlerResult HandleDeviceDisconnectedNotification(module_ipc::DeviceDisconnectionData& data) const;
  HandlerResult HandleDevicePreConnect(module_ipc::DevicePreConnectData& data) const;
  HandlerResult HandleDrevonDevicesPreConnectionComplete() const;
  // 422 with the cache's error for a list it refuses.
  HandlerResult HandleCacheDevices(const std::string& caller, ::loadouts::UpdateDevicesPayloadV1& payload) const;
  // Key "eligibleDevices"; 503 "Device list not yet ready" until the core has sent a list.
  HandlerResult HandleGetCachedLoadoutsEligibleDevices() const;
};

inline constexpr std::string_view kDeviceConnectedEvent = "deviceConnected";
inline constexpr std::string_view kDeviceDisconnectedEvent = "deviceDisconnected";

// ---- The input library ---------------------------------------------------------------------

struct KeyloomHandler {
  // The input-library bridge; here only its lighting-sync input switch.
  std::shared_ptr<keyloom::IKeyloom> KeyloomService;
  // The universal triggers' deployment; without it the trigger routes are not served.
  std::shared_ptr<keyloom::keyloomDeployment> KeyloomDeployment;
  // The empty form when the bridge returns 0, else 500 "Error from Keyloom SetEventState: <code>".
  HandlerResult handleKeyloomEventState(module_ipc::KeyloomEventStateOptions& options) const;
  // The empty form, else 500 with the deployment's error.
  HandlerResult handleClearUniversalTriggers() const;
  HandlerResult handleAddUniversalTriggers(std::vector<::keyloom::UniversalTrigger>& triggers) const;
  HandlerResult handleRemoveUniversalTriggers(std::vector<::keyloom::UniversalTrigger>& triggers) const;
};

// ---- Keyboard shortcuts --------------------------------------------------------------------

class shortcutManagerService {
 public:
  virtual ~shortcutManagerService() = default;
  // Every stored shortcut; an empty trigger is given its default first.
  virtual base::Result<std::vector<::keyloom::KeyboardShortcut>> GetShortcuts() = 0;
  // Ids outside 0 to 73 fail with "AssignShortcut: Invalid shortcut ID <id>"; the trigger is
  // stored, then deployed to the input library.
  virtual base::Status AssignShortcut(std::int64_t id, const std::string& trigger) = 0;
};
std::shared_ptr<shortcutManagerService> FromShortcutManager(std::shared_ptr<shortcut_manager::Manager> manager);

struct KeyboardShortcutHandler {
  std::shared_ptr<shortcutManagerService> ShortcutManagerService;
  // Key "keyboardShortcuts", else 500.
  HandlerResult getKeyboardShortcuts() const;
  // The body's id and trigger; its default trigger is not read. The empty form, else 500 with
  // the manager's error.
  HandlerResult handleUpdateKeyboardShortcut(::keyloom::KeyboardShortcut& shortcut) const;
};

// ---- Macro recording -----------------------------------------------------------------------

struct MacroRecordingHandler {
  // The macro event recorder, shared with AdminHandler.
  std::shared_ptr<keyloom::IEventsRecorder> EventsRecorderService;
  // Starts with the body's seconds as the time-out (a negative count is 0, a huge one
  // saturates): the empty form, else 500 with the recorder's error.
  HandlerResult handleStartMacroRecording(module_ipc::MacroRecordingOptions& options) const;
  // The empty form, always.
  HandlerResult handleStopMacroRecording() const;
};

// The administrator's injected input (the route exists only with administrator routes on).
struct adminDeviceEvents {
  std::vector<::keyloom::DeviceEvent> Events;
  static base::JsonFields JsonDecl();
};

struct AdminHandler {
  std::shared_ptr<keyloom::IEventsRecorder> EventsRecorderService;
  // Each event, in list order, as if the input library had reported it: a running recording
  // takes it, otherwise it is dropped at once. The empty form, always.
  HandlerResult handleAdminMacroEvents(adminDeviceEvents& events) const;
};

}  // namespace tova::publicapi
