#include "core/db/configurations.h"

#include <gmock/gmock.h>

#include "core/db/tests/store_fixture.h"

namespace core::db {
namespace configurations_test {

using ::testing::ElementsAre;

class ConfigStore : public testing::StoreTest {
 protected:
  void TearDown() override {
    SetApplicationModel(nullptr);
    StoreTest::TearDown();
  }
  static std::string Add(int64_t user, int64_t device, const char* name) {
    auto id = CreateMutableConfiguration(name, user, device, 0, "{}", "{}", 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  static int64_t Flag(const std::string& column, const std::string& id) {
    int64_t v = -1;
    EXPECT_TRUE(QueryRow("select " + column + " from configurations where id = ?", Params(id), {&v}));
    return v;
  }
};

domains::Configuration Cfg(const std::string& id, int64_t deviceId) {
  domains::Configuration c;
  c.Id = id;
  c.DeviceId = deviceId;
  return c;
}

// An application bound to the given configurations.
domains::Application App(const std::string& id, const std::vector<std::string>& configs) {
  domains::Application app;
  app.Id = id;
  for (const std::string& c : configs) {
    domains::ConfigurationMetaData m;
    m.Id = c;
    app.ConfigurationMetadata.push_back(m);
  }
  return app;
}

// The application model as the hub's profiles give it: app1 binds A twice, app2 binds B.
class FakeApps : public ApplicationModelI {
 public:
  std::vector<domains::Application> apps;
  std::vector<std::string> calls;
  bool failAssociate = false;
  std::vector<domains::Application> GetAllAppsFromLoadouts() override { return apps; }
  base::Status DissociateAllAppsForConfig(std::string_view id) override {
    calls.push_back("dissociate " + std::string(id));
    return {};
  }
  base::Status AssociateAppToConfig(std::string_view app, std::string_view id) override {
    calls.push_back("associate " + std::string(app) + " " + std::string(id));
    if (failAssociate) return base::Fail("hub refused");
    return {};
  }
};

TEST_F(ConfigStore, CreatesAndReadsRowsWithTheirDefaults) {
  std::string a = Add(1, 7, "Default");
  auto c = FindConfigurationById(a, true);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Id, a);
  EXPECT_EQ(c->Name, "Default");
  EXPECT_EQ(c->DeviceId, 7);
  EXPECT_EQ(c->Mutable, 1) << "user configurations are mutable";
  EXPECT_EQ(c->LastDeployed, 0);
  EXPECT_EQ(c->OnDeployKveCommandId, "0");

  auto imm = CreateImmutableConfiguration("imm-1", "Factory", 1, 7, 0, "{\"a\":1}", "{}", 0, "0", "key", "{\"x\":1}");
  ASSERT_TRUE(imm);
  EXPECT_EQ(*imm, "imm-1");
  c = FindConfigurationById("imm-1", false);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Mutable, 0);
  EXPECT_EQ(c->ExtraProperties, "{\"x\":1}");
  EXPECT_EQ(c->ConfigPageModalLocalizationKey, "key");

  EXPECT_EQ(FindConfigurationById("nope", false).error().Text(), "No results from FindConfigurationById");
  EXPECT_TRUE(DoesConfigurationExistsForDevice(1, 7));
  EXPECT_FALSE(DoesConfigurationExistsForDevice(2, 7));
  EXPECT_EQ(GetDefaultConfigFor(1, 7)->Id, a);
  EXPECT_TRUE(GetDefaultConfigFor(2, 7).error().Is(ErrNoRows()));
}

TEST_F(ConfigStore, MissingLastDeployedIsEmptyButMissingSyncConfigIsAnError) {
  Add(1, 7, "A");
  auto last = LastDeployedConfigurationFor(7, 1);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->Id.empty());
  EXPECT_TRUE(last->Bindings.empty());
  EXPECT_TRUE(last->UniversalTriggers.empty());
  auto active = LastActiveConfigurationFor(7, 1);
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->Id.empty());
  EXPECT_EQ(GetSyncConfigFor(7, 1).error().Text(), "No sync configs found");
}

TEST_F(ConfigStore, NameCheckIgnoresCaseOwnIdDeletedOtherUsersAndDevices) {
  std::string a = Add(1, 7, "Racing");
  Add(2, 7, "Other");
  Add(1, 8, "Other");
  EXPECT_FALSE(*IsConfigNameAvailable("rACING", 7, "", 1));
  EXPECT_TRUE(*IsConfigNameAvailable("racing", 7, a, 1)) << "its own name";
  EXPECT_TRUE(*IsConfigNameAvailable("other", 7, "", 1)) << "other users' and devices' names";
  ASSERT_TRUE(DeleteConfiguration(a));
  EXPECT_TRUE(*IsConfigNameAvailable("Racing", 7, "", 1)) << "a deleted configuration blocks nothing";
}

