/*
 * Drives the preset service through its public methods over the fixture's database, with in-memory
 * fakes taking the client pushes, the configurations and the user. A test puts rows into the
 * preset table and documents into the configuration fake, calls the service, then checks the
 * table, the recorded pushes and the stored documents. The base fixture makes the service; two
 * derived ones prepare settings whose cached preset ids or names have to be resolved. Fixture and
 * service share the same fake objects, so whatever a test sets on a fake applies to the next call.
 * Pushes pile up over a test, so a step checked alone clears them first.
 */
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db/tests/store_fixture.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::device_game_eq_preset {
namespace device_game_eq_preset_test {

// Keeps the pushes in call order and answers each with success, so tests can compare both their
// number and their order.
class FakeBroadcaster final : public FrontendBroadcasterService {
 public:
  base::Status EqPresetsChange(std::int64_t deviceId) override {
    changes.push_back(deviceId);
    return {};
  }
  base::Status ReloadDeviceConfig(std::int64_t deviceId, const std::string& configId) override {
    reloads.emplace_back(deviceId, configId);
    return {};
  }
  std::vector<std::int64_t> changes;
  // Device id and configuration id of each reload push.
  std::vector<std::pair<std::int64_t, std::string>> reloads;
};

// Configurations of user 1 in memory. `between` runs on the stored row after the service read
// it and before its change is applied: a change another task makes meanwhile.
class FakeConfigurations final : public ConfigurationModelService {
 public:
  // Fails for a user other than 1, so the service has to pass on the id that FakeUsers gives. The
  // rows are returned as copies: changing them does not change what is stored.
  base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(std::int64_t userId,
                                                                            std::int64_t deviceId) override {
    if (userId != 1) return base::Fail("unknown user");
    std::vector<domains::Configuration> out;
    for (const auto& r : rows) {
      if (r.DeviceId == deviceId) out.push_back(r);
    }
    return out;
  }
  // Ignores both ids and goes by `activeId` alone. When no row matches, the record is empty, which
  // is how the interface says that none is active.
  base::Result<domains::Configuration> GetLastActiveConfiguration(std::int64_t, std::int64_t) override {
    for (const auto& r : rows) {
      if (r.Id == activeId) return r;
    }
    return domains::Configuration{};
  }
  base::Status UpdateConfigurationSettingsWith(std::string_view id, configuration::SettingsChange change) override {
    domains::Configuration* row = find(id);
    if (!row) return base::Fail("no such configuration");
    // Runs before the closure, so the closure gets the settings with the other task's change in
    // them, not those the service listed earlier.
    if (between) between(*row);
    auto next = change(row->Settings);
    // A failed change leaves the stored settings as they were, which the tests of malformed input
    // rely on.
    if (!next) return base::Fail(next.error());
    row->Settings = *next;
    return {};
  }
  base::Status UpdateWith(const std::string& source, std::string_view id, configuration::ConfigurationChange change) override {
    // Noted before the row is looked up, so an empty `sources` proves that the method was never
    // called, not merely that it stored nothing.
    sources.push_back(source);
    domains::Configuration* row = find(id);
    if (!row) return base::Fail("no such configuration");
    if (between) between(*row);
    // The closure works on a copy that replaces the row only on success, so a change failing half
    // way leaves no partial edit.
    domains::Configuration next = *row;
    if (auto st = change(next); !st) return st;
    *row = next;
    return {};
  }
  // The pointer goes into `rows` and is valid only until a row is added or the vector is cleared.
  domains::Configuration* find(std::string_view id) {
    for (auto& r : rows) {
      if (r.Id == id) return &r;
    }
    return nullptr;
  }
  // The id must be that of a stored row and its text valid JSON, as neither is checked here.
  nlohmann::json Settings(std::string_view id) { return *base::JsonParse(find(id)->Settings); }
  nlohmann::json Undeployed(std::string_view id) { return *base::JsonParse(find(id)->UndeployedSettings); }

  std::vector<domains::Configuration> rows;
  std::string activeId;
  // Left empty, it is skipped; a test sets it to play the concurrent writer. It runs for each row
  // that is changed, not just once.
  std::function<void(domains::Configuration&)> between;
  std::vector<std::string> sources;
};

class FakeUsers final : public userService {
 public:
  base::Result<user::User> GetCurrent() override {
    user::User u;
    u.Id = 1;
    return u;
  }
};

// Ten bands of the band form, band 1 carrying `gain`.
domains::CustomParametricEQData Bands(double gain) {
  // The values are enabled, filter type, frequency, gain and Q factor. Type 4 is "lowShelving":
  // with gain 2 the sync test expects filter1 as enabled, frequency 100, gain 2, qFactor 0.5. The
  // other bands keep their default values, so two results differ only in band 1's gain.
  domains::CustomParametricEQData d;
  d.Band1 = {1, 4, 100, gain, 0.5};
  return d;
}

// The same bands as they stand under "eq_data" in a settings document or a device event.
nlohmann::json BandJson(double gain) { return *base::JsonToValue(Bands(gain)); }

// The SQL texts below spell this id out as 7, so both must change together.
constexpr std::int64_t kDevice = 7;

class DeviceGameEqPresets : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The service gets the very objects the fixture holds, which is how tests see its pushes and
    // change its configurations. Derived fixtures call this SetUp before adding their own rows.
    service = NewService(store, broadcaster, configurations, std::make_shared<FakeUsers>());
    ASSERT_TRUE(service);
  }
  // A custom preset of the device, saved.
  void AddCustom(const std::string& id, const std::string& name, const std::string& alias, std::int64_t mode = 3) {
    // Written straight into the table, so the test picks the id and no push is recorded. The saved
    // EQ is Bands(1). The default mode 3 is 1 + 2, so the preset serves both the 2.4 GHz and the
    // Bluetooth parametric setting.
    Exec("insert into device_game_eq_presets (id, display_name, alias_name, eq_preset_data, device_id, preset_type, "
         "metadata, supported_mode) values (?, ?, ?, ?, ?, 1, '', ?)",
         db::Params(id, name, alias, *base::JsonMarshal(Bands(1)), kDevice, mode));
  }
  void AddConfig(const std::string& id, const nlohmann::json& settings, const nlohmann::json& undeployed) {
    domains::Configuration c;
    c.Id = id;
    c.DeviceId = kDevice;
    c.Settings = *base::JsonMarshal(settings);
    c.UndeployedSettings = *base::JsonMarshal(undeployed);
    // May move the rows, so pointers from `find` must be taken after the last configuration is
    // added.
    configurations->rows.push_back(c);
  }
  // `where` goes into the SQL as it is; "1" holds for each row and so counts the whole table.
  std::int64_t Presets(const std::string& where) {
    return Count("select count(*) from device_game_eq_presets where " + where);
  }

  std::shared_ptr<db::CoreDB> store = std::make_shared<db::CoreDB>();
  std::shared_ptr<FakeBroadcaster> broadcaster = std::make_shared<FakeBroadcaster>();
  std::shared_ptr<FakeConfigurations> configurations = std::make_shared<FakeConfigurations>();
  std::shared_ptr<DeviceGameEqpresetService> service;
};

