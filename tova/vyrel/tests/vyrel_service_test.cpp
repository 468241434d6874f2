/*
 * Tests the service against a real SQLite file in a temporary directory, with fakes standing in
 * for the current user and the event distributor. The fixture opens the database, store,
 * distributor and service anew for each test. A typical test drives the service, then checks the
 * stored rows through raw SQL and the messages recorded by the fake distributor. SQL triggers that
 * abort a chosen statement simulate store failures, so rollback and error wrapping are exercised
 * without a mock store. Later tests add threads, and a child process killed while its database is
 * open.
 */
#include "tova/vyrel/vyrel_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "lib/base/json.h"
#include "shared/event_distribution/fake_event_distributor.h"
#include "tova/db/db.h"

namespace tova::vyrel {
namespace vyrel_service_test {

namespace fs = std::filesystem;
using vyrel_storage::kGameLevel;
using vyrel_storage::kUserLevel;
using vyrel_types::GameEventPairWithEventMetadata;
using vyrel_types::GameEventWithMultipleHandlers;
using nlohmann::json;

// Stands in for the lookup of the signed-in user. Both fields are atomic because the service asks
// for the user while binding handlers, which one test does from eight threads at once. Tests
// change id to act as another user, or set fail to make the lookup return an error.
class FakeUser final : public userProvider {
 public:
  base::Result<std::int64_t> CurrentUserID() override {
    if (fail) return base::Fail("no current user");
    return id.load();
  }
  std::atomic<std::int64_t> id{1};
  std::atomic<bool> fail{false};
};

// Owns one database file per test and the chain built on it: the service uses the store, and the
// store uses the connection. Tests may Close and Open in the middle to look at what reached the
// disk; the file stays until TearDown.
class VyrelServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes running at the same time out
    // of each other's directory. The directory is wiped first because a process that died earlier
    // may have had the same id and skipped TearDown.
    dir_ = fs::temp_directory_path() / ("vyrelservice-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Open();
  }
  void TearDown() override {
    Close();
    fs::remove_all(dir_);
  }
  // Works on a new file and on one that already holds rows, since the reopening test calls it on a
  // filled database. The distributor is replaced too, so the list of sent messages starts empty
  // after each Open. An ASSERT failing here returns from this method only; when SetUp is the
  // caller, gtest then skips the test body.
  void Open() {
    auto db = db::Connect(File());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    ASSERT_TRUE(dbconfig::ApplySchema(*db_, db::HubSchema()));
    store_ = std::make_shared<vyrel_storage::dbStorage>(db_);
    relay_ = std::make_shared<event_distribution::FakeEventDistributor>();
    service_ = std::make_unique<vyrelService>(store_, user_, relay_);
  }
  // Releases the users of the connection before closing it. The null check lets TearDown call this
  // again after a test has already closed the database itself.
  void Close() {
    service_.reset();
    store_.reset();
    if (db_) db_->Close();
    db_.reset();
  }
  std::string File() const { return (dir_ / "hub.db").string(); }
  void Exec(const std::string& sql) {
    auto st = db_->Exec(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }
  // Returns the first column of the first row as text and ignores further rows. No row and a
  // failed query become marked strings, so a comparison fails with a readable message.
  std::string One(const std::string& sql) {
    auto r = db_->Run([&](SQLite::Database& c) {
      SQLite::Statement q(c, sql);
      return q.executeStep() ? q.getColumn(0).getString() : std::string("<none>");
    });
    return r ? *r : "<error " + r.error().Text() + ">";
  }
  // Every row of the game-event tables, in row order.
  std::string Dump() {
    // Two equal dumps mean the seven tables hold the same values in the same row order. NULL is
    // written as a word to tell it from empty text, and a query error becomes part of the text.
    std::string out;
    for (const char* table : {"game_integration_games", "game_integration_registered_events",
                              "game_integration_event_bindings", "known_game_integration_games",
                              "game_integration_timeline_events", "game_integration_autoclip_rules",
                              "game_integration_autoclip_user_settings"}) {
      auto rows = db_->Run([&](SQLite::Database& c) {
        SQLite::Statement q(c, std::string("SELECT * FROM ") + table + " ORDER BY rowid");
        std::string text = std::string(table) + ":\n";
        while (q.executeStep()) {
          for (int i = 0; i < q.getColumnCount(); ++i)
            text += (q.getColumn(i).isNull() ? "NULL" : q.getColumn(i).getString()) + "|";
          text += "\n";
        }
        return text;
      });
      out += rows ? *rows : rows.error().Text();
    }
    return out;
  }
  std::string Counts() {
    // Gives games/events/bindings in one string: "1/1/3" is one game with one event and three
    // stored handlers.
    return One("SELECT (SELECT COUNT(*) FROM game_integration_games) || '/' || (SELECT COUNT(*) FROM "
               "game_integration_registered_events) || '/' || (SELECT COUNT(*) FROM game_integration_event_bindings)");
  }
  // Puts the receiving group before the frame, so one comparison checks who was told, what was
  // said and in which order.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& b : relay_->Sent()) out.push_back(b.group + " " + b.frame);
    return out;
  }
  static GameEventPairWithEventMetadata Ev(const std::string& game, const std::string& event, int max = 100) {
    GameEventPairWithEventMetadata e;
    e.Game = game;
    e.Event = event;
    e.MaxValue = max;
    return e;
  }
  static GameEventWithMultipleHandlers Binding(const std::string& game, const std::string& event,
                                               std::vector<json> handlers) {
    GameEventWithMultipleHandlers b;
    b.Metadata = Ev(game, event);
    b.HandlerJsons = std::move(handlers);
    return b;
  }
  std::vector<std::string> GameLevel(const std::string& game, const std::string& event) {
    // Game-level handlers belong to no user, hence the user id 0. A failed read turns into a value
    // that no expected handler list contains.
    return store_->GetEventBindingsForLevel(game, event, kGameLevel, 0).value_or(std::vector<std::string>{"<error>"});
  }
  // Shipped rows: a reserved game with a reserved event, and a known game.
  void Fixture() {
    // KNOWN goes only into the table of known games, not into the games themselves. Registering an
    // event for it therefore still has to create the game row, and that is where its given id and
    // display name get used. Counts starts at "1/1/0" after this, from RESERVED and KILL.
    Exec("INSERT INTO game_integration_games (id, game_name, game_display_name, reserved) "
         "VALUES ('r-1', 'RESERVED', 'Reserved', 1);"
         "INSERT INTO game_integration_registered_events (id, game_id, event, reserved) "
         "VALUES ('re-1', 'r-1', 'KILL', 1);"
         "INSERT INTO known_game_integration_games (game_name, game_display_name, developer, available, game_id) "
         "VALUES ('KNOWN', 'Known Game', 'Dev', 1, 'known-id');");
  }

