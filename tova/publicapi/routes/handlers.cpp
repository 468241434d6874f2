// The main API's handler records for sub-applications, device notices, the input library and
// macro recording.
#include "tova/publicapi/routes/handlers.h"

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "tova/device_connection/device_connection.h"
#include "tova/shortcut_manager/shortcut_manager.h"

namespace tova::publicapi {

using base::JsonField;

namespace {

HandlerResult Failure(std::string key, int status, base::Error err) {
  return MakeResult(std::move(key), {}, status, std::move(err));
}

}  // namespace

// ---- Sub-applications ----------------------------------------------------------------------

base::JsonFields SubAppsRegisterPayload::JsonDecl() {
  return {"SubAppsRegisterPayload",
          {JsonField<&SubAppsRegisterPayload::Name>("name"), JsonField<&SubAppsRegisterPayload::Metadata>("metadata"),
           JsonField<&SubAppsRegisterPayload::SecretMetadata>("secretMetadata")}};
}

base::JsonFields SubAppsReadyPayload::JsonDecl() {
  return {"SubAppsReadyPayload", {JsonField<&SubAppsReadyPayload::Name>("name")}};
}

base::JsonFields SubAppsStatusPayload::JsonDecl() {
  return {"SubAppsStatusPayload",
          {JsonField<&SubAppsStatusPayload::Name>("name"), JsonField<&SubAppsStatusPayload::IsEnabled>("isEnabled"),
           JsonField<&SubAppsStatusPayload::AdditionalArgs>("additionalArguments")}};
}

base::JsonFields SubAppsFeatureEnablePayload::JsonDecl() {
  return {"SubAppsFeatureEnablePayload", {JsonField<&SubAppsFeatureEnablePayload::FeatureId>("featureId")}};
}

namespace {

HandlerResult Outcome(const base::Status& st, int failure) {
  if (!st) return Failure("", failure, st.error());
  return {};
}

}  // namespace

HandlerResult SubAppsHandler::HandleGetSubAppsRunningStates() const {
  auto apps = SubAppsService->GetAllSubAppData();
  if (!apps) return Failure("subApps", 200, apps.error());
  return MakeResult("subApps", *apps);
}

HandlerResult SubAppsHandler::HandleCreateSubApp(sub_apps::SubApplicationConfiguration& config) const {
  auto st = SubAppsService->CreateSubApp(config);
  if (!st) {
    // The service's own error, not one that merely wraps it or shares its text.
    const bool exists = st.error().SameIdentity(sub_apps::ErrSubAppAlreadyExists());
    return Failure("", exists ? 409 : 500, st.error());
  }
  return {};
}

HandlerResult SubAppsHandler::HandlePostSubAppsStatus(SubAppsStatusPayload& payload) const {
  if (payload.IsEnabled) return Outcome(SubAppsService->EnableSubApp(payload.Name, payload.AdditionalArgs), 500);
  return Outcome(SubAppsService->DisableSubApp(payload.Name), 500);
}

std::optional<HandlerResult> SubAppsHandler::RefuseOtherCaller(const std::string& caller,
                                                               const std::string& name) const {
  // An empty name changes nothing, whoever asks.
  if (!RequireCallerIsSubApp || name.empty()) return std::nullopt;
  if (auto st = sub_apps::CheckCallerIsSubApp(caller, name); !st) {
    base::LogWarn("refused a sub app request for %s from another client", base::strings::Excerpt(name));
    return Failure("", 403, st.error());
  }
  return std::nullopt;
}

HandlerResult SubAppsHandler::HandlePostSubAppsReady(const std::string& caller, SubAppsReadyPayload& payload) const {
  if (auto refused = RefuseOtherCaller(caller, payload.Name)) return *refused;
  return Outcome(SubAppsService->SetSubAppReady(payload.Name), 200);
}

HandlerResult SubAppsHandler::HandlePostSubAppsRegister(const std::string& caller,
                                                        SubAppsRegisterPayload& payload) const {
  if (auto refused = RefuseOtherCaller(caller, payload.Name)) return *refused;
  return Outcome(SubAppsService->RegisterSubApp(payload.Name, payload.Metadata, payload.SecretMetadata), 200);
}

HandlerResult SubAppsHandler::HandlePostSubAppsEnableFeature(const std::string& id,
                                                             SubAppsFeatureEnablePayload& payload) const {
  return Outcome(SubAppsService->EnableSubAppFeature(id, payload.FeatureId), 500);
}

// ---- Device notices ------------------------------------------------------------------------

HandlerResult DeviceConnectionHandler::HandleDeviceConnectedNotification(module_ipc::DeviceConnectionData& data) const {
  EventDistributor->BroadcastToAllGroups(kDeviceConnectedEvent, data);
  return {};
}

HandlerResult DeviceConnectionHandler::HandleDeviceDisconnectedNotification(
    module_ipc::DeviceDisconnectionData& data) const {
  EventDistributor->BroadcastToAllGroups(kDeviceDisconnectedEvent, data);
  return {};
}

std::shared_ptr<deviceConnectionService> FromDeviceConnection(
    std::shared_ptr<tova::device_connection::deviceConnectionService> service) {
  class Adapter final : public deviceConnectionService {
   public:
    explicit Adapter(std::shared_ptr<tova::device_connection::deviceConnectionService> s) : s_(std::move(s)) {}
    base::Status CacheDevices(const ::loadouts::UpdateDevicesPayloadV1& p) override { return s_->CacheDevices(p); }
    void DrevonDevicePreConnectionComplete() override { s_->DrevonDevicePreConnectionComplete(); }
    std::pair<std::vector<::loadouts::LoadoutDeviceNoStatus>, bool> GetCachedLoadoutsEligibleDevices() override {
      return s_->GetCachedLoadoutsEligibleDevices();
    }
    void PreConnect(const module_ipc::DevicePreConnectData& d) override { s_->PreConnect(d); }

   private:
    std::shared_ptr<tova::device_connection::deviceConnectionService> s_;
  };
  return std::make_shared<Adapter>(std::move(service));
}

HandlerResult DeviceConnectionHandler::HandleDevicePreConnect(module_ipc::DevicePreConnectData& data) const {
  DeviceConnectionService->PreConnect(data);
  return {};
}

HandlerResult DeviceConnectionHandler::HandleDrevonDevicesPreConnectionComplete() const {
  DeviceConnectionService->DrevonDevicePreConnectionComplete();
  return {};
}

HandlerResult DeviceConnectionHandler::HandleCacheDevices(const std::string& caller,
                                                          ::loadouts::UpdateDevicesPayloadV1& payload) const {
  if (RequireCallerIsSubApp && !payload.AppName.empty()) {
    if (auto st = sub_apps::CheckCallerIsSubApp(caller, payload.AppName); !st) {
      base::LogWarn("refused a device list for %s from another client", base::strings::Excerpt(payload.AppName));
      return Failure("", 403, st.error());
    }
  }
  if (auto st = DeviceConnectionService->CacheDevices(payload); !st) return Failure("", 422, st.error());
  return {};
}

HandlerResult DeviceConnectionHandler::HandleGetCachedLoadoutsEligibleDevices() const {
  auto [devices, ready] = DeviceConnectionService->GetCachedLoadoutsEligibleDevices();
  if (!ready) return Failure("eligibleDevices", 503, base::Error("Device list not yet ready"));
  return MakeResult("eligibleDevices", devices);
}

// ---- The input library ---------------------------------------------------------------------

HandlerResult KeyloomHandler::handleKeyloomEventState(module_ipc::KeyloomEventStateOptions& options) const {
  const std::uint32_t code = KeyloomService->SetEventState(options.EventType, options.Enabled);
  if (code != 0) return Failure("", 500, base::Error(base::Sprintf("Error from Keyloom SetEventState: %d", code)));
  return {};
}

namespace {
HandlerResult Deployed(const base::Status& st) {
  if (!st) return Failure("", 500, st.error());
  return {};
}
}  // namespace

HandlerResult KeyloomHandler::handleClearUniversalTriggers() const {
  return Deployed(KeyloomDeployment->ClearUniversalTriggers());
}
HandlerResult KeyloomHandler::handleAddUniversalTriggers(std::vector<::keyloom::UniversalTrigger>& triggers) const {
  return Deployed(KeyloomDeployment->AddUniversalTriggers(triggers));
}
HandlerResult KeyloomHandler::handleRemoveUniversalTriggers(std::vector<::keyloom::UniversalTrigger>& triggers) const {
  return Deployed(KeyloomDeployment->RemoveUniversalTriggers(triggers));
}

// ---- Keyboard shortcuts --------------------------------------------------------------------

std::shared_ptr<shortcutManagerService> FromShortcutManager(std::shared_ptr<shortcut_manager::Manager> manager) {
  class Adapter final : public shortcutManagerService {
   public:
    explicit Adapter(std::shared_ptr<shortcut_manager::Manager> m) : m_(std::move(m)) {}
    base::Result<std::vector<::keyloom::KeyboardShortcut>> GetShortcuts() override { return m_->GetShortcuts(); }
    base::Status AssignShortcut(std::int64_t id, const std::string& trigger) override {
      return m_->AssignShortcut(id, trigger);
    }

   private:
    std::shared_ptr<shortcut_manager::Manager> m_;
  };
  return std::make_shared<Adapter>(std::move(manager));
}

HandlerResult KeyboardShortcutHandler::getKeyboardShortcuts() const {
  auto shortcuts = ShortcutManagerService->GetShortcuts();
  if (!shortcuts) return MakeResult("keyboardShortcuts", {}, 500, shortcuts.error());
  return MakeResult("keyboardShortcuts", *shortcuts);
}

HandlerResult KeyboardShortcutHandler::handleUpdateKeyboardShortcut(::keyloom::KeyboardShortcut& shortcut) const {
  if (auto st = ShortcutManagerService->AssignShortcut(shortcut.Id, shortcut.TriggerData); !st) {
    return MakeResult("keyboardShortcut", {}, 500, st.error());
  }
  return MakeResult("keyboardShortcut");
}

// ---- Macro recording -----------------------------------------------------------------------

HandlerResult MacroRecordingHandler::handleStartMacroRecording(module_ipc::MacroRecordingOptions& options) const {
  if (auto st = EventsRecorderService->StartRecording(keyloom::RecordingTimeout(options.Timeout)); !st) {
    return Failure("", 500, st.error());
  }
  return {};
}

HandlerResult MacroRecordingHandler::handleStopMacroRecording() const {
  EventsRecorderService->StopRecording();
  return {};
}

base::JsonFields adminDeviceEvents::JsonDecl() {
  return {"adminDeviceEvents", {JsonField<&adminDeviceEvents::Events>("events")}};
}

HandlerResult AdminHandler::handleAdminMacroEvents(adminDeviceEvents& events) const {
  for (const auto& e : events.Events) EventsRecorderService->EventReceived(e);
  return {};
}

}  // namespace tova::publicapi