TEST_F(ConfigStore, ListsComeInNameOrderAndSoftDeleteKeepsTheRow) {
  std::string c = Add(1, 7, "c");
  std::string a = Add(1, 7, "a");
  std::string b = Add(1, 7, "b");
  Add(2, 7, "a-other-user");
  ASSERT_TRUE(DeleteConfiguration(b));
  auto names = [](const std::vector<domains::Configuration>& v) {
    std::vector<std::string> out;
    for (const auto& x : v) out.push_back(x.Name);
    return out;
  };
  EXPECT_THAT(names(*ConfigurationsForDevice(7, 1, false)), ElementsAre("a", "c"));
  EXPECT_THAT(names(*ConfigurationsForDevice(7, 1, true)), ElementsAre("a", "b", "c"));
  auto meta = ConfigurationsMetaDataForDevice(7, 1);
  ASSERT_EQ(meta->size(), 2u);
  EXPECT_EQ((*meta)[0].Id, a);
  auto byId = ConfigurationsMetaDataForUserMap(1);
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->size(), 2u);
  EXPECT_EQ(byId->at(c).Name, "c");

  auto deleted = FindConfigurationById(b, false);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->IsDeleted, 1);
  EXPECT_FALSE(FindConfigurationById(b, true));
  EXPECT_EQ(*GetDeviceIdForDeletedConfig(b), 7);
  EXPECT_TRUE(GetDeviceIdForDeletedConfig(a).error().Is(ErrNoRows()));
}

TEST_F(ConfigStore, FlagsAreExclusiveOverEveryUserOfTheDevice) {
  std::string a = Add(1, 7, "A");
  std::string other = Add(2, 7, "A of user 2");
  std::string b = Add(1, 7, "B");
  std::string d8 = Add(1, 8, "on device 8");
  ASSERT_TRUE(SetConfigToActive(Cfg(a, 7)));
  ASSERT_TRUE(SetConfigToActive(Cfg(other, 7)));
  ASSERT_TRUE(SetConfigToActive(Cfg(d8, 8)));
  ASSERT_TRUE(SetConfigToActive(Cfg(b, 7)));
  EXPECT_EQ(Flag("active", a), 0);
  EXPECT_EQ(Flag("active", other), 0);
  EXPECT_EQ(Flag("active", b), 1);
  EXPECT_EQ(Flag("active", d8), 1) << "another device keeps its own";
  EXPECT_EQ(*GetActiveConfigSettingsForDevice(1, 7), "{}");

  ASSERT_TRUE(SetConfigSyncConfig(Cfg(other, 7)));
  ASSERT_TRUE(SetConfigSyncConfig(Cfg(a, 7)));
  EXPECT_EQ(Flag("sync_config", other), 0);
  EXPECT_EQ(GetSyncConfigFor(7, 1)->Id, a);
  ASSERT_TRUE(ClearSyncConfigForConfig(Cfg(a, 7)));
  EXPECT_EQ(Flag("sync_config", a), 0);

  // last_deployed is per user and device.
  ASSERT_TRUE(SetConfigToBeLastDeployed(other, 2, 7));
  ASSERT_TRUE(SetConfigToBeLastDeployed(a, 1, 7));
  ASSERT_TRUE(SetConfigToBeLastDeployed(b, 1, 7));
  EXPECT_EQ(Flag("last_deployed", a), 0);
  EXPECT_EQ(Flag("last_deployed", other), 1);
  EXPECT_EQ(LastDeployedConfigurationFor(7, 1)->Id, b);
}

