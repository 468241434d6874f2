// The shipped migration scripts in a real interpreter, over a store made from the shipped schema.
#include "glimSync/config_migration/config_migration.h"

#include <gtest/gtest.h>

#include "glimSync/db/configs/configs.h"
#include "glimSync/db/tests/temp_db.h"

namespace config_migration_test {

namespace cm = glimSync::config_migration;
namespace cfg = glim::types::configuration_types;

// A mask under its upper-case keys (schema 0), one with both spellings, and fade and non-fade
// entries whose waves and sections the later steps change.
constexpr const char* kOld = R"({
  "base": {
    "globalConfig": {"metadata": {"effectType": "FADE"}, "graphics": [{"uniqueId": "g1", "hasAperture": true,
      "foreground": {"spatialWavelength": 4096},
      "aperture": {"gradient": {"initialMask": {"Opacity": 10, "Brightness": 20},
                                "sections": [{"finalMask": {"Opacity": 30, "opacity": 1, "brightness": 40}, "length": 5}]}}}]},
    "deviceTypeConfigs": [{"deviceType": 2, "config": {"metadata": {"effectType": "fade"}, "graphics": [{"uniqueId": "g2",
      "hasAperture": true, "foreground": {"spatialWavelength": 512},
      "aperture": {"gradient": {"sections": [{"finalMask": {"opacity": 7, "brightness": 70}}]}}}]}}],
    "deviceConfigs": [
      {"deviceId": 210, "zoneIds": ["59113181089628160", "123", "59109745115791360"], "config": {}},
      {"deviceId": 211, "zoneIds": ["59113181089628160", "123"], "config": {}}
    ]
  },
  "idle": {},
  "idleTimeMs": 13,
  "reactive": {"deviceConfigs": [{"deviceId": 247, "zoneIds": ["69524319254085632"], "config": {}}]}
})";

class GlimSyncConfigMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { configs = std::make_shared<glimSync::db::configs::service>(db.db()); }

  void Insert(const std::string& id, int schema, const std::string& json, bool hidden = false) {
    auto st = db.db()->Run([&](SQLite::Database& c) {
      SQLite::Statement q(c,
                          "INSERT INTO configs (id, is_current, is_deleted, is_hidden_immutable, is_last_manually_deployed, "
                          "is_per_device, name, schema, config_json) VALUES (?, 0, 0, ?, 0, 0, ?, ?, ?)");
      q.bind(1, id);
      q.bind(2, hidden ? 1 : 0);
      q.bind(3, "Config " + id);
      q.bind(4, schema);
      q.bind(5, json);
      q.exec();
    });
    ASSERT_TRUE(st) << st.error().Text();
  }
  nlohmann::json StoredData(const std::string& id) {
    auto text = db.db()->Run(
        [&](SQLite::Database& c) { return c.execAndGet("SELECT config_json FROM configs WHERE id = '" + id + "'").getString(); });
    return nlohmann::json::parse(*text);
  }
  int64_t StoredSchema(const std::string& id) { return db.Count("SELECT schema FROM configs WHERE id = '" + id + "'"); }

  glimSync::db::testing::TempDatabase db;
  std::shared_ptr<glimSync::db::configs::service> configs;
};

TEST_F(GlimSyncConfigMigrationTest, TheShippedStepsBringEveryStartingSchemaToFour) {
  auto service = cm::service::NewService(configs);
  ASSERT_TRUE(service) << service.error().Text();
  EXPECT_EQ((*service)->TargetVersion(), 4u);
  Insert("from0", 0, kOld);
  Insert("from2", 2, kOld);
  Insert("from3", 3, kOld);
  db.CountStatements("INSERT OR REPLACE INTO configs");
  ASSERT_TRUE((*service)->MigrateAndSaveAllConfigs());
  // The shipped rows are at 4 already: only the three are saved.
  EXPECT_EQ(db.Statements(), 3);

  auto from0 = StoredData("from0");
  EXPECT_EQ(StoredSchema("from0"), 4);
  const auto& g1 = from0["base"]["globalConfig"]["graphics"][0];
  EXPECT_EQ(g1["aperture"]["gradient"]["initialMask"]["opacity"], 10);
  EXPECT_EQ(g1["aperture"]["gradient"]["initialMask"]["brightness"], 20);
  // The upper-case value wins; then the fade step darkens the section's end.
  EXPECT_EQ(g1["aperture"]["gradient"]["sections"][0]["finalMask"]["opacity"], 30);
  EXPECT_EQ(g1["aperture"]["gradient"]["sections"][0]["finalMask"]["brightness"], 0);
  EXPECT_EQ(g1["foreground"]["spatialWavelength"], 0);
  // "fade" is not "FADE".
  const auto& g2 = from0["base"]["deviceTypeConfigs"][0]["config"]["graphics"][0];
  EXPECT_EQ(g2["foreground"]["spatialWavelength"], 512);
  EXPECT_EQ(g2["aperture"]["gradient"]["sections"][0]["finalMask"]["brightness"], 70);
  // Speaker zones moved on device 210 and 247 only, in place; other ids stay.
  EXPECT_EQ(from0["base"]["deviceConfigs"][0]["zoneIds"],
            nlohmann::json({"59113868285706240", "123", "59109745117102080"}));
  EXPECT_EQ(from0["base"]["deviceConfigs"][1]["zoneIds"], nlohmann::json({"59113181089628160", "123"}));
  EXPECT_EQ(from0["reactive"]["deviceConfigs"][0]["zoneIds"], nlohmann::json({"69524319255396352"}));
  // The data part keeps its four keys and nothing else.
  EXPECT_EQ(from0.size(), 4u);
  EXPECT_EQ(from0["idleTimeMs"], 13);

  // From 2: steps 3 and 4 only (the masks keep their old keys, the wave its length).
  auto from2 = StoredData("from2");
  EXPECT_EQ(StoredSchema("from2"), 4);
  const auto& h1 = from2["base"]["globalConfig"]["graphics"][0];
  EXPECT_EQ(h1["foreground"]["spatialWavelength"], 4096);
  EXPECT_EQ(h1["aperture"]["gradient"]["sections"][0]["finalMask"]["brightness"], 0);
  EXPECT_EQ(from2["base"]["deviceConfigs"][0]["zoneIds"][0], "59113868285706240");
  // From 3: only the fade sections change; the zone ids are taken as already moved.
  auto from3 = StoredData("from3");
  EXPECT_EQ(from3["base"]["deviceConfigs"][0]["zoneIds"][0], "59113181089628160");
  EXPECT_EQ(from3["base"]["globalConfig"]["graphics"][0]["aperture"]["gradient"]["sections"][0]["finalMask"]["brightness"], 0);
}