  fs::path dir_;
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<vyrel_storage::dbStorage> store_;
  std::shared_ptr<FakeUser> user_ = std::make_shared<FakeUser>();
  std::shared_ptr<event_distribution::FakeEventDistributor> relay_;
  std::unique_ptr<vyrelService> service_;
};

// Checks that a refusal matches the expected sentinel, is classed as the caller's mistake and
// carries the sentinel's text unchanged. The last check fails if a layer in between adds a prefix,
// as happens for store failures.
void ExpectCallerFault(const base::Status& st, const base::Error& sentinel) {
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(sentinel)) << st.error().Text();
  EXPECT_TRUE(vyrel_types::IsCallerFault(st.error())) << st.error().Text();
  EXPECT_EQ(st.error().Text(), sentinel.Text());
}

// ---- Registration ----

TEST_F(VyrelServiceTest, RegisteringAnEventMakesItsGameAndBroadcastsOnlyWhenARowWasMade) {
  Fixture();
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("KNOWN", "HIT"), true));
  // The new row takes its id and display name from the known game. PLAIN below is not in that
  // table, so its own name serves as the display name.
  EXPECT_EQ(One("SELECT id || '|' || game_display_name FROM game_integration_games WHERE game_name = 'KNOWN'"),
            "known-id|Known Game");
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("PLAIN", "HIT"), true));
  EXPECT_EQ(One("SELECT game_display_name FROM game_integration_games WHERE game_name = 'PLAIN'"), "PLAIN");
  // An update of existing rows, and a new event of an existing game.
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("PLAIN", "HIT", 7), true));
  EXPECT_EQ(One("SELECT max_value FROM game_integration_registered_events WHERE event = 'HIT' AND game_id != "
                "'known-id'"),
            "7");
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("PLAIN", "MISS"), true));
  // A reserved game still gains new events; its reserved event is refused.
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("RESERVED", "NEW"), true));
  ExpectCallerFault(service_->CreateOrUpdateRegisteredEvent(Ev("RESERVED", "KILL"), true),
                    vyrel_types::ErrEventReserved());
  // Five calls succeeded but four messages went out: the one that only changed the maximum of
  // PLAIN/HIT to 7 made no row. The refused RESERVED/KILL call sent nothing either.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        R"(FrontendGroup {"event":"EVENT_VYREL_NEW_DATA","data":{"game":"KNOWN","event":"HIT"}})",
                        R"(FrontendGroup {"event":"EVENT_VYREL_NEW_DATA","data":{"game":"PLAIN","event":"HIT"}})",
                        R"(FrontendGroup {"event":"EVENT_VYREL_NEW_DATA","data":{"game":"PLAIN","event":"MISS"}})",
                        R"(FrontendGroup {"event":"EVENT_VYREL_NEW_DATA","data":{"game":"RESERVED","event":"NEW"}})",
                    }));
}

TEST_F(VyrelServiceTest, AGameHoldsAtMostAHundredEventsButMayUpdateEachOfThem) {
  // E0 creates the only game row, which the subselect in the next statement relies on to find the
  // game id. With E1 to E99 added the game holds exactly 100 events, E5 being the hidden one and
  // E6 the reserved one.
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("FULL", "E0"), true));
  // 99 more, one of them hidden and one reserved: every row counts.
  Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
       "INSERT INTO game_integration_registered_events (id, game_id, event, user_visible, reserved) "
       "SELECT 'id-' || i, (SELECT id FROM game_integration_games), 'E' || i, i != 5, i = 6 FROM n");
  // E100 would be row 101 and is refused. E99 and E5 exist already, so they are updates and pass
  // although the game is full; the limit applies to new rows only.
  ExpectCallerFault(service_->CreateOrUpdateRegisteredEvent(Ev("FULL", "E100"), true),
                    vyrel_types::ErrTooManyEvents());
  EXPECT_EQ(vyrel_types::ErrTooManyEvents().Text(), "A maximum of 100 registered events is allowed per game");
  EXPECT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("FULL", "E99", 3), true));
  EXPECT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("FULL", "E5"), true));
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_registered_events"), "100");
}

