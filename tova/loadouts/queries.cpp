// The profile service: profile lists and reads, the active profile as the outside world sees it,
// bindings, renaming, deletion and the device family list.
#include <algorithm>
#include <map>
#include <utility>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/eventing/payloads.h"
#include "tova/loadouts/service.h"

namespace tova::loadouts {

namespace {

constexpr std::string_view kEventRemoveAutoCreatedConfigs = "EVENT_LOADOUTS_REMOVE_AUTO_CREATED_CONFIGS";

}  // namespace

// The one static object is returned by both checks in UpdateLoadoutName, so callers can recognise
// the failure by error identity instead of by its text.
const base::Error& ErrLoadoutNameTaken() {
  static const base::Error err("loadout name is taken");
  return err;
}

// The virtual profile goes last, after the stored ones. The test is on the profiles switch alone,
// so it is appended in legacy mode too while that switch is off.
base::Result<std::vector<Loadout>> service::GetLoadouts(bool includeVirtual) {
  auto all = db->getAllLoadouts();
  if (!all) return base::Fail(all.error());
  if (includeVirtual && !IsProfilesEnabled()) all->push_back(getVirtualLoadout());
  return all;
}

// Joins the profiles with the scanned games. A failed game scan fails the whole call, even when no
// profile is bound to a game.
base::Result<std::vector<LoadoutWithBindingData>> service::GetLoadoutsWithBindingData(bool includeVirtual) {
  auto all = GetLoadouts(includeVirtual);
  if (!all) return base::Fail(all.error());
  auto games = appScanner->GetScannedGames();
  if (!games) return base::Fail(games.error());
  // Indexed once by game id, so each binding needs a single look-up. Should two scanned games
  // share an id, the later one wins.
  std::map<std::string, ::loadouts::BindingData> known;
  for (const ::loadouts::CondensedLibraryGame& g : *games) {
    known[g.UniqueIdentifier] = {g.Name, g.Directory, g.ExecutablePath, g.ImagePath};
  }
  std::vector<LoadoutWithBindingData> out;
  out.reserve(all->size());
  for (const Loadout& l : *all) {
    LoadoutWithBindingData withData{l.ID, l.Name, l.CreationTime, l.LastDeployTime, l.LastManualDeployTime,
                                    l.Configs, {}};
    for (const Binding& b : l.Bindings) {
      BindingWithData bound{b.Type, b.Value, {}};
      // A binding of another type, or to a game the scan does not know, is still returned, with
      // its Data left empty.
      if (b.Type == ::loadouts::kBindingTypeGame && !b.Value.empty()) {
        if (auto it = known.find(b.Value); it != known.end()) bound.Data = it->second;
      }
      withData.Bindings.push_back(std::move(bound));
    }
    out.push_back(std::move(withData));
  }
  return out;
}

base::Result<std::optional<Loadout>> service::GetLoadout(const std::string& id) { return db->getLoadout(id); }

base::Result<std::optional<Loadout>> service::GetLoadoutForGame(const std::string& gameUid) {
  return db->getLoadoutForGame(gameUid);
}

base::Result<std::optional<Loadout>> service::GetLastManuallyDeployedLoadout() {
  return db->getLastManuallyDeployedLoadout();
}

// With profiles on but nothing deployed yet, the store returns none and the virtual profile
// answers instead. Callers therefore get a profile unless the store itself fails.
base::Result<Loadout> service::GetActiveLoadout() {
  if (IsProfilesEnabled()) {
    auto active = db->getActiveLoadout();
    if (!active) return base::Fail(active.error());
    if (*active) return std::move(**active);
  }
  return getVirtualLoadout();
}

base::Status service::SetBindingsForLoadout(const std::string& id, const std::vector<Binding>& bindings) {
  if (!IsProfilesEnabled()) return base::Fail(ErrProfilesDisabled());
  // The event goes out only after the store has accepted the bindings, so a listener that reads
  // back on the event finds the new ones.
  if (auto st = db->updateLoadoutBindings(id, bindings); !st) return st;
  sendLoadoutModified({id});
  return {};
}

base::Result<std::optional<Loadout>> service::UpdateLoadoutName(const std::string& id, const std::string& name) {
  auto all = db->getAllLoadouts();
  if (!all) {
    base::LogError("error fetching all loadouts: %v", all.error());
    return base::Fail(all.error());
  }
  for (const Loadout& l : *all) {
    // The profile's own entry is skipped, so giving a profile the name it already has is not
    // refused here.
    if (l.ID != id && l.Name == name) return base::Fail(ErrLoadoutNameTaken());
  }
  if (auto st = db->updateLoadoutName(id, name); !st) {
    base::LogDebug("update loadout error: %v", st.error());
    // Another rename may have taken the name since the look above.
    if (IsConflictError(st.error())) return base::Fail(ErrLoadoutNameTaken());
    return base::Fail(st.error());
  }
  sendLoadoutModified({id});
  return db->getLoadout(id);
}

base::Status service::DeleteLoadout(const std::string& id) {
  // Read once, so that a settings change during the deletion cannot run the checks without the
  // tracking at the end, or the reverse.
  const bool eligible = !IsLegacyMode();
  std::string name;
  std::string type(::loadouts::kProfileTypeUnknown);
  if (eligible) {
    if (!IsProfilesEnabled()) return base::Fail(ErrProfilesDisabled());
    auto found = db->getLoadout(id);
    if (!found) return base::Fail(found.error());
    // Name and type are taken now because tracking happens after the profile is gone. An id the
    // store does not know leaves the name empty and the type unknown.
    if (*found) {
      name = (*found)->Name;
      type = (*found)->TypeForAnalytics();
    }
    auto def = GetDefaultLoadout();
    if (!def) return base::Fail(def.error());
    if (!*def) return base::Fail("cannot find default loadout");
    // The default profile has to survive: it is what gets deployed below when the active profile
    // is deleted, and it supplies configs to profiles that lack a target.
    if ((*def)->ID == id) return base::Fail(base::Sprintf("cannot delete default non game loadout: %s", id));
    auto active = GetActiveLoadout();
    if (!active) return base::Fail(base::Errorf("failed getting active loadout: %w", active.error()));
    if (active->ID == id) {
      // Sub-applications apply the default profile before the deletion is announced.
      if (auto st = ManualDeployLoadout((*def)->ID); !st) {
        return base::Fail(base::Errorf("error deploying default loadout before delete: %w", st.error()));
      }
    }
    if (configs->UsePivraAutoConfigCreate() && *found) {
      auto unshared = getUnsharedDrevonConfigsFromLoadout(**found);
      if (!unshared) return base::Fail(unshared.error());
      notifyDrevonConfigRemovalIfAutoCreated(*unshared);
    }
  }
  // The slot is looked up while the profile still exists, because its key is the id about to be
  // deleted.
  auto slot = db->getShortcutForLoadout(id);
  if (!slot) return base::Fail(slot.error());
  if (auto st = db->deleteLoadout(id); !st) return st;
  // A value outside the slot range means there is no shortcut to reset. A profile in slot 3 resets
  // shortcut id 3 + 68 = 71.
  if (*slot >= ::loadouts::kFirstShortcutIndex && *slot <= ::loadouts::kLastShortcutIndex) {
    if (auto st = shortcutManager->ResetShortcut(*slot + kShortcutIdOffset); !st) return st;
  }
  if (eligible) {
    // Counted after the deletion, so the total no longer includes this profile.
    auto count = db->getLoadoutsCount();
    if (!count) return base::Fail(count.error());
    track("Pivra Profile Deleted", {{"profile_name", name},
                                    {"profile_type", type},
                                    {"total_profiles", *count},
                                    {"total_scanned_games", numGames.load()}});
  }
  sendLoadoutModified({id});
  return {};
}

// Finds the configs no other profile uses. If this profile holds drevon configs X and Y and
// another holds X for the same metadata, only Y is returned.
base::Result<std::vector<LoadoutsConfig>> service::getUnsharedDrevonConfigsFromLoadout(const Loadout& loadout) {
  auto all = db->getAllLoadouts();
  if (!all) return base::Fail(all.error());
  std::vector<LoadoutsConfig> unshared;
  for (const LoadoutsConfig& c : loadout.Configs) {
    if (c.ConfigType != ::loadouts::kConfigTypeDrevon) continue;
    const bool shared = std::any_of(all->begin(), all->end(), [&](const Loadout& other) {
      // The profile itself is still stored when DeleteLoadout calls this. Without the id test it
      // would match its own configs and everything would count as shared.
      return other.ID != loadout.ID && std::any_of(other.Configs.begin(), other.Configs.end(), [&](const LoadoutsConfig& o) {
               return o.ConfigType == ::loadouts::kConfigTypeDrevon && o.ConfigMetadata == c.ConfigMetadata &&
                      o.ConfigId == c.ConfigId;
             });
    });
    if (!shared) unshared.push_back(c);
  }
  return unshared;
}

void service::notifyDrevonConfigRemovalIfAutoCreated(const std::vector<LoadoutsConfig>& list) {
  // With nothing to remove, no event is sent.
  if (list.empty()) return;
  eventing::LoadoutAutoCreatedConfigRemovalV1 payload;
  payload.Version = ::loadouts::kPayloadVersion;
  for (const LoadoutsConfig& c : list) payload.ConfigIds.push_back(c.ConfigId);
  eventDistributor->BroadcastToGroup(event_distribution::ServiceGroup, kEventRemoveAutoCreatedConfigs, payload);
}

const std::vector<::loadouts::LoadoutsDeviceFamily>& service::GetDevicesFamily() { return ::loadouts::DeviceFamilies(); }

}  // namespace tova::loadouts
