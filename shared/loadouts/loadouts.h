// The hub's profile records, the game-library entries profiles bind, and the preset records that
// sub-applications hand to the hub's profiles, with their JSON keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// What a profile is bound to: type "game" with a game's unique identifier, or "custom" with a
// free text.
struct Binding {
  std::string Type;
  std::string Value;
  bool operator==(const Binding&) const = default;
  static base::JsonFields JsonDecl() {
    using T = Binding;
    return {"Binding", {base::JsonField<&T::Type>("binding_type"), base::JsonField<&T::Value>("binding_value")}};
  }
};

// A profile. The times travel as RFC 3339 text; "never" is the store's 1970-01-01 00:00:00.000 UTC.
struct Loadout {
  std::string ID;
  std::string Name;
  maputils::Time CreationTime;
  maputils::Time LastDeployTime;
  maputils::Time LastManualDeployTime;
  std::vector<LoadoutsConfig> Configs;
  std::vector<Binding> Bindings;
  static base::JsonFields JsonDecl() {
    using T = Loadout;
    return {"Loadout",
            {base::JsonField<&T::ID>("id"), base::JsonField<&T::Name>("name"),
             base::JsonField<&T::CreationTime>("creationTime"), base::JsonField<&T::LastDeployTime>("lastDeployTime"),
             base::JsonField<&T::LastManualDeployTime>("lastManualDeployTime"),
             base::JsonField<&T::Configs>("configs"), base::JsonField<&T::Bindings>("bindings")}};
  }
  // "Unknown" is for no profile (callers pass a null pointer to TypeForAnalytics).
  std::string TypeForAnalytics() const;
};

// What the game library knows of a bound game; four empty texts when nothing is known.
struct BindingData {
  std::string Name;
  std::string Directory;
  std::string ExePath;
  std::string ImagePath;
  bool operator==(const BindingData&) const = default;
  static base::JsonFields JsonDecl() {
    using T = BindingData;
    return {"BindingData",
            {base::JsonField<&T::Name>("name"), base::JsonField<&T::Directory>("directory"),
             base::JsonField<&T::ExePath>("exe_path"), base::JsonField<&T::ImagePath>("image_path")}};
  }
};

struct BindingWithData {
  std::string Type;
  std::string Value;
  BindingData Data;
  bool operator==(const BindingWithData&) const = default;
  static base::JsonFields JsonDecl() {
    using T = BindingWithData;
    return {"BindingWithData",
            {base::JsonField<&T::Type>("binding_type"), base::JsonField<&T::Value>("binding_value"),
             base::JsonField<&T::Data>("binding_data")}};
  }
};

struct LoadoutWithBindingData {
  std::string ID;
  std::string Name;
  maputils::Time CreationTime;
  maputils::Time LastDeployTime;
  maputils::Time LastManualDeployTime;
  std::vector<LoadoutsConfig> Configs;
  std::vector<BindingWithData> Bindings;
  static base::JsonFields JsonDecl() {
    using T = LoadoutWithBindingData;
    return {"LoadoutWithBindingData",
            {base::JsonField<&T::ID>("id"), base::JsonField<&T::Name>("name"),
             base::JsonField<&T::CreationTime>("creationTime"), base::JsonField<&T::LastDeployTime>("lastDeployTime"),
             base::JsonField<&T::LastManualDeployTime>("lastManualDeployTime"),
             base::JsonField<&T::Configs>("configs"), base::JsonField<&T::Bindings>("bindings")}};
  }
};

// One profile shortcut slot (1 to 5); LoadoutID is empty while the slot is free.
struct ShortcutMapping {
  int64_t ShortcutIndex = 0;
  std::string LoadoutID;
  bool operator==(const ShortcutMapping&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ShortcutMapping;
    return {"ShortcutMapping",
            {base::JsonField<&T::ShortcutIndex>("shortcut_index"), base::JsonField<&T::LoadoutID>("loadout_id")}};
  }
};

// Active: the user is eligible for profiles (not that a profile is deployed).
struct LoadoutStatusV1 {
  bool Active = false;
  bool ProfilesEnabled = false;
  bool operator==(const LoadoutStatusV1&) const = default;
  static base::JsonFields JsonDecl() {
    using T = LoadoutStatusV1;
    return {"LoadoutStatusV1",
            {base::JsonField<&T::Active>("active"), base::JsonField<&T::ProfilesEnabled>("profiles_enabled")}};
  }
};

using DeviceFamily = int64_t;
inline constexpr DeviceFamily kNoDeviceFamily = 0;
inline constexpr DeviceFamily kKeyboardFamily = 1;
inline constexpr DeviceFamily kMouseFamily = 2;

