#include "core/generic_device_settings/devices/headsets/legacy_eq.h"

namespace core::generic_device_settings::devices::headsets {

const std::map<std::int64_t, std::string>& legacyEQPresetNames() {
  static const std::map<std::int64_t, std::string> names = {
      {0, "Flat"},
      {1, "Bass"},
      {2, "Focus"},
      {3, "Smiley"},
      {4, "Custom"},
      {5, "Apex Legends"},
      {6, "Baldur's Gate 3"},
      {7, "COD Modern Warfare II"},
      {8, "COD Warzone 2"},
      {9, "Destiny 2"},
      {10, "Diablo IV"},
      {11, "Fortnite"},
      {12, "FPS footsteps"},
      {13, "GTA V"},
      {14, "Minecraft"},
      {15, "Overwatch 2"},
      {16, "Player Unknown Battleground"},
      {17, "Rainbow Six Siege"},
      {18, "Rocket League"},
  };
  return names;
}

base::JsonFields id::JsonDecl() { return {"id", {base::JsonField<&id::Id>("id")}}; }

base::JsonFields halvernGLegacyEQSettingData::JsonDecl() {
  return {"halvernGLegacyEQSettingData",
          {base::JsonField<&halvernGLegacyEQSettingData::SelectedEqPreset>("selected_eq_preset")}};
}

}  // namespace core::generic_device_settings::devices::headsets
