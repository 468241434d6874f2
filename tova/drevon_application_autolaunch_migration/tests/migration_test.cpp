#include "tova/drevon_application_autolaunch_migration/drevon_application_autolaunch_migration.h"

#include <gtest/gtest.h>

#include <map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "lib/base/log.h"
#include "tova/db/tests/temp_hub_db.h"

namespace tova::drevon_application_autolaunch_migration {
namespace migration_test {

using ::loadouts::CondensedLibraryGame;
using ::loadouts::Loadout;
using ::loadouts::LoadoutsConfig;

CondensedLibraryGame Game(std::string uid, std::string name) {
  CondensedLibraryGame g;
  g.UniqueIdentifier = std::move(uid);
  g.Name = std::move(name);
  return g;
}

class FakeLibrary final : public applicationScanningService {
 public:
  void ScanApplicationLibrary(bool extractIcons) override { scans.push_back(extractIcons); }
  base::Result<std::vector<CondensedLibraryGame>> GetScannedGames() override { return games; }
  base::Result<CondensedLibraryGame> AddManualGame(const std::string& path) override {
    added.push_back(path);
    auto g = Game("-1_" + path.substr(path.rfind('/') + 1), path.substr(path.rfind('/') + 1));
    games.push_back(g);
    return g;
  }
  std::vector<CondensedLibraryGame> games;
  std::vector<bool> scans;
  std::vector<std::string> added;
};

// Game profiles by game; a game that has one gives it again.
class FakeLoadouts final : public loadoutsService {
 public:
  base::Result<std::string> AddNewGameLoadout(const std::string& uid, const std::string& name) override {
    if (uid == failingGame) return base::Fail("store down");
    made.push_back(uid + " " + name);
    auto [it, fresh] = byGame.try_emplace(uid, "p-" + uid);
    if (fresh) {
      Loadout l;
      l.ID = it->second;
      l.Name = name;
      profiles[l.ID] = l;
    }
    return it->second;
  }
  base::Result<std::optional<Loadout>> GetLoadout(const std::string& id) override {
    auto it = profiles.find(id);
    if (it == profiles.end()) return std::optional<Loadout>();
    return std::optional<Loadout>(it->second);
  }
  base::Status SetConfigsForLoadout(const std::string& id, const std::vector<LoadoutsConfig>& c) override {
    set[id] = c;
    profiles[id].Configs = c;
    return {};
  }
  std::string failingGame;
  std::vector<std::string> made;
  std::map<std::string, std::string> byGame;
  std::map<std::string, Loadout> profiles;
  std::map<std::string, std::vector<LoadoutsConfig>> set;
};

class Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.db);
    base::DefaultLogger().AddFilter("migration-test", base::LogLevel::kWarning, logged_);
    library_->games = {Game("1_100", "Other"), Game("1_730", "Raid")};
  }
  void TearDown() override { base::DefaultLogger().RemoveFilter("migration-test"); }
  void Exec(const std::string& sql) {
    SQLite::Database c((hub_.dir / "hub.db").string(), SQLite::OPEN_READWRITE);
    c.exec(sql);
  }
  int64_t Count(const std::string& table) {
    SQLite::Database c((hub_.dir / "hub.db").string(), SQLite::OPEN_READONLY);
    return c.execAndGet("SELECT count(*) FROM " + table).getInt64();
  }
  std::vector<std::string> Warnings() {
    base::DefaultLogger().Flush(std::chrono::seconds(5));
    return logged_->Messages();
  }

  db::testing_fakes::TempHubDB hub_{"migration"};
  std::shared_ptr<FakeLibrary> library_ = std::make_shared<FakeLibrary>();
  std::shared_ptr<FakeLoadouts> loadouts_ = std::make_shared<FakeLoadouts>();
  std::shared_ptr<base::RecordingLogWriter> logged_ = std::make_shared<base::RecordingLogWriter>();
  service migration_{hub_.db, library_, loadouts_};
};

