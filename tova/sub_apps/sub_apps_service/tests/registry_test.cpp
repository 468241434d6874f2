#include "tova/sub_apps/sub_apps_service/app_manager.h"

#include <cstdlib>

#include "tova/sub_apps/sub_apps_service/tests/fixture.h"

namespace tova::sub_apps {
namespace registry_test {

using namespace testing;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = TestDir("registry");
    config.data = (dir / "data").string();
    config.install = (dir / "install").string();
    db = HubDatabase(dir);
    storage = std::make_shared<subAppsDbStorage>(db);
    ASSERT_TRUE(storage->createSubApp({"glimSyncV2", true, true, false, "glimSync", false, false}));
    ASSERT_TRUE(db->Exec("INSERT INTO sub_apps (name, is_enabled, is_browserview_supported, executable_name) "
                         "VALUES ('murmel', 0, 1, 'apps/Murmel')"));
    auto built = newAppManager(storage, config, coreProps, [this](const std::vector<std::string>& texts) {
      prunes.push_back(texts);
    });
    ASSERT_TRUE(built) << built.error().Text();
    registry = std::move(*built);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  FakeConfig config;
  FakeCoreProps coreProps;
  std::shared_ptr<dbconfig::DB> db;
  std::shared_ptr<subAppsDbStorage> storage;
  std::vector<std::vector<std::string>> prunes;
  std::unique_ptr<appManagerService> registry;
};

TEST_F(Registry, RowsOfTheTableWithTheShippedCore) {
  auto [all, err] = registry->getAllSubAppData();
  ASSERT_FALSE(err);
  ASSERT_EQ(all.size(), 3u);
  const SubApp& core = all.at("drevon");
  EXPECT_TRUE(core.IsEnabled);
  EXPECT_TRUE(core.ShouldAutoStart);
  EXPECT_TRUE(core.IsMacSupported);
  EXPECT_EQ(core.FullExecutableName(), "orvane");
  EXPECT_FALSE(core.CreatedAt.empty());
  EXPECT_EQ(all.at("murmel").FullExecutableName(), "Murmel");
  // A browser-view child starts with its offline front end.
  EXPECT_EQ(all.at("murmel").Metadata.OfflineFrontendAddress,
            "file://" + config.install + "/apps/murmel/frontend/offline/index.html");

  auto json = base::JsonMarshal(core);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"name":"drevon","isEnabled":true,"isReady":false,"isRunning":false,"exitCode":0,)"
            R"("shouldAutoStart":true,"isWindowsSupported":true,"isMacSupported":true,"toggleViaSettings":false,)"
            R"("isBrowserViewSupported":false,"metadata":{"encryptedWebServerAddress":"","webServerAddress":"",)"
            R"("offlineFrontendAddress":"","onlineFrontendAddress":""},)"
            R"("secretMetadata":{"encryptedWebServerAddressCertText":""}})");
}

TEST_F(Registry, EnabledFlagIsReadOnEveryRead) {
  ASSERT_TRUE(storage->setSubAppDisabled("glimSyncV2"));
  EXPECT_FALSE(registry->getSubAppStatusAndMetadata("glimSyncV2")->IsEnabled);
  ASSERT_TRUE(storage->setSubAppEnabled("glimSyncV2"));
  EXPECT_TRUE(registry->getSubAppStatusAndMetadata("glimSyncV2")->IsEnabled);

  // Development overrides: ENABLE_ wins over DISABLE_.
  setenv("DISABLE_GLIMSYNCV2", "1", 1);
  EXPECT_FALSE(registry->isSubAppEnabled("glimSyncV2"));
  setenv("ENABLE_GLIMSYNCV2", "1", 1);
  EXPECT_TRUE(registry->isSubAppEnabled("glimSyncV2"));
  config.env = "production";
  unsetenv("ENABLE_GLIMSYNCV2");
  EXPECT_TRUE(registry->isSubAppEnabled("glimSyncV2"));  // only the table counts outside development
  unsetenv("DISABLE_GLIMSYNCV2");

  // Enabling a name without a row inserts a bare enabled row; disabling one without a row does nothing.
  ASSERT_TRUE(registry->enableSubApp("newcomer"));
  EXPECT_TRUE(storage->isSubAppEnabled("newcomer"));
  ASSERT_TRUE(registry->disableSubApp("nobody"));
  EXPECT_FALSE(storage->doesSubAppExist("nobody"));
}

