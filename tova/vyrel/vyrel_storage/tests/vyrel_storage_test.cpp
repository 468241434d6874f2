#include "tova/vyrel/vyrel_storage/vyrel_storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tova/db/db.h"

namespace tova::vyrel_storage {
namespace vyrel_storage_test {

namespace fs = std::filesystem;
using vyrel_types::GameEventPairWithEventMetadata;

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vyrelstore-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Reopen();
  }
  void TearDown() override {
    store_.reset();
    if (db_) db_->Close();
    fs::remove_all(dir_);
  }
  void Reopen() {
    store_.reset();
    if (db_) db_->Close();
    auto db = db::Connect(File());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    auto level = dbconfig::ApplySchema(*db_, db::HubSchema());
    ASSERT_TRUE(level) << level.error().Text();
    store_ = std::make_unique<dbStorage>(db_);
  }
  std::string File() const { return (dir_ / "hub.db").string(); }
  void Exec(const std::string& sql) {
    auto st = db_->Exec(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }
  std::string One(const std::string& sql) {
    auto r = db_->Run([&](SQLite::Database& c) {
      SQLite::Statement q(c, sql);
      return q.executeStep() ? q.getColumn(0).getString() : std::string("<none>");
    });
    return r ? *r : "<error " + r.error().Text() + ">";
  }
  std::string Count(const std::string& table) { return One("SELECT COUNT(*) FROM " + table); }
  static GameEventPairWithEventMetadata Ev(const std::string& game, const std::string& event, int min = 0,
                                           int max = 100) {
    GameEventPairWithEventMetadata e;
    e.Game = game;
    e.Event = event;
    e.MinValue = min;
    e.MaxValue = max;
    return e;
  }
  // A game with one event, made through the store.
  std::string GameWithEvent(const std::string& game, const std::string& event) {
    auto g = store_->RegisterGame(game, "");
    EXPECT_TRUE(g) << g.error().Text();
    auto created = store_->CreateEvent(Ev(game, event), g->id);
    EXPECT_TRUE(created && *created);
    return g->id;
  }
  // Shipped rows: a reserved game and event, a hidden event, a fancy one, and two known games.
  void Fixture() {
    Exec("INSERT INTO game_integration_games (id, game_name, game_display_name, reserved) "
         "VALUES ('r-1', 'RESERVED', 'Reserved', 1);"
         "INSERT INTO game_integration_registered_events (id, game_id, event, reserved, is_fancy) "
         "VALUES ('re-1', 'r-1', 'KILL', 1, 1);"
         "INSERT INTO game_integration_registered_events (id, game_id, event, user_visible) "
         "VALUES ('re-2', 'r-1', 'HIDDEN', 0);"
         "INSERT INTO game_integration_event_bindings (registered_event_id, level, json) "
         "VALUES ('re-1', 'game', '{\"a\":1}');"
         "INSERT INTO known_game_integration_games (game_name, game_display_name, website_uri, developer, "
         "available, version, game_id, app_logo_url, app_tile_url, local_app_logo_path, local_app_tile_path) "
         "VALUES ('KNOWN', 'Known Game', 'https://k', 'Dev', 0, 7, 'fixed-id', 'logo', 'tile', '/l', '/t'),"
         "('KNOWN_NO_ID', 'No Id', '', 'Dev2', 1, 3, '', '', '', '', '');");
  }
  fs::path dir_;
  std::shared_ptr<dbconfig::DB> db_;
  std::unique_ptr<dbStorage> store_;
};

TEST_F(Store, RegisterGameTakesAKnownGamesMetadataAndIdAndNeverTouchesAnExistingRow) {
  Fixture();
  auto known = store_->RegisterGame("KNOWN", "Ignored");
  ASSERT_TRUE(known) << known.error().Text();
  EXPECT_EQ(known->id, "fixed-id");
  EXPECT_TRUE(known->created);
  EXPECT_EQ(One("SELECT game_display_name || '|' || developer || '|' || app_logo_url || '|' || app_tile_url || '|' || "
                "local_app_logo_path || '|' || local_app_tile_path || '|' || version || '|' || user_visible || '|' || "
                "enabled || '|' || deinitialize_timer_length || '|' || options FROM game_integration_games "
                "WHERE game_name = 'KNOWN'"),
            "Known Game|Dev|logo|tile|/l|/t|7|0|1|15000|{}");

  auto noId = store_->RegisterGame("KNOWN_NO_ID", "");
  ASSERT_TRUE(noId);
  EXPECT_EQ(noId->id.size(), 36u);
  EXPECT_NE(noId->id, "fixed-id");

  auto plain = store_->RegisterGame("PLAIN", "");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->created);
  EXPECT_EQ(One("SELECT game_display_name || '|' || user_visible || '|' || version FROM game_integration_games "
                "WHERE game_name = 'PLAIN'"),
            "PLAIN|1|0");

