// Loadout presets over a real store with the shipped presets and the real mutator: names that do
// not clash with visible configurations, the cross-device selection, creation as a named copy of
// the default, the applied layers, and the announcement's body with and without a listing.
#include "glimSync/loadout_presets/loadout_presets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "glimSync/configuration_mutator/configuration_mutator.h"
#include "glimSync/db/all_devices/all_devices.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/db/loadout_presets/loadout_presets.h"
#include "glimSync/db/tests/temp_db.h"
#include "lib/base/json.h"

namespace loadout_presets_test {

namespace lp = glimSync::loadout_presets;
namespace cfg = glim::types::configuration_types;
using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncZone;

// Both ids have to match presets that a fresh test database already holds, since no test inserts
// them.
constexpr const char* kCalm = "e403fd12-8195-4064-b5f7-86a528617e50";
constexpr const char* kAction = "ef006a4a-d229-4ec5-b8ae-c434ba2c4289";

// Reports "nothing migrated" without an error, so configurations pass through the mutator
// unchanged by this step.
struct NoMigration final : glimSync::configuration_mutator::migrationService {
  std::pair<bool, base::Status> MigrateConfig(cfg::GlimSyncConfiguration&) override { return {false, {}}; }
};

// The list is open for tests to fill; it starts empty, which stands for no connected device.
struct Connected final : lp::activeDeviceCache {
  std::vector<std::string> zones;
  std::vector<std::string> GetAllConnectedZoneIds() override { return zones; }
};

// Keeps each body as JSON text, so tests check what goes over the wire and not the struct. It
// always answers with a failure, so a service that acted on the answer would be noticed.
struct Hub final : lp::ipcModel {
  std::vector<std::string> bodies;
  base::Status UpdateLoadoutPresetsV1(const loadouts::UpdatePresetsPayloadV1& body) override {
    bodies.push_back(base::JsonMarshal(body).value());
    return base::Fail("the hub's answer is not looked at");
  }
};

// Wires the service to a database of its own for each test, with fakes only for migration,
// connected zones and the hub. Members are destroyed in reverse order, so db, declared first,
// outlives the services built on it. connected and hub are created with the fixture because SetUp
// hands them on.
class LoadoutPresetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configs = std::make_shared<glimSync::db::configs::service>(db.db());
    devices = std::make_shared<glimSync::db::all_devices::service>(db.db(), configs);
    glimSync::configuration_mutator::Collaborators c;
    // The same configs object serves the mutator and the preset service, so a name just created is
    // seen by the next name check.
    c.configDbService = configs;
    c.allDevicesCache = devices;
    c.migrationService = std::make_shared<NoMigration>();
    auto mutator = std::make_shared<glimSync::configuration_mutator::publicService>(c);
    presets = std::make_unique<lp::loadoutPresetsService>(configs, std::make_shared<glimSync::db::loadout_presets::service>(db.db()),
                                                          connected, lp::MutatorOf(mutator), hub);
  }
  // Copies schema and content from the default's row, so the new row is a complete configuration
  // that differs in id, name and the deleted flag.
  void AddConfig(const std::string& id, const std::string& name, bool deleted) {
    db.Exec("INSERT INTO configs (id, is_current, is_deleted, is_hidden_immutable, is_last_manually_deployed, is_per_device, "
            "name, schema, config_json) SELECT '" + id + "', 0, " + (deleted ? "1" : "0") + ", 0, 0, 0, '" + name +
            "', schema, config_json FROM configs WHERE id = '" + std::string(glimSync::db::configs::kDefaultConfigId) + "'");
  }
  nlohmann::json DefaultData() {
    auto d = configs->GetDefaultConfigData();
    // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that return
    // void.
    EXPECT_TRUE(d);
    auto j = nlohmann::json::parse(base::JsonMarshal(d->Data).value());
    return j;
  }

  glimSync::db::testing::TempDatabase db;
  std::shared_ptr<glimSync::db::configs::service> configs;
  std::shared_ptr<glimSync::db::all_devices::service> devices;
  std::shared_ptr<Connected> connected = std::make_shared<Connected>();
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::unique_ptr<lp::loadoutPresetsService> presets;
};

