// `loadout_presets` statements.
#include "glimSync/db/loadout_presets/loadout_presets.h"

#include <unordered_map>

#include "lib/base/format.h"
#include "lib/base/json.h"

namespace glimSync::db::loadout_presets {

// Reads the presets first and then attaches the games by preset id, both inside one Run, so no
// other statement on this connection can come between the two reads.
base::Result<std::vector<loadouts::PresetInfoV1>> service::GetAllPresetsV1() {
  return db_->Run([&](SQLite::Database& c) {
    std::vector<loadouts::PresetInfoV1> out;
    // Preset id to its index in `out`. An index stays valid when push_back reallocates the vector;
    // a pointer or reference would not.
    std::unordered_map<std::string, size_t> byId;
    {
      Database::Stmt q(*db_, c, "SELECT id, name FROM loadout_presets");
      while (q->executeStep()) {
        loadouts::PresetInfoV1 p;
        p.ID = q->getColumn(0).getString();
        p.Name = q->getColumn(1).getString();
        p.PresetType = std::string(kPresetType);
        // Recorded before the push, when out.size() is still the position p will take (0 for the
        // first preset), and before p is moved from.
        byId[p.ID] = out.size();
        out.push_back(std::move(p));
      }
    }
    // Ordering by rowid fixes the order of each preset's GameIds.
    Database::Stmt q(*db_, c, "SELECT preset_id, game_unique_id FROM loadout_presets_games ORDER BY rowid");
    while (q->executeStep()) {
      auto it = byId.find(q->getColumn(0).getString());
      if (it != byId.end()) out[it->second].GameIds.push_back(q->getColumn(1).getString());
    }
    return out;
  });
}

base::Result<cfg::LoadoutPresetGroup> service::GetLoadoutPresetDataById(const std::string& id) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<cfg::LoadoutPresetGroup> {
    Database::Stmt q(*db_, c, "SELECT id, name, base_data, idle_data FROM loadout_presets WHERE id = ?");
    q->bind(1, id);
    if (!q->executeStep()) return base::Fail(ErrNoRows());
    cfg::LoadoutPresetGroup g;
    g.Id = q->getColumn(0).getString();
    g.Name = q->getColumn(1).getString();
    // The layers are decoded one after the other, each with its own error text, so a failure names
    // its layer. If both are broken, the base layer is the one reported.
    cfg::LoadoutPresetLayer base{"base", {}};
    if (auto st = base::JsonUnmarshal(q->getColumn(2).getString(), base.Data); !st)
      return base::Fail(base::Errorf("Error unmarshaling base layer data: %w", st.error()));
    cfg::LoadoutPresetLayer idle{"idle", {}};
    if (auto st = base::JsonUnmarshal(q->getColumn(3).getString(), idle.Data); !st)
      return base::Fail(base::Errorf("Error unmarshaling idle layer data: %w", st.error()));
    g.Layers = std::vector<cfg::LoadoutPresetLayer>{std::move(base), std::move(idle)};
    return g;
  });
}

}  // namespace glimSync::db::loadout_presets
