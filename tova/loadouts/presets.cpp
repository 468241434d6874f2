// The profile service: the presets cache, the creation of game and custom profiles, presets
// applied to a new game profile and the copies of the core's configurations a new profile takes.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/sync.h"
#include "lib/base/task.h"
#include "shared/sub_apps_ipc/sub_apps_ipc.h"
#include "tova/loadouts/service.h"

namespace tova::loadouts {

namespace {

constexpr std::string_view kEventPresetsUpdated = "EVENT_LOADOUTS_PRESETS_UPDATED";

bool samePresetEntry(const PresetInfoV1& a, const PresetInfoV1& b) {
  return a.PresetMetadata == b.PresetMetadata && a.PresetType == b.PresetType && a.GameIds == b.GameIds;
}

// The answer of both the create-from-preset and the duplication requests.
struct createConfigResponse {
  std::string ConfigId;
  static base::JsonFields JsonDecl() {
    return {"createConfigResponse", {base::JsonField<&createConfigResponse::ConfigId>("configId")}};
  }
};

base::Result<std::string> decodeConfigId(const std::string& body) {
  createConfigResponse answer;
  if (auto st = base::JsonUnmarshal(body, answer); !st) return base::Fail(st.error());
  return answer.ConfigId;
}

}  // namespace

std::string PresetCreatePath(std::string_view createPath, std::string_view id) {
  sub_apps_ipc::SegmentPath path;
  constexpr std::string_view kPlaceholder = ":id";
  for (;;) {
    const size_t at = createPath.find(kPlaceholder);
    if (at == std::string_view::npos) break;
    path.Fixed(createPath.substr(0, at)).Segment(id);
    createPath.remove_prefix(at + kPlaceholder.size());
  }
  path.Fixed(createPath);
  return path.Text();
}

// ---- the presets cache

void service::CachePresets(const PresetListV1& list, const std::string& appName, const std::string& createPath,
                           bool skipCreateFromPreset) {
  std::unique_lock lock(cachedPresetsMutex);
  for (const PresetInfoV1& preset : list.Presets) {
    CachedPreset entry{preset, appName, createPath, skipCreateFromPreset};
    auto it = std::find_if(cachedPresets.begin(), cachedPresets.end(),
                           [&](const CachedPreset& c) { return samePresetEntry(c.Preset, preset); });
    if (it != cachedPresets.end()) {
      *it = std::move(entry);
    } else {
      cachedPresets.push_back(std::move(entry));
    }
  }
  PresetListV1 all;
  all.Version = ::loadouts::kPayloadVersion;
  for (const CachedPreset& c : cachedPresets) all.Presets.push_back(c.Preset);
  // Sent under the lock, so the user interface sees the lists in the order they were made.
  eventDistributor->BroadcastToGroup(event_distribution::FrontendGroup, kEventPresetsUpdated, all);
}

PresetListV1 service::GetCachedPresets() {
  std::shared_lock lock(cachedPresetsMutex);
  PresetListV1 all;
  all.Version = ::loadouts::kPayloadVersion;
  for (const CachedPreset& c : cachedPresets) all.Presets.push_back(c.Preset);
  return all;
}

// ---- creation

base::Result<Loadout> service::addNewLoadout(const std::string& name) {
  std::string tried = name;
  base::Result<std::string> id = db->createLoadout(tried);
  for (int attempt = 2; !id && IsConflictError(id.error()); ++attempt) {
    tried = base::Sprintf("%s (%d)", name, attempt);
    id = db->createLoadout(tried);
  }
  if (!id) return base::Fail(id.error());
  auto made = db->getLoadout(*id);
  if (!made) return base::Fail(made.error());
  if (!*made) return base::Fail(base::Sprintf("could not find loadout '%s' after attempting to add it", name));
  Loadout loadout = std::move(**made);
  assignDefaultConfigsToLoadout(&loadout);
  return loadout;
}

base::Result<std::string> service::AddNewGameLoadout(const std::string& gameUid, const std::string& name) {
  if (profilesOff()) return base::Fail(ErrProfilesDisabled());
  auto existing = db->getLoadoutForGame(gameUid);
  if (!existing) return base::Fail(existing.error());
  if (*existing) return (*existing)->ID;

  auto made = addNewLoadout(name);
  if (!made) return base::Fail(made.error());
  Loadout& loadout = *made;
  auto applied = applyPresetsForGame(loadout, gameUid);
  if (!applied) return base::Fail(applied.error());
  if (configs->UsePivraAutoConfigCreate()) {
    if (auto st = duplicateDrevonConfigsForNewProfile(loadout, *applied); !st) return base::Fail(st.error());
  }
  if (auto bound = db->updateLoadoutBindings(loadout.ID, {{std::string(::loadouts::kBindingTypeGame), gameUid}});
      !bound) {
    if (!IsConflictError(bound.error())) return base::Fail(bound.error());
    // Another creation for this game bound first: it wins, this profile goes.
    (void)db->deleteLoadout(loadout.ID);
    auto winner = db->getLoadoutForGame(gameUid);
    if (!winner) return base::Fail(winner.error());
    if (!*winner) {
      return base::Fail(base::Sprintf(
          "could not add loadout binding for game '%s' but also could not find existing loadout bound to it", gameUid));
    }
    return (*winner)->ID;
  }
  if (!IsLegacyMode() && IsProfilesEnabled()) {
    auto count = db->getLoadoutsCount();
    if (!count) return base::Fail(count.error());
    track("Pivra Profile Added", {{"profile_name", loadout.Name},
                                  {"total_profiles", *count},
                                  {"total_scanned_games", numGames.load()},
                                  {"profile_type", std::string(::loadouts::kProfileTypeGame)}});
  }
  sendLoadoutModified({loadout.ID});
  return loadout.ID;
}

base::Result<std::string> service::AddNewCustomLoadout(const std::string& name, const std::string& value) {
  if (profilesOff()) return base::Fail(ErrProfilesDisabled());
  auto made = addNewLoadout(name);
  if (!made) return base::Fail(made.error());
  Loadout& loadout = *made;
  if (auto bound = db->updateLoadoutBindings(loadout.ID, {{std::string(::loadouts::kBindingTypeCustom), value}});
      !bound) {
    if (!IsConflictError(bound.error())) return base::Fail(bound.error());
    (void)db->deleteLoadout(loadout.ID);
    auto winner = db->getLoadoutForCustomBinding(value);
    if (!winner) return base::Fail(winner.error());
    if (!*winner) {
      return base::Fail(base::Sprintf(
          "could not add loadout binding for custom profile '%s' but also could not find existing loadout bound to it",
          name));
    }
    return (*winner)->ID;
  }
  if (configs->UsePivraAutoConfigCreate()) {
    if (auto st = duplicateDrevonConfigsForNewProfile(loadout, {}); !st) {
      return base::Fail(
          base::Sprintf("could not duplicate drevon configs into custom profile '%s': %s", name, st.error().Text()));
    }
  }
  if (!IsLegacyMode() && IsProfilesEnabled()) {
    auto count = db->getCustomLoadoutsCount();
    if (!count) return base::Fail(count.error());
    track("Pivra Custom Profile Added", {{"profile_name", loadout.Name},
                                         {"profile_type", std::string(::loadouts::kProfileTypeCustom)},
                                         {"total_custom_profiles", *count}});
  }
  sendLoadoutModified({loadout.ID});
  return loadout.ID;
}

// ---- presets for a new game profile

base::Result<appliedPresetsMap> service::applyPresetsForGame(Loadout& loadout, const std::string& gameUid) {
  // Held through the requests: presets handed over meanwhile wait for this creation.
  std::shared_lock lock(cachedPresetsMutex);
  const bool keyboard = IsAutoApplyDrevonKeyboardPresetsOn();
  const bool mouse = IsAutoApplyDrevonMousePresetsOn();
  const bool audio = IsAutoApplyMurmelPresetsOn();
  appliedPresetsMap applied;
  if (!keyboard && !mouse && !audio) return applied;

  for (LoadoutsConfig& config : loadout.Configs) {
    bool eligible = false;
    if (config.ConfigType == ::loadouts::kConfigTypeGlim) {
      eligible = false;
    } else if (config.ConfigType == ::loadouts::kConfigTypeMurmel) {
      eligible = audio;
    } else if (config.ConfigType == ::loadouts::kConfigTypeDrevon) {
      const ::loadouts::DeviceFamily family = ::loadouts::FamilyOf(config.ConfigMetadata);
      eligible = family == ::loadouts::kKeyboardFamily ? keyboard : family == ::loadouts::kMouseFamily ? mouse : true;
    } else {
      return base::Fail(base::Sprintf(
          "Unknown ConfigType %s found in applyPresetsForGame, need to add a controlling setting", config.ConfigType));
    }
    if (!eligible) continue;

    for (const CachedPreset& cached : cachedPresets) {
      const PresetInfoV1& preset = cached.Preset;
      const gamePresetIdentifier key{preset.PresetType, preset.PresetMetadata, gameUid};
      if (applied.contains(key) || preset.PresetMetadata != config.ConfigMetadata ||
          preset.PresetType != config.ConfigType ||
          std::find(preset.GameIds.begin(), preset.GameIds.end(), gameUid) == preset.GameIds.end()) {
        continue;
      }
      std::string newId;
      if (cached.SkipCreateFromPreset) {
        newId = preset.ID;
      } else {
        auto created = createConfigFromLoadoutPreset(preset, cached.App, cached.CreatePath, false);
        if (!created) {
          base::LogError("err reading response after creating config for preset %s: %v", preset.ID, created.error());
          continue;
        }
        newId = *created;
      }
      config = LoadoutsConfig{preset.PresetType, preset.PresetMetadata, newId};
      applied[key] = newId;
      break;
    }
  }
  if (!applied.empty()) {
    if (auto st = db->updateLoadoutConfigs(loadout.ID, loadout.Configs); !st) {
      return base::Fail(base::Errorf("error saving loadout configs after applying presets: %w", st.error()));
    }
  }
  return applied;
}

base::Result<std::string> service::createConfigFromLoadoutPreset(const PresetInfoV1& preset, const std::string& app,
                                                                 const std::string& createPath, bool skip) {
  if (skip) return preset.ID;
  const std::string failed = base::Sprintf("error creating a new %s config from preset %s", preset.PresetType, preset.ID);
  // A preset cached without a path has nothing to create it with.
  if (createPath.empty()) return base::Fail(failed);
  auto body = subAppIpc->PostJSON(app, PresetCreatePath(createPath, preset.ID), nlohmann::json(""));
  if (!body) return base::Fail(failed);
  return decodeConfigId(*body);
}

// ---- copies of the core's configurations

base::Status service::duplicateDrevonConfigsForNewProfileByLoadoutId(const std::string& id,
                                                                     const appliedPresetsMap& applied) {
  auto found = db->getLoadout(id);
  if (!found) return base::Fail(found.error());
  if (!*found) {
    return base::Fail(
        base::Sprintf("could not find loadout with ID '%s' when attempting to duplicate drevon configs", id));
  }
  return duplicateDrevonConfigsForNewProfile(**found, applied);
}

base::Status service::duplicateDrevonConfigsForNewProfile(Loadout& loadout, const appliedPresetsMap& applied) {
  std::vector<std::string> fromPresets;
  for (const auto& [key, id] : applied) fromPresets.push_back(id);

  // One task per configuration, all at once; each writes only its own position.
  std::atomic<int> copied{0};
  std::vector<base::Task> tasks;
  for (size_t i = 0; i < loadout.Configs.size(); ++i) {
    const LoadoutsConfig original = loadout.Configs[i];
    if (original.ConfigType != ::loadouts::kConfigTypeDrevon) continue;
    if (std::find(fromPresets.begin(), fromPresets.end(), original.ConfigId) != fromPresets.end()) continue;
    LoadoutsConfig* slot = &loadout.Configs[i];
    tasks.push_back(base::StartTask("loadoutDup", [this, original, slot, &copied, name = loadout.Name] {
      auto made = duplicateDrevonConfig(original.ConfigId, name, std::string(::loadouts::kProfileTypeGame));
      if (!made) {
        base::LogError("err reading response after duplicating config with original ID %s: %s", original.ConfigId,
                       made.error().Text());
        return;
      }
      if (made->empty()) {
        base::LogError("Bad (empty) config ID in response after duplicating config with original ID %s",
                       original.ConfigId);
        return;
      }
      *slot = LoadoutsConfig{std::string(::loadouts::kConfigTypeDrevon), original.ConfigMetadata, *made};
      copied.fetch_add(1);
    }));
  }
  for (base::Task& t : tasks) t.Join();
  if (copied.load() == 0) return {};
  if (auto st = db->updateLoadoutConfigs(loadout.ID, loadout.Configs); !st) {
    return base::Fail(base::Errorf("error saving loadout configs after duplicating drevon configs: %w", st.error()));
  }
  return {};
}

base::Result<std::string> service::duplicateDrevonConfig(const std::string& configId, const std::string& profileName,
                                                         const std::string& profileType) {
  const nlohmann::json payload = {{"name", profileName}, {"profileName", profileName}, {"profileType", profileType}};
  auto body = subAppIpc->PostJSON(std::string(kDrevonAppName), PresetCreatePath(kDuplicateDrevonConfigPath, configId),
                                  payload);
  if (!body) {
    return base::Fail(base::Sprintf("error creating a new drevon config from existing config with id %s: %s", configId,
                                    body.error().Text()));
  }
  return decodeConfigId(*body);
}

}  // namespace tova::loadouts