TEST_F(VyrelServiceTest, GameMetadataTimersOptionsAndReservedGames) {
  Fixture();
  struct Case {
    std::int64_t timer;
    std::string stored;  // "" when refused
  };
  // The cases run in order on one game: the first creates the row and the later ones update it. A
  // timer of 0 means not given and is stored as 15000. Both ends of the range are accepted, while
  // 999 and 60001 are just outside.
  for (const Case& c : std::vector<Case>{{0, "15000"}, {999, ""}, {1000, "1000"}, {60000, "60000"}, {60001, ""}}) {
    SCOPED_TRACE(c.timer);
    vyrel_types::GameMetadata m;
    m.Game = "TIMED";
    m.DeinitializeTimerLengthMillis = c.timer;
    auto st = service_->CreateOrUpdateGameMetadata(m);
    if (c.stored.empty()) {
      ExpectCallerFault(st, vyrel_types::ErrDeinitializeTimer());
      EXPECT_EQ(st.error().Text(), "Deinitialize timer not within accepted range: 1000 - 60000 ms");
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(One("SELECT deinitialize_timer_length FROM game_integration_games WHERE game_name = 'TIMED'"), c.stored);
  }
  // The new game's empty display name is stored empty; only the first call broadcast.
  EXPECT_EQ(One("SELECT game_display_name FROM game_integration_games WHERE game_name = 'TIMED'"), "");
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        R"(FrontendGroup {"event":"EVENT_VYREL_NEW_DATA","data":{"game":"TIMED","event":""}})"});

  // Posting metadata only fills gaps in the options. The stored a of 2 wins over the posted 1,
  // kept stays although it was not posted, and new is added. SetGameIntegrationGamesOptions,
  // tested further down, works the other way round and lets the posted value win.
  Exec("UPDATE game_integration_games SET options = '{\"a\":2,\"kept\":true}' WHERE game_name = 'TIMED'");
  vyrel_types::GameMetadata m;
  m.Game = "TIMED";
  m.GameDisplayName = "Timed";
  m.Developer = "Dev";
  m.Options = {{"a", 1}, {"new", "x"}};
  ASSERT_TRUE(service_->CreateOrUpdateGameMetadata(m));
  EXPECT_EQ(One("SELECT options || '|' || game_display_name || '|' || developer FROM game_integration_games WHERE "
                "game_name = 'TIMED'"),
            R"({"a":2,"kept":true,"new":"x"}|Timed|Dev)");

  m.Game = "RESERVED";
  ExpectCallerFault(service_->CreateOrUpdateGameMetadata(m), vyrel_types::ErrGameReserved());
  m.Game = "bad name";
  ExpectCallerFault(service_->CreateOrUpdateGameMetadata(m), vyrel_types::ErrGameNameInvalid());

  auto read = service_->GetGameMetadata("TIMED");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Options.at("kept"), true);
  auto missing = service_->GetGameMetadata("NOPE");
  ASSERT_FALSE(missing);
  // One error answers to two sentinels, so callers can test for the service's own meaning or for
  // the plain database result.
  EXPECT_TRUE(missing.error().Is(vyrel_types::ErrGameNotRegistered()));
  EXPECT_TRUE(missing.error().Is(db::ErrNoRows()));
}

TEST_F(VyrelServiceTest, RemovalsRefuseUnknownAndReservedRowsAndStopAtTheFirstFailure) {
  Fixture();
  ExpectCallerFault(service_->RemoveEvent("PLAIN", "NOPE"), vyrel_types::ErrGameNotRegistered());
  ExpectCallerFault(service_->RemoveEvent("RESERVED", "KILL"), vyrel_types::ErrEventReserved());
  for (auto [game, sentinel] : {std::pair{"NOPE", &vyrel_types::ErrGameNotRegistered()},
                                std::pair{"RESERVED", &vyrel_types::ErrGameReserved()}}) {
    auto removed = service_->RemoveGameAndEvents(game);
    // RemoveGameAndEvents returns a list or an error, while the helper takes a status. A removal
    // that wrongly succeeds becomes an empty status, which the helper reports as a failure.
    ExpectCallerFault(removed ? base::Status{} : base::Status(base::Fail(removed.error())), *sentinel);
  }

  // A game whose events have no bindings: only its row goes (its events go with it).
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("UNBOUND", "E"), true));
  auto none = service_->RemoveGameAndEvents("UNBOUND");
  ASSERT_TRUE(none) << none.error().Text();
  // The returned list holds the bound pairs that were removed, not each event of the game, so it
  // is empty here although E went away with its game.
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(Counts(), "1/1/0");

  // Three bound events; the second cannot be deleted.
  for (const char* e : {"A", "B", "C"}) {
    auto b = Binding("G", e, {json{{"mode", "color"}}});
    ASSERT_TRUE(service_->BindEventHandlers(b));
  }
  // Events are removed one by one in the order A, B, C, without one transaction around them all. A
  // is gone for good when the trigger stops B; C and the game row are not reached. The caller gets
  // the bare error and can call again to finish the rest.
  Exec("CREATE TRIGGER keep_b BEFORE DELETE ON game_integration_registered_events WHEN OLD.event = 'B' "
       "BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  auto partial = service_->RemoveGameAndEvents("G");
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().Text(), "kept");
  EXPECT_FALSE(vyrel_types::IsCallerFault(partial.error()));
  EXPECT_EQ(One("SELECT group_concat(event) FROM game_integration_registered_events WHERE game_id != 'r-1'"), "B,C");
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_games WHERE game_name = 'G'"), "1");
  Exec("DROP TRIGGER keep_b");
  // B lost its bindings before its row refused to go, so only C is still a bound pair.
  auto all = service_->RemoveGameAndEvents("G");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].Event, "C");
  // Only the shipped game and event remain. B had no bindings left and so was missing from the
  // list, but its row went together with the game row.
  EXPECT_EQ(Counts(), "1/1/0");
}

TEST_F(VyrelServiceTest, SwitchingAGameBroadcastsEvenWhenItIsNotStored) {
  // Nothing is stored for this name before or after the call. The switch is passed on as a message
  // and does not depend on a game row.
  ASSERT_TRUE(service_->EnableOrDisableGame("NOT_STORED", false));
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        R"(FrontendGroup {"event":"EVENT_VYREL_GAME_ENABLED_CHANGED","data":{"game":"NOT_STORED","enabled":false}})"});
  EXPECT_EQ(Counts(), "0/0/0");
}

