/*
 * Exercises the store's connection on real files: creation, schema upgrade, refusal of a newer
 * file, recovery from damage, and closing while a transaction runs. Several tests share one
 * pattern: TempDatabase makes a store, the test closes it, and Database::Connect opens the same
 * path again, since the schema and the file's condition are dealt with on connecting. The last
 * test reads the installation rows through the store components, so shipped data and decoders are
 * checked against each other.
 */
#include "glimSync/db/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <latch>
#include <thread>

#include "glimSync/db/configs/configs.h"
#include "glimSync/db/image_sync_gifs/image_sync_gifs.h"
#include "glimSync/db/loadout_presets/loadout_presets.h"
#include "glimSync/db/presets/presets.h"
#include "glimSync/db/tests/temp_db.h"
#include "lib/base/log.h"
#include "shared/dbconfig/schema.h"

namespace glimSync::db {
namespace database_test {

using testing::TempDatabase;

TEST(Database, FreshFileGetsFolderTablesAndLimit) {
  TempDatabase t;
  struct stat st {};
  ASSERT_EQ(::stat((t.dir() / "db").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(t.db()->VariableLimit(), 999);
  // The table count and the schema level below describe the shipped schema, so a schema change
  // that adds a table or a level must update them.
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 13);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM pragma_table_info('image_sync_gifs')"), 5);
  EXPECT_EQ(*dbconfig::SchemaLevel(t.db()->Handle()), 3);
}

// A store made before the loadout presets took UUID ids gets them, games included, and keeps
// presets of its own as they are.
TEST(Database, OlderStoresGetUuidLoadoutPresetIds) {
  TempDatabase t;
  std::string path = (t.dir() / "db" / "database.db").string();
  // Puts the old ids back into a current store, so that it looks like one from before the change.
  t.Exec("UPDATE loadout_presets SET id = 'glim-loadout-calm' WHERE name = 'loadoutPresets.calm'");
  t.Exec("UPDATE loadout_presets SET id = 'glim-loadout-action' WHERE name = 'loadoutPresets.action'");
  t.Exec("UPDATE loadout_presets_games SET preset_id = 'glim-loadout-action'");
  t.Exec("INSERT INTO loadout_presets (id, name) VALUES ('mine', 'Mine')");
  // The schema runner takes the file's level from user_version. At 2, one below the shipped 3,
  // reopening applies the last step again.
  t.Exec("PRAGMA user_version = 2");
  t.db()->Close();
  auto again = Database::Connect(path);
  ASSERT_TRUE(again) << again.error().Text();
  auto ids = (*again)->Run([](SQLite::Database& c) {
    std::string out;
    // The LEFT JOIN keeps presets without games, and COUNT of a joined column skips NULL, so those
    // show 0.
    SQLite::Statement q(c, "SELECT p.id, COUNT(g.game_unique_id) FROM loadout_presets p LEFT JOIN loadout_presets_games g "
                           "ON g.preset_id = p.id GROUP BY p.id ORDER BY p.name");
    while (q.executeStep()) out += q.getColumn(0).getString() + ":" + std::to_string(q.getColumn(1).getInt()) + " ";
    return out;
  });
  // The order is by name, compared bytewise: 'Mine' comes before the lowercase names, then the
  // action preset with its one game, then the calm one with none.
  EXPECT_EQ(*ids, "mine:0 ef006a4a-d229-4ec5-b8ae-c434ba2c4289:1 e403fd12-8195-4064-b5f7-86a528617e50:0 ");
}

TEST(Database, SmallerLimitIsReadBack) {
  // SQLite caps a requested limit at its compiled-in maximum, which is why the value is read back
  // and not assumed; 23 is well below that and must come back as given.
  TempDatabase t(23);
  EXPECT_EQ(t.db()->VariableLimit(), 23);
}

TEST(Database, ReopenKeepsRowsAndNewerFileIsRefused) {
  TempDatabase t;
  std::string path = (t.dir() / "db" / "database.db").string();
  t.Exec("INSERT INTO settings (key, value) VALUES ('heartBeat', 'x')");
  t.db()->Close();
  {
    // The scope ends this connection before the file is opened a third time.
    auto again = Database::Connect(path);
    ASSERT_TRUE(again) << again.error().Text();
    // A fresh store has no settings, so the row written above is the only one and needs no WHERE.
    EXPECT_EQ(*(*again)->Run([](SQLite::Database& c) { return c.execAndGet("SELECT value FROM settings").getString(); }), "x");
    // Still the two installed configs: reopening must not insert the installation rows again.
    EXPECT_EQ(*(*again)->Run([](SQLite::Database& c) { return c.execAndGet("SELECT COUNT(*) FROM configs").getInt(); }), 2);
    // 99 is above the level this program ships, which marks the file as written by a newer one.
    ASSERT_TRUE((*again)->Run([](SQLite::Database& c) { c.exec("PRAGMA user_version = 99"); }));
  }
  auto newer = Database::Connect(path);
  ASSERT_FALSE(newer);
  EXPECT_TRUE(newer.error().Is(dbconfig::ErrSchemaTooNew())) << newer.error().Text();
}

// Keeps the text of critical log records. `mu` guards `lines`, and the test takes it as well
// before reading them.
class CriticalLines : public base::LogWriter {
 public:
  void LogWrite(const base::LogRecord& r) override {
    std::lock_guard lock(mu);
    if (r.level == base::LogLevel::kCritical) lines.push_back(r.message);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// The whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string Bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A damaged store lights nothing for good: whatever the damage, the file is kept beside a fresh
// store, byte for byte, and the move is logged.
TEST(Database, ADamagedStoreIsKeptBesideAFreshOne) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
  } cases[] = {
      {"header overwritten",
       [](const std::filesystem::path& p) {
         // Opening for both reading and writing keeps the existing content, so only the first 100
         // bytes, the whole SQLite header, are replaced and the file keeps its length.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f << std::string(100, '\x5a');
       }},
      {"pages in the middle overwritten",
       [](const std::filesystem::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         // With 4096-byte pages this starts at offset 12288, the fourth page, and the write below
         // covers pages four to seven. The header stays intact, so the file still looks like a
         // database and the damage lies deeper.
         f.seekp(3 * 4096);
         f << std::string(4 * 4096, '\x5a');
       }},
      {"not a database at all", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::trunc) << "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDatabase t;
    const auto path = t.dir() / "db" / "database.db";
    t.Exec("INSERT INTO settings (key, value) VALUES ('heartBeat', 'kept')");
    // Closed before the damage is done, so the open connection cannot write to the file
    // afterwards.
    t.db()->Close();
    c.damage(path);
    // Taken before Connect, which moves the file away.
    const std::string damaged = Bytes(path);

    auto capture = std::make_shared<CriticalLines>();
    // The filter must be in place before Connect, because the line is logged during that call.
    base::DefaultLogger().AddFilter("damaged-store", base::LogLevel::kCritical, capture);
    auto fresh = Database::Connect(path.string());
    // Flushed before the filter is removed, so that the line has reached `capture` by then.
    base::DefaultLogger().Flush();
    base::DefaultLogger().RemoveFilter("damaged-store");
    ASSERT_TRUE(fresh) << fresh.error().Text();

    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(t.dir() / "db")) {
      // The rest of the name is a time the test cannot know, so the file is found by its prefix.
      if (e.path().filename().string().starts_with("database.db.corrupt-")) kept.push_back(e.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(Bytes(kept[0]), damaged);
    std::lock_guard lock(capture->mu);
    ASSERT_EQ(capture->lines.size(), 1u);
    EXPECT_NE(capture->lines[0].find("The database " + path.string() + " is corrupt ("), std::string::npos)
        << capture->lines[0];
    EXPECT_NE(capture->lines[0].find("moved it to " + kept[0].string() + " and starting with a fresh one"),
              std::string::npos)
        << capture->lines[0];
    // The fresh store holds the installation's rows and nothing of the damaged one.
    EXPECT_EQ(*(*fresh)->Run([](SQLite::Database& c) { return c.execAndGet("SELECT COUNT(*) FROM configs").getInt(); }), 2);
    // The 'kept' setting lives on only in the file that was set aside.
    EXPECT_EQ(*(*fresh)->Run([](SQLite::Database& c) { return c.execAndGet("SELECT COUNT(*) FROM settings").getInt(); }), 0);
    (*fresh)->Close();
  }
}

TEST(Database, UnusableDataFolderFailsToOpen) {
  TempDatabase t;
  // A file where the data folder should be: no one can make the db folder in it, root neither.
  auto data = t.dir() / "data";
  { std::ofstream(data) << "x"; }
  auto db = Database::Connect((data / "db" / "database.db").string());
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().Text().find("opening database"), std::string::npos) << db.error().Text();
}

TEST(Database, CloseWaitsForTheRunningTransactionAndLaterStatementsFail) {
  TempDatabase t;
  auto db = t.db();
  // `inside` tells that the transaction holds the connection; `release` lets it finish.
  std::latch inside(1), release(1);
  std::vector<std::string> order;
  std::mutex mu;
  std::thread tx([&] {
    auto st = db->Transaction([&](dbconfig::Tx& x) -> base::Status {
      x.Conn().exec("INSERT INTO settings (key, value) VALUES ('a', 'b')");
      inside.count_down();
      release.wait();
      // The entry is added while the transaction still holds the connection, and the closer adds
      // its own only after Close has returned. This fixes the order of the two entries.
      std::lock_guard lock(mu);
      order.push_back("transaction");
      return {};
    });
    EXPECT_TRUE(st) << st.error().Text();
  });
  // Without this wait Close could run before the transaction begins, and the transaction would
  // then fail.
  inside.wait();
  std::thread closer([&] {
    db->Close();
    std::lock_guard lock(mu);
    order.push_back("closed");
  });
  // The closer may or may not have reached Close by now; the expected order holds either way.
  release.count_down();
  tx.join();
  closer.join();
  EXPECT_EQ(order, (std::vector<std::string>{"transaction", "closed"}));
  // The shared pointer keeps the Database object alive after Close, so a late call gets an error
  // and not a dangling object.
  auto after = db->Run([&](SQLite::Database& c) { Database::Stmt q(*db, c, "SELECT 1"); });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Text(), "database is closed");
  db->Close();  // again: nothing happens
}

TEST(Database, EveryInstallationRowDecodes) {
  TempDatabase t;
  configs::service cfgs(t.db());
  auto visible = cfgs.GetFullConfigs();
  ASSERT_TRUE(visible) << visible.error().Text();
  // Two configs are installed but one is listed; the default, checked below, is marked hidden.
  ASSERT_EQ(visible->size(), 1u);
  auto current = cfgs.GetCurrentConfig();
  ASSERT_TRUE(current) << current.error().Text();
  EXPECT_EQ(current->Id, (*visible)[0].Id);
  EXPECT_EQ(*cfgs.GetLastManuallyDeployedConfigId(), current->Id);
  EXPECT_EQ(current->Schema, 4u);
  auto def = cfgs.GetDefaultConfigData();
  ASSERT_TRUE(def) << def.error().Text();
  EXPECT_TRUE(def->IsHiddenImmutable);
  EXPECT_EQ(def->Schema, 4u);

  presets::service ps(t.db());
  auto all = ps.GetFilteredPresets(true, "");
  ASSERT_TRUE(all) << all.error().Text();
  int reactive = 0;
  for (const auto& p : *all) {
    // The comparison adds 0 or 1. The two bounds after the loop then show that presets of both
    // modes are shipped.
    reactive += p.Mode == "reactive";
    EXPECT_FALSE(glim::types::configuration_types::Items(p.Data).empty()) << p.Id;
  }
  EXPECT_GT(reactive, 0);
  EXPECT_LT(reactive, static_cast<int>(all->size()));

  loadout_presets::service lps(t.db());
  auto offered = lps.GetAllPresetsV1();
  ASSERT_TRUE(offered) << offered.error().Text();
  ASSERT_EQ(offered->size(), 2u);
  size_t games = 0;
  for (const auto& p : *offered) {
    // Summed over both presets: one game in all, as in the upgrade test above.
    games += p.GameIds.size();
    auto group = lps.GetLoadoutPresetDataById(p.ID);
    EXPECT_TRUE(group) << p.ID << ": " << group.error().Text();
  }
  EXPECT_EQ(games, 1u);

  auto gif = image_sync_gifs::NewService(t.db())->GetImageSyncGifById("glim-gif-checker");
  ASSERT_TRUE(gif) << gif.error().Text();
  ASSERT_EQ(gif->Frames.size(), 2u);
  // One row as base64 text, one as numbers: both read as the same bytes.
  EXPECT_EQ(gif->Frames[0].Image[0], (std::vector<uint8_t>{255, 0, 0, 0, 255, 0}));
  // The second row of the second frame, so decoding is also checked past the first element at both
  // levels.
  EXPECT_EQ(gif->Frames[1].Image[1], (std::vector<uint8_t>{255, 255, 255, 0, 0, 255}));
}

}  // namespace database_test
}  // namespace glimSync::db
