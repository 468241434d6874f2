// `CoreDB`: the device settings model's road to two families of the core database, as two
// interfaces with one stateless implementation over the query functions of db.h:
//   - BindableActionStore: the actions sub-applications announce (`device_bindable_actions`);
//   - EqPresetStore: game and custom EQ presets of audio devices (`device_game_eq_presets`).
//
// Lists come in the order the database gives the rows. Every method may be called from any
// task; each statement holds the connection for its own run only, so the look-up-then-write and
// two-step operations are not atomic: their one caller, the EQ preset service, runs them one at
// a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/domains/eq_presets.h"
#include "lib/base/error.h"
#include "shared/sub_app_actions_v2/actions.h"

namespace core::db {

using sub_app_actions_v2::SAActionV2;

// Ids, sub-application names and types are stored lower-cased, tags joined with "," and
// lower-cased. A value is stored as text, a flag as 1 or 0, a number as a real and null as the
// empty text; arrays and objects are refused and nothing is written. A read gives the value of a
// "list", "trigger", "finite-range" or "infinite-range" action as text (integers in decimal,
// reals in their shortest round-trip text: 42.0 reads "42"), of a "toggle" action true exactly
// for the text 1, and of any other type (the empty one included) null.
class BindableActionStore {
 public:
  virtual ~BindableActionStore() = default;
  virtual base::Status UpsertSubAppActionsV2ToDB(const SAActionV2& action) = 0;
  // The id is lower-cased as the write does; an unknown id changes nothing and is no error.
  virtual base::Status UpdateDataToDB(std::string_view actionId, const nlohmann::json& value) = 0;
  // ErrNoRows when absent.
  virtual base::Result<SAActionV2> GetBindableAction(std::string_view actionId) = 0;
  virtual base::Result<SAActionV2> GetBindableActionViaActionName(std::string_view actionName) = 0;
  // A row that does not read fails the whole list.
  virtual base::Result<std::vector<SAActionV2>> GetBindableActionsFromDB() = 0;
};

// "No matching game EQ preset found", "No matching custom EQ preset found".
const base::Error& ErrNoMatchingGameEQPreset();
const base::Error& ErrNoMatchingCustomEQPreset();

// Look-ups by name match presets of the type whose display name equals the name without regard
// to ASCII letter case, that belong to the device or to every device (device id 0) and whose
// supported mode holds every bit of the mode. A custom preset with an unsaved edit is found by
// GetEqPresetId but not by GetCustomEqPresetData, and is listed only by the unsaved list.
class EqPresetStore {
 public:
  virtual ~EqPresetStore() = default;
  // ErrNoRows for an unknown id.
  virtual base::Result<std::string> GetEqNameFromID(std::string_view id) = 0;
  virtual base::Result<std::string> GetEqAliasNameFromID(std::string_view id) = 0;
  virtual base::Result<int64_t> GetEqPresetTypeFromID(std::string_view id) = 0;
  // The first match's id; the empty text, without error, when none matches.
  virtual base::Result<std::string> GetEqPresetId(int64_t deviceId, std::string_view name, int64_t type, int64_t mode) = 0;
  virtual base::Result<domains::GameEQPreset> GetGameEqPresetData(int64_t deviceId, std::string_view name, int64_t type,
                                                                  int64_t mode) = 0;
  virtual base::Result<domains::CustomEQPreset> GetCustomEqPresetData(int64_t deviceId, std::string_view name, int64_t type,
                                                                      int64_t mode) = 0;
  virtual base::Result<domains::GameEQPreset> GetGameEqPresetDataFromID(std::string_view id) = 0;
  // The saved data, also of a preset with an unsaved edit.
  virtual base::Result<domains::CustomEQPreset> GetCustomEqPresetDataFromID(std::string_view id) = 0;
  // The game preset named exactly "Flat" that serves the mode; ErrNoRows without one.
  virtual base::Result<domains::GameEQPreset> GetDefaultEqForSupportedMode(int64_t mode) = 0;
  virtual base::Result<std::vector<domains::GameEQPreset>> GetEQPresetsFromDB() = 0;
  // The device's custom presets without an unsaved edit.
  virtual base::Result<std::vector<domains::CustomEQPreset>> GetCustomEQPresetsFromDB(int64_t deviceId) = 0;
  // The device's custom presets with an unsaved edit, the edit as EqData.
  virtual base::Result<std::vector<domains::CustomEQPreset>> GetAllUnsavedEQPresetsFromDB(int64_t deviceId) = 0;
  // Any non-zero type writes a custom preset (type 1) whole, new or over the match, dropping an
  // edit; a game preset is inserted only when none matches (false: nothing written). True when
  // a row was written.
  virtual base::Result<bool> UpsertEQPreset(std::string_view name, int64_t type, int64_t mode, std::string_view eqData,
                                            int64_t deviceId, std::string_view alias) = 0;
  // A matching custom preset takes the name and alias at once and the data as its unsaved edit;
  // otherwise a new saved custom preset is made. The preset's id.
  virtual base::Result<std::string> UpsertCustomPEQToUnsaved(std::string_view name, int64_t mode, std::string_view eqData,
                                                             int64_t deviceId, std::string_view alias) = 0;
  // The preset's device id.
  virtual base::Result<int64_t> RenameCustomEQPreset(std::string_view id, std::string_view displayName,
                                                     std::string_view alias) = 0;
  // The removed preset's device id; ErrNoRows, with nothing deleted, for an unknown id.
  virtual base::Result<int64_t> RemoveCustomEQPreset(std::string_view id) = 0;
  // Every edit of the device becomes its preset's saved data.
  virtual base::Status SaveUnsavedEQData(int64_t deviceId) = 0;
  // Every edit of the device is dropped.
  virtual base::Status RevertUnsavedData(int64_t deviceId) = 0;
  // Deletes the device-specific game presets that shadow a game preset of every device (same
  // name without regard to case, a mode holding every bit of its mode).
  virtual base::Status CleanUpTemporaryGameEqPreset() = 0;
};

class CoreDB final : public BindableActionStore, public EqPresetStore {
 public:
  base::Status UpsertSubAppActionsV2ToDB(const SAActionV2& action) override;
  base::Status UpdateDataToDB(std::string_view actionId, const nlohmann::json& value) override;
  base::Result<SAActionV2> GetBindableAction(std::string_view actionId) override;
  base::Result<SAActionV2> GetBindableActionViaActionName(std::string_view actionName) override;
  base::Result<std::vector<SAActionV2>> GetBindableActionsFromDB() override;