TEST_F(Migration, ApplicationRowsBecomeGameProfilesWithTheirConfigs) {
  Exec("INSERT INTO migrate_applications VALUES "
       "(1, 'Raid', '/games/raid/raid', '', '', '1_730', 1), "
       "(2, 'Solo', '/opt/solo/solo', '', '', '', 0), "
       "(3, 'Raid again', '/games/raid/raid', '', '', '1_730', 1)");
  Exec("INSERT INTO migrate_apps_configs VALUES "
       "(1, 'c1', 5, ''), "
       "(1, 'c2', 5, ''), "          // the same device again: the first stays
       "(1, 'g1', 0, 'glimSyncV2'), "
       "(1, '', 3, ''), "            // no config id
       "(9, 'c9', 3, ''), "          // no such application
       "(1, 'c3', 0, ''), "          // no device
       "(1, 'm1', 0, 'murmel'), "    // another program's: skipped silently
       "(2, 'c4', 7, NULL), "
       "(3, 'c5', 8, '')");         // the second row of one game adds to the same profile
  ASSERT_TRUE(migration_.DoMigration());

  EXPECT_EQ(library_->scans, std::vector<bool>{true});
  // The game missing from the library was added by its path.
  EXPECT_EQ(library_->added, std::vector<std::string>{"/opt/solo/solo"});
  EXPECT_EQ(loadouts_->made, (std::vector<std::string>{"1_730 Raid", "-1_solo solo", "1_730 Raid"}));
  ASSERT_EQ(loadouts_->set.size(), 2u);
  EXPECT_EQ(loadouts_->set["p-1_730"], (std::vector<LoadoutsConfig>{{"drevon", "5", "c1"}, {"glim", "", "g1"},
                                                                    {"drevon", "8", "c5"}}));
  EXPECT_EQ(loadouts_->set["p--1_solo"], (std::vector<LoadoutsConfig>{{"drevon", "7", "c4"}}));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"conflicting configs found when migrating app config, skipping",
                                                  "drevon app config record found with no config id, skipping",
                                                  "drevon app config record found with no matching app, skipping",
                                                  "drevon app config record found with no device id, skipping"}));
  EXPECT_EQ(Count("migrate_applications"), 0);
  EXPECT_EQ(Count("migrate_apps_configs"), 0);

  // Nothing left to do at the next start.
  ASSERT_TRUE(migration_.DoMigration());
  EXPECT_EQ(library_->scans.size(), 1u);
}

TEST_F(Migration, AProfilesOwnConfigsStayAndConflictWithTheMigratedOnes) {
  loadouts_->AddNewGameLoadout("1_730", "Raid");
  loadouts_->profiles["p-1_730"].Configs = {{"drevon", "5", "kept"}};
  Exec("INSERT INTO migrate_applications VALUES (1, 'Raid', '', '', '', '1_730', 1)");
  Exec("INSERT INTO migrate_apps_configs VALUES (1, 'c1', 5, ''), (1, 'c2', 6, '')");
  ASSERT_TRUE(migration_.DoMigration());
  EXPECT_EQ(loadouts_->set["p-1_730"], (std::vector<LoadoutsConfig>{{"drevon", "5", "kept"}, {"drevon", "6", "c2"}}));
}

TEST_F(Migration, WithoutApplicationRowsNothingHappens) {
  Exec("INSERT INTO migrate_apps_configs VALUES (1, 'c1', 5, '')");
  ASSERT_TRUE(migration_.DoMigration());
  EXPECT_TRUE(library_->scans.empty());
  EXPECT_TRUE(loadouts_->set.empty());
  EXPECT_EQ(Count("migrate_apps_configs"), 1);
}

TEST_F(Migration, AFailedRunLeavesBothTablesForTheNextStart) {
  Exec("INSERT INTO migrate_applications VALUES (1, 'Other', '', '', '', '1_100', 1), (2, 'Raid', '', '', '', '1_730', 1)");
  Exec("INSERT INTO migrate_apps_configs VALUES (1, 'c1', 5, ''), (2, 'c2', 5, '')");
  loadouts_->failingGame = "1_730";
  auto st = migration_.DoMigration();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "store down");
  EXPECT_TRUE(loadouts_->set.empty());
  EXPECT_EQ(Count("migrate_applications"), 2);
  EXPECT_EQ(Count("migrate_apps_configs"), 2);
  // The next start finds the profile it made and completes.
  loadouts_->failingGame.clear();
  ASSERT_TRUE(migration_.DoMigration());
  EXPECT_EQ(loadouts_->made, (std::vector<std::string>{"1_100 Other", "1_100 Other", "1_730 Raid"}));
  EXPECT_EQ(loadouts_->byGame.size(), 2u);
  EXPECT_EQ(Count("migrate_applications"), 0);
}

TEST_F(Migration, AnUnreadableTableIsAnError) {
  Exec("DROP TABLE migrate_apps_configs");
  EXPECT_FALSE(migration_.DoMigration());
}

}  // namespace migration_test
}  // namespace tova::drevon_application_autolaunch_migration