TEST_F(VyrelServiceTest, StoreFailuresAreWrappedAndAreNotTheCallersFault) {
  struct Case {
    std::string trigger;  // makes the one statement fail
    std::string text;
    bool existing;  // the game and event exist before the call
  };
  const std::vector<Case> cases = {
      {"BEFORE INSERT ON game_integration_games", "Error in RegisterGame: boom", false},
      {"BEFORE INSERT ON game_integration_registered_events", "Error in CreateEvent: boom", false},
      {"BEFORE UPDATE ON game_integration_registered_events", "Error in UpdateEvent: boom", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Deleting a game takes its events along, so each case starts with no rows and the insert
    // cases really reach an insert. For the update case the rows are made first, before the
    // trigger exists.
    Exec("DELETE FROM game_integration_games");
    if (c.existing) {
      ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("G", "E"), true));
    }
    Exec("CREATE TRIGGER boom " + c.trigger + " BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    auto st = service_->CreateOrUpdateRegisteredEvent(Ev("G", "E"), true);
    Exec("DROP TRIGGER boom");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.text);
    EXPECT_FALSE(vyrel_types::IsCallerFault(st.error()));
  }
  vyrel_types::GameMetadata m;
  m.Game = "G";
  // G is still stored, because the last case failed only in updating its event. The call below
  // therefore finds an existing game and fails in the update of its metadata.
  Exec("CREATE TRIGGER boom BEFORE UPDATE ON game_integration_games BEGIN SELECT RAISE(ABORT, 'boom'); END;");
  auto st = service_->CreateOrUpdateGameMetadata(m);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error in UpdateGameMetadata: boom");
}

// ---- Handlers ----

struct PrepCase {
  std::string name;
  json handler;
  std::vector<std::string> texts;  // as stored, in order; empty when refused
  std::string error;               // the refusal's text
};

TEST_F(VyrelServiceTest, HandlerPreparationAndItsRefusals) {
  Fixture();
  // Zone three exists on each device type with at least three zones, so one handler for the
  // general zoned type is stored as ten texts, one per zone count, in rising order. The zone and
  // the other keys are copied into each text.
  std::vector<std::string> three;
  for (const char* n : {"3", "4", "5", "8", "10", "12", "17", "24", "52", "103"})
    three.push_back(std::string(R"({"device-type":"rgb-)") + n + R"(-zone","mode":"color","zone":"three"})");
  // The JSON around the value, {"a":""}, takes 8 bytes. A value of 1048568 characters therefore
  // gives a text of exactly 1048576 bytes, and one more character is refused.
  const std::string big(kMaxHandlerTextBytes - 8, 'x');  // {"a":"…"} is exactly the limit
  // Some rules are visible only by comparing cases. A zoned handler without a zone is kept as it
  // is, but one whose zone fits no device expands to nothing and is refused as if no handler had
  // been given. Bitmap modes get the zone "all" unless they name one; color mode gets none. Keys
  // with a dot, a space or a non-ASCII letter are dropped, and the rest come out sorted by byte,
  // capitals first.
  const std::vector<PrepCase> cases = {
      {"zoned with colons", json{{"device-type", "rgb-zoned-device:"}, {"zone", "three"}, {"mode", "color"}}, three, ""},
      {"unknown zone", json{{"device-type", "rgb-zoned-device"}, {"zone", "all"}}, {},
       "One or more handlers must be specified for binding"},
      {"zoned without zone", json{{"device-type", "rgb-zoned-device"}}, {R"({"device-type":"rgb-zoned-device"})"}, ""},
      {"bitmap", json{{"device-type", "rgb-per-key-zones"}, {"mode", "bitmap"}},
       {R"({"device-type":"rgb-per-key-zones","mode":"bitmap","zone":"all"})"}, ""},
      {"partial bitmap", json{{"device-type", "rgb-per-key-zones"}, {"mode", "partial-bitmap"}},
       {R"({"device-type":"rgb-per-key-zones","mode":"partial-bitmap","zone":"all"})"}, ""},
      {"bitmap with zone", json{{"device-type", "rgb-per-key-zones"}, {"mode", "bitmap"}, {"zone", "main"}},
       {R"({"device-type":"rgb-per-key-zones","mode":"bitmap","zone":"main"})"}, ""},
      {"per-key color", json{{"device-type", "rgb-per-key-zones"}, {"mode", "color"}},
       {R"({"device-type":"rgb-per-key-zones","mode":"color"})"}, ""},
      {"bad keys", json{{"a.b", 1}, {"a b", 2}, {"\xc3\xa9", 3}, {"Ok-_9", 4}, {"mode", "color"}},
       {R"({"Ok-_9":4,"mode":"color"})"}, ""},
      {"canonical text", json{{"z", 1.0}, {"a", "<&>"}}, {R"({"a":"\u003c\u0026\u003e","z":1})"}, ""},
      {"null", json(nullptr), {}, "Each handler must be a JSON object"},
      {"number", json(3), {}, "Each handler must be a JSON object"},
      {"device-type not text", json{{"device-type", 5}, {"zone", "one"}}, {},
       "Handler device-type and zone must be strings"},
      {"zone not text", json{{"device-type", "rgb-zoned-device"}, {"zone", json::array()}}, {},
       "Handler device-type and zone must be strings"},
      {"at the size limit", json{{"a", big}}, {R"({"a":")" + big + R"("})"}, ""},
      {"one byte over", json{{"a", big + "x"}}, {}, "Handler text too large: 1048577 bytes, at most 1048576"},
      {"twelve zones over the binding limit",
       json{{"device-type", "rgb-zoned-device"}, {"zone", "one"}, {"a", std::string(400 * 1024, 'y')}}, {},
       "Handler text too large: 4506133 bytes, at most 4194304"},
  };
  // The cases bind to the same game and event, so each accepted one replaces the handlers of the
  // one before. In the last case a text has 409647 bytes plus the digits of its zone count. Ten of
  // them fit into 4194304; the eleventh brings the sum to 4506133, the number in the message. The
  // running total stops there and does not include the twelfth.
  for (const PrepCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = Counts();
    auto b = Binding("PREP", "E", {c.handler});
    auto st = service_->BindEventHandlers(b);
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.error);
      EXPECT_TRUE(vyrel_types::IsCallerFault(st.error()));
      EXPECT_EQ(Counts(), before) << "a refused binding stores nothing";
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    // The call hands the prepared texts back in the request object. The store must return the same
    // texts in the same order.
    EXPECT_EQ(b.HandlerDatas, c.texts);
    EXPECT_EQ(GameLevel("PREP", "E"), c.texts);
    // The request's object was cleaned in place.
    EXPECT_EQ(b.HandlerJsons[0].contains("a.b"), false);
  }
  // The zoned object keeps the last specifier it was stored under.
  auto b = Binding("PREP", "E", {json{{"device-type", "rgb-zoned-device"}, {"zone", "fifty-two"}}});
  ASSERT_TRUE(service_->BindEventHandlers(b));
  // Zone fifty-two exists on the 52-zone and the 103-zone type, which gives two texts. The object
  // itself is rewritten for each of them in turn and ends with the larger one.
  EXPECT_EQ(b.HandlerJsons[0]["device-type"], "rgb-103-zone");
  EXPECT_EQ(b.HandlerDatas.size(), 2u);

  auto bad = Binding("PREP", "bad", {json{{"mode", "color"}}});
  ExpectCallerFault(service_->BindEventHandlers(bad), vyrel_types::ErrEventNameInvalid());
  auto reserved = Binding("RESERVED", "KILL", {json{{"mode", "color"}}});
  ExpectCallerFault(service_->BindEventHandlers(reserved), vyrel_types::ErrEventReserved());
}

