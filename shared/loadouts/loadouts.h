// The preset records that sub-applications hand to the hub's profiles, with their JSON keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/json.h"

namespace loadouts {

// The configuration type of a preset on the hub ("glim" for the lighting service).
using ConfigType = std::string;

struct PresetInfoV1 {
  std::string ID;
  std::string Name;
  std::string PresetMetadata;
  ConfigType PresetType;
  std::vector<std::string> GameIds;  // always a list, [] when empty
  bool operator==(const PresetInfoV1&) const = default;
  static base::JsonFields JsonDecl() {
    using T = PresetInfoV1;
    return {"PresetInfoV1",
            {base::JsonField<&T::ID>("id"), base::JsonField<&T::Name>("name"),
             base::JsonField<&T::PresetMetadata>("preset_metadata"), base::JsonField<&T::PresetType>("preset_type"),
             base::JsonField<&T::GameIds>("game_ids")}};
  }
};

struct PresetListV1 {
  int64_t Version = 0;
  std::vector<PresetInfoV1> Presets;
  static base::JsonFields JsonDecl() {
    return {"PresetListV1", {base::JsonField<&PresetListV1::Version>("version"), base::JsonField<&PresetListV1::Presets>("presets")}};
  }
};

struct UpdatePresetsPayloadV1 {
  int64_t Version = 0;
  PresetListV1 PresetList;
  std::string AppName;
  // The creating path on the sub-application's API; ":id" stands for the preset id.
  std::string CreateFromPresetPath;
  bool SkipCreateFromPreset = false;
  static base::JsonFields JsonDecl() {
    using T = UpdatePresetsPayloadV1;
    return {"UpdatePresetsPayloadV1",
            {base::JsonField<&T::Version>("version"), base::JsonField<&T::PresetList>("presetList"),
             base::JsonField<&T::AppName>("appName"), base::JsonField<&T::CreateFromPresetPath>("createFromPresetPath"),
             base::JsonField<&T::SkipCreateFromPreset>("skipCreateFromPreset")}};
  }
};

}  // namespace loadouts
