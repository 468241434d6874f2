// EQ preset statements of CoreDB.
#include "core/db/core_db.h"
#include "core/db/db.h"
#include "lib/base/ids.h"

namespace core::db {

namespace {

// Keeps EQ presets as rows of device_game_eq_presets, where preset_type 0 is a game preset and 1 a
// custom one, and device_id 0 makes a row match name look-ups for any device. Queries pair a
// column list with a condition, and a row reader turns the result into a record by column
// position. A custom row can hold a pending edit in unsaved_eq_data beside its saved
// eq_preset_data. UpsertCustomPEQToUnsaved stores such an edit, then SaveUnsavedEQData makes it
// the saved data or RevertUnsavedData drops it.
constexpr std::string_view kGameColumns =
    "select id, display_name, alias_name, eq_preset_data, preset_type, device_id, metadata, supported_mode from "
    "device_game_eq_presets";
// Device before type, unlike the game columns.
constexpr std::string_view kCustomColumns =
    "select id, display_name, alias_name, eq_preset_data, device_id, preset_type, supported_mode from device_game_eq_presets";
// Keeps the column positions of kCustomColumns, with the pending edit in place of the saved data,
// so one reader serves both lists. A column moved in one must move in the other and in the reader.
constexpr std::string_view kUnsavedColumns =
    "select id, display_name, alias_name, unsaved_eq_data, device_id, preset_type, supported_mode from device_game_eq_presets";

// The preset match; its arguments come from matchArgs.
constexpr std::string_view kMatch =
    "lower(display_name) = lower(?) and preset_type = ? and (device_id = ? or device_id = 0) and (supported_mode & ?) = ?";

// The mode is bound twice because the test asks that every requested bit be set in the row. A row
// with supported_mode 3 matches mode 2 (3 & 2 = 2) but not mode 4 (3 & 4 = 0), and mode 0 matches
// any row.
Args matchArgs(int64_t deviceId, std::string_view name, int64_t type, int64_t mode) {
  return Params(name, type, deviceId, mode, mode);
}

// Callers may append further "and" terms to a condition; kMatch allows this because its "or"
// stands in parentheses.
std::string sql(std::string_view columns, std::string_view where) {
  return std::string(columns) + " where " + std::string(where);
}

// The indexes follow kGameColumns, which has the type at 4 and the device at 5, the reverse of the
// custom reader.
base::Result<domains::GameEQPreset> transformToGameEQPreset(SQLite::Statement& row) {
  domains::GameEQPreset p;
  p.Id = row.getColumn(0).getString();
  p.DisplayName = row.getColumn(1).getString();
  p.AliasName = row.getColumn(2).getString();
  std::string data = row.getColumn(3).getString();
  p.PresetType = row.getColumn(4).getInt64();
  p.DeviceId = row.getColumn(5).getInt64();
  std::string metadata = row.getColumn(6).getString();
  p.SupportedMode = row.getColumn(7).getInt64();
  if (auto st = base::JsonUnmarshal(data, p.EqData); !st) return base::Fail(st.error());
  // Empty metadata leaves the field at its default instead of being parsed, as empty text is not
  // valid JSON. The EQ data has no such exception, so a row without it fails.
  if (!metadata.empty()) {
    if (auto st = base::JsonUnmarshal(metadata, p.Metadata); !st) return base::Fail(st.error());
  }
  return p;
}

// Also the reader of the unsaved columns: a NULL edit reads as empty and fails to decode.
base::Result<domains::CustomEQPreset> transformToCustomEQPreset(SQLite::Statement& row) {
  domains::CustomEQPreset p;
  p.Id = row.getColumn(0).getString();
  p.DisplayName = row.getColumn(1).getString();
  p.AliasName = row.getColumn(2).getString();
  SQLite::Column data = row.getColumn(3);
  // The view points into memory that SQLite owns and that lasts only while the statement stays on
  // this row, so decoding has to finish before the reader returns.
  std::string_view bytes(static_cast<const char*>(data.getBlob()), static_cast<size_t>(data.getBytes()));
  if (data.isNull()) bytes = {};
  p.DeviceId = row.getColumn(4).getInt64();
  p.PresetType = row.getColumn(5).getInt64();
  p.SupportedMode = row.getColumn(6).getInt64();
  if (auto st = base::JsonUnmarshal(bytes, p.EqData); !st) return base::Fail(st.error());
  return p;
}

// Swaps only the no-rows error for the caller's own; a database or decoding failure passes through
// unchanged, so callers can tell "absent" from "broken".
template <class T>
base::Result<T> orNoMatch(base::Result<T> r, const base::Error& noMatch) {
  if (!r && r.error().Is(ErrNoRows())) return base::Fail(noMatch);
  return r;
}

base::Result<std::string> newId() {
  auto uuid = base::UUID::NewRandom();
  if (!uuid) return base::Fail(uuid.error());
  return uuid->String();
}

// Starts at INTO so that the caller chooses between INSERT and INSERT OR REPLACE. The type is
// fixed at 1, leaving six arguments: id, name, alias, data, device, mode.
constexpr std::string_view kInsertCustom =
    "INTO device_game_eq_presets(id, display_name, alias_name, eq_preset_data, device_id, preset_type, supported_mode) "
    "values (?, ?, ?, ?, ?, 1, ?)";

}  // namespace

// Built on first use and kept until the program ends, so the returned reference stays valid.
const base::Error& ErrNoMatchingGameEQPreset() {
  static const base::Error e = base::Error::New("No matching game EQ preset found");
  return e;
}
const base::Error& ErrNoMatchingCustomEQPreset() {
  static const base::Error e = base::Error::New("No matching custom EQ preset found");
  return e;
}

// An unknown id fails with ErrNoRows here and in the two look-ups below, whereas GetEqPresetId
// reports absence as a success.
base::Result<std::string> CoreDB::GetEqNameFromID(std::string_view id) {
  std::string name;
  if (auto st = QueryRow("select display_name from device_game_eq_presets where id = ?", Params(id), {&name}); !st) {
    return base::Fail(st.error());
  }
  return name;
}

base::Result<std::string> CoreDB::GetEqAliasNameFromID(std::string_view id) {
  std::string alias;
  if (auto st = QueryRow("select alias_name from device_game_eq_presets where id = ?", Params(id), {&alias}); !st) {
    return base::Fail(st.error());
  }
  return alias;
}

base::Result<int64_t> CoreDB::GetEqPresetTypeFromID(std::string_view id) {
  int64_t type = 0;
  if (auto st = QueryRow("select preset_type from device_game_eq_presets where id = ?", Params(id), {&type}); !st) {
    return base::Fail(st.error());
  }
  return type;
}

// No match gives an empty id and no error, so callers must test for emptiness before using the
// result.
base::Result<std::string> CoreDB::GetEqPresetId(int64_t deviceId, std::string_view name, int64_t type, int64_t mode) {
  std::string id;
  auto st = QueryRow(sql("select id from device_game_eq_presets", kMatch), matchArgs(deviceId, name, type, mode), {&id});
  if (!st) {
    if (st.error().Is(ErrNoRows())) return std::string();
    return base::Fail(st.error());
  }
  return id;
}

base::Result<domains::GameEQPreset> CoreDB::GetGameEqPresetData(int64_t deviceId, std::string_view name, int64_t type,
                                                                int64_t mode) {
  return orNoMatch(QueryRowTransform<domains::GameEQPreset>(sql(kGameColumns, kMatch), matchArgs(deviceId, name, type, mode),
                                                            transformToGameEQPreset),
                   ErrNoMatchingGameEQPreset());
}

base::Result<domains::CustomEQPreset> CoreDB::GetCustomEqPresetData(int64_t deviceId, std::string_view name, int64_t type,
                                                                    int64_t mode) {
  // A preset with a pending edit is excluded and gives the no-match error, though
  // GetCustomEqPresetDataFromID still returns its saved data.
  return orNoMatch(QueryRowTransform<domains::CustomEQPreset>(sql(kCustomColumns, std::string(kMatch) + " and unsaved_eq_data IS NULL"),
                                                              matchArgs(deviceId, name, type, mode), transformToCustomEQPreset),
                   ErrNoMatchingCustomEQPreset());
}

base::Result<domains::GameEQPreset> CoreDB::GetGameEqPresetDataFromID(std::string_view id) {
  return orNoMatch(QueryRowTransform<domains::GameEQPreset>(sql(kGameColumns, "id = ?"), Params(id), transformToGameEQPreset),
                   ErrNoMatchingGameEQPreset());
}

base::Result<domains::CustomEQPreset> CoreDB::GetCustomEqPresetDataFromID(std::string_view id) {
  return orNoMatch(
      QueryRowTransform<domains::CustomEQPreset>(sql(kCustomColumns, "id = ?"), Params(id), transformToCustomEQPreset),
      ErrNoMatchingCustomEQPreset());
}

// The name is compared with exact case and the device is not considered. Without a match the plain
// ErrNoRows comes back, not ErrNoMatchingGameEQPreset.
base::Result<domains::GameEQPreset> CoreDB::GetDefaultEqForSupportedMode(int64_t mode) {
  return QueryRowTransform<domains::GameEQPreset>(
      sql(kGameColumns, "display_name = 'Flat' and preset_type = 0 and (supported_mode & ?) = ?"), Params(mode, mode),
      transformToGameEQPreset);
}

base::Result<std::vector<domains::GameEQPreset>> CoreDB::GetEQPresetsFromDB() {
  return QueryRows<domains::GameEQPreset>(sql(kGameColumns, "preset_type = 0"), {}, transformToGameEQPreset);
}

// Together with GetAllUnsavedEQPresetsFromDB this splits a device's custom presets in two: a row
// is in one list or the other, depending on whether it has a pending edit.
base::Result<std::vector<domains::CustomEQPreset>> CoreDB::GetCustomEQPresetsFromDB(int64_t deviceId) {
  return QueryRows<domains::CustomEQPreset>(
      sql(kCustomColumns, "unsaved_eq_data IS NULL and preset_type = 1 and device_id = ?"), Params(deviceId),
      transformToCustomEQPreset);
}

// EqData in these records holds the pending edit, not the saved data.
base::Result<std::vector<domains::CustomEQPreset>> CoreDB::GetAllUnsavedEQPresetsFromDB(int64_t deviceId) {
  return QueryRows<domains::CustomEQPreset>(
      sql(kUnsavedColumns, "unsaved_eq_data NOT NULL and preset_type = 1 and device_id = ?"), Params(deviceId),
      transformToCustomEQPreset);
}

// Answers whether a row was written. Custom presets are overwritten, while an existing game preset
// is left as it is and gives false.
base::Result<bool> CoreDB::UpsertEQPreset(std::string_view name, int64_t type, int64_t mode, std::string_view eqData,
                                          int64_t deviceId, std::string_view alias) {
  // A failed look-up counts as not found.
  std::string found = GetEqPresetId(deviceId, name, type, mode).value_or(std::string());
  if (type != 0) {
    std::string id = found;
    if (id.empty()) {
      auto fresh = newId();
      if (!fresh) return base::Fail(fresh.error());
      id = *fresh;
    }
    // Reusing the found id makes this replace the old row instead of adding a second. REPLACE
    // deletes and reinserts, so columns not listed, such as unsaved_eq_data, take their defaults
    // rather than keep their values.
    auto st = ExecuteQuery("INSERT OR REPLACE " + std::string(kInsertCustom), Params(id, name, alias, eqData, deviceId, mode));
    if (!st) return base::Fail(st.error());
    return true;
  }
  if (!found.empty()) return false;
  auto id = newId();
  if (!id) return base::Fail(id.error());
  auto st = ExecuteQuery(
      "INSERT INTO device_game_eq_presets(id, display_name, alias_name, eq_preset_data, device_id, preset_type, metadata, "
      "supported_mode) values (?, ?, ?, ?, ?, 0, '{}', ?)",
      Params(*id, name, alias, eqData, deviceId, mode));
  if (!st) return base::Fail(st.error());
  return true;
}

// Returns the id of the row written. For an existing preset the data waits in unsaved_eq_data; a
// new one gets it straight in eq_preset_data.
base::Result<std::string> CoreDB::UpsertCustomPEQToUnsaved(std::string_view name, int64_t mode, std::string_view eqData,
                                                           int64_t deviceId, std::string_view alias) {
  std::string found = GetEqPresetId(deviceId, name, 1, mode).value_or(std::string());
  if (!found.empty()) {
    // The name and alias change at once, and RevertUnsavedData does not restore them. As the match
    // ignores case, the name can differ only in case: "Bass" becomes "BASS".
    auto st = UpdateQuery("UPDATE device_game_eq_presets SET display_name = ?, unsaved_eq_data = ?, alias_name = ? WHERE id = ? ",
                          Params(name, eqData, alias, found));
    if (!st) return base::Fail(st.error());
    return found;
  }
  auto id = newId();
  if (!id) return base::Fail(id.error());
  auto st = ExecuteQuery("INSERT " + std::string(kInsertCustom), Params(*id, name, alias, eqData, deviceId, mode));
  if (!st) return base::Fail(st.error());
  return *id;
}

// Returns the preset's device id. An unknown id fails at the look-up after the update, if not
// before.
base::Result<int64_t> CoreDB::RenameCustomEQPreset(std::string_view id, std::string_view displayName, std::string_view alias) {
  if (auto st = UpdateQuery("update device_game_eq_presets set display_name = ?, alias_name = ? where id = ?",
                            Params(displayName, alias, id));
      !st) {
    return base::Fail(st.error());
  }
  int64_t deviceId = 0;
  if (auto st = QueryRow("select device_id from device_game_eq_presets where id = ?", Params(id), {&deviceId}); !st) {
    return base::Fail(st.error());
  }
  return deviceId;
}

// The device id is read first because it is gone once the row is deleted; an unknown id therefore
// fails before anything is removed.
base::Result<int64_t> CoreDB::RemoveCustomEQPreset(std::string_view id) {
  int64_t deviceId = 0;
  if (auto st = QueryRow("select device_id from device_game_eq_presets where id = ?", Params(id), {&deviceId}); !st) {
    return base::Fail(st.error());
  }
  if (auto st = DeleteQuery("delete from device_game_eq_presets where id = ?", Params(id)); !st) return base::Fail(st.error());
  return deviceId;
}

// Copying must come before clearing, or the edits would be lost. If the copy fails, they stay
// pending; if only the clearing fails, a repeated call copies the same data again and finishes.
base::Status CoreDB::SaveUnsavedEQData(int64_t deviceId) {
  if (auto st = UpdateQuery(
          "UPDATE device_game_eq_presets SET eq_preset_data = unsaved_eq_data WHERE device_id = ? AND unsaved_eq_data NOT NULL",
          Params(deviceId));
      !st) {
    return st;
  }
  return UpdateQuery("UPDATE device_game_eq_presets SET unsaved_eq_data = NULL WHERE device_id = ? AND unsaved_eq_data NOT NULL",
                     Params(deviceId));
}

base::Status CoreDB::RevertUnsavedData(int64_t deviceId) {
  return UpdateQuery("update device_game_eq_presets set unsaved_eq_data = NULL where device_id = ? and unsaved_eq_data NOT NULL",
                     Params(deviceId));
}

// Deletes device-bound game presets that duplicate a shared one by name and cover all its modes.
// For a shared mode of 1, a copy with 3 goes (3 & 1 = 1); for a shared mode of 3, a copy with 1
// stays (1 & 3 = 1). Only a failure to read the shared presets is reported.
base::Status CoreDB::CleanUpTemporaryGameEqPreset() {
  auto shared = QueryRows<domains::GameEQPreset>(sql(kGameColumns, "preset_type = 0 and device_id = 0"), {},
                                                 transformToGameEQPreset);
  if (!shared) return base::Fail(shared.error());
  for (const auto& p : *shared) {
    // A copy that fails to go stays until the next start.
    (void)DeleteQuery(
        "delete from device_game_eq_presets where device_id <> 0 and preset_type = 0 and lower(display_name) = lower(?) and "
        "(supported_mode & ?) = ?",
        Params(p.DisplayName, p.SupportedMode, p.SupportedMode));
  }
  return {};
}

}  // namespace core::db
