// The speaker reflect carry-over over a real store, with the real mutator and app settings.
#include "glimSync/utils/data_migration/data_migration.h"

#include <gtest/gtest.h>

#include "glimSync/db/all_devices/all_devices.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/db/tests/temp_db.h"
#include "lib/base/json.h"

namespace data_migration_test {

namespace dm = glimSync::utils::data_migration;
namespace cfg = glim::types::configuration_types;
using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncZone;

// Passes the call on to the real store and counts it. The count shows how far a run got: 0 means
// it stopped at the setting check, 1 means it went on to load the configurations.
struct CountingSource final : dm::configSource {
  std::shared_ptr<glimSync::db::configs::service> configs;
  int calls = 0;
  base::Result<std::vector<cfg::GlimSyncConfiguration>> GetFullConfigs() override {
    ++calls;
    return configs->GetFullConfigs();
  }
};

// Leaves the configuration untouched and reports false with a success status, so the mutator under
// test works on exactly what the test stored.
struct NoMigration final : glimSync::configuration_mutator::migrationService {
  std::pair<bool, base::Status> MigrateConfig(cfg::GlimSyncConfiguration&) override { return {false, {}}; }
};

// A speaker bar: its four corner zones at x 0 or 960, y 0 or 120.
CacheGlimSyncDevice Speaker(int64_t id) {
  CacheGlimSyncDevice d;
  d.Id = id;
  d.Type = 11;
  d.Name = d.FullName = "Speaker";
  d.Enabled = true;
  // The loop variables are 64 bits wide because of the shifts below: 960 << 32 does not fit in an
  // int.
  for (uint64_t x : {0, 960})
    for (uint64_t y : {0, 120}) {
      CacheGlimSyncZone z;
      z.DeviceId = id;
      z.X = static_cast<uint16_t>(x);
      z.Y = static_cast<uint16_t>(y);
      // Packs device, x and y into separate bit ranges. For device 210 at (960, 120): 210 << 48 is
      // 59109745109237760, 960 << 32 adds 4123168604160 and 120 << 16 adds 7864320, which gives
      // 59113868285706240.
      z.UniqueID = std::to_string((uint64_t(id) << 48) | (x << 32) | (y << 16));
      d.Zones.push_back(z);
    }
  return d;
}

class GlimSyncDataMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built first because the device store, the counting source and the mutator all share this one
    // configuration store.
    configs = std::make_shared<glimSync::db::configs::service>(db.db());
    devices = std::make_shared<glimSync::db::all_devices::service>(db.db(), configs);
    // Both speakers must be in the device store before a run, since the mutator turns the selected
    // zone ids into per-device entries with an area for each zone.
    for (int64_t id : {210, 247}) {
      auto d = Speaker(id);
      ASSERT_TRUE(devices->AddDevice(d, true).second);
    }
    auto s = glimSync::setting::Service::NewService(glimSync::setting::NewAppSettings(), glimSync::setting::NewSettingsStorage(db.db()));
    ASSERT_TRUE(s);
    settings = *s;
    // The source exists from construction of the fixture but has no store until here; a call to it
    // before this line would go through a null pointer.
    source->configs = configs;
    glimSync::configuration_mutator::Collaborators c;
    c.configDbService = configs;
    c.allDevicesCache = devices;
    c.migrationService = std::make_shared<NoMigration>();
    c.ipcService = nullptr;
    auto mutator = std::make_shared<glimSync::configuration_mutator::publicService>(c);
    migration = dm::service::Initialize(source, dm::MutatorOf(mutator), dm::SettingsOf(settings));
  }

  // Declared first and therefore destroyed last, after the fixture has let go of the services that
  // were built on it.
  glimSync::db::testing::TempDatabase db;
  std::shared_ptr<glimSync::db::configs::service> configs;
  std::shared_ptr<glimSync::db::all_devices::service> devices;
  std::shared_ptr<glimSync::setting::Service> settings;
  std::shared_ptr<CountingSource> source = std::make_shared<CountingSource>();
  std::shared_ptr<dm::service> migration;
};

// Ties the hard-coded ids to the formula in Speaker. Both lists are sorted because their orders
// differ: the constants start with 210 at (960, 120), the loops with 210 at (0, 0).
TEST_F(GlimSyncDataMigrationTest, TheZoneIdsAreTheSpeakersCorners) {
  std::vector<std::string> ids;
  for (int64_t id : {210, 247})
    for (const auto& z : Speaker(id).Zones) ids.push_back(z.UniqueID);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> fixed(dm::kSpeakerZoneIds.begin(), dm::kSpeakerZoneIds.end());
  std::sort(fixed.begin(), fixed.end());
  EXPECT_EQ(ids, fixed);
}

