/*
 * Decides from three flags whether listed headsets should be flattened, and writes the default
 * preset for their mode into the active loadout. Initialize registers the callbacks, reads the
 * starting flags and makes a first pass. After that the sub-app and setting handlers change a flag
 * under the mutex, broadcast if the combined result has flipped, and run the flattening pass,
 * except on disabling. That pass goes from the current user to the connected devices to the table,
 * and writes one property per match. ManualFlattenForDevice uses the same write without looking at
 * the flags, and ShouldAutoFlattenForDevice compares the current EQ with that preset without
 * changing it.
 */
#include "core/utils/auto_flatten_eq/auto_flatten_eq.h"

#include <utility>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/eventing/payloads.h"

namespace core::utils::auto_flatten_eq {

namespace gds = generic_device_settings;

// Built once on first use, which the language makes thread-safe, and not changed afterwards, so
// callers may keep references and search it without the mutex. Both groups write the same property
// and differ in the mode, 3 or 8, that picks the preset.
const std::map<std::string, autoFlattenDevice>& AutoFlattenDevices() {
  static const std::map<std::string, autoFlattenDevice> devices = [] {
    std::map<std::string, autoFlattenDevice> m;
    for (const char* name : {"halvern_a1_tx", "halvern_b1_tx", "halvern_b3_tx", "halvern_b2_tx", "halvern_c1_tx",
                             "halvern_c2_tx", "halvern_d1_tx", "halvern_d2_tx", "halvern_d3_tx", "pipwick_dongle",
                             "pipwick_e2_dongle", "halvern_h1_tx"}) {
      m.emplace(name, autoFlattenDevice{gds::PropertyEQTwoFourGhz, 3});
    }
    for (const char* name : {"halvern_f1_tx", "halvern_f2_tx", "halvern_f3_tx", "halvern_g1", "halvern_g2"}) {
      m.emplace(name, autoFlattenDevice{gds::PropertyEQTwoFourGhz, 8});
    }
    return m;
  }();
  return devices;
}

// The constructor is private, which rules out make_shared. The object must be owned by a
// shared_ptr, or weak_from_this in Initialize would yield an empty pointer and every callback
// would do nothing.
std::shared_ptr<autoFlattenEQService> autoFlattenEQService::New(Dependencies deps) {
  return std::shared_ptr<autoFlattenEQService>(new autoFlattenEQService(std::move(deps)));
}

void autoFlattenEQService::Initialize() {
  // The collaborators are held by deps_ and receive these callbacks, so a strong capture could
  // keep the service alive through a cycle. Locking the weak pointer keeps the service alive for
  // the length of one call and skips the call once it is gone.
  std::weak_ptr<autoFlattenEQService> self = weak_from_this();
  deps_.tovaSubAppsService->RegisterSubAppReadyCallback(kMurmelSubApp, [self] {
    if (auto s = self.lock()) s->handleMurmelReady();
  });
  deps_.tovaSubAppsService->RegisterSubAppDisabledCallback(kMurmelSubApp, [self] {
    if (auto s = self.lock()) s->handleMurmelDisabled();
  });
  deps_.eventManager->Register(kEventAppSettingChanged, [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->handleSettingChange(data);
  });
  deps_.eventManager->Register(kEventMurmelStatus, [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->handleMurmelStatus(data);
  });
  deps_.deviceConnectorService->RegisterDeviceConnectCb([self](const domains::Device& device) {
    if (auto s = self.lock()) s->handleDeviceConnected(device);
  });
  bool ready = false;
  {
    // Handlers are already registered at this point and may run on other threads, so the flags are
    // set under the mutex.
    std::lock_guard lock(murmelMutex_);
    auto enabled = deps_.tovaSettingsService->Bool(kAutoFlattenSetting);
    // A setting that can't be read counts as off.
    isAutoFlattenEQSettingEnabled_ = enabled && *enabled;
    isMurmelReady_ = deps_.tovaSubAppsService->IsSubAppReady(kMurmelSubApp);
    ready = isMurmelReady_;
  }
  // Runs after the block above has released the mutex: checkMurmelStatus locks it again, and a
  // std::mutex locked twice by one thread deadlocks or worse. That is also why the flag was copied
  // into a local.
  if (ready) checkMurmelStatus();
  std::lock_guard lock(murmelMutex_);
  flattenEQForAllDevices();
}

// Takes murmelMutex_ itself, so callers must not hold it. If the request or the decoding fails,
// the onboarding flag keeps its former value.
void autoFlattenEQService::checkMurmelStatus() {
  std::lock_guard lock(murmelMutex_);
  auto got = deps_.tovaSubAppsService->Get(kMurmelSubApp, "v1/status");
  if (got.Err) {
    base::LogError("There was an error getting murmel status: %v", *got.Err);
    return;
  }
  eventing::MurmelStatusData status;
  if (auto st = base::JsonFromValue(got.Value, status); !st) {
    base::LogError("Error decoding fetch murmel status payload: %v", st.error());
    return;
  }
  isMurmelOnboardingDone_ = status.IsOnboardingDone;
}

// A device flagged as a future one is left out until the configuration opts in; other names are
// not affected by that switch.
bool autoFlattenEQService::isExcludedFutureDevice(const std::string& name) {
  return deps_.futureDevicesFeatureFlagService->IsAudioXPFutureDevice(name) && !deps_.config->UseAudioXpFutureDevices();
}

// The caller holds murmelMutex_. User and devices are fetched afresh on each pass, so it can be
// repeated after any event; a failure of either lookup is logged and ends the pass before anything
// is written.
void autoFlattenEQService::flattenEQForAllDevices() {
  if (!shouldFlattenEQ()) return;
  auto user = deps_.userService->GetCurrent();
  if (!user) {
    base::LogError("There was an error getting current user during auto flattening: %v", user.error());
    return;
  }
  auto devices = deps_.deviceService->UserConnectedDevices(user->Id);
  if (!devices) {
    base::LogError("There was an error getting connected devices for user %d: %v", user->Id, devices.error());
    return;
  }
  const auto& table = AutoFlattenDevices();
  for (const auto& device : *devices) {
    auto row = table.find(device.Name);
    // Connected devices outside the table are normal and are passed over without a log line.
    if (row == table.end()) continue;
    (void)flattenEqForDevice(device.Name, row->second);  // logged there; the others go on
  }
}

base::Status autoFlattenEQService::flattenEqForDevice(const std::string& name, const autoFlattenDevice& row) {
  // An excluded device yields success although nothing is written, so a success from
  // ManualFlattenForDevice doesn't prove that the EQ changed.
  if (isExcludedFutureDevice(name)) return {};
  base::LogInfo("Auto flattening EQ for device %s", name);
  auto preset = deps_.deviceGameEQPresetService->GetDefaultEqForSupportedMode(row.supportedMode);
  if (!preset) {
    base::LogError("Error getting default EQ by mode for flattening EQ on %s: %v", name, preset.error());
    return base::Fail(preset.error());
  }
  // The write refers to the preset by its id and carries no band values. The map holds this one
  // property, so no other setting is named in the call.
  gds::EQSetPreset flat;
  flat.EQType = gds::EQTypeEQSetPresetWrite;
  flat.ID = preset->Id;
  gds::PropertyMap properties;
  properties.emplace(row.property, flat);
  if (auto st = deps_.loadoutGenericDeviceSettingsService->SetGenericDeviceSettingsForActiveLoadout(name, properties); !st) {
    base::LogError("Error writing default EQ while auto flattening for %s: %v", name, st.error());
    return st;
  }
  return {};
}

// Sends the current combined state without checking for a change; that is left to the callers.
// Needs murmelMutex_ held because it reads the flags. A failed broadcast is logged and not
// retried.
void autoFlattenEQService::sendAudioConflictStatusUpdate() {
  eventing::AudioConflictStatusChangeV1 status;
  status.Version = 1;
  status.ShouldAutoFlatten = shouldFlattenEQ();
  if (auto st = deps_.eventManager->BroadcastEvent(kEventAudioConflictStatusChange, status); !st) {
    base::LogError("There was an error broadcasting should auto flatten event: %v", st.error());
  }
}

bool autoFlattenEQService::IsAutoFlattenDevice(const std::string& name) const { return AutoFlattenDevices().count(name) != 0; }

base::Status autoFlattenEQService::ManualFlattenForDevice(const std::string& name) {
  const auto& table = AutoFlattenDevices();
  auto row = table.find(name);
  if (row == table.end()) return base::Fail(base::Errorf("Auto-flatten not supported for device: %s", name));
  return flattenEqForDevice(name, row->second);
}

base::Result<bool> autoFlattenEQService::ShouldAutoFlattenForDevice(const std::string& name) {
  std::lock_guard lock(murmelMutex_);
  const auto& table = AutoFlattenDevices();
  auto row = table.find(name);
  // Answers false before any profile is read. The test for a missing row must stay ahead of the
  // uses of row->second below, which would otherwise dereference the end iterator.
  if (!shouldFlattenEQ() || row == table.end() || isExcludedFutureDevice(name)) return false;
  auto loadout = deps_.tovaLoadoutsApiService->GetActiveLoadout();
  if (!loadout) {
    base::LogError("ShouldAutoFlattenForDevice - There was an error getting the active loadout: %v", loadout.error());
    return base::Fail(loadout.error());
  }
  auto settings = deps_.loadoutGenericDeviceSettingsService->GetGenericSettingsForLoadoutDevice(loadout->ID, name);
  if (!settings) {
    base::LogError("ShouldAutoFlattenForDevice - There was an error getting the generic device settings for loadout %s and device %s: %v",
                   loadout->ID, name, settings.error());
    return base::Fail(settings.error());
  }
  auto current = settings->find(row->second.property);
  // Null both when the property is absent and when it holds another type, such as a preset
  // reference instead of full EQ values. Either case is logged and answered with false, not with
  // an error.
  const gds::ParametricEQ* eq = current == settings->end() ? nullptr : std::get_if<gds::ParametricEQ>(&current->second.AsVariant());
  if (!eq) {
    base::LogError("There was an error getting the current EQ for device %s", name);
    return false;
  }
  // Uses the same mode lookup as flattenEqForDevice, so the EQ is compared with the very preset
  // that flattening would write.
  auto preset = deps_.deviceGameEQPresetService->GetDefaultEqForSupportedMode(row->second.supportedMode);
  if (!preset) {
    base::LogError("Error getting default EQ by mode for flattening EQ on %s: %v", name, preset.error());
    return base::Fail(preset.error());
  }
  // A custom preset that happens to be called "Flat" still counts as not flat.
  return eq->Name != preset->DisplayName || !eq->Metadata.IsKelvaraPreset;
}

// The combined state is taken before and after the change, so listeners hear about a flip and not
// about a repeat. With the other two flags set, the first call goes from false to true and
// broadcasts; a second call finds true both times, sends nothing, but still runs the pass again.
void autoFlattenEQService::handleMurmelReady() {
  std::lock_guard lock(murmelMutex_);
  const bool was = shouldFlattenEQ();
  isMurmelReady_ = true;
  if (shouldFlattenEQ() != was) sendAudioConflictStatusUpdate();
  flattenEQForAllDevices();
}

void autoFlattenEQService::handleMurmelDisabled() {
  std::lock_guard lock(murmelMutex_);
  const bool was = shouldFlattenEQ();
  isMurmelReady_ = false;
  // Onboarding is cleared as well, so a later handleMurmelReady alone doesn't bring flattening
  // back; a status reporting onboarding done has to arrive too.
  isMurmelOnboardingDone_ = false;
  // With readiness just cleared the new state is certainly false, so the old state alone tells
  // whether it changed.
  if (was) sendAudioConflictStatusUpdate();
}

void autoFlattenEQService::handleMurmelStatus(const nlohmann::json& data) {
  eventing::MurmelStatusData status;
  if (auto st = base::JsonFromValue(data, status); !st) {
    base::LogError("could not decode murmel status payload: %+v", base::NlohmannDump(data));
    return;
  }
  std::lock_guard lock(murmelMutex_);
  // A repeated status ends here, so it causes neither an event nor another round of profile
  // writes.
  if (status.IsOnboardingDone == isMurmelOnboardingDone_) return;
  const bool was = shouldFlattenEQ();
  isMurmelOnboardingDone_ = status.IsOnboardingDone;
  if (shouldFlattenEQ() != was) sendAudioConflictStatusUpdate();
  flattenEQForAllDevices();
}

void autoFlattenEQService::handleSettingChange(const nlohmann::json& data) {
  eventing::EventAppSettingChangedData change;
  if (auto st = base::JsonFromValue(data, change); !st) {
    base::LogError("could not decode setting change payload: %+v", base::NlohmannDump(data));
    return;
  }
  if (change.Key != kAutoFlattenSetting) return;
  // Checked before the conversion below, because get<bool>() throws on any other JSON type.
  if (!change.Value.is_boolean()) {
    base::LogError("could not decode setting change payload: %+v", base::NlohmannDump(data));
    return;
  }
  std::lock_guard lock(murmelMutex_);
  const bool was = shouldFlattenEQ();
  isAutoFlattenEQSettingEnabled_ = change.Value.get<bool>();
  // Switching the setting off while flattening was in force sends one event with false; the pass
  // that follows then returns at once.
  if (shouldFlattenEQ() != was) sendAudioConflictStatusUpdate();
  flattenEQForAllDevices();
}

void autoFlattenEQService::handleDeviceConnected(const domains::Device& device) {
  if (!IsAutoFlattenDevice(device.Name)) return;
  std::lock_guard lock(murmelMutex_);
  // Sent even if the state hasn't changed, so a status goes out on each connection of a listed
  // headset. The pass after it covers every connected listed device, not just the new one.
  sendAudioConflictStatusUpdate();
  flattenEQForAllDevices();
}

}  // namespace core::utils::auto_flatten_eq