TEST_F(LoadoutPresetsTest, CreatedConfigurationsTakeTheNextFreeNameAmongVisibleOnes) {
  auto first = presets->CreateConfigFromLoadoutPresetV1(kCalm);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Name, "loadoutPresets.calm");
  auto second = presets->CreateConfigFromLoadoutPresetV1(kCalm);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Name, "loadoutPresets.calm (2)");
  // A deleted configuration of the next name does not count.
  AddConfig("gone", "loadoutPresets.calm (3)", true);
  // The names without suffix and with (2) are held by visible configurations. The row named (3) is
  // deleted, so the lookup calls that name free and the loop stops there.
  auto third = presets->CreateConfigFromLoadoutPresetV1(kCalm);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Name, "loadoutPresets.calm (3)");
  EXPECT_NE(first->Id, second->Id);

  // Each is a stored, visible, non-current copy of the default: the preset's layers are not
  // applied, and the current configuration stays.
  auto stored = configs->GetConfigById(third->Id, false, false);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_FALSE(stored->IsCurrent);
  EXPECT_FALSE(stored->IsHiddenImmutable);
  // Comparing with the default's colour shows that creation alone left the preset's colours out.
  EXPECT_EQ(nlohmann::json::parse(base::JsonMarshal(stored->Data).value())["base"]["globalConfig"]["defaultColor"],
            DefaultData()["base"]["globalConfig"]["defaultColor"]);
  EXPECT_EQ(configs->GetCurrentConfigId().value(), "c4a1f9d2-3e57-4b8a-9f60-2d18e7b5a301");
}

TEST_F(LoadoutPresetsTest, UnknownOrEmptyPresetsCreateNothing) {
  const int64_t before = db.Count("SELECT COUNT(*) FROM configs");
  auto unknown = presets->CreateConfigFromLoadoutPresetV1("5b0f4c44-0000-4000-8000-000000000000");
  ASSERT_FALSE(unknown);
  // The database's error has to arrive unchanged in kind, so that callers can tell a missing
  // preset from other failures.
  EXPECT_TRUE(unknown.error().Is(glimSync::db::ErrNoRows())) << unknown.error().Text();
  // After the rename no preset answers to kAction. The call below takes the applying route, which
  // shares the creation step and must stop there as well.
  db.Exec("UPDATE loadout_presets SET id = 'p' WHERE id = '" + std::string(kAction) + "'");
  EXPECT_FALSE(presets->CreateAndApplyConfigFromLoadoutPresetV1(kAction));
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM configs"), before);
}