  // Changing the known entry later does not reach the stored row.
  Exec("UPDATE known_game_integration_games SET game_display_name = 'Other', game_id = 'x' WHERE game_name = 'KNOWN'");
  auto again = store_->RegisterGame("KNOWN", "New");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "fixed-id");
  EXPECT_FALSE(again->created);
  EXPECT_EQ(One("SELECT game_display_name FROM game_integration_games WHERE game_name = 'KNOWN'"), "Known Game");
  EXPECT_EQ(Count("game_integration_games"), "4");
}

TEST_F(Store, EventsAreCreatedOnceAndUpdatedByPart) {
  std::string gameId = GameWithEvent("G", "E");
  EXPECT_EQ(One("SELECT data_fields || '|' || reserved || '|' || user_visible FROM game_integration_registered_events"),
            "[]|0|1");
  auto meta = store_->GetEventMetadata("G", "E");
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_TRUE(meta->DataFields.empty());
  EXPECT_EQ(meta->MaxValue, 100);

  // Extended only: the range and flags stay; basic only: icon, optional flag and fields stay.
  Exec("UPDATE game_integration_registered_events SET user_visible = 0");
  auto ext = Ev("G", "E", 5, 6);
  ext.IconId = 9;
  ext.ValueOptional = true;
  ext.DataFields = {{"k", "a", "loc", "Label"}};
  ASSERT_TRUE(store_->UpdateEvent(ext, gameId, false, true));
  EXPECT_EQ(One("SELECT min_value || '|' || max_value || '|' || user_visible || '|' || icon_id || '|' || "
                "value_optional FROM game_integration_registered_events"),
            "0|100|0|9|1");
  ASSERT_TRUE(store_->UpdateEvent(Ev("G", "E", 1, 2), gameId, true, false));
  EXPECT_EQ(One("SELECT min_value || '|' || max_value || '|' || user_visible || '|' || icon_id || '|' || "
                "value_optional FROM game_integration_registered_events"),
            "1|2|1|9|1");
  meta = store_->GetEventMetadata("G", "E");
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->DataFields.size(), 1u);
  EXPECT_EQ(meta->DataFields[0].EnglishLabel, "Label");

  auto neither = store_->UpdateEvent(ext, gameId, false, false);
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().Text(), "Neither basic or extended metadata selected for updating in UpdateEvent");

  // A second create finds the row, updates it and says it made nothing.
  auto second = store_->CreateEvent(Ev("G", "E", 3, 4), gameId);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(One("SELECT min_value || '|' || max_value || '|' || icon_id FROM game_integration_registered_events"),
            "3|4|0");
  EXPECT_EQ(Count("game_integration_registered_events"), "1");
}

TEST_F(Store, MissingRowsAreResultsExceptForTheThreeReadsThatReportNoRows) {
  Fixture();
  for (auto [game, event] : {std::pair{"NOPE", "E"}, std::pair{"RESERVED", "NOPE"}}) {
    SCOPED_TRACE(std::string(game) + "/" + event);
    auto reg = store_->IsRegisteredOrReservedEvent(game, event);
    ASSERT_TRUE(reg);
    EXPECT_FALSE(reg->registered);
    EXPECT_FALSE(reg->reserved);
    EXPECT_EQ(reg->id, "");
    auto id = store_->GetEventId(game, event);
    ASSERT_TRUE(id);
    EXPECT_FALSE(id->found);
    auto fancy = store_->IsEventFancy(game, event);
    ASSERT_TRUE(fancy);
    EXPECT_FALSE(*fancy);
    auto meta = store_->GetEventMetadata(game, event);
    ASSERT_FALSE(meta);
    EXPECT_TRUE(base::Is(meta.error(), db::ErrNoRows()));
  }
  auto game = store_->IsRegisteredOrReservedGame("NOPE");
  ASSERT_TRUE(game);
  EXPECT_FALSE(game->registered);
  auto gid = store_->GetGameId("NOPE");
  ASSERT_TRUE(gid);
  EXPECT_FALSE(gid->found);
  EXPECT_TRUE(base::Is(store_->GetGameMetadata("NOPE").error(), db::ErrNoRows()));
  EXPECT_TRUE(base::Is(store_->GetGameOptions("NOPE").error(), db::ErrNoRows()));
  auto known = store_->getKnownGameByGameName("NOPE");
  ASSERT_TRUE(known);
  EXPECT_FALSE(known->found);

  auto reserved = store_->IsRegisteredOrReservedEvent("RESERVED", "KILL");
  ASSERT_TRUE(reserved);
  EXPECT_TRUE(reserved->registered && reserved->reserved);
  EXPECT_EQ(reserved->id, "re-1");
  EXPECT_TRUE(*store_->IsEventFancy("RESERVED", "KILL"));
  EXPECT_EQ(*store_->GetNumberOfRegisteredEventsForGame("RESERVED"), 2);
}

