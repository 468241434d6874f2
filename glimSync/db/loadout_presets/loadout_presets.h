// `loadout_presets` and `loadout_presets_games`: the lighting presets offered to the hub's
// profiles (a base and an idle layer each) and the games each one suits.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "glimSync/db/database.h"
#include "glimSync/loadout_presets/loadout_presets.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/loadouts/loadouts.h"

namespace glimSync::db::loadout_presets {

namespace cfg = glim::types::configuration_types;

inline constexpr std::string_view kPresetType = "glim";

class service final : public ::glimSync::loadout_presets::loadoutPresetsDbService {
 public:
  explicit service(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  // Every preset with its games, in no set order; `PresetType` "glim", `GameIds` [] without
  // games. Game rows of unknown presets are ignored.
  base::Result<std::vector<loadouts::PresetInfoV1>> GetAllPresetsV1() override;
  // The preset's two layers, "base" then "idle"; ErrNoRows for an unknown id.
  base::Result<cfg::LoadoutPresetGroup> GetLoadoutPresetDataById(const std::string& id) override;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace glimSync::db::loadout_presets