TEST_F(DeviceGameEqPresets, NoStoreNoService) {
  EXPECT_EQ(NewService(nullptr, broadcaster, configurations, std::make_shared<FakeUsers>()), nullptr);
}

TEST_F(DeviceGameEqPresets, InitializeDropsDeviceCopiesOfShippedPresets) {
  // 'copy' matches the shipped "Flat" apart from case, and its mask 63 sets all six mode bits from
  // 1 to 32. 'own' has no shipped namesake. 'narrow' has the name but only mode bit 1.
  Exec("insert into device_game_eq_presets (id, display_name, device_id, preset_type, supported_mode) values "
       "('copy', 'FLAT', 7, 0, 63), ('own', 'Arena', 7, 0, 1), ('narrow', 'flat', 7, 0, 1)");
  service->Initialize();
  EXPECT_EQ(Presets("id = 'copy'"), 0);
  EXPECT_EQ(Presets("id = 'own'"), 1);
  EXPECT_EQ(Presets("id = 'narrow'"), 1) << "a copy serving fewer modes stays";
  EXPECT_EQ(Presets("display_name = 'Flat' and device_id = 0"), 1);
}

TEST_F(DeviceGameEqPresets, EditsSavesAndReverts) {
  ASSERT_TRUE(service->UpsertCustomPEQToUnsaved({kDevice, "Mine", 3, Bands(1), "MN"}));
  ASSERT_TRUE(service->UpsertCustomPEQToUnsaved({kDevice, "Other", 3, Bands(2), "OT"}));
  auto listed = service->GetAllCustomEQPresets(kDevice);
  ASSERT_EQ(listed.size(), 2u);
  // The order of two presets without edits is not relied on, so the id is found by name.
  const std::string mineId = listed[0].DisplayName == "Mine" ? listed[0].Id : listed[1].Id;

  // An edit under a name differing only in case: the same row, renamed at once, EQ as the edit.
  ASSERT_TRUE(service->UpsertCustomPEQToUnsaved({kDevice, "MINE", 3, Bands(9), "M9"}));
  listed = service->GetAllCustomEQPresets(kDevice);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].DisplayName, "Other") << "saved presets first";
  EXPECT_EQ(listed[1].Id, mineId);
  EXPECT_EQ(listed[1].DisplayName, "MINE");
  EXPECT_EQ(listed[1].AliasName, "M9");
  EXPECT_EQ(listed[1].EqData, Bands(9)) << "the edit is listed";
  EXPECT_EQ(service->GetCustomEqPresetDataFromID(mineId)->EqData, Bands(1)) << "the id reads the saved EQ";
  // The look-up ignores case, so "mine" would match "MINE"; it is the unsaved edit that hides the
  // preset. After the revert below the same call finds it.
  EXPECT_FALSE(service->GetCustomEQPreset(kDevice, "mine", 1, 3)) << "an edited preset is not found by name";
  // One push for each of the three edits; the listings and look-ups in between push nothing.
  EXPECT_EQ(broadcaster->changes, (std::vector<std::int64_t>{kDevice, kDevice, kDevice}));
  EXPECT_TRUE(service->GetAllCustomEQPresets(8).empty()) << "only the device's presets";

  // Now both presets carry an edit, so the save has to handle more than one row. The name again
  // differs only in case from the stored one.
  ASSERT_TRUE(service->UpsertCustomPEQToUnsaved({kDevice, "other", 3, Bands(8), "OT"}));
  broadcaster->changes.clear();
  ASSERT_TRUE(service->SaveUnsavedEQData(kDevice));
  EXPECT_TRUE(broadcaster->changes.empty()) << "a save pushes nothing";
  // These values would be listed whether they came from the edit or from the saved EQ. The revert
  // further down tells the two apart.
  for (const auto& p : service->GetAllCustomEQPresets(kDevice)) {
    EXPECT_EQ(p.EqData, Bands(p.Id == mineId ? 9 : 8)) << p.DisplayName;
  }

  // New edits to throw away. If the save had not moved 9 and 8 into the saved EQ, reverting 5 and
  // 6 would bring back the first values, 1 and 2.
  ASSERT_TRUE(service->UpsertCustomPEQToUnsaved({kDevice, "Mine", 3, Bands(5), "MN"}));
  ASSERT_TRUE(service->UpsertCustomPEQToUnsaved({kDevice, "Other", 3, Bands(6), "OT"}));
  broadcaster->changes.clear();
  ASSERT_TRUE(service->RevertUnsavedData(kDevice));
  // One push for the device, although two presets lost their edits.
  EXPECT_EQ(broadcaster->changes, (std::vector<std::int64_t>{kDevice}));
  for (const auto& p : service->GetAllCustomEQPresets(kDevice)) {
    EXPECT_EQ(p.EqData, Bands(p.Id == mineId ? 9 : 8)) << "the saved EQ stays: " << p.DisplayName;
  }
  EXPECT_EQ(service->GetCustomEQPreset(kDevice, "mine", 1, 3)->Id, mineId);
}