TEST_F(Store, GuardedDeletesSpareReservedAndUnknownRowsAndAGameTakesItsEventsAlong) {
  Fixture();
  std::string before = Count("game_integration_games") + Count("game_integration_registered_events") +
                       Count("game_integration_event_bindings");
  EXPECT_TRUE(store_->DeleteGame("RESERVED"));
  EXPECT_TRUE(store_->DeleteGame("NOPE"));
  EXPECT_TRUE(store_->DeleteEvent("RESERVED", "KILL"));
  EXPECT_TRUE(store_->DeleteEvent("NOPE", "KILL"));
  EXPECT_TRUE(store_->RemoveEventBindingsForLevel("RESERVED", "KILL", kGameLevel));
  EXPECT_TRUE(store_->InsertEventBindingForGameAndEvent("NOPE", "E", kGameLevel, "{}", 0, 0));
  EXPECT_EQ(Count("game_integration_games") + Count("game_integration_registered_events") +
                Count("game_integration_event_bindings"),
            before);

  GameWithEvent("G", "BOUND");
  auto gid = store_->GetGameId("G");
  ASSERT_TRUE(store_->CreateEvent(Ev("G", "UNBOUND"), gid->id));
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "BOUND", kGameLevel, "{\"b\":1}", 0, 0));
  ASSERT_TRUE(store_->DeleteEvent("G", "BOUND"));
  EXPECT_EQ(Count("game_integration_event_bindings"), "1") << "only the shipped binding stays";
  ASSERT_TRUE(store_->DeleteGame("G"));
  EXPECT_EQ(Count("game_integration_registered_events"), "2") << "the unbound event went with its game";
}

TEST_F(Store, BindingsAreKeptPerLevelAndUser) {
  GameWithEvent("G", "E");
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "E", kGameLevel, "g1", 5, 5));
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "E", kUserLevel, "u1-p1", 1, 100));
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "E", kUserLevel, "u1-p2", 1, 200));
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "E", kUserLevel, "u2-p1", 2, 100));
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "E", 7, "odd", 0, 0));
  EXPECT_EQ(One("SELECT COALESCE(user_id, 'null') || '|' || COALESCE(product_id, 'null') FROM "
                "game_integration_event_bindings WHERE level = 'game'"),
            "null|null");
  EXPECT_EQ(One("SELECT level FROM game_integration_event_bindings WHERE json = 'odd'"), "undefined");

  using V = std::vector<std::string>;
  EXPECT_EQ(*store_->GetEventBindingsForLevel("G", "E", kGameLevel, 99), V{"g1"});
  EXPECT_EQ(*store_->GetEventBindingsForLevel("G", "E", kUserLevel, 1), (V{"u1-p1", "u1-p2"}));
  EXPECT_EQ(*store_->GetEventBindingsForLevel("G", "E", 9, 0), V{"odd"}) << "any other number is undefined";
  ASSERT_TRUE(store_->RemoveEventBindingsForLevel("G", "E", 9));
  EXPECT_TRUE(store_->GetEventBindingsForLevel("G", "E", 7, 0)->empty());

  ASSERT_TRUE(store_->RemoveUserLevelHandlersForUserVisibleEventsForGameAndProductId("G", 1, 100));
  EXPECT_EQ(*store_->GetEventBindingsForLevel("G", "E", kUserLevel, 1), V{"u1-p2"});
  EXPECT_EQ(*store_->GetEventBindingsForLevel("G", "E", kUserLevel, 2), V{"u2-p1"});

  auto pairs = store_->GetAllGameEventPairs();
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 1u);
  EXPECT_EQ((*pairs)[0].Event, "E");
  EXPECT_EQ(store_->GetGameEventPairsForGame("OTHER")->size(), 0u);
}

