#include "core/db/core_db.h"
#include "core/db/tests/mock_core_db.h"  // compiled here, so the stand-ins follow the interfaces
#include "core/db/tests/store_fixture.h"
#include "lib/base/format.h"

namespace core::db {
namespace eq_presets_test {

// Ten flat bands of the filter form.
std::string GameData(double gain = 0) {
  std::string s = "{";
  for (int i = 1; i <= 10; ++i) {
    s += (i > 1 ? "," : "") + base::Sprintf(R"("filter%d":{"enabled":true,"frequency":%d,"gain":%g,"qFactor":0.7,"type":"peakingEQ"})",
                                            i, 31 << (i - 1), gain);
  }
  return s + "}";
}

// The band form with one non-flat band.
std::string BandData(double gain) {
  return base::Sprintf(R"({"eq_band_1":{"enabled":1,"filter_type":4,"frequency":100,"gain":%g,"q_factor":0.5}})", gain);
}

class EqPresets : public testing::StoreTest {
 protected:
  // Each case brings its own presets, without the installation's.
  void SetUp() override {
    StoreTest::SetUp();
    Exec("delete from device_game_eq_presets");
  }
  void AddGame(const std::string& id, const std::string& name, int64_t device, int64_t mode, const std::string& metadata = "{}") {
    Exec("insert into device_game_eq_presets (id, display_name, alias_name, eq_preset_data, device_id, preset_type, metadata, "
         "supported_mode) values (?, ?, ?, ?, ?, 0, ?, ?)",
         Params(id, name, name.substr(0, 2), GameData(), device, metadata, mode));
  }
  int64_t Rows() { return Count("select count(*) from device_game_eq_presets"); }
  CoreDB db_;
};

TEST_F(EqPresets, LookUpsMatchNameCaseDeviceAndEveryModeBit) {
  AddGame("flat", "Flat", 0, 7);
  AddGame("FLAT", "FLAT", 0, 16);
  AddGame("bass1", "Bass", 0, 1);
  AddGame("bass7", "Bass", 9, 7);

  EXPECT_EQ(*db_.GetEqPresetId(5, "flat", 0, 1), "flat") << "letter case ignored, a preset of every device";
  EXPECT_EQ(*db_.GetEqPresetId(9, "bass", 0, 3), "bass7") << "mode 3 needs both bits: 7, not 1";
  EXPECT_EQ(*db_.GetEqPresetId(5, "bass", 0, 3), "") << "another device's preset; no match is no error";
  EXPECT_EQ(*db_.GetEqPresetId(5, "Flat", 1, 1), "") << "another type";

  auto def = db_.GetDefaultEqForSupportedMode(3);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->Id, "flat");
  auto none = db_.GetDefaultEqForSupportedMode(16);
  ASSERT_FALSE(none) << "only the exact name Flat";
  EXPECT_TRUE(none.error().Is(ErrNoRows()));

