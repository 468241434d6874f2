// The hub's profile records, the game-library entries profiles bind, and the preset records that
// sub-applications hand to the hub's profiles, with their JSON keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/json.h"
#include "shared/maputils/maputils.h"

namespace loadouts {

// The configuration type of a preset on the hub ("glim" for the lighting service).
using ConfigType = std::string;

// One config of a profile: "drevon" (a core configuration, metadata the device id in decimal),
// "glim" (a lighting configuration, no metadata), "murmel" or another type.
struct LoadoutsConfig {
  std::string ConfigType;
  std::string ConfigMetadata;
  std::string ConfigId;
  bool operator==(const LoadoutsConfig&) const = default;
  static base::JsonFields JsonDecl() {
    using T = LoadoutsConfig;
    return {"LoadoutsConfig",
            {base::JsonField<&T::ConfigType>("config_type"), base::JsonField<&T::ConfigMetadata>("config_metadata"),
             base::JsonField<&T::ConfigId>("config_id")}};
  }
};

// What a profile is bound to: type "game" with a game's unique identifier, or another type.
struct LoadoutBinding {
  std::string Type;
  std::string Value;
  bool operator==(const LoadoutBinding&) const = default;
  static base::JsonFields JsonDecl() {
    using T = LoadoutBinding;
    return {"LoadoutBinding", {base::JsonField<&T::Type>("binding_type"), base::JsonField<&T::Value>("binding_value")}};
  }
};

// A profile. The times are date-time texts as the hub writes them.
struct Loadout {
  std::string ID;
  std::string Name;
  std::string CreationTime;
  std::string LastDeployTime;
  std::string LastManualDeployTime;
  std::vector<LoadoutsConfig> Configs;
  std::vector<LoadoutBinding> Bindings;
  static base::JsonFields JsonDecl() {
    using T = Loadout;
    return {"Loadout",
            {base::JsonField<&T::ID>("id"), base::JsonField<&T::Name>("name"),
             base::JsonField<&T::CreationTime>("creationTime"), base::JsonField<&T::LastDeployTime>("lastDeployTime"),
             base::JsonField<&T::LastManualDeployTime>("lastManualDeployTime"),
             base::JsonField<&T::Configs>("configs"), base::JsonField<&T::Bindings>("bindings")}};
  }
};

// One game-library entry, however many scanners found it. UniqueIdentifier is "%d_%s" (scanner
// id, the store's app id); entries added by hand use scanner id -1.
struct CondensedLibraryGame {
  std::string ID;
  std::string Name;
  std::string Directory;
  std::string ExecutablePath;
  std::vector<std::string> LauncherExecutables;
  std::string UniqueIdentifier;
  int64_t FeaturedGameId = 0;
  std::string ImagePath;
  // The folder and executable as the scanner or the user gave them; never serialised.
  std::string UnsanitizedDirectory;
  std::string UnsanitizedExecutablePath;
  std::string SpecialIconCss;
  int64_t ScannerId = 0;
  bool Uninstalled = false;
  std::vector<std::string> Tags;
  static base::JsonFields JsonDecl() {
    using T = CondensedLibraryGame;
    return {"CondensedLibraryGame",
            {base::JsonField<&T::ID>("id"), base::JsonField<&T::Name>("name"),
             base::JsonField<&T::Directory>("directory"), base::JsonField<&T::ExecutablePath>("exe_path"),
             base::JsonField<&T::LauncherExecutables>("launcher_executables"),
             base::JsonField<&T::UniqueIdentifier>("unique_identifier"),
             base::JsonField<&T::FeaturedGameId>("featured_game_id"), base::JsonField<&T::ImagePath>("image_path"),
             base::JsonField<&T::SpecialIconCss>("special_icon_css"), base::JsonField<&T::ScannerId>("scanner_id"),
             base::JsonField<&T::Uninstalled>("uninstalled"), base::JsonField<&T::Tags>("tags")}};
  }
};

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

// A device summary as the core reports its profile devices.
struct LoadoutDeviceNoStatus {
  int64_t Id = 0;
  int64_t ProductId = 0;
  std::string Name;
  std::string FullName;
  std::string DisplayName;
  int64_t DeviceType = 0;
  std::string DeviceTypeName;
  bool HideDeviceCard = false;
  std::string ChildDeviceName;
  maputils::Time FirstConnectionTime;
  static base::JsonFields JsonDecl() {
    using T = LoadoutDeviceNoStatus;
    return {"LoadoutDeviceNoStatus",
            {base::JsonField<&T::Id>("id"), base::JsonField<&T::ProductId>("productId"), base::JsonField<&T::Name>("name"),
             base::JsonField<&T::FullName>("fullName"), base::JsonField<&T::DisplayName>("displayName"),
             base::JsonField<&T::DeviceType>("type"), base::JsonField<&T::DeviceTypeName>("deviceTypeName"),
             base::JsonField<&T::HideDeviceCard>("hideDeviceCard"), base::JsonField<&T::ChildDeviceName>("childDeviceName"),
             base::JsonField<&T::FirstConnectionTime>("firstConnectionTime")}};
  }
};

// The body with which the core reports every profile device it knows.
struct UpdateDevicesPayloadV1 {
  int64_t Version = 0;
  std::vector<LoadoutDeviceNoStatus> Devices;
  std::string AppName;
  static base::JsonFields JsonDecl() {
    using T = UpdateDevicesPayloadV1;
    return {"UpdateDevicesPayloadV1",
            {base::JsonField<&T::Version>("version"), base::JsonField<&T::Devices>("devices"),
             base::JsonField<&T::AppName>("appName")}};
  }
};

}  // namespace loadouts