TEST_F(VyrelServiceTest, RebindingReplacesTheGameLevelAtomicallyAndKeepsUserHandlers) {
  auto first = Binding("G", "E", {json{{"n", 1}}, json{{"n", 2}}});
  ASSERT_TRUE(service_->BindEventHandlers(first));
  // Written straight to the store, since BindEventHandlers replaces only the game level. The text
  // is not JSON, which also shows that handlers are returned as stored and not parsed on reading.
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "E", kUserLevel, "mine", 1, 1000));
  // Lets the first new handler in and aborts on the second, so the replacement breaks off half
  // done. The check after it expects handlers 1 and 2 back and no trace of 3, which holds only if
  // deleting and inserting share one transaction.
  Exec("CREATE TRIGGER second_insert BEFORE INSERT ON game_integration_event_bindings WHEN NEW.json = '{\"n\":4}' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto failing = Binding("G", "E", {json{{"n", 3}}, json{{"n", 4}}});
  auto st = service_->BindEventHandlers(failing);
  ASSERT_FALSE(st);
  EXPECT_FALSE(vyrel_types::IsCallerFault(st.error()));
  EXPECT_EQ(GameLevel("G", "E"), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
  Exec("DROP TRIGGER second_insert");

  auto second = Binding("G", "E", {json{{"n", 5}}});
  ASSERT_TRUE(service_->BindEventHandlers(second));
  auto both = service_->GetEventWithAllHandlers("G", "E");
  ASSERT_TRUE(both) << both.error().Text();
  EXPECT_EQ(both->GameLevelHandlerStrings, std::vector<std::string>{R"({"n":5})"});
  EXPECT_EQ(both->UserLevelHandlerStrings, std::vector<std::string>{"mine"});
  // The first binding made the rows and broadcast; rebinding broadcasts nothing.
  EXPECT_EQ(relay_->Sent().size(), 1u);

  // Without a current user both reading and binding fail. The failed binding must leave the stored
  // handler 5 alone instead of removing it first.
  user_->fail = true;
  EXPECT_FALSE(service_->GetEventWithAllHandlers("G", "E"));
  auto noUser = Binding("G", "E", {json{{"n", 6}}});
  EXPECT_FALSE(service_->BindEventHandlers(noUser));
  EXPECT_EQ(GameLevel("G", "E"), std::vector<std::string>{R"({"n":5})"});
}

TEST_F(VyrelServiceTest, TheCoresStartUpReadHoldsExactlyTheStoredHandlersOfTheCurrentUser) {
  auto empty = service_->GetAllGameEventPairsWithHandlerData();
  ASSERT_TRUE(empty);
  // With no handlers the events must come out as an empty array, not as null.
  EXPECT_EQ(*base::JsonMarshal(*empty), R"({"game":"","events":[]})");

  auto g = Binding("G", "E", {json{{"mode", "color"}}});
  g.Metadata.IconId = 3;
  g.Metadata.DataFields = {{"k", "a", "loc", "Label"}};
  ASSERT_TRUE(service_->BindEventHandlers(g));
  // This event has no handler and is left out of the result. H/USERONLY has only user handlers and
  // is included, but just with the one of user 1; the handler of user 2 is filtered out.
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("G", "UNBOUND"), true));
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("H", "USERONLY"), true));
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("H", "USERONLY", kUserLevel, R"({"u":1})", 1, 10));
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("H", "USERONLY", kUserLevel, R"({"u":2})", 2, 10));
  ASSERT_TRUE(store_->InsertEventBindingForGameAndEvent("G", "E", kUserLevel, R"({"u":3})", 1, 20));

  auto all = service_->GetAllGameEventPairsWithHandlerData();
  ASSERT_TRUE(all) << all.error().Text();
  // Compared as a whole text, so key names, key order and empty lists are part of what is checked.
  // Each handler stays a string inside the JSON, hence the escaped quotes.
  EXPECT_EQ(*base::JsonMarshal(*all),
            R"({"game":"","events":[)"
            R"({"metadata":{"game":"G","event":"E","icon_id":3,"min_value":0,"max_value":100,"value_optional":false,)"
            R"("data_fields":[{"context-frame-key":"k","arg":"a","localized-label":"loc","label":"Label"}]},)"
            R"("gameLevelHandlerStrings":["{\"mode\":\"color\"}"],"userLevelHandlerStrings":["{\"u\":3}"]},)"
            R"({"metadata":{"game":"H","event":"USERONLY","icon_id":0,"min_value":0,"max_value":100,)"
            R"("value_optional":false,"data_fields":[]},"gameLevelHandlerStrings":[],)"
            R"("userLevelHandlerStrings":["{\"u\":1}"]}]})");

  user_->fail = true;
  EXPECT_FALSE(service_->GetAllGameEventPairsWithHandlerData());
}