TEST_F(LoadoutPresetsTest, CreateAndApplyPutsTheBaseLayerOnEveryConnectedZone) {
  // No device connected: no zones, the content stays the default's.
  auto plain = presets->CreateAndApplyConfigFromLoadoutPresetV1(kCalm);
  ASSERT_TRUE(plain) << plain.error().Text();
  auto plainData = nlohmann::json::parse(base::JsonMarshal(plain->Data).value());
  // An empty zone selection is not an error: the apply step succeeds and changes no colour.
  EXPECT_EQ(plainData["base"]["globalConfig"]["defaultColor"], DefaultData()["base"]["globalConfig"]["defaultColor"]);

  // A connected keyboard: its zones take the preset's base colour as a device entry.
  CacheGlimSyncDevice d;
  d.Id = 7;
  d.Name = d.FullName = "Keyboard";
  d.Enabled = true;
  // x is 64 bits wide because it is shifted by 32 below, which an int could not hold.
  for (uint64_t x : {0, 10}) {
    CacheGlimSyncZone z;
    z.DeviceId = 7;
    z.X = static_cast<uint16_t>(x);
    // The device id sits from bit 48 up and x from bit 32: device 7 gives 1970324836974592 at x =
    // 0 and 1970367786647552 at x = 10.
    z.UniqueID = std::to_string((uint64_t(7) << 48) | (x << 32));
    d.Zones.push_back(z);
    connected->zones.push_back(z.UniqueID);
  }
  // The device has to be known in two places: the fake supplies the zone ids for the selection,
  // and this cache is what the mutator was given for its devices.
  ASSERT_TRUE(devices->AddDevice(d, true).second);
  auto applied = presets->CreateAndApplyConfigFromLoadoutPresetV1(kCalm);
  ASSERT_TRUE(applied) << applied.error().Text();
  // The run without devices already stored the bare name, so this one gets the suffix.
  EXPECT_EQ(applied->Name, "loadoutPresets.calm (2)");
  // Read back from the store, to show that the applied layers were saved and not just returned.
  auto stored = configs->GetConfigById(applied->Id, false, false);
  ASSERT_TRUE(stored);
  auto data = nlohmann::json::parse(base::JsonMarshal(stored->Data).value());
  // Two zones of one device are expected to fold into a single device entry. The size is asserted
  // first because the next lines index into the array.
  ASSERT_EQ(data["base"]["deviceConfigs"].size(), 1u) << data["base"].dump();
  EXPECT_EQ(data["base"]["deviceConfigs"][0]["deviceId"], 7);
  EXPECT_EQ(data["base"]["deviceConfigs"][0]["config"]["defaultColor"], nlohmann::json({{"red", 0}, {"green", 64}, {"blue", 160}}));
}

TEST_F(LoadoutPresetsTest, TheHubIsSentItsOwnFormWithOrWithoutAListing) {
  presets->UpdateLoadoutPresetsV1();
  ASSERT_EQ(hub->bodies.size(), 1u);
  auto sent = nlohmann::json::parse(hub->bodies[0]);
  EXPECT_EQ(sent["version"], 1);
  EXPECT_EQ(sent["appName"], "drevon");
  EXPECT_EQ(sent["createFromPresetPath"], "glim/loadouts/presets/:id/create");
  EXPECT_EQ(sent["skipCreateFromPreset"], false);
  EXPECT_EQ(sent["presetList"]["version"], 1);
  // Keyed by id, so the test does not depend on the order in which the presets are listed.
  std::map<std::string, nlohmann::json> byId;
  for (const auto& p : sent["presetList"]["presets"]) byId[p["id"]] = p;
  ASSERT_EQ(byId.size(), 2u);
  // Compares the whole object, so an extra, missing or renamed key fails as well.
  EXPECT_EQ(byId[kAction], nlohmann::json::parse(R"({"id":")" + std::string(kAction) +
                                                 R"(","name":"loadoutPresets.action","preset_metadata":"","preset_type":"glim","game_ids":["1_Demo Racer"]})"));
  // A preset without games must send an empty array, not null and not a missing key.
  EXPECT_EQ(byId[kCalm]["game_ids"], nlohmann::json::array());

  // A store that cannot list: the hub still gets a list, empty and of version 0.
  db.Exec("DROP TABLE loadout_presets");
  // With the table gone the query itself fails, which is a different case from a table without
  // rows: that would give version 1.
  auto [list, st] = presets->GetAllPresetsV1();
  EXPECT_FALSE(st);
  EXPECT_EQ(list.Version, 0);
  presets->UpdateLoadoutPresetsV1();
  ASSERT_EQ(hub->bodies.size(), 2u);
  // Compared as text, which also fixes the order of the keys and "presets" as [] when there is
  // nothing to list.
  EXPECT_EQ(hub->bodies[1],
            R"({"version":1,"presetList":{"version":0,"presets":[]},"appName":"drevon",)"
            R"("createFromPresetPath":"glim/loadouts/presets/:id/create","skipCreateFromPreset":false})");
}

}  // namespace loadout_presets_test