TEST_F(DeviceGameEqPresets, GameListingAndFilterTypes) {
  AddCustom("c", "Mine", "MN");
  auto games = service->GetAllGameEQPresets();
  // The custom preset added above must not show up here, which leaves the shipped one.
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].DisplayName, "Flat");
  // Code 9 lies outside the table, which ends at 6, so the fallback name is given.
  EXPECT_EQ(service->MapFilterTypeToString(9), "peakingEQ");
  EXPECT_EQ(service->MapFilterTypeToString(6), "notchFilter");
  EXPECT_EQ(service->MapFilterTypeToInt("highShelving"), 5);
  // Names are compared exactly, case included, so an unlisted spelling falls back to code 1, just
  // as an unknown name does.
  EXPECT_EQ(service->MapFilterTypeToInt("LowPass"), 1);
  EXPECT_EQ(service->MapFilterTypeToInt("bandPass"), 1);
  EXPECT_EQ(service->GetDefaultEqForSupportedMode(2)->DisplayName, "Flat");
}

class Reapplying : public DeviceGameEqPresets {
 protected:
  void SetUp() override {
    DeviceGameEqPresets::SetUp();
    AddCustom("kept", "Kept", "KP");
    AddCustom("gone", "Gone", "GN");
    // The name "Old" and the alias codes match no stored preset, so a rewrite from the store is
    // visible. The gain 3 differs from the stored preset's 1, which shows whether the EQ data was
    // touched.
    const nlohmann::json keptSetting = {
        {"name", "Old"}, {"preset_type", 1}, {"alias_name", {1, 2, 3, 4, 5, 6}}, {"eq_data", BandJson(3)}};
    // Has no "alias_name", to check that a rewrite does not add one.
    const nlohmann::json goneSetting = {{"name", "Gone"}, {"preset_type", 1}, {"eq_data", BandJson(4)}};
    AddConfig("active", {{"parametric_eq", keptSetting}, {"parametric_eq_bt", goneSetting}, {"volume", 1}},
              {{"parametric_eq_cache", {{"selected_rf_eq_id", "kept"}, {"selected_bt_eq_id", "gone"}}}});
    // The null id stands for a setting with no preset noted; it must not stop the rewrite of the
    // Bluetooth setting beside it.
    AddConfig("other", {{"parametric_eq_bt", goneSetting}},
              {{"parametric_eq_cache", {{"selected_bt_eq_id", "gone"}, {"selected_rf_eq_id", nullptr}}}});
    configurations->activeId = "active";
  }
};