TEST_F(VyrelServiceTest, ConcurrentBindingsOfANewGameLeaveOneRowOneBroadcastAndOneHandlerSet) {
  constexpr int kTasks = 8;
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    // Each thread prepares its request and then spins until go is set, so the calls overlap as
    // much as possible. Failures are counted and checked after the join.
    tasks.emplace_back([&, i] {
      auto b = Binding("RACE", "E", {json{{"task", i}, {"n", 1}}, json{{"task", i}, {"n", 2}}, json{{"task", i}, {"n", 3}}});
      while (!go) std::this_thread::yield();
      if (!service_->BindEventHandlers(b)) ++failures;
    });
  }
  go = true;
  for (auto& t : tasks) t.join();
  EXPECT_EQ(failures, 0);
  // Eight requests with three handlers each could leave up to 24 rows. Three remain because each
  // binding replaces the set before it, and they must carry the same task number, otherwise two
  // requests were mixed. Only the request that made the rows broadcasts.
  EXPECT_EQ(Counts(), "1/1/3");
  EXPECT_EQ(relay_->Sent().size(), 1u);
  auto texts = GameLevel("RACE", "E");
  ASSERT_EQ(texts.size(), 3u);
  std::set<std::string> tasksSeen;
  for (const auto& t : texts) tasksSeen.insert(json::parse(t)["task"].dump());
  EXPECT_EQ(tasksSeen.size(), 1u) << "the set of exactly one request";
}

TEST_F(VyrelServiceTest, RegistrationsOfAKilledHubAreAllThereAfterReopening) {
  Fixture();
  std::string before;
  // An SQLite connection must not be carried across a fork, so the parent closes its own first and
  // the child opens another. The parent opens the file again only after the child is dead.
  Close();
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child must not return into gtest, where TearDown would delete the directory the parent
  // still needs. It therefore leaves through _exit, which also skips destructors, or is killed.
  if (child == 0) {
    close(pipeFd[0]);
    Open();
    vyrel_types::GameMetadata m;
    m.Game = "PLAIN";
    m.GameDisplayName = "Plain";
    m.Options = {{"o", 1}};
    // Zone ten exists on the types with 10, 12, 17, 24, 52 and 103 zones, so this one handler
    // becomes six rows. With the game and the user handler of PLAIN/B that makes the 8 bindings
    // counted at the end.
    auto known = Binding("KNOWN", "A", {json{{"device-type", "rgb-zoned-device"}, {"zone", "ten"}}});
    auto plain = Binding("PLAIN", "B", {json{{"mode", "screen"}}});
    if (!service_->CreateOrUpdateGameMetadata(m) || !service_->BindEventHandlers(known) ||
        !service_->BindEventHandlers(plain) || !service_->CreateOrUpdateRegisteredEvent(Ev("PLAIN", "C"), true) ||
        !store_->InsertEventBindingForGameAndEvent("PLAIN", "B", kUserLevel, R"({"u":1})", 1, 77))
      _exit(3);
    vyrel_types::KnownGame listed;
    listed.Game = "LISTED";
    listed.GameId = "listed-id";
    const vyrel_types::AutoclipRuleList rules{"PLAIN", {{"R1", "Rule", "loc.r1", true}, {"R2", "", "", false}}};
    const vyrel_types::TimelineEventList timeline{"PLAIN", {{"B", "", "icon", 1, ""}, {"C", "", "c", 0, "key"}}};
    if (!service_->SetAutoclipRules(rules)) _exit(6);
    // The rule's id is generated when the list is stored, so it has to be read back before a
    // choice can refer to it. R1 is on by default and 0 turns it off.
    const vyrel_types::AutoclipSettingsData choice{One("SELECT id FROM game_integration_autoclip_rules WHERE rule_key = 'R1'"), 0};
    if (!service_->SetAutoclipSettingsForCurrentUser(choice) || !service_->SetTimelineEvents(timeline, false) ||
        !store_->InsertOrUpdateKnownGame(listed))
      _exit(7);
    // Taken after the last write has returned, so whatever is in the dump was already reported as
    // stored. The length goes first through the pipe, and both sides loop because one read or
    // write may move only part of the data.
    std::string dump = Dump() + "\n" + *base::JsonMarshal(*service_->GetAllGameEventPairsWithHandlerData());
    std::size_t size = dump.size();
    if (write(pipeFd[1], &size, sizeof size) != sizeof size) _exit(4);
    for (std::size_t off = 0; off < size;) {
      ssize_t n = write(pipeFd[1], dump.data() + off, size - off);
      if (n <= 0) _exit(5);
      off += static_cast<std::size_t>(n);
    }
    // Keeps the connection open until the kill, so the file is left without an orderly close.
    pause();
    _exit(0);
  }
  // The parent must drop its copy of the write end. If the child then exits early, the read below
  // sees the end of the pipe and fails the test; with the copy open it would wait forever.
  close(pipeFd[1]);
  std::size_t size = 0;
  ASSERT_EQ(read(pipeFd[0], &size, sizeof size), static_cast<ssize_t>(sizeof size)) << "the child failed";
  before.resize(size);
  for (std::size_t off = 0; off < size;) {
    ssize_t n = read(pipeFd[0], before.data() + off, size - off);
    ASSERT_GT(n, 0);
    off += static_cast<std::size_t>(n);
  }
  close(pipeFd[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Confirms that the signal ended the child while it was still waiting with the database open,
  // and that it had not exited by itself.
  ASSERT_TRUE(WIFSIGNALED(status));

  Open();
  // Opening applies the schema again to the filled file, so this equality covers two things: the
  // writes survived the kill, and the schema step changed no row.
  EXPECT_EQ(Dump() + "\n" + *base::JsonMarshal(*service_->GetAllGameEventPairsWithHandlerData()), before);
  EXPECT_NE(before.find("known-id|KNOWN|Known Game|Dev|"), std::string::npos) << before;
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_event_bindings"), "8") << "six zones, and two levels of B";
  EXPECT_NE(before.find("listed-id"), std::string::npos);
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_timeline_events"), "2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_autoclip_user_settings"), "1");

  // Removing the game leaves none of its entries or rules.
  ASSERT_TRUE(service_->RemoveGameAndEvents("PLAIN"));
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_timeline_events"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_autoclip_rules"), "0");
}