TEST_F(Registry, RunStateAndUnknownNames) {
  registry->markSubAppReady("ghost");  // a ready notice for a name without an entry
  auto ghost = registry->getSubAppStatusAndMetadata("ghost");
  ASSERT_TRUE(ghost);
  EXPECT_TRUE(ghost->IsReady);
  EXPECT_EQ(registry->getAllSubAppData().first.count("ghost"), 0u);  // no row, not listed

  registry->markSubAppRunning("glimSyncV2");
  registry->setSubAppExitCode("glimSyncV2", -1);
  EXPECT_TRUE(registry->isSubAppRunning("glimSyncV2"));
  EXPECT_EQ(registry->getSubAppStatusAndMetadata("glimSyncV2")->ExitCode, -1);
  ASSERT_TRUE(registry->registerSubApp("glimSyncV2", {"127.0.0.1:9000", "http://127.0.0.1:9001", "", ""}, {"PEM-G"}));
  registry->markSubAppNotRunning("glimSyncV2");
  auto after = registry->getSubAppStatusAndMetadata("glimSyncV2");
  EXPECT_FALSE(after->IsRunning);
  EXPECT_FALSE(after->IsReady);
  EXPECT_EQ(after->Metadata, SubAppMetadata{});
  EXPECT_EQ(after->SecretMetadata.EncryptedWebServerAddressCertText, "");

  auto missing = registry->getSubAppStatusAndMetadata("nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "cannot return status for app: nobody");
  auto unregistered = registry->registerSubApp("nobody", {}, {});
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error().Text(), "cannot register for non existant sub app: nobody");
}

TEST_F(Registry, RegistrationStoresAddressesAndPrunesClients) {
  // A browser-view child that sends no online address gets the offline one in both fields.
  ASSERT_TRUE(registry->registerSubApp("murmel", {"127.0.0.1:1", "http://127.0.0.1:2", "file:///elsewhere", ""}, {}));
  auto murmel = registry->getSubAppStatusAndMetadata("murmel")->Metadata;
  const std::string offline = "file://" + config.install + "/apps/murmel/frontend/offline/index.html";
  EXPECT_EQ(murmel.OfflineFrontendAddress, offline);
  EXPECT_EQ(murmel.OnlineFrontendAddress, offline);
  EXPECT_TRUE(prunes.empty());  // no certificate, no pruning

  // Any other child keeps exactly what it sent, empty fields included.
  ASSERT_TRUE(registry->registerSubApp("glimSyncV2", {"127.0.0.1:3", "", "", "https://online"}, {"PEM-G"}));
  EXPECT_EQ(registry->getSubAppStatusAndMetadata("glimSyncV2")->Metadata,
            (SubAppMetadata{"127.0.0.1:3", "", "", "https://online"}));
  ASSERT_EQ(prunes.size(), 1u);
  EXPECT_EQ(prunes[0], (std::vector<std::string>{"PEM-G"}));

  // The core rewrites the shared properties file; with an empty certificate nothing is pruned.
  ASSERT_TRUE(registry->registerSubApp("drevon", {"127.0.0.1:5000", "", "", ""}, {}));
  EXPECT_EQ(coreProps.stored, (std::vector<std::string>{"127.0.0.1:5000"}));
  EXPECT_EQ(prunes.size(), 1u);
  ASSERT_TRUE(registry->registerSubApp("drevon", {"127.0.0.1:5001", "", "", ""}, {"PEM-D"}));
  ASSERT_EQ(prunes.size(), 2u);
  std::vector<std::string> kept = prunes[1];
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"PEM-D", "PEM-G"}));
  // The launcher's file follows each registration of the core, with the core's certificate.
  EXPECT_EQ(coreProps.launcherFiles, (std::vector<std::pair<std::string, std::string>>{
                                         {"127.0.0.1:5000", ""}, {"127.0.0.1:5001", "PEM-D"}}));
}

TEST_F(Registry, ConsoleColours) {
  std::set<std::string> held;
  for (int i = 0; i < 5; ++i) held.insert(registry->assignSubAppConsoleColor("child" + std::to_string(i)));
  EXPECT_EQ(held, std::set<std::string>(ConsoleColors().begin(), ConsoleColors().end()));
  EXPECT_EQ(registry->assignSubAppConsoleColor("sixth"), "");
  registry->removeSubAppConsoleColor("child2");
  EXPECT_NE(registry->assignSubAppConsoleColor("seventh"), "");
}

TEST_F(Registry, CreationThatFailsChangesNothing) {
  auto made = registry->createSubApp({"vision", false, true, false, "cvvyrel/Vision", false, false});
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->FullExecutableName(), "Vision");
  EXPECT_TRUE(registry->getSubAppStatusAndMetadata("vision"));

  // The same name again: the insert fails and the registry keeps the first row.
  auto again = registry->createSubApp({"vision", true, true, true, "other", true, true});
  EXPECT_FALSE(again);
  EXPECT_EQ(registry->getSubAppStatusAndMetadata("vision")->ExecutableName, "cvvyrel/Vision");

  // Rows the table holds but the registry was built without appear only after a rebuild.
  ASSERT_TRUE(db->Exec("INSERT INTO sub_apps (name) VALUES ('late')"));
  EXPECT_FALSE(registry->getSubAppStatusAndMetadata("late"));
}

TEST(RegistryBuild, FailsWithTheTablesError) {
  auto dir = TestDir("registry-build");
  auto db = dbconfig::DB::Open((dir / "empty.db").string());
  ASSERT_TRUE(db);
  FakeConfig config;
  FakeCoreProps coreProps;
  auto built = newAppManager(std::make_shared<subAppsDbStorage>(*db), config, coreProps);
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().Text().find("no such table"), std::string::npos) << built.error().Text();
  std::filesystem::remove_all(dir);
}

}  // namespace registry_test
}  // namespace tova::sub_apps