TEST_F(Reapplying, RenameWritesTheNewNamesIntoEveryConfiguration) {
  ASSERT_TRUE(service->RenameCustomEQPreset("kept", "New", "ABC"));
  auto settings = configurations->Settings("active");
  EXPECT_EQ(settings["parametric_eq"]["name"], "New");
  // The alias is kept as six byte codes filled up with zeros: "ABC" gives 65, 66, 67 and three
  // zeros.
  EXPECT_EQ(settings["parametric_eq"]["alias_name"], nlohmann::json({65, 66, 67, 0, 0, 0}));
  EXPECT_EQ(settings["parametric_eq"]["eq_data"], BandJson(3)) << "the EQ data stays";
  EXPECT_EQ(settings["parametric_eq"]["preset_type"], 1);
  EXPECT_EQ(settings["parametric_eq_bt"]["name"], "Gone");
  EXPECT_FALSE(settings["parametric_eq_bt"].contains("alias_name")) << "no alias where there was none";
  // One reload is expected, for the configuration that is not the active one, even though the
  // renamed preset is used in the active one.
  EXPECT_EQ(broadcaster->reloads, (std::vector<std::pair<std::int64_t, std::string>>{{kDevice, "other"}}));
  EXPECT_EQ(broadcaster->changes, (std::vector<std::int64_t>{kDevice}));

  auto unknown = service->RenameCustomEQPreset("nothing", "X", "X");
  EXPECT_FALSE(unknown);
}