TEST_F(Store, ListingsLeaveHiddenRowsOut) {
  Fixture();
  GameWithEvent("G", "E");
  ASSERT_TRUE(store_->RegisterGame("KNOWN", ""));  // known with available 0: hidden
  ASSERT_TRUE(store_->RegisterGame("EMPTY", ""));
  Exec("UPDATE game_integration_registered_events SET data_fields = '[{\"label\":\"L\"}]' WHERE event = 'E'");
  Exec("INSERT INTO game_integration_event_bindings (registered_event_id, level, json) VALUES ('re-2', 'game', 'h')");

  auto games = store_->GetAllUserVisibleRegisteredEvents();
  ASSERT_TRUE(games) << games.error().Text();
  std::map<std::string, std::vector<std::string>> seen;
  for (const auto& g : *games) {
    auto& events = seen[g.Game];
    if (g.Game == "EMPTY") {
      EXPECT_FALSE(g.Events) << "no visible event: no list at all";
    }
    if (g.Events)
      for (const auto& e : *g.Events) events.push_back(e.Event);
  }
  std::map<std::string, std::vector<std::string>> want{{"RESERVED", {"KILL"}}, {"G", {"E"}}, {"EMPTY", {}}};
  EXPECT_EQ(seen, want);
  for (const auto& g : *games)
    if (g.Game == "G") {
      EXPECT_EQ(g.Events->at(0).DataFields.at(0).EnglishLabel, "L");
    }

  auto handlers = store_->GetAllHandlersForUserVisibleRegisteredEvents();
  ASSERT_TRUE(handlers);
  ASSERT_EQ(handlers->size(), 1u) << "the hidden event's binding is left out";
  EXPECT_EQ((*handlers)[0].Event, "KILL");
  EXPECT_EQ((*handlers)[0].Data, "{\"a\":1}");
  EXPECT_EQ((*handlers)[0].Level, "game");

  Exec("UPDATE game_integration_games SET launchable_drevon_app_id = 'app' WHERE game_name IN ('G', 'EMPTY')");
  auto apps = store_->GetGamesWithLaunchableDrevonAppIds();
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->GamesMap.size(), 1u);
  EXPECT_EQ(apps->GamesMap.at("app").Game, "EMPTY") << "the later row wins";
}

TEST_F(Store, GameMetadataAndOptionsRoundTrip) {
  ASSERT_TRUE(store_->RegisterGame("G", "Gee"));
  vyrel_types::GameMetadata m;
  m.Game = "G";
  m.Id = "ignored";
  m.GameDisplayName = "New";
  m.DeinitializeTimerLengthMillis = 2000;
  m.Developer = "D";
  m.AutoclipHelperText = "help";
  m.OptionsString = R"({"a":1})";
  ASSERT_TRUE(store_->UpdateGameMetadata(m));
  ASSERT_TRUE(store_->SetGameEnabled("G", false));
  auto read = store_->GetGameMetadata("G");
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_NE(read->Id, "ignored");
  EXPECT_EQ(read->GameDisplayName, "New");
  EXPECT_EQ(read->DeinitializeTimerLengthMillis, 2000);
  EXPECT_EQ(read->AutoclipHelperText, "help");
  EXPECT_FALSE(read->Enabled);
  EXPECT_EQ(read->Options.at("a"), 1);
  ASSERT_TRUE(store_->SetGameOptions({{"b", "x"}}, "G"));
  EXPECT_EQ(store_->GetGameOptions("G")->at("b"), "x");
  Exec("UPDATE game_integration_games SET options = 'not json'");
  EXPECT_FALSE(store_->GetGameOptions("G"));
}

TEST_F(Store, ReplacingGameBindingsIsAllOrNothing) {
  GameWithEvent("G", "E");
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "E", kGameLevel, "old1", 0, 0));
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "E", kGameLevel, "old2", 0, 0));
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "E", kUserLevel, "mine", 1, 1));
  Exec("CREATE TRIGGER fail_second BEFORE INSERT ON game_integration_event_bindings WHEN NEW.json = 'new2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  using V = std::vector<std::string>;
  EXPECT_FALSE(store_->ReplaceGameLevelBindings("G", "E", {"new1", "new2"}));
  EXPECT_EQ(*store_->GetEventBindingsForLevel("G", "E", kGameLevel, 0), (V{"old1", "old2"}));
  Exec("DROP TRIGGER fail_second");
  ASSERT_TRUE(store_->ReplaceGameLevelBindings("G", "E", {"new1", "new3"}));
  EXPECT_EQ(*store_->GetEventBindingsForLevel("G", "E", kGameLevel, 0), (V{"new1", "new3"}));
  EXPECT_EQ(*store_->GetEventBindingsForLevel("G", "E", kUserLevel, 1), V{"mine"});
}