TEST_F(GlimSyncConfigMigrationTest, CurrentSchemaIsNeitherParsedNorSavedAndTheHiddenDefaultWaits) {
  auto service = cm::service::NewService(configs);
  ASSERT_TRUE(service);
  cfg::GlimSyncConfiguration current;
  current.Id = "x";
  current.Schema = 4;
  current.RawConfigurationString = "not JSON at all";
  auto [ran, st] = (*service)->MigrateConfig(current);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(st);
  cfg::GlimSyncConfiguration broken = current;
  broken.Schema = 1;
  auto [ran2, st2] = (*service)->MigrateConfig(broken);
  EXPECT_FALSE(ran2);
  EXPECT_FALSE(st2);
  EXPECT_EQ(broken.Schema, 1u);

  db.Exec("UPDATE configs SET schema = 0 WHERE is_hidden_immutable = 1");
  db.CountStatements("INSERT OR REPLACE INTO configs");
  ASSERT_TRUE((*service)->MigrateAndSaveAllConfigs());
  EXPECT_EQ(db.Statements(), 0);
  EXPECT_EQ(db.Count("SELECT schema FROM configs WHERE is_hidden_immutable = 1"), 0);
}

TEST_F(GlimSyncConfigMigrationTest, AFailingStepLeavesItsConfigurationAsStoredAndTheOthersGoOn) {
  std::vector<cm::Script> scripts = cm::EmbeddedScripts();
  scripts.push_back({"extra.js", R"(migration(5, function (c) {
      if (c.idleTimeMs === 13) { throw new Error("no thirteens"); }
      c.idleTimeMs = c.idleTimeMs + 1;
      return c;
    });)"});
  auto service = cm::service::NewService(configs, scripts);
  ASSERT_TRUE(service) << service.error().Text();
  EXPECT_EQ((*service)->TargetVersion(), 5u);
  Insert("bad", 3, kOld);
  Insert("good", 4, R"({"base":{},"idle":{},"idleTimeMs":100,"reactive":{}})");

  auto bad = configs->GetConfigById("bad", false, false);
  ASSERT_TRUE(bad);
  auto before = *bad;
  auto [ran, st] = (*service)->MigrateConfig(*bad);
  EXPECT_TRUE(ran);  // step 4 ran before step 5 failed
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error processing schema 5 on config bad: Error: no thirteens");
  EXPECT_EQ(*bad, before);

  ASSERT_TRUE((*service)->MigrateAndSaveAllConfigs());
  EXPECT_EQ(StoredSchema("bad"), 3);
  EXPECT_EQ(StoredData("bad"), nlohmann::json::parse(kOld));
  EXPECT_EQ(StoredSchema("good"), 5);
  EXPECT_EQ(StoredData("good")["idleTimeMs"], 101);
}

TEST_F(GlimSyncConfigMigrationTest, ScriptsThatCannotLoadAreErrors) {
  struct Case {
    std::string name;
    std::string script;
    std::string want;  // part of the error
  };
  const std::vector<Case> cases = {
      {"a version twice", "migration(2, function (c) { return c; });",
       "GlimSync migrations contain multiple schemas with version 2"},
      {"a syntax error", "migration(9, function (c) { return c; ", "SyntaxError"},
      {"a step that is no function", "migration(9, 3);", "TypeError"},
      {"a version that is no unsigned integer", "migration(-1, function (c) { return c; });", "not an unsigned integer"},
      {"a thrown error", "throw new Error('boom');", "Error: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cm::Script> scripts = cm::EmbeddedScripts();
    scripts.push_back({"extra.js", c.script});
    auto service = cm::service::NewService(configs, scripts);
    ASSERT_FALSE(service);
    EXPECT_NE(service.error().Text().find(c.want), std::string::npos) << service.error().Text();
    EXPECT_NE(service.error().Text().find("extra.js"), std::string::npos) << service.error().Text();
  }
}

}  // namespace config_migration_test
