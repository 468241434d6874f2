// Profile-preset statements.
#include "core/db/loadout_presets.h"

#include <SQLiteCpp/Statement.h>

#include <map>

#include "core/db/db.h"

namespace core::db {

namespace {

struct loadoutPresetGame {
  std::string PresetId;
  std::string GameId;
};

base::Result<loadouts::PresetInfoV1> transformToLoadoutPresetInfoV1(SQLite::Statement& row) {
  loadouts::PresetInfoV1 p;
  p.ID = row.getColumn(0).getString();
  p.Name = row.getColumn(1).getString();
  p.PresetMetadata = std::to_string(row.getColumn(2).getInt64());
  p.PresetType = "drevon";
  return p;
}

base::Result<loadoutPresetGame> transformToLoadoutPresetGame(SQLite::Statement& row) {
  return loadoutPresetGame{row.getColumn(0).getString(), row.getColumn(1).getString()};
}

}  // namespace

base::Result<std::vector<loadouts::PresetInfoV1>> GetAllLoadoutPresetsV1() {
  auto presets =
      QueryRows<loadouts::PresetInfoV1>("SELECT id, name, device_id FROM loadout_presets ", {}, transformToLoadoutPresetInfoV1);
  if (!presets) {
    if (presets.error().Is(ErrNoRows())) return std::vector<loadouts::PresetInfoV1>{};
    return base::Fail(presets.error());
  }
  std::map<std::string, loadouts::PresetInfoV1> byId;
  for (auto& p : *presets) {
    std::string id = p.ID;
    byId[id] = std::move(p);
  }
  auto games = QueryRows<loadoutPresetGame>("SELECT preset_id, game_unique_id FROM loadout_presets_games ", {},
                                            transformToLoadoutPresetGame);
  if (!games && !games.error().Is(ErrNoRows())) return base::Fail(games.error());
  if (games) {
    for (const auto& g : *games) {
      auto it = byId.find(g.PresetId);
      if (it != byId.end()) it->second.GameIds.push_back(g.GameId);
    }
  }
  std::vector<loadouts::PresetInfoV1> out;
  out.reserve(byId.size());
  for (auto& [id, p] : byId) out.push_back(std::move(p));
  return out;
}

base::Result<LoadoutPreset> GetLoadoutPresetByIdV1(std::string_view presetId) {
  LoadoutPreset p;
  auto st = QueryRow("SELECT id, name, device_id, settings, undeployed_settings FROM loadout_presets  WHERE id = ?",
                     Params(presetId), {&p.Id, &p.Name, &p.DeviceId, &p.SettingsString, &p.UndeployedSettingsString});
  if (!st) return base::Fail(st.error());
  return p;
}

base::Result<ImportKeysLookup> GetLoadoutPresetImportKeysForDevice(int64_t deviceId) {
  ImportKeysLookup out;
  std::string settings, undeployed;
  auto st = QueryRow(
      "SELECT device_id, settings_import_keys, undeployed_settings_import_keys FROM loadouts_presets_device_import_keys  "
      "WHERE device_id = ?",
      Params(deviceId), {&out.keys.DeviceId, &settings, &undeployed});
  if (!st) {
    if (st.error().Is(ErrNoRows())) return ImportKeysLookup{};
    return base::Fail(st.error());
  }
  if (auto d = base::JsonUnmarshal(settings, out.keys.SettingsImportKeys); !d) return base::Fail(d.error());
  if (auto d = base::JsonUnmarshal(undeployed, out.keys.UndeployedSettingsImportKeys); !d) return base::Fail(d.error());
  out.found = true;
  return out;
}

}  // namespace core::db
