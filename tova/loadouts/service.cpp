// The profile service: modes, the cache of default configs, the default and virtual profiles,
// deployment, shortcut slots and start-up.
#include "tova/loadouts/service.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/eventing/payloads.h"
#include "shared/maputils/maputils.h"

namespace tova::loadouts {

namespace {

// This event carries only profile ids and goes to all groups. The V1 event below carries the whole
// changed profile and goes to the frontend group.
constexpr std::string_view kEventLoadoutModified = "EVENT_LOADOUT_MODIFIED";
constexpr std::string_view kEventLoadoutModifiedV1 = "EVENT_LOADOUTS_LOADOUT_MODIFIED_V1";
constexpr std::string_view kEventDefaultLoadoutCreated = "EVENT_DEFAULT_LOADOUT_CREATED";
// Used for foreground changes and profile changes alike. The two Has flags in the payload tell
// receivers which of them happened.
constexpr std::string_view kEventForegroundOrLoadoutChange = "EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE";

// The sub-application actions that deploy the profile shortcut slots.
constexpr std::pair<std::string_view, int64_t> kSlotActions[] = {
    {"e7cbbeb9-394a-403f-91db-c97ed7d73f02", 1}, {"542886c7-8508-42bd-90da-9a21780c9c7e", 2},
    {"1f0ec60d-fe11-4794-882b-b51b826a8285", 3}, {"0d146a40-e142-4a5b-99e3-7b9e7d0bd59d", 4},
    {"2d7bb719-f177-4168-9e18-c08bb21c4795", 5}};

// ConfigId is left out on purpose of the comparison: two configs with the same type and metadata
// compete for one target, whatever their ids. A list should hold one entry per target, so matching
// entries are replaced rather than added.
bool sameTarget(const LoadoutsConfig& a, const LoadoutsConfig& b) {
  return a.ConfigType == b.ConfigType && a.ConfigMetadata == b.ConfigMetadata;
}

bool holdsTarget(const std::vector<LoadoutsConfig>& list, const LoadoutsConfig& config) {
  return std::any_of(list.begin(), list.end(), [&](const LoadoutsConfig& c) { return sameTarget(c, config); });
}

}  // namespace

const base::Error& ErrProfilesDisabled() {
  static const base::Error err("Profiles are currently disabled");
  return err;
}

// Either a database or a ready store is enough. The plain new is needed because the constructor is
// private and make_shared could not reach it. The result must be owned by a shared_ptr, since
// Initialize calls weak_from_this.
base::Result<std::shared_ptr<service>> service::New(Dependencies deps) {
  if (!deps.db && !deps.store) return base::Fail("no db provided");
  if (!deps.eventManager) return base::Fail("no eventManager provided");
  if (!deps.eventDistributor) return base::Fail("no eventDistributor provided");
  if (!deps.settings) return base::Fail("no settings provided");
  if (!deps.overlays) return base::Fail("no overlays provided");
  if (!deps.subAppIpc) return base::Fail("no sub app ipc provided");
  if (!deps.analytics) return base::Fail("no analytics provided");
  if (!deps.shortcutManager) return base::Fail("no shortcutManager provided");
  if (!deps.appScanner) return base::Fail("no appScanner provided");
  if (!deps.configs) return base::Fail("no configs provided");
  return std::shared_ptr<service>(new service(std::move(deps)));
}

// A given store wins over a database; only without one is the database wrapped in a dbStorage.
service::service(Dependencies deps)
    : db(deps.store ? std::move(deps.store) : std::make_shared<dbStorage>(std::move(deps.db))),
      eventManager(std::move(deps.eventManager)),
      eventDistributor(std::move(deps.eventDistributor)),
      settings(std::move(deps.settings)),
      overlays(std::move(deps.overlays)),
      subAppIpc(std::move(deps.subAppIpc)),
      analytics(std::move(deps.analytics)),
      shortcutManager(std::move(deps.shortcutManager)),
      appScanner(std::move(deps.appScanner)),
      appKeyStore(std::move(deps.appKeyStore)),
      configs(std::move(deps.configs)) {}

// ---- modes

bool service::setting(std::string_view key) {
  auto v = settings->Bool(key);
  // Testing v asks whether the read succeeded, not whether the setting is true; the value is only
  // taken after that.
  return v ? *v : false;
}

// Because of the negation, an eligibility setting that cannot be read puts the service in legacy
// mode.
bool service::IsLegacyMode() { return !setting(kLoadoutsEligible); }
// Auto deployment needs both switches, so turning profiles off also stops it, whatever its own
// setting says.
bool service::IsAutoDeployOn() { return setting(kAutoDeployLoadouts) && setting(kPivraProfilesEnabled); }
bool service::IsProfilesEnabled() { return setting(kPivraProfilesEnabled); }
bool service::IsAutoApplyDrevonKeyboardPresetsOn() { return setting(kAutoApplyPivraPresets); }
bool service::IsAutoApplyDrevonMousePresetsOn() { return setting(kAutoApplyPivraMousePresets); }
bool service::IsAutoApplyMurmelPresetsOn() { return setting(kAutoApplyPivraMurmelPresets); }

// Eligible with profiles switched off.
bool service::profilesOff() { return !IsLegacyMode() && !IsProfilesEnabled(); }

// Listeners get ids only and have to read the profiles again, so callers send this after the
// change is stored or cached.
void service::sendLoadoutModified(const std::vector<std::string>& ids) {
  eventing::LoadoutModifiedV1 payload;
  payload.Version = ::loadouts::kPayloadVersion;
  payload.LoadoutIDs = ids;
  eventDistributor->BroadcastToAllGroups(kEventLoadoutModified, payload);
}

// ---- default configs

void service::addOrUpdateDefaultConfig(const LoadoutsConfig& config, bool addIfMissing) {
  // Takes the cache lock for writing, so no caller may hold it in any mode: the mutex is not
  // recursive.
  std::unique_lock lock(cachedConfigsMutex);
  auto it = std::find_if(cachedConfigs.begin(), cachedConfigs.end(),
                         [&](const LoadoutsConfig& c) { return sameTarget(c, config); });
  if (it != cachedConfigs.end()) {
    *it = config;
  } else if (addIfMissing) {
    // With addIfMissing false, only targets already in the cache are refreshed.
    // manualDeployLoadout uses that, so deploying a profile does not bring new targets into the
    // cache.
    cachedConfigs.push_back(config);
  }
}

// Gives true when the profile was changed and stored, false when it already has a config for the
// target and overwrite is off. With config 7 present and 9 offered for the same target, overwrite
// stores 9; otherwise 7 stays and nothing is written or sent.
base::Result<bool> service::addConfigToLoadout(Loadout& loadout, const LoadoutsConfig& config, bool overwrite) {
  auto it = std::find_if(loadout.Configs.begin(), loadout.Configs.end(),
                         [&](const LoadoutsConfig& c) { return sameTarget(c, config); });
  if (it != loadout.Configs.end()) {
    if (!overwrite) return false;
    *it = config;
  } else {
    loadout.Configs.push_back(config);
  }
  // The loadout passed in is changed before this write, so after a failure the caller's copy
  // differs from the store.
  if (auto st = db->updateLoadoutConfigs(loadout.ID, loadout.Configs); !st) return base::Fail(st.error());
  eventDistributor->BroadcastToGroup(event_distribution::FrontendGroup, kEventLoadoutModifiedV1, loadout);
  return true;
}

// Takes in a sub-application's report of its current config. The result tells whether the active
// stored profile changed, so it is false on the paths that touch only the cache.
base::Result<bool> service::AddConfigToActiveLoadout(const LoadoutsConfig& config, bool overwrite) {
  if (IsLegacyMode() || !IsProfilesEnabled()) {
    addOrUpdateDefaultConfig(config, true);
    if (overwrite) {
      // The core's own later choice for this target stands over the last switch's.
      std::lock_guard pending(pendingDeploymentMutex);
      if (pendingDeployment) {
        std::erase_if(pendingDeployment->Configs, [&](const LoadoutsConfig& c) { return sameTarget(c, config); });
      }
    }
    sendLoadoutModified({std::string(::loadouts::kVirtualLoadoutID)});
    return false;
  }
  // Waits for a default profile being created. Otherwise a report arriving after the cache was
  // copied into the new profile, but before its deployment, would find no active profile and reach
  // only the cache, leaving the new profile without it.
  std::shared_lock init(defaultLoadoutInitMutex);
  auto active = db->getActiveLoadout();
  if (!active) return base::Fail(active.error());
  // With profiles on but none deployed, the config waits in the cache, from which a default
  // profile is filled when it is created.
  if (!*active) {
    addOrUpdateDefaultConfig(config, true);
    return false;
  }
  Loadout& loadout = **active;
  auto changed = addConfigToLoadout(loadout, config, overwrite);
  if (!changed) return base::Fail(changed.error());
  // The default profile also learns of the target, but only if it has none for it: overwrite is
  // false, so its own choice stays. The id test avoids handling the same profile twice.
  auto def = GetDefaultLoadout();
  if (!def) return base::Fail(def.error());
  if (*def && (*def)->ID != loadout.ID) {
    if (auto added = addConfigToLoadout(**def, config, false); !added) return base::Fail(added.error());
  }
  // The cache takes the reported config even when the active profile kept its own, because it
  // records what is applied now rather than what the profile asks for.
  addOrUpdateDefaultConfig(config, true);
  if (*changed) sendLoadoutModified({loadout.ID});
  return *changed;
}

void service::RemoveDefaultConfig(const std::string& configType, const std::string& configMetadata) {
  std::unique_lock lock(cachedConfigsMutex);
  // The config id plays no part in the match. Since addOrUpdateDefaultConfig replaces an entry
  // with the same target, there is at most one to erase; an unknown target leaves the cache as it
  // is.
  auto it = std::find_if(cachedConfigs.begin(), cachedConfigs.end(), [&](const LoadoutsConfig& c) {
    return c.ConfigType == configType && c.ConfigMetadata == configMetadata;
  });
  if (it != cachedConfigs.end()) cachedConfigs.erase(it);
  if (IsLegacyMode() || IsProfilesEnabled()) sendLoadoutModified({std::string(::loadouts::kVirtualLoadoutID)});
}

void service::RemoveDefaultConfigsOfType(const std::string& configType) {
  std::unique_lock lock(cachedConfigsMutex);
  // Drops the type's entries for all metadata values, where RemoveDefaultConfig drops a single
  // target.
  std::erase_if(cachedConfigs, [&](const LoadoutsConfig& c) { return c.ConfigType == configType; });
  if (IsLegacyMode() || IsProfilesEnabled()) sendLoadoutModified({std::string(::loadouts::kVirtualLoadoutID)});
}

// With profiles off, the virtual profile is the only one that can be changed, so any other id is
// refused before anything is touched.
base::Status service::updateCacheAndDeployConfigs(const std::string& loadoutId, const std::vector<LoadoutsConfig>& list) {
  if (loadoutId != ::loadouts::kVirtualLoadoutID) {
    return base::Fail(base::Sprintf("Attempted to update real loadouts profile %s when profiles are disabled", loadoutId));
  }
  // The cache is filled before the broadcasts, so a listener that reads the virtual profile in
  // response sees the new configs. Targets missing from the list keep their cached config.
  for (const LoadoutsConfig& c : list) addOrUpdateDefaultConfig(c, true);
  notifyLoadoutChangeWithIdLookup(list, loadoutId);
  sendLoadoutModified({loadoutId});
  return {};
}

base::Status service::SetConfigsForLoadout(const std::string& loadoutId, const std::vector<LoadoutsConfig>& list) {
  if (profilesOff()) return updateCacheAndDeployConfigs(loadoutId, list);
  // The store is written first. If the look-up of the active profile then fails, the caller gets
  // an error although the new list is already stored.
  if (auto st = db->updateLoadoutConfigs(loadoutId, list); !st) return st;
  sendLoadoutModified({loadoutId});
  auto activeId = db->getActiveLoadoutId();
  if (!activeId) return base::Fail(base::Errorf("failed fetching active loadout: %w", activeId.error()));
  // Only the active profile's configs are in use, so only then are sub-applications told and the
  // cache refreshed. Changes to another profile take effect when it is deployed.
  if (*activeId == loadoutId) {
    notifyLoadoutChangeWithIdLookup(list, loadoutId);
    for (const LoadoutsConfig& c : list) addOrUpdateDefaultConfig(c, true);
  }
  return {};
}

base::Status service::DeleteConfigFromAllLoadouts(const LoadoutsConfig& config) {
  auto ids = db->deleteConfigFromAllLoadouts(config);
  if (!ids) return base::Fail(ids.error());
  // When no profile held the config, no event is sent.
  if (!ids->empty()) sendLoadoutModified(*ids);
  return {};
}

// None is a normal answer and differs from a failed read. A profile that is renamed or given a
// binding is no longer found here, since both name and bindings are tested.
base::Result<std::optional<Loadout>> service::GetDefaultLoadout() {
  auto all = db->getAllLoadouts();
  if (!all) {
    base::LogError("error fetching loadouts");
    return base::Fail(all.error());
  }
  for (Loadout& l : *all) {
    if (l.Bindings.empty() && l.Name == ::loadouts::kDefaultLoadoutName) return std::optional<Loadout>(std::move(l));
  }
  return std::optional<Loadout>();
}

// Fills the targets the profile lacks from the default profile; its own configs win. With A1 in
// the profile and A2 and B2 in the default, the result is A1 and B2. True means something was
// added and stored, while false covers both nothing to add and a failure, which is only logged.
bool service::assignDefaultConfigsToLoadout(Loadout* loadout) {
  if (!loadout || IsLegacyMode() || !IsProfilesEnabled()) return false;
  auto def = GetDefaultLoadout();
  if (!def) {
    base::LogError("error getting default loadout: %v", def.error());
    return false;
  }
  if (!*def) {
    base::LogError("could not find default loadout to update configs from");
    return false;
  }
  // Works on a copy, so that if the write fails the caller's profile still matches the store.
  std::vector<LoadoutsConfig> merged = loadout->Configs;
  bool appended = false;
  for (const LoadoutsConfig& c : (*def)->Configs) {
    if (!holdsTarget(loadout->Configs, c)) {
      merged.push_back(c);
      appended = true;
    }
  }
  if (!appended) return false;
  if (auto st = db->updateLoadoutConfigs(loadout->ID, merged); !st) {
    base::LogError("error updating with default loadout configs %v", st.error());
    return false;
  }
  loadout->Configs = std::move(merged);
  return true;
}

void service::CreateDefaultLoadoutForConnectedDevice() { createDefaultLoadoutIfNoneExists(); }

void service::createDefaultLoadoutIfNoneExists() {
  std::unique_lock init(defaultLoadoutInitMutex);
  if (IsLegacyMode() || !IsProfilesEnabled()) return;
  // Creation doubles as the existence test: a conflict from the store means the profile is already
  // there, which is the usual case and not logged as an error.
  auto id = db->createLoadout(std::string(::loadouts::kDefaultLoadoutName));
  if (!id) {
    if (!IsConflictError(id.error())) base::LogError("could not create default loadouts profile: %v", id.error());
    return;
  }
  {
    // The block ends the read lock before the deployment below, which takes the same mutex for
    // writing in addOrUpdateDefaultConfig and would otherwise block on itself.
    std::shared_lock cache(cachedConfigsMutex);
    if (auto st = db->updateLoadoutConfigs(*id, cachedConfigs); !st) {
      base::LogError("error updating with default loadout configs %v", st.error());
    }
  }
  if (configs->UsePivraAutoConfigCreate()) {
    // Comes after the cached configs are stored and before the deployment, which reads the profile
    // from the store by id and so picks up whatever this step stored. A failure is logged and the
    // profile is deployed all the same.
    if (auto st = duplicateDrevonConfigsForNewProfileByLoadoutId(*id, {}); !st) {
      base::LogError("error duplicating drevon configs in Desktop profile creation: %s", st.error().Text());
    }
  }
  eventDistributor->BroadcastToAllGroups(kEventDefaultLoadoutCreated, nullptr);
  if (auto st = ManualDeployLoadout(*id); !st) base::LogError("error manually deploying default loadout: %v", st.error());
}

// Returns a copy, so callers can use it without a lock. It takes the cache lock itself and must
// not be called by code already holding it.
Loadout service::getVirtualLoadout() {
  std::shared_lock cache(cachedConfigsMutex);
  Loadout l;
  l.ID = std::string(::loadouts::kVirtualLoadoutID);
  l.Name = std::string(::loadouts::kVirtualLoadoutName);
  l.Configs = cachedConfigs;
  return l;
}

base::Status service::addMissingConfigsToDefaultLoadout() {
  // Held through the write, so the cache cannot change between the comparison and the store
  // update. GetDefaultLoadout takes no lock, which makes the call below possible here.
  std::shared_lock cache(cachedConfigsMutex);
  auto def = GetDefaultLoadout();
  if (!def) return base::Fail(base::Errorf("Error fetching default loadout in addMissingConfigsToDefaultLoadout: %w", def.error()));
  // Without a default profile there is nothing to complete, and that counts as success.
  if (!*def) return {};
  Loadout& l = **def;
  bool appended = false;
  for (const LoadoutsConfig& c : cachedConfigs) {
    if (!holdsTarget(l.Configs, c)) {
      l.Configs.push_back(c);
      appended = true;
    }
  }
  if (!appended) return {};
  return db->updateLoadoutConfigs(l.ID, l.Configs);
}

// ---- deployment

base::Result<Loadout> service::deployLoadout(const std::optional<Loadout>& given, std::string_view switchType) {
  // AutoDeployLoadout may pass none, so the check sits here rather than with the callers.
  if (!given) return base::Fail("deployment requested of loadout, which does not exist");
  Loadout loadout = *given;
  // Missing targets are filled in first, so the returned profile, which callers broadcast, carries
  // the completed list.
  const bool merged = assignDefaultConfigsToLoadout(&loadout);
  // Writing the deploy time is what makes the profile the active one. Any switch type other than
  // automatic also counts as a deployment by hand, shortcuts included.
  auto st = switchType == ::loadouts::kSwitchAutomatic ? db->updateLoadoutDeployTime(loadout.ID)
                                                       : db->updateLoadoutDeployAndManualDeployTime(loadout.ID);
  if (!st) return base::Fail(base::Errorf("failed updating deploy times for loadout %s: %w", loadout.ID, st.error()));
  if (merged) sendLoadoutModified({loadout.ID});
  if (!IsLegacyMode()) overlays->ShowLoadoutDeployedOverlay(loadout.Name, switchType);
  // Nothing has been sent to sub-applications for applying the configs yet. The callers broadcast
  // the returned profile, or leave that to subAppReadyHandler at start-up.
  return loadout;
}

base::Status service::ManualDeployLoadout(const std::string& loadoutId) {
  if (profilesOff()) return base::Fail(ErrProfilesDisabled());
  auto loadout = db->getLoadout(loadoutId);
  if (!loadout) return base::Fail(base::Errorf("failed getting loadout ID %s: %w", loadoutId, loadout.error()));
  if (!*loadout) return base::Fail(base::Sprintf("loadout %s does not exist", loadoutId));
  return manualDeployLoadout(**loadout, ::loadouts::kSwitchManual);
}

base::Status service::manualDeployLoadout(const Loadout& given, std::string_view switchType) {
  // Repeated from ManualDeployLoadout because the shortcut path calls this method directly.
  if (profilesOff()) return base::Fail(ErrProfilesDisabled());
  auto activeId = db->getActiveLoadoutId();
  if (!activeId) return base::Fail(base::Errorf("failed checking active loadout: %w", activeId.error()));
  // Leaves before any side effect: deploy times, overlay, analytics and broadcast are all skipped.
  // The last manual deploy time therefore stays as it was when the profile became active
  // automatically.
  if (*activeId == given.ID) {
    base::LogDebug("Early exit from DeployLoadout due to the loadout already being deployed");
    return {};
  }
  auto deployed = deployLoadout(given, switchType);
  if (!deployed) return base::Fail(deployed.error());
  const std::string type = deployed->TypeForAnalytics();
  // The game fields are blank because no foreground game caused this switch.
  if (!IsLegacyMode()) analytics->TrackPivraProfileSwitched({deployed->Name, std::string(switchType), type, "", 0, ""});
  if (IsLegacyMode()) {
    std::lock_guard pending(pendingDeploymentMutex);
    // Recorded before the broadcast, so a sub-application that gets ready in between can still be
    // sent the switch by subAppReadyHandler.
    pendingDeployment = PendingDeployment{deployed->Configs, deployed->Name, type};
  }
  notifyLoadoutChange(deployed->Configs, deployed->Name, type);
  for (const LoadoutsConfig& c : deployed->Configs) addOrUpdateDefaultConfig(c, false);
  return {};
}

// Announces a profile change with no foreground change. Receivers must look at
// HasForegroundAppChange before using the app data, which is left unset here.
void service::notifyLoadoutChange(const std::vector<LoadoutsConfig>& list, const std::string& name,
                                  const std::string& type) {
  eventing::ForegroundAppOrLoadoutChangeDataV1 payload;
  payload.Version = ::loadouts::kPayloadVersion;
  payload.Configs = list;
  payload.HasForegroundAppChange = false;
  payload.HasLoadoutChange = true;
  payload.ProfileName = name;
  payload.ProfileType = type;
  eventDistributor->BroadcastToAllGroups(kEventForegroundOrLoadoutChange, payload);
}

// A failed or empty look-up does not hold back the broadcast: the configs still go out, with an
// empty name and the unknown type. The virtual profile is not in the store, so it is handled
// without a look-up.
void service::notifyLoadoutChangeWithIdLookup(const std::vector<LoadoutsConfig>& list, const std::string& loadoutId) {
  std::string name;
  std::string type(::loadouts::kProfileTypeUnknown);
  if (loadoutId == ::loadouts::kVirtualLoadoutID) {
    type = std::string(::loadouts::kProfileTypeVirtual);
  } else if (auto l = db->getLoadout(loadoutId); l && *l) {
    name = (*l)->Name;
    type = (*l)->TypeForAnalytics();
  }
  notifyLoadoutChange(list, name, type);
}

base::Status service::AutoDeployLoadout(const std::optional<Loadout>& loadout, const AppChangeData& change) {
  auto deployed = deployLoadout(loadout, ::loadouts::kSwitchAutomatic);
  if (!deployed) {
    // The foreground change is a fact even when no profile could be deployed, so it is still
    // announced, without configs, before the error is returned.
    NotifyAppChange(change, std::nullopt, "", std::string(::loadouts::kProfileTypeUnknown));
    return base::Fail(deployed.error());
  }
  const std::string type = deployed->TypeForAnalytics();
  if (!IsLegacyMode()) {
    analytics->TrackPivraProfileSwitched({deployed->Name, std::string(::loadouts::kSwitchAutomatic), type,
                                          change.GameName, change.GameStorefrontID, change.GameUID});
  }
  // Only for the log; a failure here leaves the text empty and does not affect the deployment.
  auto configsText = base::JsonMarshal(deployed->Configs);
  base::LogDebug("loadout configs: %s", configsText ? *configsText : std::string());
  NotifyAppChange(change, deployed->Configs, deployed->Name, type);
  return {};
}

void service::NotifyAppChange(const AppChangeData& change, const std::optional<std::vector<LoadoutsConfig>>& list,
                              const std::string& profileName, const std::string& profileType) {
  eventing::ForegroundAppOrLoadoutChangeDataV1 payload;
  payload.Version = ::loadouts::kPayloadVersion;
  if (list) payload.Configs = *list;
  payload.HasForegroundAppChange = true;
  // None and an empty list differ: an empty list still reports a profile change, to a profile
  // without configs.
  payload.HasLoadoutChange = list.has_value();
  payload.ForegroundAppChangeData = {change.Path, change.Pid, change.Hwnd};
  payload.ProfileName = profileName;
  payload.ProfileType = profileType;
  eventDistributor->BroadcastToAllGroups(kEventForegroundOrLoadoutChange, payload);
}

void service::NotifyAppChangeWithoutConfigs(const AppChangeData& change) {
  NotifyAppChange(change, std::nullopt, "", std::string(::loadouts::kProfileTypeUnknown));
}

// ---- shortcut slots

base::Result<std::vector<ShortcutMapping>> service::GetShortcutMappings() { return db->getShortcutMappings(); }

base::Status service::UpdateShortcutMapping(int64_t index, const std::string& loadoutId) {
  // The profile must exist before a slot can point to it, so an unknown id leaves the mapping
  // unchanged.
  auto l = db->getLoadout(loadoutId);
  if (!l) return base::Fail(base::Errorf("update shortcut: error looking for loadout %s: %w", loadoutId, l.error()));
  if (!*l) return base::Fail(base::Sprintf("update shortcut: loadout %s does not exist", loadoutId));
  return db->updateShortcutMapping(index, (*l)->ID);
}

base::Status service::RemoveShortcutMapping(int64_t index) { return db->updateShortcutMapping(index, ""); }

// Called from event handlers with no caller to report to, so failures end in the log. A slot
// without a profile is an ordinary case and logged at debug level only.
void service::keyboardShortcutWithIndex(int64_t index) {
  if (!IsProfilesEnabled()) return;
  auto l = db->getLoadoutForShortcut(index);
  if (!l) {
    base::LogError("error getting loadout for shortcut: %v", l.error());
    return;
  }
  if (!*l) {
    base::LogDebug("shortcut %d not bound to a loadout", index);
    return;
  }
  if (auto st = manualDeployLoadout(**l, ::loadouts::kSwitchShortcut); !st) {
    base::LogError("error deploying shortcut loadout: %v", st.error());
  }
}

void service::keyboardShortcut(const nlohmann::json& payload) {
  eventing::EventKeyboardShortcutData data;
  if (auto st = maputils::DecodeWithTimeFields(payload, data); !st) {
    base::LogError("error parsing shortcut payload: %v", st.error());
    return;
  }
  // Other shortcut ids may come with the same event and are ignored. Id 72, for example, gives
  // slot 72 - 68 = 4.
  if (data.ShortcutId >= kShortcutIdOffset + ::loadouts::kFirstShortcutIndex &&
      data.ShortcutId <= kShortcutIdOffset + ::loadouts::kLastShortcutIndex) {
    keyboardShortcutWithIndex(data.ShortcutId - kShortcutIdOffset);
  }
}

void service::subAppActionData(const nlohmann::json& payload) {
  eventing::SubAppActionData data;
  if (auto st = maputils::DecodeWithTimeFields(payload, data); !st) {
    base::LogError("loadouts: Error decoding sub app action data payload: %s", st.error().Text());
    return;
  }
  // An action id outside the table is ignored, as it does not deploy a slot.
  for (const auto& [id, slot] : kSlotActions) {
    if (data.Id == id) {
      keyboardShortcutWithIndex(slot);
      return;
    }
  }
}

// ---- start-up

base::Status service::deployInitialLoadout() {
  // With auto deployment the start is from the default profile, otherwise from the user's last
  // choice by hand. Having neither is not an error and leaves the active profile as it is.
  auto l = IsAutoDeployOn() ? GetDefaultLoadout() : db->getLastManuallyDeployedLoadout();
  if (!l) return base::Fail(l.error());
  if (!*l) return {};
  // Marks the profile as deployed but broadcasts no configs to apply; subAppReadyHandler sends
  // them once a sub-application is ready to receive them.
  auto deployed = deployLoadout(*l, ::loadouts::kSwitchAutomatic);
  if (!deployed) return base::Fail(deployed.error());
  return {};
}

void service::subAppReadyHandler() {
  if (IsLegacyMode()) {
    std::optional<PendingDeployment> last;
    {
      std::lock_guard pending(pendingDeploymentMutex);
      // Copied so that the broadcast runs without the lock.
      last = pendingDeployment;
    }
    // The list may have become empty because AddConfigToActiveLoadout removes each target for
    // which a later choice was reported.
    if (last && !last->Configs.empty()) notifyLoadoutChange(last->Configs, last->Name, last->Type);
    return;
  }
  if (!IsProfilesEnabled()) return;
  auto active = db->getActiveLoadout();
  if (!active) {
    base::LogError("error fetching active loadout after subapp ready: %v", active.error());
    return;
  }
  if (!*active) return;
  Loadout& l = **active;
  // Adds targets the default profile has gained since the deployment, so the sub-application gets
  // a config for those as well. If that fails, the profile is sent as stored.
  assignDefaultConfigsToLoadout(&l);
  notifyLoadoutChange(l.Configs, l.Name, l.TypeForAnalytics());
}

void service::applicationsScannedEventHandler(const nlohmann::json& payload) {
  eventing::ApplicationsScannedData data;
  if (auto st = maputils::DecodeWithTimeFields(payload, data); !st) {
    base::LogError("Failed converting applications scanned data: %v", st.error());
    return;
  }
  // A payload without a list counts as zero games, while one that cannot be decoded keeps the
  // earlier count. DeleteLoadout reports the number in its analytics.
  numGames.store(data.Applications ? static_cast<int32_t>(data.Applications->size()) : 0);
}

void service::Initialize() {
  // Must come before the initial deployment, which looks the default profile up. Outside
  // profiles-on mode it does nothing.
  createDefaultLoadoutIfNoneExists();
  if (!IsLegacyMode() && IsProfilesEnabled()) {
    if (auto st = deployInitialLoadout(); !st) base::LogError("error deploying initial loadout: %v", st.error());
  }
  // The handlers hold weak references, so registering them does not keep the service alive. Each
  // locks its reference for the length of the call and does nothing once the service is gone. This
  // needs a shared_ptr owner, so it cannot move into the constructor.
  std::weak_ptr<service> self = weak_from_this();
  eventManager->Register("EVENT_SUB_APP_READY", [self](const nlohmann::json&) {
    if (auto s = self.lock()) s->subAppReadyHandler();
  });
  eventManager->Register("EVENT_APPLICATIONS_SCANNED", [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->applicationsScannedEventHandler(data);
  });
  eventManager->Register("EVENT_KEYBOARD_SHORTCUT", [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->keyboardShortcut(data);
  });
  eventManager->Register("EVENT_SUB_APP_ACTIONS_DATA_CHANGED", [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->subAppActionData(data);
  });
}

}  // namespace tova::loadouts