TEST_F(Store, ConcurrentRegistrationsMakeOneRowEach) {
  std::atomic<int> gamesCreated{0}, eventsCreated{0}, failures{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.emplace_back([&, i] {
      auto g = store_->RegisterGame("RACE", "");
      if (!g) return void(++failures);
      if (g->created) ++gamesCreated;
      auto e = store_->CreateEvent(Ev("RACE", "E", 0, i), g->id);
      if (!e) return void(++failures);
      if (*e) ++eventsCreated;
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(gamesCreated, 1);
  EXPECT_EQ(eventsCreated, 1);
  EXPECT_EQ(Count("game_integration_games"), "1");
  EXPECT_EQ(Count("game_integration_registered_events"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_registered_events e JOIN game_integration_games g "
                "ON g.id = e.game_id"),
            "1");
}

TEST_F(Store, AKilledWriterLosesNothingAndReopeningRunsNoScript) {
  Fixture();
  store_.reset();
  db_->Close();
  db_.reset();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto db = db::Connect(File());
    if (!db || !dbconfig::ApplySchema(**db, db::HubSchema())) _exit(2);
    dbStorage s(*db);
    auto known = s.RegisterGame("KNOWN", "");
    auto plain = s.RegisterGame("PLAIN", "Plain");
    if (!known || !plain) _exit(3);
    if (!s.CreateEvent(Ev("KNOWN", "A"), known->id) || !s.CreateEvent(Ev("PLAIN", "B"), plain->id)) _exit(4);
    if (!s.ReplaceGameLevelBindings("KNOWN", "A", {"{\"g\":1}"}) ||
        !s.InsertEventBindingForGameAndEvent("PLAIN", "B", kUserLevel, "{\"u\":1}", 4, 5))
      _exit(5);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(6);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child failed before its last call";
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto level = [&] {
    auto db = db::Connect(File());
    return db ? dbconfig::SchemaLevel(**db).value_or(-1) : -1;
  }();
  EXPECT_EQ(level, static_cast<int>(db::HubSchema().size())) << "the level is already the newest";
  Reopen();
  EXPECT_EQ(store_->GetGameId("KNOWN")->id, "fixed-id");
  EXPECT_EQ(store_->GetGameMetadata("PLAIN")->GameDisplayName, "Plain");
  EXPECT_EQ(*store_->GetEventBindingsForLevel("KNOWN", "A", kGameLevel, 0), std::vector<std::string>{"{\"g\":1}"});
  EXPECT_EQ(*store_->GetEventBindingsForLevel("PLAIN", "B", kUserLevel, 4), std::vector<std::string>{"{\"u\":1}"});
  EXPECT_EQ(Count("game_integration_games"), "3");
  EXPECT_EQ(Count("game_integration_registered_events"), "4");
}

TEST_F(Store, ADatabaseAtThePreviousLevelKeepsItsRows) {
  store_.reset();
  db_->Close();
  fs::remove(File());
  auto db = db::Connect(File());
  ASSERT_TRUE(db);
  std::vector<dbconfig::SchemaScript> older(db::HubSchema().begin(), db::HubSchema().end() - 1);
  ASSERT_TRUE(dbconfig::ApplySchema(**db, older));
  ASSERT_TRUE((*db)->Exec("INSERT INTO ab_tests (test, choice) VALUES ('t', 'B')"));
  (*db)->Close();
  db_.reset();
  Reopen();
  EXPECT_EQ(One("SELECT choice FROM ab_tests WHERE test = 't'"), "B");
  EXPECT_EQ(One("SELECT COUNT(*) FROM sub_apps WHERE name = 'drevon'"), "1");
  ASSERT_TRUE(store_->RegisterGame("G", ""));
  EXPECT_EQ(Count("game_integration_games"), "1");
}

}  // namespace vyrel_storage_test
}  // namespace tova::vyrel_storage