struct LoadoutsDeviceFamily {
  std::string Id;  // a core device id in decimal
  DeviceFamily Family = kNoDeviceFamily;
  std::string Name;
  bool operator==(const LoadoutsDeviceFamily&) const = default;
  static base::JsonFields JsonDecl() {
    using T = LoadoutsDeviceFamily;
    return {"LoadoutsDeviceFamily",
            {base::JsonField<&T::Id>("id"), base::JsonField<&T::Family>("deviceFamily"), base::JsonField<&T::Name>("name")}};
  }
};

// The profile-capable device models, in the order the device family list is answered.
const std::vector<LoadoutsDeviceFamily>& DeviceFamilies();
// The family of the first row whose id is exactly `deviceId`; kNoDeviceFamily when none is.
DeviceFamily FamilyOf(std::string_view deviceId);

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

// A change of the foreground application (in process only). GameUID is empty when the
// application is no known game; GameStorefrontID is the scanner id.
struct AppChangeData {
  std::string Path;
  uint32_t Pid = 0;
  uint32_t Hwnd = 0;
  std::string GameName;
  std::string GameUID;
  int64_t GameStorefrontID = 0;
};

// Configuration types, binding types, profile types for analytics and switch types.
inline constexpr std::string_view kConfigTypeDrevon = "drevon";
inline constexpr std::string_view kConfigTypeGlim = "glim";
inline constexpr std::string_view kConfigTypeMurmel = "murmel";
inline constexpr std::string_view kBindingTypeGame = "game";
inline constexpr std::string_view kBindingTypeCustom = "custom";
inline constexpr std::string_view kProfileTypeGame = "Game";
inline constexpr std::string_view kProfileTypeCustom = "Custom";
inline constexpr std::string_view kProfileTypeDefault = "Default";
inline constexpr std::string_view kProfileTypeVirtual = "Virtual";
inline constexpr std::string_view kProfileTypeUnknown = "Unknown";
inline constexpr std::string_view kSwitchManual = "manual";
inline constexpr std::string_view kSwitchAutomatic = "automatic";
inline constexpr std::string_view kSwitchShortcut = "shortcut";

// The default profile is the stored "Desktop" without bindings; the virtual profile is never
// stored.
inline constexpr std::string_view kDefaultLoadoutName = "Desktop";
inline constexpr std::string_view kVirtualLoadoutID = "virtualLoadout";
inline constexpr std::string_view kVirtualLoadoutName = "Active Configs";
inline constexpr int64_t kFirstShortcutIndex = 1;
inline constexpr int64_t kLastShortcutIndex = 5;
inline constexpr int64_t kPayloadVersion = 1;

// The analytics type of a profile; "Unknown" for none.
std::string TypeForAnalytics(const Loadout* loadout);

inline std::string Loadout::TypeForAnalytics() const { return loadouts::TypeForAnalytics(this); }

inline std::string TypeForAnalytics(const Loadout* loadout) {
  if (!loadout) return std::string(kProfileTypeUnknown);
  if (loadout->ID == kVirtualLoadoutID) return std::string(kProfileTypeVirtual);
  if (loadout->Bindings.empty()) return std::string(kProfileTypeDefault);
  const std::string& type = loadout->Bindings.front().Type;
  if (type == kBindingTypeGame) return std::string(kProfileTypeGame);
  if (type == kBindingTypeCustom) return std::string(kProfileTypeCustom);
  return std::string(kProfileTypeUnknown);
}

inline const std::vector<LoadoutsDeviceFamily>& DeviceFamilies() {
  static const std::vector<LoadoutsDeviceFamily> table = {
      {"161", kKeyboardFamily, "torvik_model_1"}, {"162", kKeyboardFamily, "torvik_model_2"},
      {"232", kKeyboardFamily, "torvik_model_3"}, {"238", kKeyboardFamily, "torvik_model_4"},
      {"242", kKeyboardFamily, "torvik_model_5"}, {"243", kKeyboardFamily, "torvik_model_6"},
      {"328", kKeyboardFamily, "torvik_model_7"}, {"329", kKeyboardFamily, "torvik_model_8"},
      {"330", kKeyboardFamily, "torvik_model_9"}, {"350", kKeyboardFamily, "torvik_model_10"},
      {"366", kMouseFamily, "skellan_model_1"}};
  return table;
}

inline DeviceFamily FamilyOf(std::string_view deviceId) {
  for (const LoadoutsDeviceFamily& row : DeviceFamilies()) {
    if (row.Id == deviceId) return row.Family;
  }
  return kNoDeviceFamily;
}

}  // namespace loadouts