// ---- Clip service lists and game options ----

TEST_F(VyrelServiceTest, RepostedRulesKeepTheirIdsAndTheUsersChoices) {
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("G", "E"), true));
  vyrel_types::AutoclipRuleList list{"G", {{"KILL", "Kill", "loc.kill", true}, {"DEATH", "Death", "loc.death", false}}};
  ASSERT_TRUE(service_->SetAutoclipRules(list));
  // The ids are remembered here because the choices of users point to them. A later list that gave
  // KILL or DEATH a new id would cut those choices loose.
  auto ids = store_->GetAutoclipRuleIdsByGameId(store_->GetGameId("G")->id);
  ASSERT_TRUE(ids);
  const std::string kill = ids->at("KILL").Id, death = ids->at("DEATH").Id;
  EXPECT_EQ(kill.size(), 36u);

  // User 2 turns the default-off rule on: on for that user only.
  user_->id = 2;
  ASSERT_TRUE(service_->SetAutoclipSettingsForCurrentUser({death, 1}));
  auto rules = service_->GetAutoclipRulesForCurrentUser("G");
  ASSERT_TRUE(rules);
  EXPECT_EQ(*base::JsonMarshal(*rules),
            R"({"game":"G","rules":[{"rule_key":"KILL","label":"Kill","localized_label_key":"loc.kill","enabled":true},)"
            R"({"rule_key":"DEATH","label":"Death","localized_label_key":"loc.death","enabled":true}]})");
  user_->id = 1;
  // User 1 made no choice and still sees the rule's default. DEATH has index 1 in this list and in
  // the reposted one below, so both checks look at the same rule.
  EXPECT_FALSE(service_->GetAutoclipRulesForCurrentUser("G")->Rules[1].Enabled);

  // Another order and a new rule: kept keys keep their ids, the new one gets its own.
  vyrel_types::AutoclipRuleList reposted{"G", {{"NEW", "New", "", false}, {"DEATH", "Death", "", false}, {"KILL", "Kill", "", true}}};
  ASSERT_TRUE(service_->SetAutoclipRules(reposted));
  EXPECT_EQ(One("SELECT group_concat(rule_key || ':' || sort_order, ',') FROM (SELECT * FROM "
                "game_integration_autoclip_rules ORDER BY sort_order)"),
            "NEW:0,DEATH:1,KILL:2");
  EXPECT_EQ(One("SELECT id FROM game_integration_autoclip_rules WHERE rule_key = 'KILL'"), kill);
  EXPECT_EQ(One("SELECT id FROM game_integration_autoclip_rules WHERE rule_key = 'DEATH'"), death);
  user_->id = 2;
  EXPECT_TRUE(service_->GetAutoclipRulesForCurrentUser("G")->Rules[1].Enabled) << "the choice survived";

  // A list that repeats a key is refused whole.
  std::string before = Dump();
  vyrel_types::AutoclipRuleList twice{"G", {{"A", "", "", true}, {"A", "", "", false}}};
  EXPECT_FALSE(service_->SetAutoclipRules(twice));
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_autoclip_rules"), "3");

  auto unknown = service_->SetAutoclipRules({"NOPE", {{"A", "", "", true}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "Error adding autoclip rules, game name NOPE not found");
  // DEATH exists, so it is the value 5 that gets refused; the accepted calls in these tests pass 0
  // or 1.
  EXPECT_FALSE(service_->SetAutoclipSettingsForCurrentUser({death, 5}));
  user_->fail = true;
  EXPECT_FALSE(service_->GetAutoclipRulesForCurrentUser("G"));
  EXPECT_FALSE(service_->GetAllAutoclipSettingsForCurrentUser());
}

TEST_F(VyrelServiceTest, TimelinesSkipUnregisteredEntriesAndSpareReservedOnesFromGames) {
  Fixture();
  // Gives the reserved event a text key of its own, while its timeline entry has an empty one.
  // Reading then falls back to the event's key, which is why KILL shows loc.kill and MINE shows
  // the key from its own entry.
  Exec("UPDATE game_integration_registered_events SET event_name_localization_key = 'loc.kill' WHERE id = 're-1';"
       "INSERT INTO game_integration_timeline_events (registered_event_id, icon_id, localized_text_key) "
       "VALUES ('re-1', 'shipped', '')");
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("RESERVED", "MINE"), true));
  auto read = [&] {
    std::vector<std::string> out;
    auto list = store_->GetTimelineEventsForGame("RESERVED");
    EXPECT_TRUE(list);
    if (list)
      for (const auto& e : list->Events) out.push_back(e.Event + ":" + e.IconId + ":" + e.LocalizedTextKey);
    return out;
  };
  vyrel_types::TimelineEventList list{"RESERVED", {{"KILL", "", "game", 0, ""}, {"NEVER", "", "x", 0, ""},
                                                   {"MINE", "", "mine", 1, "own"}}};
  // With false the entry of the reserved event KILL keeps its shipped icon and the posted one is
  // ignored. NEVER is not registered and is skipped without an error. With true, further down,
  // KILL takes the posted icon as well.
  ASSERT_TRUE(service_->SetTimelineEvents(list, false));
  EXPECT_EQ(read(), (std::vector<std::string>{"KILL:shipped:loc.kill", "MINE:mine:own"}));
  ASSERT_TRUE(service_->SetTimelineEvents(list, false));
  EXPECT_EQ(read(), (std::vector<std::string>{"KILL:shipped:loc.kill", "MINE:mine:own"})) << "replaced, not doubled";
  ASSERT_TRUE(service_->SetTimelineEvents(list, true));
  EXPECT_EQ(read(), (std::vector<std::string>{"KILL:game:loc.kill", "MINE:mine:own"}));

  // A failure part way keeps the former list.
  Exec("CREATE TRIGGER no_mine BEFORE INSERT ON game_integration_timeline_events WHEN NEW.icon_id = 'other' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // This list would also drop KILL, since reserved entries are included. Both old entries must
  // still be there after the failed insert, so the removal has to be undone with it.
  vyrel_types::TimelineEventList failing{"RESERVED", {{"MINE", "", "other", 0, ""}}};
  EXPECT_FALSE(service_->SetTimelineEvents(failing, true));
  EXPECT_EQ(read(), (std::vector<std::string>{"KILL:game:loc.kill", "MINE:mine:own"}));
}

