// The profile service: the profile status, eligibility (the user's and per device family) and
// switching profiles on and off.
#include <utility>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "tova/loadouts/service.h"

namespace tova::loadouts {

namespace {

constexpr std::string_view kEventStatusChangeV1 = "EVENT_LOADOUTS_STATUS_CHANGE_V1";
constexpr std::string_view kEventAppKeyStoreChanged = "EVENT_APP_KEYSTORE_CHANGED";

}  // namespace

void service::track(std::string event, std::map<std::string, nlohmann::json> properties) {
  types::AnalyticsEvent e;
  e.Event = std::move(event);
  e.Properties = std::move(properties);
  e.Properties["app"] = "tova";
  analytics->Track(e);
}

base::Result<LoadoutStatusV1> service::GetStatusV1() {
  auto eligible = settings->Bool(kLoadoutsEligible);
  if (!eligible) return base::Fail(eligible.error());
  auto enabled = settings->Bool(kPivraProfilesEnabled);
  if (!enabled) return base::Fail(enabled.error());
  return LoadoutStatusV1{*eligible, *enabled};
}

base::Status service::sendStatusChangeV1Message() {
  auto status = GetStatusV1();
  if (!status) return base::Fail(status.error());
  eventDistributor->BroadcastToAllGroups(kEventStatusChangeV1, *status);
  return {};
}

base::Status service::SetEligible() {
  auto was = settings->Bool(kLoadoutsEligible);
  if (!was) return base::Fail(was.error());
  (void)settings->Set(kLoadoutsEligible, true);
  if (*was) return {};
  return sendStatusChangeV1Message();
}

base::Status service::SetDeviceFamilyEligible(const std::string& deviceId) {
  for (const ::loadouts::LoadoutsDeviceFamily& row : ::loadouts::DeviceFamilies()) {
    if (row.Id == deviceId) return setDeviceFamilyEligible(row.Family);
  }
  return {};
}

base::Status service::setDeviceFamilyEligible(::loadouts::DeviceFamily family) {
  std::string key;
  if (family == ::loadouts::kKeyboardFamily) {
    key = std::string(kKeyboardEligibleKey);
  } else if (family == ::loadouts::kMouseFamily) {
    key = std::string(kMouseEligibleKey);
  } else {
    return base::Fail("unknown device family");
  }
  if (!appKeyStore) return base::Fail("no app key store");
  const std::string app(kAppKeyStoreApp);
  auto entry = appKeyStore->GetAppKeyPair(app, key);
  if (!entry && !base::Is(entry.error(), app_key_store::ErrPairNotFound())) return base::Fail(entry.error());
  if (entry && entry->value == "true") return {};
  auto stored = appKeyStore->SetAppKey(app, key, "true");
  if (!stored) return base::Fail(stored.error());
  eventDistributor->BroadcastToGroup(event_distribution::FrontendGroup, kEventAppKeyStoreChanged, *stored);
  return {};
}

base::Status service::DisableProfiles() {
  auto enabled = settings->Bool(kPivraProfilesEnabled);
  if (!enabled) return base::Fail(enabled.error());
  if (!*enabled) return {};
  if (auto st = settings->Set(kPivraProfilesEnabled, false); !st) return st;
  track("Setting Changed", {{"setting", std::string(kPivraProfilesEnabled)}, {"value_old", true}, {"value_new", false}});
  return sendStatusChangeV1Message();
}

base::Status service::EnableProfiles() {
  auto enabled = settings->Bool(kPivraProfilesEnabled);
  if (!enabled) return base::Fail(base::Errorf("Error checking pivra profile enabled status: %w", enabled.error()));
  if (*enabled) return {};
  if (auto st = settings->Set(kPivraProfilesEnabled, true); !st) {
    return base::Fail(base::Errorf("Error enabling pivra profiles in settings: %w", st.error()));
  }
  track("Setting Changed", {{"setting", std::string(kPivraProfilesEnabled)}, {"value_old", false}, {"value_new", true}});
  createDefaultLoadoutIfNoneExists();
  (void)addMissingConfigsToDefaultLoadout();

  // From here on a failure leaves the switch on.
  auto last = db->getLastManuallyDeployedLoadout();
  if (!last) return base::Fail(base::Errorf("Error getting last manually deployed profile: %w", last.error()));
  if (!*last) return base::Fail("No last manually deployed profile found when enabling profiles");
  auto deployed = deployLoadout(*last, ::loadouts::kSwitchManual);
  if (!deployed) {
    return base::Fail(
        base::Errorf("Error deploying last manually deployed profile on enabling profiles: %w", deployed.error()));
  }
  const std::string type = deployed->TypeForAnalytics();
  if (!IsLegacyMode()) analytics->TrackPivraProfileSwitched({deployed->Name, std::string(::loadouts::kSwitchManual), type, "", 0, ""});
  notifyLoadoutChange(deployed->Configs, deployed->Name, type);
  for (const LoadoutsConfig& c : deployed->Configs) addOrUpdateDefaultConfig(c, false);
  sendLoadoutModified({deployed->ID});
  return sendStatusChangeV1Message();
}

}  // namespace tova::loadouts