TEST_F(Reapplying, RemovalGivesTheModesFlatDefault) {
  ASSERT_TRUE(service->RemoveCustomEQPreset("gone"));
  EXPECT_EQ(Presets("id = 'gone'"), 0);
  // Both configurations cached the removed id. As it no longer names a row, the setting takes the
  // default preset of its mode, name, type and EQ data alike.
  for (const char* id : {"active", "other"}) {
    auto bt = configurations->Settings(id)["parametric_eq_bt"];
    EXPECT_EQ(bt["name"], "Flat") << id;
    EXPECT_EQ(bt["preset_type"], 0) << id;
    const int frequencies[] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (int i = 1; i <= 10; ++i) {
      // Bluetooth parametric is mode 2, so the default comes in the band form with all five fields
      // and filter type 1. The ten-band modes get the gain alone.
      EXPECT_EQ(bt["eq_data"]["eq_band_" + std::to_string(i)],
                (nlohmann::json{{"enabled", 1}, {"filter_type", 1}, {"frequency", frequencies[i - 1]}, {"gain", 0},
                                {"q_factor", 0.707}}))
          << id << " band " << i;
    }
  }
  // Removing "gone" also refreshes the settings of other presets: "Old" becomes the stored name
  // "Kept", while the EQ data is left alone.
  EXPECT_EQ(configurations->Settings("active")["parametric_eq"]["name"], "Kept") << "an existing preset gets its names";
  EXPECT_EQ(configurations->Settings("active")["parametric_eq"]["eq_data"], BandJson(3));
  // A second removal reports the store's no-rows error instead of passing as done.
  EXPECT_TRUE(service->RemoveCustomEQPreset("gone").error().Is(db::ErrNoRows()));
}

TEST_F(Reapplying, TenBandModesGetTheGainOnlyDefault) {
  // Drops the fixture's configurations so that the ten-band one stands alone.
  configurations->rows.clear();
  AddConfig("tb", {{"ten_band_eq_mic", {{"name", "Gone"}, {"preset_type", 1}, {"alias_name", {0}}, {"eq_data", {}}}}},
            {{"parametric_eq_cache", {{"selected_ten_band_mic_eq_id", "gone"}}}});
  ASSERT_TRUE(service->RemoveCustomEQPreset("gone"));
  auto mic = configurations->Settings("tb")["ten_band_eq_mic"];
  EXPECT_EQ(mic["eq_data"]["eq_band_10"], (nlohmann::json{{"gain", 0}}));
  // The setting had an "alias_name", so it is rewritten too: "Flat" is 70, 108, 97, 116, then two
  // zeros.
  EXPECT_EQ(mic["alias_name"], nlohmann::json({70, 108, 97, 116, 0, 0}));
}

TEST_F(Reapplying, AChangeMadeMeanwhileSurvives) {
  configurations->between = [](domains::Configuration& row) {
    auto doc = *base::JsonParse(row.Settings);
    // The volume was 1 when the service listed the configurations. Storing that earlier document
    // with the new name would put the 1 back.
    doc["volume"] = 55;
    row.Settings = *base::JsonMarshal(doc);
  };
  ASSERT_TRUE(service->RenameCustomEQPreset("kept", "New", "N"));
  auto settings = configurations->Settings("active");
  EXPECT_EQ(settings["volume"], 55);
  EXPECT_EQ(settings["parametric_eq"]["name"], "New");
}

TEST_F(Reapplying, OpenInputsStoreNothing) {
  // A cached id that is not a text: nothing of the first configuration is stored, no reload.
  configurations->find("active")->UndeployedSettings = R"({"parametric_eq_cache":{"selected_rf_eq_id":5}})";
  const std::string before = configurations->find("active")->Settings;
  // The rename itself still succeeds: trouble while rewriting the configurations is not reported
  // to the caller.
  ASSERT_TRUE(service->RenameCustomEQPreset("kept", "New", "N"));
  EXPECT_EQ(configurations->find("active")->Settings, before);
  // No reload goes out for "other" either, although its own cache is well formed.
  EXPECT_TRUE(broadcaster->reloads.empty());
}