TEST_F(VyrelServiceTest, SettingsListAndGameOptions) {
  // Names as the shipped database may hold them: byte order puts capitals first.
  Exec("INSERT INTO game_integration_games (id, game_name, game_display_name) VALUES "
       "('1', 'alpha', 'a'), ('2', 'ZED', 'z'), ('3', 'Beta', 'b'), ('4', 'NORULES', 'n');"
       "INSERT INTO game_integration_autoclip_rules (id, game_id, rule_key) VALUES "
       "('r1', '1', 'K'), ('r2', '2', 'K'), ('r3', '3', 'K'), ('r4', '3', 'L');");
  auto settings = service_->GetAllAutoclipSettingsForCurrentUser();
  ASSERT_TRUE(settings);
  std::vector<std::string> names;
  for (const auto& s : *settings) names.push_back(s.GameName + "/" + std::to_string(s.Rules.size()));
  // Sorted by byte value: B is 66, Z is 90 and a is 97. NORULES has no rules and does not appear.
  EXPECT_EQ(names, (std::vector<std::string>{"Beta/2", "ZED/1", "alpha/1"}));

  for (const char* game : {"VOICE_DETECT", "OTHER"}) {
    vyrel_types::GameMetadata m;
    m.Game = game;
    m.Options = {{"kept", 1}, {"changed", 1}};
    ASSERT_TRUE(service_->CreateOrUpdateGameMetadata(m));
  }
  // Creating the two games has already broadcast, so the messages are counted from here.
  auto before = relay_->Sent().size();
  ASSERT_TRUE(service_->SetGameIntegrationGamesOptions("OTHER", {{"changed", 2}, {"added", true}}));
  EXPECT_EQ(*base::JsonMarshal(*service_->GetGameIntegrationGamesOptions("OTHER")), R"({"added":true,"changed":2,"kept":1})");
  ASSERT_TRUE(service_->SetGameIntegrationGamesOptions("VOICE_DETECT", {{"changed", 3}}));
  // Makes the next options update fail in the store. The change message for VOICE_DETECT is sent
  // all the same, so receiving it does not prove that the options changed; the stored value stays
  // 3.
  Exec("CREATE TRIGGER no_options BEFORE UPDATE ON game_integration_games BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(service_->SetGameIntegrationGamesOptions("VOICE_DETECT", {{"changed", 4}}));
  auto sent = Sent();
  ASSERT_EQ(sent.size(), before + 2) << "OTHER broadcast nothing; VOICE_DETECT twice, also after the failure";
  EXPECT_EQ(sent.back(), R"(ServiceGroup {"event":"EVENT_VOICECLIP_CHANGED","data":null})");
  EXPECT_EQ(service_->GetGameIntegrationGamesOptions("VOICE_DETECT")->at("changed"), 3);
  EXPECT_FALSE(service_->SetGameIntegrationGamesOptions("NOT_STORED", {{"a", 1}}));
}

// Two threads post the same two rules in opposite order, and the same timeline, 100 times each. If
// reading the old ids and writing the new list were not one step, a thread could miss a rule the
// other had just removed and give it a new id, and the user's choice would be lost.
TEST_F(VyrelServiceTest, ConcurrentReplacementsLoseNoRuleIdChoiceOrTimelineEntry) {
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("G", "A"), true));
  ASSERT_TRUE(service_->CreateOrUpdateRegisteredEvent(Ev("G", "B"), true));
  vyrel_types::AutoclipRuleList first{"G", {{"KILL", "", "", false}, {"DEATH", "", "", false}}};
  vyrel_types::AutoclipRuleList second{"G", {{"DEATH", "", "", false}, {"KILL", "", "", false}}};
  ASSERT_TRUE(service_->SetAutoclipRules(first));
  const std::string kill = One("SELECT id FROM game_integration_autoclip_rules WHERE rule_key = 'KILL'");
  ASSERT_TRUE(service_->SetAutoclipSettingsForCurrentUser({kill, 1}));
  vyrel_types::TimelineEventList timeline{"G", {{"A", "", "a", 0, ""}, {"B", "", "b", 0, ""}}};

  std::atomic<int> failures{0};
  auto task = [&](const vyrel_types::AutoclipRuleList& rules, bool includeReserved) {
    for (int i = 0; i < 100; ++i) {
      if (!service_->SetAutoclipRules(rules)) ++failures;
      if (!service_->SetTimelineEvents(timeline, includeReserved)) ++failures;
    }
  };
  std::thread a(task, std::cref(first), false), b(task, std::cref(second), true);
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(One("SELECT id FROM game_integration_autoclip_rules WHERE rule_key = 'KILL'"), kill);
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_autoclip_rules"), "2");
  auto rules = service_->GetAutoclipRulesForCurrentUser("G");
  ASSERT_EQ(rules->Rules.size(), 2u);
  // Both rules are off by default, so KILL can be on only through the choice made before the
  // threads started.
  for (const auto& r : rules->Rules) EXPECT_EQ(r.Enabled, r.RuleKey == "KILL") << r.RuleKey;
  // Each replacement must remove the entries of the other thread before adding its own two;
  // overlapping ones would leave more than 2 rows.
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_timeline_events"), "2");
}

}  // namespace vyrel_service_test
}  // namespace tova::vyrel
