/*
 * Keeps equalizer presets in step between the store, the device configurations and the frontend. A
 * preset reported by a device is checked, converted to the filter form if its type is 0, stored
 * and then announced to the frontend. UpdateEqPresetIdToUndeployedSettings notes the ids of the
 * presets a configuration uses in the parametric_eq_cache of its undeployed settings. A later
 * rename or removal follows those noted ids to find the EQ settings to rewrite, so a setting with
 * no id in the cache is left as it is. Both directions walk kEqSettingTable, whose rows tie a
 * cache key to a setting key and a mode.
 */
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::device_game_eq_preset {

namespace {

// Ties a numeric filter code to its text name. Both lookups below scan the same table and use its
// first row as the fallback, so the order of the rows matters: moving peakingEQ from the front
// would change what unknown codes and names turn into.
struct filterTypeRow {
  std::int64_t code;
  const char* name;
};
constexpr filterTypeRow kFilterTypes[] = {{1, "peakingEQ"},   {2, "lowPass"},      {3, "highPass"},
                                          {4, "lowShelving"}, {5, "highShelving"}, {6, "notchFilter"}};

// The ten names that pair a game title with a team or player come with the maker's preset data,
// which this project does not have.
constexpr std::string_view kSyncExclusions[] = {
    "Helldivers 2", "Horizon Forbidden West", "EA Sports College Football 25", "Player Unknown Battleground",
    "CUSTOM",       "Battlefield™ 6 (beta)",
};

// A JSON number's whole-number part; out of range saturates and NaN gives 0 (a cast would be
// undefined there).
std::int64_t eqWholePart(double v) {
  if (std::isnan(v)) return 0;
  // The literal is not representable as a double and rounds up to 2^63, the first value that no
  // longer fits, so the test has to be >= and not >. On the negative side -2^63 itself fits, and
  // the saturated result is the same number.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // The cast drops the fraction towards zero: 1.9 gives 1 and -0.5 gives 0.
  return static_cast<std::int64_t>(v);
}

// A settings document as a string-keyed map (a JSON object), integers kept exact.
base::Result<nlohmann::json> decodeDocument(std::string_view text) {
  // Exact numbers matter because configurations are decoded here, edited and written back whole.
  // Integers that pass through untouched must come out with the same digits.
  auto doc = base::JsonParse(text, base::JsonNumbers::kExact);
  if (!doc) return std::unexpected(doc.error());
  // Valid JSON that is not an object, such as an array or null, is refused here, so callers can
  // use find and key access on the result without checking its type again.
  if (!doc->is_object()) return base::Fail("json: cannot unmarshal " + std::string(doc->type_name()) +
                                           " into Go value of type map[string]interface {}");
  return doc;
}

// An alias as its byte values, zero-filled to six entries (a longer one keeps every byte).
nlohmann::json aliasByteList(std::string_view alias) {
  nlohmann::json list = nlohmann::json::array();
  // The cast through an unsigned byte keeps values in 0 to 255 where char is signed. For example
  // "AB" becomes [65,66,0,0,0,0], and the UTF-8 bytes of "é" become 195 and 169 rather than
  // negative numbers.
  for (char c : alias) list.push_back(static_cast<std::uint8_t>(c));
  while (list.size() < 6) list.push_back(0);
  return list;
}

// What a rename or removal writes into one EQ setting of a configuration; computed before the
// configuration is changed, so that the change itself does no I/O.
struct eqSettingEdit {
  std::string settingKey;
  std::string name;
  std::string alias;
  // presetType and eqData are read only when this is set. For a plain rename they keep their
  // initial values and the setting keeps its own type and EQ data.
  bool isDefault = false;  // the preset is gone: the mode's default replaces it
  std::int64_t presetType = 0;
  nlohmann::json eqData;
};

// Runs on the settings text it is handed and returns new text, never touching the input. An edit
// that cannot be applied returns before the marshal, so the caller gets either all edits or an
// error, not a half-edited document.
base::Result<std::string> applyEdits(const std::string& settings, const std::vector<eqSettingEdit>& edits) {
  auto doc = decodeDocument(settings);
  if (!doc) return std::unexpected(doc.error());
  for (const auto& e : edits) {
    auto setting = doc->find(e.settingKey);
    // The setting was already checked when the edits were computed, but against a copy read
    // earlier. The text given here can differ from that copy, so the check is made again before
    // writing into it.
    if (setting == doc->end() || !setting->is_object()) {
      return base::Fail(base::Sprintf("the EQ setting %q is not an object", e.settingKey));
    }
    (*setting)["name"] = e.name;
    // The alias is written only where the setting already carries one, so a rename does not add
    // the field to settings that lack it. It goes in as a byte list, not as text.
    if (setting->contains("alias_name")) (*setting)["alias_name"] = aliasByteList(e.alias);
    if (e.isDefault) {
      (*setting)["preset_type"] = e.presetType;
      (*setting)["eq_data"] = e.eqData;
    }
  }
  return base::JsonMarshal(*doc);
}

}  // namespace

namespace {
// The default preset's EQ in the device's form for `mode`.
base::Result<nlohmann::json> defaultDeviceEq(const domains::GameEQPreset& preset, std::int64_t mode) {
  // The preset's EQ is turned into text first because the transform takes its input as JSON in the
  // filter form.
  auto filterForm = base::JsonMarshal(preset.EqData);
  if (!filterForm) return std::unexpected(filterForm.error());
  return transformDefaultEqToDeviceEq(*filterForm, mode);
}
}  // namespace

// The comparison is exact and case-sensitive over the whole name: "CUSTOM" matches, "Custom" does
// not.
bool IsExcludedFromSync(std::string_view name) {
  return std::find(std::begin(kSyncExclusions), std::end(kSyncExclusions), name) != std::end(kSyncExclusions);
}

// A code that is not in the table yields the first row's name, so 9 gives "peakingEQ", just as 1
// does. Callers get no sign that the code was unknown.
std::string FilterTypeName(std::int64_t code) {
  for (const auto& row : kFilterTypes) {
    if (row.code == code) return row.name;
  }
  return kFilterTypes[0].name;
}

// The reverse lookup, with the same fallback: an unknown name yields 1. An unknown code taken
// through both lookups therefore comes back as 1 and not as itself.
std::int64_t FilterTypeCode(std::string_view name) {
  for (const auto& row : kFilterTypes) {
    if (row.name == name) return row.code;
  }
  return kFilterTypes[0].code;
}

// Converts the band form, with numeric enabled flags and filter codes, into the filter form, with
// booleans and filter names. A band with Enabled 1 and FilterType 4 becomes enabled with type
// "lowShelving"; frequency, gain and Q factor are copied unchanged.
base::Result<std::string> transformToNonCustomEq(std::string_view bandForm) {
  domains::CustomParametricEQData bands;
  if (auto st = base::JsonUnmarshal(bandForm, bands); !st) return std::unexpected(st.error());
  domains::EqData filters;
  // The bands are separate named fields, so the two pointer arrays give them an index. Source and
  // target are paired by position alone, which means both lists must keep the same order and
  // length.
  auto from = std::array{&bands.Band1, &bands.Band2, &bands.Band3, &bands.Band4, &bands.Band5,
                         &bands.Band6, &bands.Band7, &bands.Band8, &bands.Band9, &bands.Band10};
  auto to = std::array{&filters.Band1, &filters.Band2, &filters.Band3, &filters.Band4, &filters.Band5,
                       &filters.Band6, &filters.Band7, &filters.Band8, &filters.Band9, &filters.Band10};
  for (std::size_t i = 0; i < from.size(); ++i) {
    *to[i] = {from[i]->Enabled != 0, from[i]->Frequency, from[i]->Gain, from[i]->QFactor, FilterTypeName(from[i]->FilterType)};
  }
  return base::JsonMarshal(filters);
}

// Turns the filter form into the object written to a configuration's eq_data, with keys eq_band_1
// to eq_band_10. The mode decides how much each band holds, so the result must be built for the
// mode of the setting it goes into.
base::Result<nlohmann::json> transformDefaultEqToDeviceEq(std::string_view filterForm, std::int64_t mode) {
  domains::EqData filters;
  if (auto st = base::JsonUnmarshal(filterForm, filters); !st) return std::unexpected(st.error());
  auto from = std::array{&filters.Band1, &filters.Band2, &filters.Band3, &filters.Band4, &filters.Band5,
                         &filters.Band6, &filters.Band7, &filters.Band8, &filters.Band9, &filters.Band10};
  nlohmann::json out = nlohmann::json::object();
  for (std::size_t i = 0; i < from.size(); ++i) {
    const auto& f = *from[i];
    nlohmann::json band = {{"gain", f.Gain}};
    // In modes 8, 16 and 32 a band carries its gain alone. In any other mode it also gets the
    // enabled flag as 1 or 0, the filter type, the frequency and the Q factor.
    if (mode != 8 && mode != 16 && mode != 32) {
      band["enabled"] = f.Enabled ? 1 : 0;
      band["filter_type"] = 1;  // always, whatever the filter's type
      band["frequency"] = f.Frequency;
      band["q_factor"] = f.QFactor;
    }
    // The index starts at 0 and the keys at 1, so i = 0 fills eq_band_1.
    out["eq_band_" + std::to_string(i + 1)] = std::move(band);
  }
  // Written out once, so that a value no JSON can hold fails here and not in the document.
  if (auto text = base::JsonMarshal(out); !text) return std::unexpected(text.error());
  return out;
}

DeviceGameEqpresetService::DeviceGameEqpresetService(std::shared_ptr<coreDB> db,
                                                     std::shared_ptr<FrontendBroadcasterService> broadcaster,
                                                     std::shared_ptr<ConfigurationModelService> configurations,
                                                     std::shared_ptr<userService> users)
    : Db(std::move(db)),
      FrontendBroadcaster(std::move(broadcaster)),
      ConfigurationModel(std::move(configurations)),
      Users(std::move(users)) {}

std::shared_ptr<DeviceGameEqpresetService> NewService(std::shared_ptr<coreDB> db,
                                                      std::shared_ptr<FrontendBroadcasterService> broadcaster,
                                                      std::shared_ptr<ConfigurationModelService> configurations,
                                                      std::shared_ptr<userService> users) {
  // Only the database is checked here. The other three services are dereferenced by the methods
  // without a null test, so the caller has to supply them.
  if (!db) {
    base::LogError("deviceGameEQPreset db cannot be nil");
    return nullptr;
  }
  return std::make_shared<DeviceGameEqpresetService>(std::move(db), std::move(broadcaster), std::move(configurations),
                                                     std::move(users));
}

void DeviceGameEqpresetService::Initialize() {
  // A failed clean-up is logged and goes no further, so the caller cannot learn of it from this
  // method.
  if (auto st = Db->CleanUpTemporaryGameEqPreset(); !st) {
    base::LogError("Fail to clean up temporary game Eq Preset. Error: %v", st.error());
  }
}

// ---- The client ------------------------------------------------------------------------------

std::vector<domains::CustomEQPreset> DeviceGameEqpresetService::GetAllCustomEQPresets(std::int64_t deviceId) {
  // Both reads have to succeed. If the unsaved presets cannot be read, the saved ones already
  // fetched are dropped as well, and the caller sees the same empty list as for a device without
  // presets.
  auto saved = Db->GetCustomEQPresetsFromDB(deviceId);
  if (!saved) {
    base::LogError("fail to get custom eq presets, error message %v", saved.error());
    return {};
  }
  auto edited = Db->GetAllUnsavedEQPresetsFromDB(deviceId);
  if (!edited) {
    base::LogError("fail to get unsaved EQ presets, error message %v", edited.error());
    return {};
  }
  std::vector<domains::CustomEQPreset> out = std::move(*saved);
  // Unsaved presets follow the saved ones and nothing is merged, so a preset present in both reads
  // appears twice in the result.
  out.insert(out.end(), std::make_move_iterator(edited->begin()), std::make_move_iterator(edited->end()));
  return out;
}

std::vector<domains::GameEQPreset> DeviceGameEqpresetService::GetAllGameEQPresets() {
  auto all = Db->GetEQPresetsFromDB();
  if (!all) {
    base::LogError("fail to get all device game eq presets, error message %v", all.error());
    return {};
  }
  return std::move(*all);
}

// The frontend is notified only after the store has accepted the preset; on either failure the
// method returns before the broadcast. The id from the store is used only to tell success from
// failure.
base::Status DeviceGameEqpresetService::UpsertCustomPEQToUnsaved(const domains::FrontendPEqData& data) {
  auto eq = base::JsonMarshal(data.EqData);
  if (!eq) {
    base::LogError("fail to marshal device Custom EQ Preset eqData for: %v", data.DisplayName);
    return base::Fail(eq.error());
  }
  auto id = Db->UpsertCustomPEQToUnsaved(data.DisplayName, data.SupportedMode, *eq, data.DeviceId, data.AliasName);
  if (!id) {
    base::LogError("fail to upsert custom eq presets into unsaved, error message %v", id.error());
    return base::Fail(id.error());
  }
  (void)FrontendBroadcaster->EqPresetsChange(data.DeviceId);
  return {};
}

// Unlike the upsert and the revert, this sends no EqPresetsChange to the frontend.
base::Status DeviceGameEqpresetService::SaveUnsavedEQData(std::int64_t deviceId) {
  if (auto st = Db->SaveUnsavedEQData(deviceId); !st) {
    base::LogError("fail to save unsaved custom eq presets, error message %v", st.error());
    return st;
  }
  return {};
}

base::Status DeviceGameEqpresetService::RevertUnsavedData(std::int64_t deviceId) {
  if (auto st = Db->RevertUnsavedData(deviceId); !st) {
    base::LogError("device_game_eq_preset revert: fail to revert unsaved presets, error message %v", st.error());
    return st;
  }
  (void)FrontendBroadcaster->EqPresetsChange(deviceId);
  return {};
}

base::Status DeviceGameEqpresetService::RemoveCustomEQPreset(std::string_view id) {
  // The store returns the id of the device the preset belonged to, which the two steps below need
  // and the caller did not pass in.
  auto deviceId = Db->RemoveCustomEQPreset(id);
  if (!deviceId) {
    base::LogError("fail to remove custom eq presets, error message %v", deviceId.error());
    return base::Fail(deviceId.error());
  }
  // This has to come after the removal: a removed preset is recognised by its name no longer being
  // found. The call returns nothing, so if it stops early that is only logged, and the removal
  // still reports success.
  applyEqPresetToEveryConfigs(*deviceId);
  (void)FrontendBroadcaster->EqPresetsChange(*deviceId);
  return {};
}

base::Status DeviceGameEqpresetService::RenameCustomEQPreset(std::string_view id, std::string_view displayName,
                                                             std::string_view aliasName) {
  auto deviceId = Db->RenameCustomEQPreset(id, displayName, aliasName);
  if (!deviceId) {
    base::LogError("%v", deviceId.error());
    return base::Fail(deviceId.error());
  }
  // The new name and alias are read back from the store by preset id, so the rename must be stored
  // before this runs.
  applyEqPresetToEveryConfigs(*deviceId);
  (void)FrontendBroadcaster->EqPresetsChange(*deviceId);
  return {};
}

// Brings the name, alias and, for a vanished preset, the EQ data in the device's configurations up
// to date with the store. Configurations are handled one at a time: edits are gathered first, then
// stored, then a reload is announced. An error that returns ends the whole run, so configurations
// already stored stay changed while the failing one and those after it are not updated.
void DeviceGameEqpresetService::applyEqPresetToEveryConfigs(std::int64_t deviceId) {
  auto user = Users->GetCurrent();
  if (!user) {
    base::LogError("fail to get current user %v", user.error());
    return;
  }
  auto configs = ConfigurationModel->ConfigurationsForDevice(user->Id, deviceId);
  if (!configs) {
    base::LogError("applyEqPresetToEveryConfigs: Fail to get configs for device Id: %v. Error: %v", deviceId,
                   configs.error());
    return;
  }
  // Failing to find the active configuration does not stop the work. The id then stays empty and
  // the comparison at the end of the loop excludes no configuration with a non-empty id from the
  // reload.
  std::string activeId;
  if (auto active = ConfigurationModel->GetLastActiveConfiguration(deviceId, user->Id); active) {
    activeId = active->Id;
  } else {
    base::LogDebug("error getting last active config: %v", active.error());
  }

  for (const auto& config : *configs) {
    auto settings = decodeDocument(config.Settings);
    if (!settings) {
      base::LogError("applyEqPresetToEveryConfigs: error Unmarshaling settings. Error: %s", settings.error());
      return;
    }
    // The preset ids are in the undeployed settings, while the edits go into Settings. Both
    // documents therefore have to decode before anything is changed.
    auto undeployed = decodeDocument(config.UndeployedSettings);
    if (!undeployed) {
      base::LogError("applyEqPresetToEveryConfigs: Fail to unmarshal UndeployedSettings. Error: %v", undeployed.error());
      return;
    }
    // A missing cache and an explicit null both arrive here as null, which means that no ids were
    // noted. That is not an error: the configuration simply gets an empty edit list.
    nlohmann::json cache = undeployed->value("parametric_eq_cache", nlohmann::json());
    if (!cache.is_null() && !cache.is_object()) {
      base::LogError("applyEqPresetToEveryConfigs: parametric_eq_cache of configuration %s is not an object", config.Id);
      return;
    }

    std::vector<eqSettingEdit> edits;
    for (const auto& row : kEqSettingTable) {
      if (!cache.is_object()) break;
      auto cached = cache.find(row.cacheKey);
      // No id was noted for this setting, so it is left alone. A value of another type, by
      // contrast, ends the run.
      if (cached == cache.end() || cached->is_null()) continue;
      if (!cached->is_string()) {
        base::LogError("applyEqPresetToEveryConfigs: %s of configuration %s is not a text", row.cacheKey, config.Id);
        return;
      }
      auto setting = settings->find(row.settingKey);
      if (setting == settings->end() || !setting->is_object()) {
        base::LogError("applyEqPresetToEveryConfigs: configuration %s notes %s but has no EQ setting %s", config.Id,
                       row.cacheKey, row.settingKey);
        return;
      }
      const std::string id = cached->get<std::string>();
      // A failed name lookup leaves name empty and so leads to the default preset below. A failed
      // alias lookup alone does not: the rename goes ahead with an empty alias, which becomes six
      // zeros where the setting has an alias_name.
      std::string name, alias;
      if (auto n = Db->GetEqNameFromID(id); n) {
        name = *n;
      } else {
        base::LogError("applyEqPresetToEveryConfigs: Failed to get eq name from db. Error: %v", n.error());
      }
      if (auto a = Db->GetEqAliasNameFromID(id); a) {
        alias = *a;
      } else {
        base::LogError("applyEqPresetToEveryConfigs: Failed to get eq alias name from db. Error: %v", a.error());
      }
      eqSettingEdit edit;
      edit.settingKey = row.settingKey;
      edit.name = name;
      edit.alias = alias;
      if (name.empty()) {
        // The preset is gone: the mode's default takes its place. A default that cannot be
        // turned into the device's form stops the operation as a failed read would, rather
        // than writing no EQ data.
        auto def = Db->GetDefaultEqForSupportedMode(row.mode);
        // The error of a failed default lookup is carried over into data, so the one check below
        // covers both the lookup and the conversion. Past that check def is known to hold a value
        // and may be dereferenced.
        auto data = def ? defaultDeviceEq(*def, row.mode) : base::Result<nlohmann::json>(std::unexpected(def.error()));
        if (!data) {
          base::LogError("fail to get Default EQ Preset. Error: %v", data.error());
          return;
        }
        edit.name = def->DisplayName;
        edit.alias = def->AliasName;
        edit.isDefault = true;
        edit.presetType = def->PresetType;
        edit.eqData = std::move(*data);
      }
      // The edits are only collected here. A later row that fails returns before the update below,
      // so this configuration is not left with some of its settings changed.
      edits.push_back(std::move(edit));
    }

    // Every configuration is stored, changed or not; the edits go into the row as it stands.
    auto stored = ConfigurationModel->UpdateConfigurationSettingsWith(
        config.Id, [&edits](const std::string& current) { return applyEdits(current, edits); });
    if (!stored) {
      base::LogError("applyEqPresetToEveryConfigs: Fail to update configuration %s. Error: %v", config.Id, stored.error());
      return;
    }
    // The last active configuration is updated in the store like the rest, but no reload is
    // announced for it here.
    if (config.Id != activeId) (void)FrontendBroadcaster->ReloadDeviceConfig(deviceId, config.Id);
  }
}

// ---- The headsets' EQ conversion ---------------------------------------------------------------

base::Result<domains::CustomEQPreset> DeviceGameEqpresetService::GetCustomEQPreset(std::int64_t deviceId,
                                                                                  std::string_view name,
                                                                                  std::int64_t presetType,
                                                                                  std::int64_t mode) {
  // This lookup and the ones after it, up to GetDefaultEqForSupportedMode, hand on the store's
  // result as it is, errors included, and log nothing. Reporting a failure is up to the caller.
  return Db->GetCustomEqPresetData(deviceId, name, presetType, mode);
}
base::Result<domains::CustomEQPreset> DeviceGameEqpresetService::GetCustomEqPresetDataFromID(std::string_view id) {
  return Db->GetCustomEqPresetDataFromID(id);
}
base::Result<std::int64_t> DeviceGameEqpresetService::GetEqPresetTypeFromID(std::string_view id) {
  return Db->GetEqPresetTypeFromID(id);
}
base::Result<domains::GameEQPreset> DeviceGameEqpresetService::GetGameEQPreset(std::int64_t deviceId,
                                                                              std::string_view name,
                                                                              std::int64_t presetType,
                                                                              std::int64_t mode) {
  return Db->GetGameEqPresetData(deviceId, name, presetType, mode);
}
base::Result<domains::GameEQPreset> DeviceGameEqpresetService::GetGameEqPresetDataFromID(std::string_view id) {
  return Db->GetGameEqPresetDataFromID(id);
}
base::Result<domains::GameEQPreset> DeviceGameEqpresetService::GetDefaultEqForSupportedMode(std::int64_t mode) {
  return Db->GetDefaultEqForSupportedMode(mode);
}

// ---- Device events -------------------------------------------------------------------------------

void DeviceGameEqpresetService::SyncEqPresetFromDevice(std::int64_t deviceId, const nlohmann::json& params) {
  // Stays null both when parametric_eq is missing and when it is not an object, so one check
  // handles the two cases. It points into params, which must outlive its use.
  const nlohmann::json* p = nullptr;
  if (params.is_object()) {
    auto it = params.find("parametric_eq");
    if (it != params.end() && it->is_object()) p = &*it;
  }
  if (!p) {
    base::LogError("SyncEqPresetFromDevice: parametric_eq must be an object");
    return;
  }
  // Returns null only for an absent key. A key holding JSON null gives a valid pointer to a null
  // value, and the checks below treat that as a wrong type, not as missing.
  auto field = [p](const char* key) -> const nlohmann::json* {
    auto it = p->find(key);
    return it == p->end() ? nullptr : &*it;
  };

  const nlohmann::json* name = field("name");
  if (!name || !name->is_string()) {
    base::LogError("SyncEqPresetFromDevice: Eq name must be a string");
    return;
  }
  const std::string eqName = name->get<std::string>();
  if (eqName.empty()) {
    base::LogError("SyncEqPresetFromDevice: Eq name cannot be blank");
    return;
  }

  std::string alias;
  // A missing or empty alias is derived from the name's first six bytes: "Battlefield" gives
  // "Battle", and "Chess" is kept whole. A non-empty text is taken at its full length. Any other
  // type, null included, is logged and leaves the alias empty, but the preset is still processed.
  const nlohmann::json* aliasValue = field("alias_name");
  if (!aliasValue || (aliasValue->is_string() && aliasValue->get<std::string>().empty())) {
    alias = eqName.size() < 7 ? eqName : eqName.substr(0, 6);
  } else if (aliasValue->is_string()) {
    alias = aliasValue->get<std::string>();
  } else {
    base::LogInfo("SyncEqPresetFromDevice: Eq alias name must be a string");
  }

  const nlohmann::json* type = field("preset_type");
  if (!type || !type->is_number()) {
    base::LogError("SyncEqPresetFromDevice: Preset Type must be a number");
    return;
  }
  const nlohmann::json* mode = field("supported_mode");
  if (!mode || !mode->is_number()) {
    base::LogError("SyncEqPresetFromDevice: Eq Preset supported mode must be a number");
    return;
  }

  const nlohmann::json* eqData = field("eq_data");
  // A missing eq_data is encoded as JSON null here rather than refused.
  auto eqText = base::JsonMarshal(eqData ? *eqData : nlohmann::json());
  if (!eqText) {
    base::LogError("SyncEqPresetFromDevice: Fail to Marshal EQ preset data. Error: %v", eqText.error());
    return;
  }
  // Only the whole part counts from here on, so a reported type of 0.7 is handled and stored as
  // type 0.
  const std::int64_t presetType = eqWholePart(type->get<double>());
  // A game preset is stored in the filter form. The stored type is the whole-number part, so the
  // form follows that part too (a fractional type would otherwise store band-form data as a
  // game preset).
  std::string data = *eqText;
  // Type 0 is the game preset and is stored with filter names. Any other type keeps the EQ data in
  // the form in which it was sent.
  if (presetType == 0) {
    auto filters = transformToNonCustomEq(data);
    if (!filters) {
      base::LogError(
          "SyncEqPresetFromDevice: Fail to transform device eq preset to non custom eq preset struct. Error: %v",
          filters.error());
      return;
    }
    data = std::move(*filters);
  }
  // The exclusion applies to type 0 only; a preset of another type with one of these names is
  // stored. It comes after the conversion, so an excluded preset whose data cannot be converted
  // ends in the error above instead.
  if (presetType == 0 && IsExcludedFromSync(eqName)) {
    base::LogDebug("This is a blacklisted Eq preset. Eq Preset Name: %v", eqName);
    return;
  }
  auto changed = Db->UpsertEQPreset(eqName, presetType, eqWholePart(mode->get<double>()), data, deviceId, alias);
  // The frontend is told only when the store's result is true, so an upsert that reports false
  // causes no refresh.
  if (changed && *changed) (void)FrontendBroadcaster->EqPresetsChange(deviceId);
}

// Looks up the store id of the preset in each EQ setting of one configuration and notes it under
// the matching cache key. Problems are logged and end the run without a result for the caller.
void DeviceGameEqpresetService::UpdateEqPresetIdToUndeployedSettings(std::int64_t deviceId) {
  auto user = Users->GetCurrent();
  if (!user) {
    base::LogError("fail to get current user %v", user.error());
    return;
  }
  domains::Configuration config;
  auto configs = ConfigurationModel->ConfigurationsForDevice(user->Id, deviceId);
  // A single configuration is taken without asking which one is active. With none, with several,
  // or when the list cannot be read, the last active one is used instead.
  if (configs && configs->size() == 1) {
    config = configs->front();
  } else {
    auto active = ConfigurationModel->GetLastActiveConfiguration(deviceId, user->Id);
    if (!active) {
      base::LogError("could not get last deployed config for device Id %v", deviceId);
      return;
    }
    config = std::move(*active);
  }
  auto settings = decodeDocument(config.Settings);
  if (!settings) {
    base::LogError("Error decoding config Setting: %v", settings.error());
    return;
  }
  // The decoded value is thrown away: this only stops early, before any store lookups, if the
  // document is unreadable. The update below decodes the row again because it has to change the
  // row as it stands at that moment.
  if (auto undeployed = decodeDocument(config.UndeployedSettings); !undeployed) {
    base::LogError("Error decoding undeployedSetting: %v", undeployed.error());
    return;
  }

  // The ids come from the store first; the change below only writes them.
  std::vector<std::pair<std::string, std::string>> noted;  // cache key, preset id
  for (const auto& row : kEqSettingTable) {
    auto setting = settings->find(row.settingKey);
    // A setting the configuration does not have is skipped, and its cache entry stays as it was. A
    // setting that is present but lacks a text name or numeric type ends the method before
    // anything is written.
    if (setting == settings->end()) continue;
    const nlohmann::json* name = nullptr;
    const nlohmann::json* type = nullptr;
    if (setting->is_object()) {
      if (auto n = setting->find("name"); n != setting->end() && n->is_string()) name = &*n;
      if (auto t = setting->find("preset_type"); t != setting->end() && t->is_number()) type = &*t;
    }
    if (!name || !type) {
      base::LogError("UpdateEqPresetIdToUndeployedSettings: %s needs a text name and a numeric preset_type",
                     row.settingKey);
      return;
    }
    const std::string eqName = name->get<std::string>();
    auto id = Db->GetEqPresetId(deviceId, eqName, eqWholePart(type->get<double>()), row.mode);
    if (!id) base::LogError("fail to get eq Id for %v. error: %v", eqName, id.error());
    // A failed id lookup is noted as an empty text, not skipped, so it replaces an older id under
    // that key that might belong to a different preset.
    noted.emplace_back(row.cacheKey, id ? *id : "");
  }

  std::optional<base::Error> failure;  // a failure of the change, logged with its own line
  auto stored = ConfigurationModel->UpdateWith("", config.Id, [&](domains::Configuration& row) -> base::Status {
    auto undeployed = decodeDocument(row.UndeployedSettings);
    if (!undeployed) {
      failure = base::Errorf("Error decoding undeployedSetting: %v", undeployed.error());
      return base::Fail(*failure);
    }
    // Indexing creates a null entry when the key is missing, so the next line turns both a missing
    // and a null cache into an empty object. Any other type is refused rather than overwritten.
    nlohmann::json& cache = (*undeployed)["parametric_eq_cache"];
    if (cache.is_null()) cache = nlohmann::json::object();
    if (!cache.is_object()) {
      failure = base::Errorf("parametric_eq_cache of configuration %s is not an object", row.Id);
      return base::Fail(*failure);
    }
    // Only the noted keys are replaced; other entries in the cache and the rest of the undeployed
    // settings are kept.
    for (const auto& [key, id] : noted) cache[key] = id;
    auto text = base::JsonMarshal(*undeployed);
    if (!text) {
      failure = base::Errorf("error marshalling undeployed settings data: %v", text.error());
      return base::Fail(*failure);
    }
    // Assigned last, once decoding, editing and encoding have all succeeded, so a failure leaves
    // the row's text untouched.
    row.UndeployedSettings = std::move(*text);
    return {};
  });
  // Checked before the result of the update, so an error raised inside the change is logged once
  // with its own wording and not again as a save error.
  if (failure) {
    base::LogError("%s", failure->Text());
  } else if (!stored) {
    base::LogError("Error saving Eq preset Id to UndeployedSettings, err: %v", stored.error());
  }
}

}  // namespace core::models::device_game_eq_preset