TEST_F(GlimSyncDataMigrationTest, ASettingNeverSavedChangesNothing) {
  auto before = configs->GetFullConfigs();
  ASSERT_TRUE(migration->migrateLumbraConfigFromAppSetting());
  // No call at all: a setting without a stored row reads as false, and the run ends there.
  EXPECT_EQ(source->calls, 0);
  EXPECT_EQ(configs->GetFullConfigs()->at(0).Data, before->at(0).Data);
  // The run must not store a false of its own either, so the table still has no row for the key.
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM settings WHERE key = 'reflectEnabled'"), 0);
}

// Having no configuration to update is a success: the loop body does not run, and the setting is
// still written. Otherwise the setting would stay on and each later start would try again.
TEST_F(GlimSyncDataMigrationTest, WithoutConfigurationsTheSettingStillGoesOff) {
  db.Exec("UPDATE configs SET is_deleted = 1 WHERE is_hidden_immutable = 0");
  ASSERT_TRUE(settings->Set("reflectEnabled", true));
  ASSERT_TRUE(migration->migrateLumbraConfigFromAppSetting());
  EXPECT_EQ(source->calls, 1);
  EXPECT_EQ(settings->Bool("reflectEnabled").value(), false);
}

TEST_F(GlimSyncDataMigrationTest, EveryConfigurationGetsReflectOnTheSpeakersInBaseAndIdleThenTheSettingGoesOff) {
  cfg::GlimSyncConfiguration second;
  second.Id = "second";
  second.Name = "Second";
  second.Schema = 4;
  // A narrower setting of another device: the migration leaves it.
  second.Data.Base.DeviceConfigs = std::vector<cfg::DeviceConfiguration>{{7, std::vector<std::string>{"7-a"}, {}}};
  (*second.Data.Base.DeviceConfigs)[0].Config.DefaultColor = {1, 2, 3};
  // Saved before the statement counter starts, so this insert is not part of the four expected
  // below.
  ASSERT_TRUE(configs->SaveConfig(second));
  ASSERT_TRUE(settings->Set("reflectEnabled", true));
  db.CountStatements("INSERT OR REPLACE INTO configs");
  ASSERT_TRUE(migration->migrateLumbraConfigFromAppSetting());
  // Two configurations times two layers, base and idle, make four saves.
  EXPECT_EQ(db.Statements(), 4);  // each configuration saved once per layer
  EXPECT_EQ(settings->Bool("reflectEnabled").value(), false);

  auto all = configs->GetFullConfigs();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  for (const auto& c : *all) {
    SCOPED_TRACE(c.Id);
    for (const cfg::ConfigurationGroup* layer : {&c.Data.Base, &c.Data.Idle}) {
      // Per speaker, the zones at x 0 sample the left third (2), those at x 960 the right (3).
      std::map<std::string, int> areaOf;
      for (const auto& e : cfg::Items(layer->DeviceConfigs)) {
        // Skips entries of other devices, such as device 7 in the second configuration, which
        // carry no reflect effect.
        if (e.DeviceId != 210 && e.DeviceId != 247) continue;
        EXPECT_EQ(e.Config.UniqueEffectType, 1);
        EXPECT_EQ(e.Config.Metadata, nlohmann::json({{"effectType", "REFLECT"}}));
        ASSERT_TRUE(e.Config.UniqueEffectData.ReflectData);
        // Collected by zone id because one speaker's zones have different areas and so cannot all
        // share one entry's settings.
        for (const auto& z : cfg::Items(e.ZoneIds)) areaOf[z] = e.Config.UniqueEffectData.ReflectData->SamplingArea;
      }
      // Two speakers with four zones each. Checked with ASSERT because the at() calls below throw
      // when a zone is absent.
      ASSERT_EQ(areaOf.size(), 8u);
      EXPECT_EQ(areaOf.at("59109745109237760"), 2);  // 210 at (0, 0)
      EXPECT_EQ(areaOf.at("59113868285706240"), 3);  // 210 at (960, 120)
      EXPECT_EQ(areaOf.at("69524319255396352"), 2);  // 247 at (0, 120)
    }
    if (c.Id == "second") {
      // Device 7 keeps its place at the front as well as its colour, so the new entries did not
      // replace or precede it.
      EXPECT_EQ(cfg::Items(c.Data.Base.DeviceConfigs).at(0).DeviceId, 7);
      EXPECT_EQ(cfg::Items(c.Data.Base.DeviceConfigs).at(0).Config.DefaultColor.Red, 1);
    }
  }
  // A second start finds nothing to do.
  db.CountStatements("INSERT OR REPLACE INTO configs");
  // The setting is now false, so the run returns before it reaches the mutator and saves nothing.
  ASSERT_TRUE(migration->migrateLumbraConfigFromAppSetting());
  EXPECT_EQ(db.Statements(), 0);
}

}  // namespace data_migration_test