  auto game = db_.GetGameEqPresetData(9, "BASS", 0, 2);
  ASSERT_TRUE(game);
  EXPECT_EQ(game->Id, "bass7");
  EXPECT_EQ(game->EqData.Band10.Frequency, 31 << 9);
  EXPECT_TRUE(db_.GetGameEqPresetData(9, "Treble", 0, 1).error().Is(ErrNoMatchingGameEQPreset()));
  EXPECT_EQ(db_.GetGameEqPresetDataFromID("nothing").error().Text(), "No matching game EQ preset found");
  EXPECT_TRUE(db_.GetEqNameFromID("nothing").error().Is(ErrNoRows()));
  EXPECT_EQ(*db_.GetEqNameFromID("bass7"), "Bass");
  EXPECT_EQ(*db_.GetEqAliasNameFromID("bass7"), "Ba");
  EXPECT_EQ(*db_.GetEqPresetTypeFromID("bass7"), 0);
  EXPECT_EQ(db_.GetEQPresetsFromDB()->size(), 4u);
}

TEST_F(EqPresets, GameAndCustomPresetsInTheirJsonForms) {
  AddGame("g", "Arena", 0, 1, R"({"virtualAudioDevice":"","shortName":"AR","schemaVersion":2})");
  auto game = db_.GetGameEqPresetDataFromID("g");
  ASSERT_TRUE(game);
  std::string bands;
  for (int i = 1; i <= 10; ++i) {
    bands += (i > 1 ? "," : "") +
             base::Sprintf(R"("filter%d":{"enabled":true,"frequency":%d,"gain":0,"qFactor":0.7,"type":"peakingEQ"})", i, 31 << (i - 1));
  }
  EXPECT_EQ(*base::JsonMarshal(*game), R"({"id":"g","displayName":"Arena","aliasName":"Ar","eqData":{)" + bands +
                                           R"(},"deviceId":0,"preset_type":0,"metadata":{"shortName":"AR","schemaVersion":2},"supportedMode":1})");

  auto id = db_.UpsertCustomPEQToUnsaved("Mine", 1, BandData(3), 5, "MN");
  ASSERT_TRUE(id);
  auto custom = db_.GetCustomEqPresetDataFromID(*id);
  ASSERT_TRUE(custom);
  const std::string flat = R"({"enabled":0,"filter_type":0,"frequency":0,"gain":0,"q_factor":0})";
  std::string customBands = R"("eq_band_1":{"enabled":1,"filter_type":4,"frequency":100,"gain":3,"q_factor":0.5})";
  for (int i = 2; i <= 10; ++i) customBands += base::Sprintf(R"(,"eq_band_%d":%s)", i, flat);
  EXPECT_EQ(*base::JsonMarshal(*custom), R"({"id":")" + *id + R"(","displayName":"Mine","aliasName":"MN","eqData":{)" +
                                             customBands + R"(},"device_id":5,"preset_type":1,"supportedMode":1})");

  Exec("update device_game_eq_presets set metadata = '' where id = 'g'");
  EXPECT_EQ(db_.GetGameEqPresetDataFromID("g")->Metadata, domains::GameEQPresetMetadata{}) << "empty metadata is none";
  Exec("update device_game_eq_presets set eq_preset_data = '' where id = 'g'");
  EXPECT_EQ(db_.GetGameEqPresetDataFromID("g").error().Text(), "unexpected end of JSON input");
  EXPECT_FALSE(db_.GetEQPresetsFromDB());
}

TEST_F(EqPresets, CleanUpRemovesDeviceCopiesThatShadowAPresetOfEveryDevice) {
  AddGame("bass", "Bass", 0, 1);
  AddGame("copy3", "bass", 5, 3);
  AddGame("copy2", "bass", 5, 2);
  AddGame("other", "Treble", 5, 1);
  ASSERT_TRUE(db_.CleanUpTemporaryGameEqPreset());
  EXPECT_EQ(Count("select count(*) from device_game_eq_presets where id = 'copy3'"), 0);
  EXPECT_EQ(Count("select count(*) from device_game_eq_presets where id in ('bass', 'copy2', 'other')"), 3);
}

TEST_F(EqPresets, GameUpsertsInsertOnlyWhatIsNew) {
  AddGame("flat", "Flat", 0, 55);
  auto wrote = db_.UpsertEQPreset("FLAT", 0, 16, GameData(1), 5, "");
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(db_.GetGameEqPresetDataFromID("flat")->EqData.Band1.Gain, 0) << "nothing written";

  wrote = db_.UpsertEQPreset("Recorded", 0, 2, GameData(2), 5, "RC");
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(*wrote);
  EXPECT_EQ(Text("select metadata || '|' || device_id || '|' || supported_mode || '|' || alias_name from "
                 "device_game_eq_presets where display_name = 'Recorded'"),
            "{}|5|2|RC");
  EXPECT_EQ(db_.GetGameEqPresetData(5, "recorded", 0, 2)->EqData.Band3.Gain, 2);
}

TEST_F(EqPresets, CustomPresetsEditSaveRevertRenameRemove) {
  auto id = db_.UpsertCustomPEQToUnsaved("Mine", 1, BandData(1), 5, "MN");
  ASSERT_TRUE(id);
  EXPECT_EQ(db_.GetCustomEQPresetsFromDB(5)->size(), 1u) << "a new preset starts saved";
  EXPECT_TRUE(db_.GetAllUnsavedEQPresetsFromDB(5)->empty());

  auto again = db_.UpsertCustomPEQToUnsaved("MINE", 1, BandData(2), 5, "M2");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(db_.GetCustomEqPresetDataFromID(*id)->EqData.Band1.Gain, 1) << "the saved data stays";
  EXPECT_EQ(*db_.GetEqNameFromID(*id), "MINE") << "the name changes at once";
  EXPECT_TRUE(db_.GetCustomEQPresetsFromDB(5)->empty()) << "an edited preset is hidden from the saved list";
  EXPECT_TRUE(db_.GetCustomEqPresetData(5, "mine", 1, 1).error().Is(ErrNoMatchingCustomEQPreset()));
  auto unsaved = db_.GetAllUnsavedEQPresetsFromDB(5);
  ASSERT_TRUE(unsaved);
  ASSERT_EQ(unsaved->size(), 1u);
  EXPECT_EQ((*unsaved)[0].EqData.Band1.Gain, 2) << "listed with the edit";
  EXPECT_TRUE(db_.GetAllUnsavedEQPresetsFromDB(6)->empty());

  ASSERT_TRUE(db_.RevertUnsavedData(5));
  EXPECT_EQ(db_.GetCustomEqPresetData(5, "mine", 1, 1)->EqData.Band1.Gain, 1);
  ASSERT_TRUE(db_.UpsertCustomPEQToUnsaved("Mine", 1, BandData(3), 5, "MN"));
  ASSERT_TRUE(db_.SaveUnsavedEQData(5));
  EXPECT_EQ(db_.GetCustomEqPresetData(5, "mine", 1, 1)->EqData.Band1.Gain, 3);
  EXPECT_EQ(Count("select count(*) from device_game_eq_presets where unsaved_eq_data is not null"), 0);

  auto device = db_.RenameCustomEQPreset(*id, "Yours", "YR");
  ASSERT_TRUE(device);
  EXPECT_EQ(*device, 5);
  EXPECT_EQ(*db_.GetEqAliasNameFromID(*id), "YR");
  EXPECT_TRUE(db_.RenameCustomEQPreset("nothing", "x", "y").error().Is(ErrNoRows()));
  EXPECT_TRUE(db_.RemoveCustomEQPreset("nothing").error().Is(ErrNoRows()));
  device = db_.RemoveCustomEQPreset(*id);
  ASSERT_TRUE(device);
  EXPECT_EQ(*device, 5);
  EXPECT_EQ(Rows(), 0);
}

TEST_F(EqPresets, CustomUpsertRewritesThePresetWholeAsTypeOne) {
  auto id = db_.UpsertCustomPEQToUnsaved("Mine", 3, BandData(1), 5, "MN");
  ASSERT_TRUE(id);
  ASSERT_TRUE(db_.UpsertCustomPEQToUnsaved("Mine", 3, BandData(2), 5, "MN"));
  auto wrote = db_.UpsertEQPreset("mine", 1, 3, BandData(4), 5, "NEW");
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(*wrote);
  EXPECT_EQ(Text("select id || '|' || preset_type || '|' || alias_name || '|' || (unsaved_eq_data is null) from "
                 "device_game_eq_presets"),
            *id + "|1|NEW|1")
      << "the edit is dropped";
  EXPECT_EQ(db_.GetCustomEqPresetData(5, "MINE", 1, 1)->EqData.Band1.Gain, 4);

  wrote = db_.UpsertEQPreset("Fresh", 2, 4, BandData(5), 6, "FR");
  ASSERT_TRUE(wrote);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Count("select preset_type from device_game_eq_presets where device_id = 6"), 1) << "any non-zero type is 1";
  EXPECT_EQ(db_.GetCustomEQPresetsFromDB(6)->size(), 1u);
}

}  // namespace eq_presets_test
}  // namespace core::db
