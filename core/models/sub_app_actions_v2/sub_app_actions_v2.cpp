/*
 * Keeps sub-application actions in step between the database, the connected microphones, the
 * frontends and the Murmel sub-application. A changed value arrives as an event or from a device,
 * is stored first, and is then passed to each connected supported device, with hardware actions
 * also written as device properties. Murmel's readiness and mode follow a second path: they change
 * under one mutex, are copied to a snapshot for readers, and are sent to the same devices.
 * Callbacks are wired just after construction and hold the service weakly.
 */
#include "core/models/sub_app_actions_v2/sub_app_actions_v2.h"

#include <algorithm>

#include "core/models/sub_app_actions_v2/constants/constants.h"
#include "core/models/sub_app_actions_v2/saa_devices/saa_devices.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/eventing/payloads.h"

namespace core::models::sub_app_actions_v2 {

namespace {

// Exact, case-sensitive match.
bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::uint32_t ProductIdOf(const domains::Device& device) { return static_cast<std::uint32_t>(device.ConnectedProductId); }

// The supported devices that are connected now: only they have a device file to ask (a device
// that is unplugged, or was never plugged in, has none, and no product id to name it by).
std::vector<domains::Device> ConnectedSaaDevices(DeviceService& devices) {
  std::vector<domains::Device> out;
  for (const auto& [deviceId, entry] : saa_devices::SupportedSaaDevices()) {
    auto device = devices.Find(deviceId);
    if (!device) {
      base::LogDebug("Sub App Action V2: no record of device %v: %v", deviceId, device.error());
      continue;
    }
    // A product id of 0 is treated as none, since the device calls below address a device by that
    // id.
    if (device->Connected == 1 && ProductIdOf(*device) != 0) out.push_back(std::move(*device));
  }
  return out;
}

}  // namespace

// Wiring is a separate step because weak_from_this() yields an empty pointer until a shared_ptr
// owns the object, so it cannot be done in the constructor.
std::shared_ptr<subAppActionsV2Service> subAppActionsV2Service::NewSubAppActionsV2Service(Dependencies deps) {
  std::shared_ptr<subAppActionsV2Service> service(new subAppActionsV2Service(std::move(deps)));
  service->wire();
  return service;
}

void subAppActionsV2Service::wire() {
  // Each callback captures this weak pointer and locks it for the length of one call, so
  // registrations do not extend the service's life and late events do nothing.
  std::weak_ptr<subAppActionsV2Service> self = weak_from_this();
  deps_.tovaSubAppsService->RegisterSubAppReadyCallback(kMurmelSubApp, [self] {
    if (auto s = self.lock()) s->handleMurmelStatus(true);
  });
  deps_.tovaSubAppsService->RegisterSubAppDisabledCallback(kMurmelSubApp, [self] {
    if (auto s = self.lock()) s->handleMurmelStatus(false);
  });
  deps_.eventManager->Register(kEventSubAppActionsDataChanged, [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->fetchSubAppActionsDataChangedHandler(data);
  });
  deps_.eventManager->Register(kEventMurmelStatus, [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->handleMurmelModeChange(data);
  });
  {
    // Readiness is read after the callbacks are registered, so a change in between is not missed.
    // The mutex makes the read and the publishing one step towards handleMurmelStatus.
    std::lock_guard lock(murmelMutex_);
    isMurmelReady_ = deps_.tovaSubAppsService->IsSubAppReady(kMurmelSubApp);
    publishStatus();
  }
  // A wake-up (code 1) restarts the service and sends it to the device again.
  (void)deps_.powerEventsService->RegisterPowerEventCallback([self](int code) {
    if (code != 1) return;
    if (auto s = self.lock()) s->serviceRestartAndSendToDevice();
  });
}

// Call with murmelMutex_ held, as it reads the two fields that mutex guards. The copy lets readers
// take just the short statusMutex_ and not wait behind a status request. The order is murmelMutex_
// first, then statusMutex_.
void subAppActionsV2Service::publishStatus() {
  std::lock_guard lock(statusMutex_);
  published_ = {isMurmelReady_, murmelMode_};
}

// Tries every action even after one fails, and stamps each with the given sub-application name,
// replacing what it carried. There is no rollback: actions saved before or after a failure stay
// saved.
base::Status subAppActionsV2Service::SaveSubAppActionsV2(const std::string& subAppName, std::vector<SAActionV2> actions) {
  std::vector<std::string> failed;
  for (auto& action : actions) {
    action.SubAppName = subAppName;
    if (auto st = deps_.db->UpsertSubAppActionsV2ToDB(action); !st) {
      base::LogError("SaveSubAppActionsV2, error saving action %v to DB: %v", action.ActionName, st.error());
      failed.push_back(action.Id);
    }
  }
  // If "b" fails out of three actions, the text ends "failed count: 1/3. Failed Actions: [b]".
  // This return comes before the notifications, so frontends hear only of a complete save.
  if (!failed.empty()) {
    return base::Fail(base::Errorf("%v, failed count: %d/%d. Failed Actions: [%s]", "Failed to update sub app action v2 to db",
                                   failed.size(), actions.size(), base::strings::Join(failed, ", ")));
  }
  // Covers all supported devices, connected or not, since bindings can be shown for either.
  for (const auto& [deviceId, entry] : saa_devices::SupportedSaaDevices()) {
    (void)deps_.frontendBroadcaster->SubAppActionsChangeV2(deviceId, GetBindableActions(deviceId));
    (void)deps_.frontendBroadcaster->ReloadDeviceConfigs(deviceId);
  }
  return {};
}

std::vector<domains::DeviceSupportedSubAppActionsV2> subAppActionsV2Service::GetBindableActions(std::int64_t deviceId) {
  auto stored = deps_.db->GetBindableActionsFromDB();
  // A failed read counts as an empty store: the device's controls are still listed, each without
  // actions.
  return filteredSubAppActionsBaseOnDeviceId(deviceId, stored ? *stored : std::vector<SAActionV2>{});
}

// Works in two passes: the first keeps actions the device accepts by sub-application and tags, the
// second deals them out to controls by type. For device 281, a "murmel" action tagged
// "streamer-mic" of type "toggle" lands under button_2; of type "list" it passes the first check
// but appears under no control.
std::vector<domains::DeviceSupportedSubAppActionsV2> subAppActionsV2Service::filteredSubAppActionsBaseOnDeviceId(
    std::int64_t deviceId, const std::vector<SAActionV2>& actions) {
  const auto& devices = saa_devices::SupportedSaaDevices();
  auto found = devices.find(deviceId);
  if (found == devices.end()) {
    base::LogError("Device ID %d not found in supported sub app devices", deviceId);
    return {};
  }
  const auto& entry = *found->second;
  const auto subApps = entry.GetSupportedSubApp();
  const auto tags = entry.GetSupportedTags();
  // Pointers into `actions` avoid copying until an action is placed. They stay valid because the
  // caller's vector outlives this call.
  std::vector<const SAActionV2*> kept;
  for (const auto& action : actions) {
    // The sub-application must be on the device's list, and every non-empty tag must be supported;
    // one foreign tag excludes the action. An action with no tags passes.
    if (!Contains(subApps, action.SubAppName)) continue;
    // The store reads an action stored without tags as one empty tag: that is no tag either.
    if (!std::all_of(action.Tags.begin(), action.Tags.end(), [&](const std::string& t) { return t.empty() || Contains(tags, t); })) {
      continue;
    }
    kept.push_back(&action);
  }
  std::vector<domains::DeviceSupportedSubAppActionsV2> out;
  for (const auto& control : entry.GetDeviceControlActionType()) {
    domains::DeviceSupportedSubAppActionsV2 element;
    element.DeviceControl = control.ControlId;
    for (const SAActionV2* action : kept) {
      if (Contains(control.ActionType, action->ActionType)) element.Actions.push_back(*action);
    }
    // Added even when no action matched, so the result has one element per control in the device's
    // order.
    out.push_back(std::move(element));
  }
  return out;
}

std::pair<std::string, std::optional<nlohmann::json>> subAppActionsV2Service::GetActionValue(const std::string& actionId) {
  auto action = deps_.db->GetBindableAction(actionId);
  if (!action) {
    base::LogDebug("GetActionValue, action %v not found in DB: %v", actionId, action.error());
    // The empty optional marks an unknown action, which differs from a known action whose stored
    // value is JSON null.
    return {"", std::nullopt};
  }
  return {action->ActionType, action->Value};
}

subAppActionsV2Service::MurmelStatus subAppActionsV2Service::GetMurmelStatusViaSAAService() {
  std::lock_guard lock(statusMutex_);
  // Returns the pair as last published, so readiness and mode come from the same update.
  return published_;
}

// Writes the properties before telling the device file about the new value. The device file gets
// the action's id; the name serves only to choose the property.
void subAppActionsV2Service::sendValueToDevices(const std::string& actionName, const std::string& id,
                                                const nlohmann::json& value, bool writeProperties) {
  for (const domains::Device& device : ConnectedSaaDevices(*deps_.deviceService)) {
    if (writeProperties) setDeviceActionViaGenericDeviceSettings(actionName, value, device);
    deps_.deviceHandler->EvalDeviceFunctionWithParams(ProductIdOf(device), "update-device-hardware-action-v2",
                                                      {nlohmann::json(id), value});
  }
}

void subAppActionsV2Service::fetchSubAppActionsDataChangedHandler(const nlohmann::json& data) {
  eventing::SubAppActionData event;
  if (auto st = base::JsonFromValue(data, event); !st) {
    base::LogError("fail to decode sub app action v2. Error: %v", st.error());
    return;
  }
  const bool hardware = constants::IsHardwareAction(event.ActionName);
  if (hardware) {
    // A sub-application names a hardware action by its name; the stored row's id is the one.
    auto stored = deps_.db->GetBindableActionViaActionName(event.ActionName);
    if (!stored) {
      base::LogError("Error getting action %v from DB: %v", event.ActionName, stored.error());
      return;
    }
    // Replaces whatever id the event carried, because the update and the device calls below both
    // go by id.
    event.Id = stored->Id;
  }
  // Storing comes first: if it fails, the devices are not told, so they do not show a value the
  // database lacks.
  if (auto st = deps_.db->UpdateDataToDB(event.Id, event.Value); !st) {
    base::LogError("SaveSubAppActionsV2, error saving action %v to DB: %v", event.ActionName, st.error());
    return;
  }
  // Hardware actions such as HEADPHONE_OUT_MUTE also change the microphone's own settings; for
  // other actions only the device function runs.
  sendValueToDevices(event.ActionName, event.Id, event.Value, hardware);
}

// Handles a value that came from a device. An unknown id or a failed update ends it before
// anything is sent. The `broadcast` flag decides both whether the change goes out as an event and
// whether hardware properties are written.
void subAppActionsV2Service::HandleDeviceEventSubAppActionV2DataChanged(const std::string& actionId,
                                                                        const nlohmann::json& value, bool broadcast) {
  auto action = deps_.db->GetBindableAction(actionId);
  if (!action) {
    base::LogDebug("HandleDeviceEventSubAppActionV2DataChanged, action %v not found in DB: %v", actionId, action.error());
    return;
  }
  // A trigger's value is momentary: it is passed on, not kept.
  if (action->ActionType != constants::ActionTypeTrigger) {
    if (auto st = deps_.db->UpdateDataToDB(actionId, value); !st) {
      base::LogDebug("HandleDeviceEventSubAppActionV2DataChanged, error update action %v to DB: %v", actionId, st.error());
      return;
    }
  }
  const bool hardware = constants::IsHardwareAction(action->ActionName);
  if (broadcast) {
    eventing::SubAppActionData data;
    // Hardware actions are announced under Murmel's name whatever the stored row says; other
    // actions keep their own sub-application.
    data.SubAppName = hardware ? std::string(kMurmelSubApp) : action->SubAppName;
    data.ActionName = action->ActionName;
    data.Id = actionId;
    data.Value = value;
    (void)deps_.eventManager->BroadcastEvent(kEventSubAppActionsDataChanged, data);
  }
  // Without a broadcast the connected devices still get the value through their function, but no
  // property is written.
  sendValueToDevices(action->ActionName, actionId, value, hardware && broadcast);
}

void subAppActionsV2Service::setDeviceActionViaGenericDeviceSettings(const std::string& actionName,
                                                                     const nlohmann::json& value,
                                                                     const domains::Device& device) {
  const auto& devices = saa_devices::SupportedSaaDevices();
  auto entry = devices.find(device.Id);
  if (entry == devices.end()) return;
  // Empty for an action the model does not map or a value of the wrong type; in either case no
  // settings are touched.
  auto payload = entry->second->GetPayloadToSetGenericDeviceSettings(actionName, value);
  if (!payload) return;
  // The active loadout is addressed by device name, not id. A failure is only logged, so the
  // caller still goes on to the device function.
  if (auto st = deps_.loadoutGenericDeviceSettingsService->SetGenericDeviceSettingsForActiveLoadout(device.Name, *payload); !st) {
    base::LogDebug("Error writing generic device properties via sub app action service for %s: %v", device.Name, st.error());
  }
}

// Call with murmelMutex_ held: it reads the guarded fields directly, so all devices in one pass
// get the same pair.
void subAppActionsV2Service::sendMurmelStatusToDevices() {
  for (const domains::Device& device : ConnectedSaaDevices(*deps_.deviceService)) {
    deps_.deviceHandler->EvalDeviceFunctionWithParams(ProductIdOf(device), "murmel-status",
                                                      {nlohmann::json(isMurmelReady_), nlohmann::json(murmelMode_)});
  }
}

void subAppActionsV2Service::handleMurmelStatus(bool ready) {
  // Held across Murmel's status request and the device-file calls (lock order: before the
  // device lock).
  std::lock_guard lock(murmelMutex_);
  // Only a ready Murmel is asked for its mode. When it is disabled the request is skipped and the
  // last known mode is kept.
  if (ready) {
    auto got = deps_.tovaSubAppsService->Get(kMurmelSubApp, "v1/status");
    if (got.Err) {
      base::LogError("Sub App Action V2: There was an error getting murmel status: %v", *got.Err);
      // Leaving here changes nothing: readiness, mode and snapshot keep their earlier values and
      // the devices are not called.
      return;
    }
    eventing::MurmelStatusData status;
    if (auto st = base::JsonFromValue(got.Value, status); !st) {
      base::LogError("Error decoding fetch murmel status payload: %v", st.error());
      return;
    }
    murmelMode_ = status.Mode;
  }
  // Set after the mode has been fetched, so readiness and mode are published together.
  isMurmelReady_ = ready;
  publishStatus();
  sendMurmelStatusToDevices();
}

void subAppActionsV2Service::handleMurmelModeChange(const nlohmann::json& data) {
  std::lock_guard lock(murmelMutex_);
  eventing::MurmelStatusData status;
  if (auto st = base::JsonFromValue(data, status); !st) {
    base::LogError("Error decoding fetch murmel status payload: %v", st.error());
    return;
  }
  // A repeated mode stops here and the devices are not called again. Readiness is left alone in
  // this handler.
  if (status.Mode == murmelMode_) return;
  murmelMode_ = status.Mode;
  publishStatus();
  sendMurmelStatusToDevices();
}

// Takes no lock, since it reads no Murmel state; devices that are not connected are passed over.
void subAppActionsV2Service::serviceRestartAndSendToDevice() {
  for (const domains::Device& device : ConnectedSaaDevices(*deps_.deviceService)) {
    deps_.deviceHandler->EvalDeviceFunction(ProductIdOf(device), "sup-app-action-service-restart");
  }
}

}  // namespace core::models::sub_app_actions_v2