TEST_F(ConfigStore, AFailingFlagMoveLeavesTheFlagsAsTheyWere) {
  std::string a = Add(1, 7, "A");
  std::string b = Add(1, 7, "B");
  ASSERT_TRUE(SetConfigToActive(Cfg(a, 7)));
  // Setting B fails after A has been cleared inside the same transaction.
  Exec("CREATE TRIGGER refuse_b BEFORE UPDATE OF active ON configurations WHEN NEW.active = 1 AND NEW.id = '" + b +
       "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto st = SetConfigToActive(Cfg(b, 7));
  ASSERT_FALSE(st);
  EXPECT_EQ(Flag("active", a), 1) << "the clearing statement was rolled back";
  EXPECT_EQ(Flag("active", b), 0);
  // The single connection is free again.
  EXPECT_TRUE(UpdateConfigurationSettings(a, "{\"after\":1}"));
}

TEST_F(ConfigStore, UpdateWritesOnlyMutableRowsAndDeleteMarksTheRow) {
  std::string a = Add(1, 7, "A");
  ASSERT_TRUE(CreateImmutableConfiguration("imm", "Factory", 1, 7, 0, "{}", "{}", 0, "0", "", ""));
  domains::Configuration c = *FindConfigurationById(a, true);
  c.Name = "A2";
  c.Active = 1;
  c.Settings = "{\"s\":2}";
  c.UndeployedSettings = "{\"u\":2}";
  c.IsPivraAutoCreated = 1;
  ASSERT_TRUE(UpdateConfiguration(c));
  c = *FindConfigurationById(a, true);
  EXPECT_EQ(c.Name, "A2");
  EXPECT_EQ(c.Active, 1);
  EXPECT_EQ(c.Settings, "{\"s\":2}");
  EXPECT_EQ(c.IsPivraAutoCreated, 1);
  ASSERT_TRUE(RemoveIsPivraAutoCreatedFlag(a));
  EXPECT_EQ(Flag("is_pivra_auto_created", a), 0);

  domains::Configuration imm = *FindConfigurationById("imm", true);
  imm.Name = "Renamed";
  imm.Settings = "{\"changed\":1}";
  ASSERT_TRUE(UpdateConfiguration(imm));
  imm = *FindConfigurationById("imm", true);
  EXPECT_EQ(imm.Name, "Factory") << "an immutable row keeps its fields";
  EXPECT_EQ(imm.Settings, "{}");

  ASSERT_TRUE(UpdateUndeployedSettings("{\"u\":3}", a));
  EXPECT_EQ(*GetConfigUndeployedSettingsByConfigId(a), "{\"u\":3}");
  ASSERT_TRUE(UpdateConfigurationCloudLastUpdatedTime(a, "2024-05-01T00:00:00Z"));
  EXPECT_EQ(FindConfigurationById(a, true)->CloudLastUpdatedAt, "2024-05-01T00:00:00Z");
  EXPECT_FALSE(UpdateConfigurationCloudLastUpdatedTime("nope", "t")) << "the look-up's error is returned";
  ASSERT_TRUE(ReplaceConfigurationId(a, "cloud-id"));
  EXPECT_EQ(FindConfigurationById("cloud-id", true)->Name, "A2");
}

TEST_F(ConfigStore, ApplicationsComeFromTheModelAndAreRelinkedInListOrder) {
  std::string a = Add(1, 7, "A");
  std::string b = Add(1, 7, "B");
  auto apps = std::make_shared<FakeApps>();
  apps->apps = {App("app1", {a, a}), App("app2", {b})};
  SetApplicationModel(apps);
  auto c = FindConfigurationById(a, true);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Applications.size(), 2u) << "an application bound twice is listed twice";
  EXPECT_EQ(c->Applications[0].Id, "app1");
  EXPECT_TRUE(FindAllActiveConfigurations()->empty());

  c->Applications = {App("app2", {}), App("app3", {})};
  c->Name = "A-new";
  apps->failAssociate = true;
  EXPECT_FALSE(UpdateConfiguration(*c));
  EXPECT_THAT(apps->calls, ElementsAre("dissociate " + a, "associate app2 " + a));
  EXPECT_EQ(FindConfigurationById(a, true)->Name, "A") << "nothing further is written after a failed link";

  apps->calls.clear();
  apps->failAssociate = false;
  ASSERT_TRUE(UpdateConfiguration(*c));
  EXPECT_THAT(apps->calls, ElementsAre("dissociate " + a, "associate app2 " + a, "associate app3 " + a));
  apps->calls.clear();
  ASSERT_TRUE(DeleteConfiguration(b));
  EXPECT_THAT(apps->calls, ElementsAre("dissociate " + b));
}

TEST_F(ConfigStore, ShippedTemplatesAreRead) {
  Exec(R"(INSERT INTO immutable_configurations(id, device_id, name, settings, uid, extra_properties)
           VALUES (3, 7, 'Factory', '{"f":1}', 'uid-3', '{"e":1}'))");
  Exec(R"(INSERT INTO initial_configurations(id, device_id, name, added_later_and_unprocessed)
           VALUES (4, 7, 'Starter', 0), (5, 7, 'Added later', 1), (6, 8, 'Elsewhere', 1))");
  Exec(R"(INSERT INTO game_library_featured_configs(featured_game_id, device_id, name, settings, undeployed_settings)
           VALUES (9, 7, 'For the game', '{"g":1}', '{"u":1}'))");
  auto imm = GetImmutableConfigurationsForDevice(1, 7);
  ASSERT_TRUE(imm);
  ASSERT_EQ(imm->size(), 1u);
  EXPECT_EQ((*imm)[0].ImmutableConfigurationId, 3);
  EXPECT_EQ((*imm)[0].ImmutableConfigurationUUID, "uid-3");
  EXPECT_EQ((*imm)[0].Config.ExtraProperties, "{\"e\":1}");

  EXPECT_EQ(GetInitialConfigurationsForDevice(1, 7, false)->size(), 2u);
  auto fresh = GetInitialConfigurationsForDevice(1, 7, true);
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_EQ((*fresh)[0].Config.Name, "Added later");
  ASSERT_TRUE(MarkInitialConfigurationsForDeviceProcessed(7));
  EXPECT_TRUE(GetInitialConfigurationsForDevice(1, 7, true)->empty());
  EXPECT_EQ(GetInitialConfigurationsForDevice(1, 8, true)->size(), 1u) << "another device's rows stay";

  auto featured = GetDefaultConfigsForFeaturedGame(9);
  ASSERT_EQ(featured->size(), 1u);
  EXPECT_TRUE((*featured)[0].Id.empty());
  EXPECT_EQ((*featured)[0].UndeployedSettings, "{\"u\":1}");
}

}  // namespace configurations_test
}  // namespace core::db