// Runs reported presets one after another against the same table, so rows recorded by earlier
// cases are still there for later ones.
TEST_F(DeviceGameEqPresets, DeviceSyncs) {
  struct Case {
    const char* what;
    nlohmann::json preset;
    // Null when the report must leave the table as it was.
    const char* where;  // the row it records, if any
    bool pushed;
  };
  const nlohmann::json bands = BandJson(2);
  // The exclusion list holds for game presets only, so "Helldivers 2" is recorded as a custom one.
  // A missing or empty alias becomes the first six bytes of the name ("Sevenby" gives "Sevenb"),
  // but an alias of another JSON type becomes empty. Type and mode must be numbers and lose their
  // fraction: mode 3.9 is stored as 3, type 0.5 as 0. Game presets are stored in the filter form,
  // and one that a shipped preset already covers, whatever its case, is not recorded.
  const Case cases[] = {
      {"excluded game preset",
       {{"name", "Helldivers 2"}, {"preset_type", 0}, {"supported_mode", 1}, {"eq_data", bands}},
       nullptr, false},
      {"the same name as a custom preset",
       {{"name", "Helldivers 2"}, {"preset_type", 1}, {"supported_mode", 1}, {"eq_data", bands}},
       "display_name = 'Helldivers 2' and preset_type = 1 and alias_name = 'Helldi' and device_id = 7", true},
      {"15 bytes, no alias",
       {{"name", "Fifteen bytes.."}, {"preset_type", 1}, {"supported_mode", 2}, {"eq_data", bands}},
       "display_name = 'Fifteen bytes..' and alias_name = 'Fiftee'", true},
      {"6 bytes, empty alias",
       {{"name", "Sixsix"}, {"preset_type", 1}, {"supported_mode", 2}, {"alias_name", ""}, {"eq_data", bands}},
       "display_name = 'Sixsix' and alias_name = 'Sixsix'", true},
      {"7 bytes",
       {{"name", "Sevenby"}, {"preset_type", 1}, {"supported_mode", 2}, {"eq_data", bands}},
       "display_name = 'Sevenby' and alias_name = 'Sevenb'", true},
      {"an alias that is no text is empty",
       {{"name", "Numbered"}, {"preset_type", 1}, {"supported_mode", 2}, {"alias_name", 3}, {"eq_data", bands}},
       "display_name = 'Numbered' and alias_name = ''", true},
      {"type as text", {{"name", "Texty"}, {"preset_type", "0"}, {"supported_mode", 1}}, nullptr, false},
      {"mode as text", {{"name", "Texty"}, {"preset_type", 0}, {"supported_mode", "1"}}, nullptr, false},
      {"blank name", {{"name", ""}, {"preset_type", 0}, {"supported_mode", 1}}, nullptr, false},
      {"shipped game preset", {{"name", "flat"}, {"preset_type", 0}, {"supported_mode", 1}, {"eq_data", bands}},
       nullptr, false},
      {"new game preset in the filter form",
       {{"name", "Arena"}, {"preset_type", 0.0}, {"supported_mode", 3.9}, {"eq_data", bands}},
       "display_name = 'Arena' and preset_type = 0 and supported_mode = 3 and device_id = 7 and "
       "eq_preset_data like '{\"filter1\":{\"enabled\":true,\"frequency\":100,\"gain\":2,\"qFactor\":0.5,"
       "\"type\":\"lowShelving\"}%'",
       true},
      {"a fractional game type is stored as a game preset in the filter form",
       {{"name", "Halfway"}, {"preset_type", 0.5}, {"supported_mode", 1}, {"eq_data", bands}},
       "display_name = 'Halfway' and preset_type = 0 and eq_preset_data like '{\"filter1\"%'", true},
  };
  for (const auto& c : cases) {
    const std::int64_t rows = Presets("1");
    broadcaster->changes.clear();
    // The second key checks that nothing beside "parametric_eq" is recorded.
    service->SyncEqPresetFromDevice(kDevice, {{"parametric_eq", c.preset}, {"ignored", {{"name", "x"}}}});
    // The total catches a surplus row that the `where` of the case would not match; the next check
    // then finds the right one.
    EXPECT_EQ(Presets("1"), rows + (c.where ? 1 : 0)) << c.what;
    if (c.where) {
      EXPECT_EQ(Presets(c.where), 1) << c.what;
    }
    EXPECT_EQ(broadcaster->changes.size(), c.pushed ? 1u : 0u) << c.what;
  }
  const std::int64_t rows = Presets("1");
  // Neither a text in place of the object nor a missing key may add a row or throw.
  service->SyncEqPresetFromDevice(kDevice, {{"parametric_eq", "not an object"}});
  service->SyncEqPresetFromDevice(kDevice, nlohmann::json::object());
  EXPECT_EQ(Presets("1"), rows);
}