  base::Result<std::string> GetEqNameFromID(std::string_view id) override;
  base::Result<std::string> GetEqAliasNameFromID(std::string_view id) override;
  base::Result<int64_t> GetEqPresetTypeFromID(std::string_view id) override;
  base::Result<std::string> GetEqPresetId(int64_t deviceId, std::string_view name, int64_t type, int64_t mode) override;
  base::Result<domains::GameEQPreset> GetGameEqPresetData(int64_t deviceId, std::string_view name, int64_t type,
                                                          int64_t mode) override;
  base::Result<domains::CustomEQPreset> GetCustomEqPresetData(int64_t deviceId, std::string_view name, int64_t type,
                                                              int64_t mode) override;
  base::Result<domains::GameEQPreset> GetGameEqPresetDataFromID(std::string_view id) override;
  base::Result<domains::CustomEQPreset> GetCustomEqPresetDataFromID(std::string_view id) override;
  base::Result<domains::GameEQPreset> GetDefaultEqForSupportedMode(int64_t mode) override;
  base::Result<std::vector<domains::GameEQPreset>> GetEQPresetsFromDB() override;
  base::Result<std::vector<domains::CustomEQPreset>> GetCustomEQPresetsFromDB(int64_t deviceId) override;
  base::Result<std::vector<domains::CustomEQPreset>> GetAllUnsavedEQPresetsFromDB(int64_t deviceId) override;
  base::Result<bool> UpsertEQPreset(std::string_view name, int64_t type, int64_t mode, std::string_view eqData,
                                    int64_t deviceId, std::string_view alias) override;
  base::Result<std::string> UpsertCustomPEQToUnsaved(std::string_view name, int64_t mode, std::string_view eqData,
                                                     int64_t deviceId, std::string_view alias) override;
  base::Result<int64_t> RenameCustomEQPreset(std::string_view id, std::string_view displayName,
                                             std::string_view alias) override;
  base::Result<int64_t> RemoveCustomEQPreset(std::string_view id) override;
  base::Status SaveUnsavedEQData(int64_t deviceId) override;
  base::Status RevertUnsavedData(int64_t deviceId) override;
  base::Status CleanUpTemporaryGameEqPreset() override;
};

}  // namespace core::db