// Settings that name presets without their ids. The names cover a shipped preset and a custom one,
// each in another case than stored, and one that does not exist.
class NotingIds : public DeviceGameEqPresets {
 protected:
  void SetUp() override {
    DeviceGameEqPresets::SetUp();
    AddCustom("mine", "Mine", "MN");
    settings = {{"parametric_eq", {{"name", "flat"}, {"preset_type", 0}}},
                {"parametric_eq_bt", {{"name", "MINE"}, {"preset_type", 1}}},
                {"parametric_eq_mic", {{"name", "Nothing"}, {"preset_type", 1}}}};
  }
  nlohmann::json settings;
  // Holds an id for a setting the document lacks and an unrelated key, so a result built afresh
  // instead of merged would lose both.
  const nlohmann::json undeployed = {{"parametric_eq_cache", {{"selected_ten_band_bt_eq_id", "keep"}}}, {"schema", 2}};
};

TEST_F(NotingIds, TheOnlyConfigurationTakesTheIdsActiveOrNot) {
  AddConfig("only", settings, undeployed);
  service->UpdateEqPresetIdToUndeployedSettings(kDevice);
  // Names found give their preset's id, and the unknown name gives an empty id. "keep" stays
  // because the settings have no "ten_band_eq_bt", and for the same reason no key is added for the
  // ten-band microphone.
  EXPECT_EQ(configurations->Undeployed("only"),
            (nlohmann::json{{"parametric_eq_cache",
                             {{"selected_rf_eq_id", "6b1f3c52-8d0e-4a57-9c1e-0f1a2b3c4d5e"},
                              {"selected_bt_eq_id", "mine"},
                              {"selected_mic_eq_id", ""},
                              {"selected_ten_band_bt_eq_id", "keep"}}},
                            {"schema", 2}}));
  EXPECT_EQ(configurations->sources, (std::vector<std::string>{""})) << "no analytics source";
}

TEST_F(NotingIds, OfSeveralTheActiveOneTakesThem) {
  AddConfig("first", settings, undeployed);
  AddConfig("active", settings, undeployed);
  configurations->activeId = "active";
  // Replaces the whole undeployed document just before the change, cache included, so the service
  // has to create "parametric_eq_cache" again.
  configurations->between = [](domains::Configuration& row) { row.UndeployedSettings = R"({"meanwhile":true})"; };
  service->UpdateEqPresetIdToUndeployedSettings(kDevice);
  EXPECT_EQ(configurations->Undeployed("first"), undeployed);
  auto noted = configurations->Undeployed("active");
  EXPECT_EQ(noted["meanwhile"], true) << "noted into the row as it stands";
  EXPECT_EQ(noted["parametric_eq_cache"]["selected_bt_eq_id"], "mine");
}

// One bad name holds back the whole update, including the ids of the two good settings. The empty
// `sources` shows that the service stops before it asks for a change at all.
TEST_F(NotingIds, ASettingWithoutATextNameStoresNothing) {
  settings["parametric_eq_mic"]["name"] = 4;
  AddConfig("only", settings, undeployed);
  service->UpdateEqPresetIdToUndeployedSettings(kDevice);
  EXPECT_EQ(configurations->Undeployed("only"), undeployed);
  EXPECT_TRUE(configurations->sources.empty());
}

}  // namespace device_game_eq_preset_test
}  // namespace core::models::device_game_eq_preset
