// The public game-event API over a real loopback server, forwarding through the real forwarding
// service to a fake core that records what it gets.
#include "tova/publicapi/vyrel/public_api.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/base/log.h"
#include "lib/base/task.h"
#include "lib/web/testing/testing.h"
#include "lib/web/tests/support/raw_client.h"
#include "tova/publicapi/servers.h"

namespace tova::publicapi::vyrel {
namespace public_api_test {

namespace ipc = tova::vyrel::vyrel_ipc;
using web::testing::BuildRequest;
using web::testing::RawHttp;
using web::testing::RawResponse;
using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;
using web::testing::TestServer;

// Tells the forwarding service whether a core exists and where it listens. Clearing running
// simulates a core that has gone while its address stays on record; the flag is atomic because the
// test changes it while the server is up.
class FakeSubApps final : public ipc::SubAppsI {
 public:
  bool IsSubAppRunning(const std::string& name) override { return name == "drevon" && running; }
  base::Result<tova::sub_apps::SubApp> GetSubAppDataForSubApp(const std::string&) override { return app; }
  std::atomic<bool> running = true;
  tova::sub_apps::SubApp app;
};

// Gives ipc::Init something to register with. It keeps each handler it is handed and gives every
// registration the same id; unregistering leaves the list as it is.
class FakeEventManager final : public eventing::IEventManager {
 public:
  std::string Register(std::string, eventing::HandlerFunc handler) override {
    handlers.push_back(std::move(handler));
    return "id";
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  void registerWithHandler(std::string, eventing::eventHandler) override {}
  std::vector<eventing::HandlerFunc> handlers;
};

// The store: metadata by game, with the service's timer rule.
class FakeModel final : public vyrelModel {
 public:
  base::Status CreateOrUpdateGameMetadata(const vyrel_types::GameMetadata& m) override {
    // A plain failure like this one reaches the game as 500 with the fixed message, while the
    // reserved-game error below becomes a 400 that shows its text. The tests rely on that
    // difference.
    if (fail) return base::Fail("disk I/O error");
    if (m.Game == "RESERVED") return base::Fail(vyrel_types::ErrGameReserved());
    vyrel_types::GameMetadata stored = m;
    // Zero stands for "not given" and becomes 15000. The change is made on a copy, so the caller's
    // record, which the answer echoes, still says 0 while the stored one says 15000.
    if (stored.DeinitializeTimerLengthMillis == 0) stored.DeinitializeTimerLengthMillis = 15000;
    std::lock_guard<std::mutex> lock(mu);
    games[m.Game] = stored;
    return {};
  }
  base::Result<vyrel_types::GameMetadata> GetGameMetadata(const vyrel_types::GameName& game) override {
    if (fail) return base::Fail("disk I/O error");
    std::lock_guard<std::mutex> lock(mu);
    auto it = games.find(game);
    // The same error has different outcomes by route: reading metadata of an unknown game answers
    // 500 with the fixed message, whereas removing an unknown game answers 400 with the text.
    if (it == games.end()) return base::Fail(vyrel_types::ErrGameNotRegistered());
    return it->second;
  }
  base::Status CreateOrUpdateRegisteredEvent(const vyrel_types::GameEventPairWithEventMetadata& e, bool) override {
    if (auto st = vyrel_types::EventNameCheckValidity(e.Event); !st) return st;
    std::lock_guard<std::mutex> lock(mu);
    auto& list = events[e.Game];
    // A known event succeeds before the size is looked at, so a game that already has 100 events
    // can still update any of them; only a new name is refused.
    if (std::find(list.begin(), list.end(), e.Event) != list.end()) return {};
    if (list.size() >= 100) return base::Fail(vyrel_types::ErrTooManyEvents());
    list.push_back(e.Event);
    return {};
  }
  base::Status BindEventHandlers(vyrel_types::GameEventWithMultipleHandlers& b) override {
    if (fail) return base::Fail("database or disk is full");
    // Has to come before the look at the first handler, which does not exist in an empty list.
    if (b.HandlerJsons.empty()) return base::Fail(vyrel_types::ErrNoHandlers());
    // As the service marks its own client errors.
    if (b.HandlerJsons[0].is_null())
      return base::Fail(vyrel_types::CallerFault(base::Error("Each handler must be a JSON object")));
    // Binding also registers the event, so a bad name or a full list stops it here with nothing
    // bound. The call takes mu itself, and mu is not recursive: locking it before this line would
    // deadlock.
    if (auto st = CreateOrUpdateRegisteredEvent(b.Metadata, true); !st) return st;
    std::lock_guard<std::mutex> lock(mu);
    // Only the number of handlers is kept, under "GAME/EVENT": one handler for AMMO of MYGAME is
    // stored as "MYGAME/AMMO" with 1.
    bound[b.Metadata.Game + "/" + b.Metadata.Event] = b.HandlerJsons.size();
    return {};
  }
  // Answers any pair with one fixed handler string. A forwarded binding that contains "(handler)"
  // therefore proves that it was built from what the store returned and not from the posted JSON.
  base::Result<vyrel_types::GameEventWithBothHandlerLevels> GetEventWithAllHandlers(
      const vyrel_types::GameName& game, const vyrel_types::EventName& event) override {
    vyrel_types::GameEventWithBothHandlerLevels both;
    both.Metadata.Game = game;
    both.Metadata.Event = event;
    both.GameLevelHandlerStrings = {"(handler)"};
    return both;
  }
  base::Result<vyrel_types::GameEventListWithBothHandlerLevels> GetAllGameEventPairsWithHandlerData() override {
    if (fail) return base::Fail("disk I/O error");
    vyrel_types::GameEventListWithBothHandlerLevels all;
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& [pair, count] : bound) {
      vyrel_types::GameEventWithBothHandlerLevels both;
      // Undoes the joined key by cutting at the first slash: "MYGAME/AMMO" gives MYGAME and AMMO.
      // Names limited to A-Z, 0-9, hyphen and underscore contain no slash, so the cut is
      // unambiguous.
      both.Metadata.Game = pair.substr(0, pair.find('/'));
      both.Metadata.Event = pair.substr(pair.find('/') + 1);
      both.GameLevelHandlerStrings.assign(count, "(handler)");
      all.Events.push_back(both);
    }
    return all;
  }
  base::Status RemoveEvent(const vyrel_types::GameName& game, const vyrel_types::EventName& event) override {
    if (fail) return base::Fail("disk I/O error");
    std::lock_guard<std::mutex> lock(mu);
    auto& list = events[game];
    auto it = std::find(list.begin(), list.end(), event);
    // A missing event gives the same error as a missing game, which is why removing an unknown
    // event of a known game answers "That game is not registered".
    if (it == list.end()) return base::Fail(vyrel_types::ErrGameNotRegistered());
    list.erase(it);
    return {};
  }
  base::Result<std::vector<vyrel_types::GameEventPair>> RemoveGameAndEvents(const vyrel_types::GameName& game) override {
    std::lock_guard<std::mutex> lock(mu);
    auto it = events.find(game);
    if (it == events.end()) return base::Fail(vyrel_types::ErrGameNotRegistered());
    std::vector<vyrel_types::GameEventPair> removed;
    // The pairs are collected before the entry is erased, since erasing destroys the list being
    // read. The caller needs them to tell the core which events went.
    for (const auto& e : it->second) removed.push_back({game, e});
    events.erase(it);
    return removed;
  }
  // Keeps the game and drops the event, so a test can count notices and see whom they concern, but
  // not which event caused them.
  void SendVyrelNewDataNotification(const vyrel_types::GameName& game, const vyrel_types::EventName&) override {
    std::lock_guard<std::mutex> lock(mu);
    notices.push_back(game);
  }
  base::Status SetTimelineEvents(const vyrel_types::TimelineEventList& list, bool includeReserved) override {
    std::lock_guard<std::mutex> lock(mu);
    timelines.push_back({list.Game, includeReserved});
    return {};
  }
  base::Status SetAutoclipRules(const vyrel_types::AutoclipRuleList& list) override {
    std::lock_guard<std::mutex> lock(mu);
    // A game counts as known once it has an entry in events, even one with an empty list; the
    // timeline and clip-rule test makes such an entry by hand.
    if (!events.count(list.Game)) return base::Fail(vyrel_types::ErrGameNotRegistered());
    rules[list.Game] = list;
    return {};
  }
  base::Result<vyrel_types::AutoclipRuleList> GetAutoclipRulesForCurrentUser(const vyrel_types::GameName& game) override {
    std::lock_guard<std::mutex> lock(mu);
    // Works on a copy, so the stored rules keep their posted state. The at() call throws when no
    // rules were stored for the game, so SetAutoclipRules must have succeeded first.
    auto list = rules.at(game);
    // The user switched every rule off.
    for (auto& r : list.Rules) r.Enabled = false;
    return list;
  }
  // The main API's rows only.
  base::Status EnableOrDisableGame(const vyrel_types::GameName&, bool) override { return base::Fail("main API only"); }
  base::Status SetAutoclipSettingsForCurrentUser(const vyrel_types::AutoclipSettingsData&) override {
    return base::Fail("main API only");
  }
  base::Result<std::vector<vyrel_types::AutoclipGameSettings>> GetAllAutoclipSettingsForCurrentUser() override {
    return base::Fail("main API only");
  }
  base::Result<std::map<std::string, nlohmann::json>> GetGameIntegrationGamesOptions(const vyrel_types::GameName&) override {
    return base::Fail("main API only");
  }
  base::Status SetGameIntegrationGamesOptions(const vyrel_types::GameName&,
                                              const std::map<std::string, nlohmann::json>&) override {
    return base::Fail("main API only");
  }
  base::Result<std::vector<vyrel_types::VyrelDevice>> FillInHandlersForDrevon3VyrelDevices(
      const vyrel_types::Drevon3VyrelDeviceList&) override {
    return base::Fail("main API only");
  }
  base::Result<vyrel_types::GameEventListWithBothHandlerLevels> SetUserHandlersForDeviceAndGame(
      const vyrel_types::HandlersForEventForGame&) override {
    return base::Fail("main API only");
  }

  // Guards the containers below while requests are served away from the test's own thread. The
  // tests themselves read the containers directly, after the answer to their request has come
  // back.
  std::mutex mu;
  std::map<std::string, vyrel_types::GameMetadata> games;
  std::map<std::string, std::vector<std::string>> events;
  std::map<std::string, size_t> bound;
  std::vector<std::string> notices;
  std::vector<std::pair<std::string, bool>> timelines;
  std::map<std::string, vyrel_types::AutoclipRuleList> rules;
  // Set by a test to make the overrides that check it fail with a plain error, as a broken disk
  // would. Those that do not check it go on working.
  std::atomic<bool> fail = false;
};

// Records each broadcast as one line of group, event and encoded payload separated by spaces, so
// that a whole sequence can be compared as a list of strings. The payload must be encodable,
// because the result is dereferenced unchecked.
class FakeDistributor final : public eventDistributor {
 public:
  void BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny& payload) override {
    sent.push_back(std::string(group) + " " + std::string(event) + " " + *payload.Encoded());
  }
  std::vector<std::string> sent;
};

// Holds the whole chain: a raw HTTP client, the public server, its router, the handler, and behind
// that the fake store and the forwarding service with its fake core. Members are destroyed in
// reverse order of declaration, so the server goes before the router it serves and the router
// before the handler that its routes point to.
class PublicApi : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core = TestServer::Start();
    ASSERT_TRUE(core);
    core_ = std::move(*core);
    // The default answer for every forward. A test that wants something else queues one answer for
    // a path with Enqueue or replaces this handler.
    core_->SetHandler([](const RecordedRequest&) { return ScriptedResponse{.status = 200, .body = "{}"}; });
    subApps_ = std::make_shared<FakeSubApps>();
    subApps_->app.Name = "drevon";
    // The core listens on an address and with a certificate that are known only once it has
    // started, which is why it is started before this record is filled in.
    subApps_->app.Metadata.EncryptedWebServerAddress = core_->Address();
    subApps_->app.SecretMetadata.EncryptedWebServerAddressCertText = core_->CertificatePem();
    // The key given here is the one the tests expect back in the Authorization header of each
    // forward.
    ipc_ = ipc::Init(events_, subApps_, "core-key");
    model_ = std::make_shared<FakeModel>();
    distributor_ = std::make_shared<FakeDistributor>();
    // The handler reads its time from now_, so the cooldown test can move through minutes by
    // adding to a number instead of sleeping.
    handler_ = std::make_shared<VyrelHandler>(distributor_, model_, nullptr, ipc_, [this] { return now_.load(); });
    // The API object is a temporary that ends with this statement. The router stays usable because
    // handler_ holds the handler for the rest of the test.
    router_ = PublicVyrelAPI(handler_).Routes();
    web::ServerLimits limits;
    limits.maxBodyBytes = kPublicAPIBodyCap;
    // Port 0 lets the system pick a free port, so test runs do not collide; Send asks the server
    // for the real one.
    server_ = std::make_unique<Server>("127.0.0.1:0", router_->AsHandler(), limits);
    serving_ = base::StartTask("serve", [this] { (void)server_->Serve(); });
    // Serving starts in another task, so the port is polled: at most 2000 waits of 5 ms, about 10
    // seconds. The assertion after it ends the set-up if the server did not come up.
    for (int i = 0; i < 2000 && !server_->portReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server_->portReady(), 1u);
  }
  void TearDown() override {
    (void)server_->Shutdown();
    // Ends when Serve returns, which the shutdown above brings about; joining before it would wait
    // without end.
    serving_.Join();
  }
  // An empty content type sends no Content-Type header at all, which is not the same as an empty
  // one. If the transport fails, the test is marked as failed and gets a blank response, so its
  // later comparisons fail too instead of reading a result that is not there.
  RawResponse Send(const std::string& method, const std::string& path, const std::string& body = {},
                   const std::string& contentType = "application/json",
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (!contentType.empty()) headers.emplace_back("Content-Type", contentType);
    auto res = RawHttp(server_->Port(), BuildRequest(method, path, headers, body));
    EXPECT_TRUE(res) << res.error().Text();
    return res ? *res : RawResponse{};
  }
  RawResponse Post(const std::string& path, const std::string& body, const std::string& contentType = "application/json") {
    return Send("POST", path, body, contentType);
  }

  std::unique_ptr<TestServer> core_;
  std::shared_ptr<FakeSubApps> subApps_;
  FakeEventManager events_;
  std::shared_ptr<ipc::ipcService> ipc_;
  std::shared_ptr<FakeModel> model_;
  std::shared_ptr<FakeDistributor> distributor_;
  std::atomic<int64_t> now_{1'000'000};
  std::shared_ptr<VyrelHandler> handler_;
  std::unique_ptr<web::Router> router_;
  std::unique_ptr<Server> server_;
  base::Task serving_;
};

// Makes six posts and expects five forwards: metadata is only stored, while events, the heartbeat
// and the stop go to the core. Answers and forwards are compared as exact text, so field order and
// filled-in defaults are part of what is checked.
TEST_F(PublicApi, AGamesLifeReachesTheCoreExactly) {
  RawResponse meta = Post("/game_metadata", R"({"game":"MYGAME","game_display_name":"My Game","developer":"Me"})");
  EXPECT_EQ(meta.status, 200);
  EXPECT_EQ(meta.body,
            R"({"game_metadata": {"is":"","game":"MYGAME","game_display_name":"My Game",)"
            R"("deinitialize_timer_length_ms":0,"developer":"Me","enabled":false,"options":{}}})");
  EXPECT_EQ(model_->games.at("MYGAME").DeinitializeTimerLengthMillis, 15000);

  RawResponse event = Post("/game_event", R"({"game":"MYGAME","event":"HEALTH","data":{"value":75}})");
  EXPECT_EQ(event.status, 200);
  EXPECT_EQ(event.body, R"({"game_event": {"level":"","game":"MYGAME","event":"HEALTH","data":{"value":75}}})");
  // The first event names no game and is forwarded with an empty one, not with the outer name,
  // while the second keeps its own. The keys of the data object come out sorted: z, a arrives as
  // a, z.
  EXPECT_EQ(Post("/multiple_game_events",
                 R"({"game":"MYGAME","events":[{"event":"AMMO","data":{"z":1,"a":2}},{"game":"OTHER","event":"X","data":"t"}]})")
                .status,
            200);
  // The core receives a heartbeat as an ordinary game event named HEARTBEAT with empty data,
  // though the game's answer echoes only what it posted.
  EXPECT_EQ(Post("/game_heartbeat", R"({"game":"MYGAME"})").body, R"({"game_heartbeat": {"game":"MYGAME"}})");
  EXPECT_EQ(Post("/stop_game", R"({"game":"MYGAME"})").body, R"({"stop_game": {"game":"MYGAME"}})");
  // A form post: data arrives as text.
  EXPECT_EQ(Post("/game_events", "game=MYGAME&event=HEALTH&data=5", "application/x-www-form-urlencoded").body,
            R"({"game_event": {"level":"","game":"MYGAME","event":"HEALTH","data":"5"}})");

  auto seen = core_->Requests();
  // Stops the test when the count differs, because the loop below indexes seen by the expected
  // list. The posts were made one after another, so the order is fixed.
  ASSERT_EQ(seen.size(), 5u);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"/vyrelInternal/game_event/v1", R"({"level":"","game":"MYGAME","event":"HEALTH","data":{"value":75}})"},
      {"/vyrelInternal/multiple_game_events/v1",
       R"({"game":"MYGAME","events":[{"level":"","game":"","event":"AMMO","data":{"a":2,"z":1}},)"
       R"({"level":"","game":"OTHER","event":"X","data":"t"}]})"},
      {"/vyrelInternal/game_event/v1", R"({"level":"","game":"MYGAME","event":"HEARTBEAT","data":{}})"},
      {"/vyrelInternal/stop_game/v1", R"({"game":"MYGAME"})"},
      {"/vyrelInternal/game_event/v1", R"({"level":"","game":"MYGAME","event":"HEALTH","data":"5"})"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].method + " " + seen[i].path, "POST " + expected[i].first) << i;
    EXPECT_EQ(seen[i].body, expected[i].second) << i;
    EXPECT_EQ(seen[i].Header("Authorization"), "Bearer core-key");
  }
}

// Sends text with line breaks, quotes and a backslash, once as text/plain and once without a
// content type. Neither body is decoded on the way: one of them is not JSON at all and is still
// accepted.
TEST_F(PublicApi, GameStateBodiesTravelByteForByte) {
  const std::string csgo = "{\n  \"provider\": {\"name\": \"Counter-Strike\", \"appid\": 730},\n  \"round\": {\"phase\": \"live\"}\n}";
  const std::string dota = "not even json \"quoted\" \\ tail";
  RawResponse a = Post("/csgo_game_event", csgo, "text/plain");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"csgo_game_event\": " + base::JsonQuote(csgo) + "}");
  EXPECT_EQ(Post("/dota2_game_event", dota, "").status, 200);
  auto seen = core_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].path, "/vyrelInternal/game_event_raw_data/v1");
    // The raw text travels as a JSON string inside an envelope. Parsing the envelope undoes the
    // quoting, so equality with the posted text shows that not a byte was changed.
    auto body = nlohmann::json::parse(seen[i].body);
    EXPECT_EQ(body["game"], i == 0 ? "CSGO" : "DOTA2");
    EXPECT_EQ(body["event"], "STATE-UPDATE");
    EXPECT_EQ(body["rawDataString"], i == 0 ? csgo : dota);
  }
}

TEST_F(PublicApi, BadInputGetsItsExactAnswerAndChangesNothing) {
  const std::string noParams =
      R"({"error": "No form params found.  Either submit form params or supply JSON in request body with \"application/json\" set in Content-Type field."})";
  const std::string badName =
      R"({"error": "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."})";
  const std::string notStringOrObject = R"({"error": "Passed value not string or JSON object"})";
  // The content type chooses the decoder, and a charset suffix still counts as JSON. Form values
  // are text, so a numeric field such as the timer cannot be filled from "5". A form whose values
  // are all empty counts as no form. In a list of events one bad entry refuses the whole post,
  // even with good ones around it.
  struct Case {
    std::string path, contentType, body;
    int status;
    std::string answer;
  } cases[] = {
      {"/game_event", "application/json", "", 400, R"({"error": "Could not decode JSON in request"})"},
      {"/game_event", "application/json; charset=utf-8", "{\"game\":", 400, R"({"error": "Could not decode JSON in request"})"},
      {"/game_event", "application/json", R"({"game":5,"event":"E","data":"x"})", 400, R"({"error": "Could not decode JSON in request"})"},
      {"/game_event", "application/json", R"({"game":"G","event":"E","data":5})", 400, notStringOrObject},
      {"/game_event", "application/json", R"({"game":"G","event":"E","data":[1]})", 400, notStringOrObject},
      {"/game_event", "application/json", R"({"game":"G","event":"E","data":null})", 400, notStringOrObject},
      {"/game_event", "application/json", R"({"game":"G","event":"E"})", 400, notStringOrObject},
      {"/game_event", "application/json", R"({"game":"G","event":"E","data":""})", 400, R"({"error": "GameEvent data member is empty"})"},
      // Data type first, then the game, then the event.
      {"/game_event", "application/json", R"({"game":"bad","event":"e","data":1})", 400, notStringOrObject},
      {"/game_event", "application/json", R"({"game":"mygame","event":"e","data":"x"})", 400, badName},
      {"/game_event", "application/json", R"({"game":"G","event":"","data":"x"})", 400, R"({"error": "Event string not specified"})"},
      {"/game_event", "text/plain", R"({"game":"G","event":"E","data":"x"})", 400, noParams},
      {"/game_event", "application/x-www-form-urlencoded", "game=&event=&data=", 400, noParams},
      {"/game_event", "application/x-www-form-urlencoded", "game=%zz", 400,
       R"({"error": "Could not parse request params. Either submit form params or supply JSON in request body with \"application/json\" set in Content-Type field."})"},
      {"/game_metadata", "application/x-www-form-urlencoded", "game=G&deinitialize_timer_length_ms=5", 400,
       R"({"error": "Could not unmarshal JSON in request"})"},
      {"/multiple_game_events", "application/json",
       R"({"game":"G","events":[{"event":"A","data":"x"},{"event":"","data":"x"},{"event":"C","data":"x"}]})", 400,
       R"({"error": "Event string not specified"})"},
      {"/multiple_game_event", "application/json", R"({"game":"","events":[]})", 400, R"({"error": "Game string not specified"})"},
      {"/game_heartbeat", "application/json", R"({"game":"a b"})", 400, badName},
      {"/stop_game", "application/json", R"({})", 400, R"({"error": "Game string not specified"})"},
      {"/game_metadata", "application/json", R"({"game":"RESERVED"})", 400, R"({"error": "That game is reserved"})"},
      {"/bind_game_event", "application/json", R"({"game":"G","event":"E","handlers":[null]})", 400,
       R"({"error": "Each handler must be a JSON object"})"},
  };
  for (const auto& c : cases) {
    RawResponse res = Post(c.path, c.body, c.contentType);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(res.body, c.answer) << c.path << " " << c.body;
  }
  // Checked once for all cases together: a single forward or stored game, from whichever case,
  // would show up here.
  EXPECT_TRUE(core_->Requests().empty());
  EXPECT_TRUE(model_->games.empty());
}

TEST_F(PublicApi, BrowsersGetPreflightsAndOnlyLocalOrigins) {
  // The expected methods are spelled in registration order, as the middleware joins them, so
  // "OPTIONS,POST" would not match.
  struct Route {
    std::string path, methods;
  } routes[] = {
      {"/csgo_game_event", "POST,OPTIONS"},      {"/dota2_game_event", "POST,OPTIONS"},
      {"/ping", "GET,OPTIONS"},                  {"/supports_multiple_game_events", "GET,OPTIONS"},
      {"/game_event", "POST,OPTIONS"},           {"/game_events", "POST,OPTIONS"},
      {"/game_heartbeat", "POST,OPTIONS"},       {"/multiple_game_event", "POST,OPTIONS"},
      {"/multiple_game_events", "POST,OPTIONS"}, {"/stop_game", "POST,OPTIONS"},
      {"/game_metadata", "POST,OPTIONS"},        {"/game_metadata/MYGAME", "GET,OPTIONS"},
      {"/bind_game_event", "POST,OPTIONS"},      {"/register_game_event", "POST,OPTIONS"},
      {"/remove_game_event", "POST,OPTIONS"},    {"/remove_game", "POST,OPTIONS"},
      {"/load_parenth_handlers", "POST,OPTIONS"}, {"/register_timeline_events", "POST,OPTIONS"},
      {"/register_autoclip_rules", "POST,OPTIONS"}, {"/autoclip", "POST,OPTIONS"},
  };
  const std::string origin = "http://localhost:3000";
  for (const auto& r : routes) {
    RawResponse res = Send("OPTIONS", r.path, "", "", {{"Origin", origin}});
    EXPECT_EQ(res.status, 200) << r.path;
    // An empty body and, after the loop, an untouched core and no notices show that a preflight is
    // answered without running the route's handler.
    EXPECT_EQ(res.body, "") << r.path;
    EXPECT_EQ(res.Header("access-control-allow-methods"), r.methods) << r.path;
    EXPECT_EQ(res.Header("access-control-allow-headers"), "Content-Type") << r.path;
    EXPECT_EQ(res.Header("access-control-allow-origin"), "*") << r.path;
    // The allowed origin is the same "*" whoever asks, so the answer does not depend on the Origin
    // header and needs no Vary.
    EXPECT_EQ(res.Header("vary"), "") << r.path;
  }
  EXPECT_TRUE(core_->Requests().empty());
  EXPECT_TRUE(model_->notices.empty());

  // The featured-games scan runs on OPTIONS too, and names no origin.
  for (const char* method : {"OPTIONS", "POST"}) {
    RawResponse scan = Send(method, "/scan_and_add_featured_games", "", "", {{"Origin", origin}});
    EXPECT_EQ(scan.status, 200);
    EXPECT_EQ(scan.body, "{}");
    EXPECT_EQ(scan.Header("access-control-allow-methods"), "POST,OPTIONS");
    EXPECT_EQ(scan.Header("access-control-allow-origin"), "");
  }
  auto scans = core_->Requests();
  ASSERT_EQ(scans.size(), 2u);
  for (const auto& r : scans) {
    EXPECT_EQ(r.path, "/publicApiInternal/scan_and_add_featured_games/v1");
    // The scan takes no argument, and the forward carries JSON null in its place.
    EXPECT_EQ(r.body, "null");
  }

  RawResponse ping = Send("GET", "/ping", "", "");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, "{}");
  EXPECT_EQ(Send("GET", "/supports_multiple_game_events", "", "").body, "{}");
  // A body route's answer admits any caller, with an Origin or without.
  RawResponse plain = Post("/stop_game", R"({"game":"G"})");
  EXPECT_EQ(plain.Header("access-control-allow-origin"), "*");
  RawResponse local = Send("POST", "/game_heartbeat", R"({"game":"G"})", "application/json", {{"Origin", origin}});
  EXPECT_EQ(local.Header("access-control-allow-origin"), "*");
  EXPECT_EQ(local.Header("vary"), "");
  // The same post with a local origin passes; a foreign origin is refused with 403. The "*" in the
  // answers therefore does not mean that every origin is let in.
  EXPECT_EQ(Send("POST", "/stop_game", "{\"game\":\"G\"}", "application/json", {{"Origin", "https://evil.example"}}).status, 403);
  // A known path with a method it does not list answers 405. A trailing slash makes a different
  // path, which is unknown and answers 404.
  EXPECT_EQ(Send("GET", "/game_event", "", "").status, 405);
  EXPECT_EQ(Send("POST", "/ping", "", "").status, 405);
  EXPECT_EQ(Send("POST", "/game_event/", "{}").status, 404);
}

TEST_F(PublicApi, RegistrationAndBindingAreStoredThenTheCoreIsTold) {
  RawResponse reg = Post("/register_game_event", R"({"game":"MYGAME","event":"HEALTH","min_value":0,"max_value":100,"icon_id":1})");
  EXPECT_EQ(reg.status, 200);
  // The answer is written from the decoded record: icon_id moves ahead of min_value although it
  // was posted last, and the fields left out appear with their defaults.
  EXPECT_EQ(reg.body,
            R"({"register_game_event": {"game":"MYGAME","event":"HEALTH","icon_id":1,"min_value":0,"max_value":100,)"
            R"("value_optional":false,"data_fields":[]}})");
  RawResponse bind = Post("/bind_game_event",
                          R"({"game":"MYGAME","event":"AMMO","handlers":[{"device-type":"keyboard","mode":"color"}]})");
  EXPECT_EQ(bind.status, 200);
  EXPECT_EQ(model_->bound.at("MYGAME/AMMO"), 1u);
  auto seen = core_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  // Registering an event reaches the core as stop_game for that game, while binding has a forward
  // of its own.
  EXPECT_EQ(seen[0].path, "/vyrelInternal/stop_game/v1");
  EXPECT_EQ(seen[0].body, R"({"game":"MYGAME"})");
  EXPECT_EQ(seen[1].path, "/vyrelInternal/bind_game_event/v1");
  EXPECT_EQ(nlohmann::json::parse(seen[1].body)["gameLevelHandlerStrings"], nlohmann::json::array({"(handler)"}));

  // These are refused before the store or the core changes. The two checks after the loop confirm
  // it: the game still has two events, HEALTH and AMMO, and the core still has two requests.
  struct Case {
    std::string path, body;
    int status;
    std::string answer;
  } refused[] = {
      {"/register_game_event", R"({"game":"MYGAME","event":"health"})", 400,
       R"({"error": "Event string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."})"},
      {"/register_game_event", R"({"game":"MYGAME","event":"E","icon_id":"x"})", 400, R"({"error": "Could not decode JSON in request"})"},
      {"/bind_game_event", R"({"game":"MYGAME","event":"E","handlers":[]})", 400,
       R"({"error": "One or more handlers must be specified for binding"})"},
      {"/bind_game_event", R"({"game":"MYGAME","event":"E","handlers":[{"device-type":5,"zone":"one"}]})", 400,
       R"({"error": "Handler device-type and zone must be strings"})"},
      {"/bind_game_event", R"({"game":"MYGAME","event":"E","handlers":[{"device-type":"keyboard","zone":[1]}]})", 400,
       R"({"error": "Handler device-type and zone must be strings"})"},
  };
  for (const auto& c : refused) {
    RawResponse res = Post(c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, c.answer) << c.body;
  }
  EXPECT_EQ(model_->events.at("MYGAME").size(), 2u);
  EXPECT_EQ(core_->Requests().size(), 2u);

  // The hundred-and-first event is refused with the service's text; known ones still update.
  for (int i = 2; i < 100; ++i) {
    ASSERT_EQ(Post("/register_game_event", R"({"game":"MYGAME","event":"E)" + std::to_string(i) + R"("})").status, 200);
  }
  RawResponse extra = Post("/register_game_event", R"({"game":"MYGAME","event":"ONE-TOO-MANY"})");
  EXPECT_EQ(extra.status, 400);
  EXPECT_EQ(extra.body, R"({"error": "A maximum of 100 registered events is allowed per game"})");
  EXPECT_EQ(Post("/register_game_event", R"({"game":"MYGAME","event":"HEALTH"})").status, 200);

  // The core's refusal is passed on hidden; the registration stays stored.
  core_->Enqueue("/vyrelInternal/stop_game/v1", {.status = 503});
  model_->events["OTHER"];
  RawResponse refusedByCore = Post("/register_game_event", R"({"game":"OTHER","event":"X"})");
  EXPECT_EQ(refusedByCore.status, 503);
  EXPECT_EQ(refusedByCore.body, R"({"error": {"message": "Something bad happened"}})");
  // The store is written before the core is told, and a refusal by the core does not undo the
  // write.
  EXPECT_EQ(model_->events.at("OTHER").size(), 1u);
}

TEST_F(PublicApi, RemovalDeletesThenForwards) {
  // Seeds the store directly, so the core's request list holds nothing but the removals made
  // below.
  model_->events["MYGAME"] = {"A", "B", "C"};
  EXPECT_EQ(Post("/remove_game_event", R"({"game":"MYGAME","event":"B"})").body,
            R"({"remove_game_event": {"game":"MYGAME","event":"B"}})");
  RawResponse never = Post("/remove_game_event", R"({"game":"MYGAME","event":"NEVER"})");
  EXPECT_EQ(never.status, 400);
  EXPECT_EQ(never.body, R"({"error": "That game is not registered"})");
  EXPECT_EQ(Post("/remove_game_event", R"({"game":"MYGAME","event":""})").status, 400);
  EXPECT_EQ(Post("/remove_game", R"({"game":"MYGAME"})").body, R"({"remove_game": {"game":"MYGAME"}})");
  // The first removal erased the game's entry, so repeating it finds no game and answers 400
  // instead of succeeding quietly.
  EXPECT_EQ(Post("/remove_game", R"({"game":"MYGAME"})").status, 400);
  model_->fail = true;
  model_->events["X"] = {"A"};
  RawResponse broken = Post("/remove_game_event", R"({"game":"X","event":"A"})");
  // A store that fails gives 500 with the fixed message, in contrast to the 400 above for
  // something that was not found.
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, R"({"error": {"message": "Something bad happened"}})");

  auto seen = core_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/vyrelInternal/remove_bindings/v1");
  EXPECT_EQ(seen[0].body, R"({"game":"MYGAME","events":["B"],"removeGame":false})");
  // B went earlier, so only A and C are left for the game's removal to report. The refused and
  // failed posts in between sent nothing, hence two requests in all.
  EXPECT_EQ(seen[1].body, R"({"game":"MYGAME","events":["A","C"],"removeGame":true})");
}

// A store that cannot write (a full disk): the game gets 500 without a reason, so the store's
// error is logged, once for each failed write, and nothing reaches the core.
TEST_F(PublicApi, AFailingStoreWriteIsLoggedOnce) {
  // Records what the default logger writes for the duration of the two posts. The filter is
  // removed again because that logger is shared with other tests.
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("store-failure-test", base::LogLevel::kInfo, log);
  model_->fail = true;
  RawResponse bound = Post("/bind_game_event", R"({"game":"MYGAME","event":"HIT","handlers":[{"mode":"color"}]})");
  EXPECT_EQ(bound.status, 500);
  EXPECT_EQ(bound.body, R"({"error": {"message": "Something bad happened"}})");
  EXPECT_EQ(Post("/game_metadata", R"({"game":"MYGAME"})").status, 500);
  // Flushed before the filter is removed and the records are read, so that a line still on its way
  // is not missed.
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("store-failure-test");
  std::vector<std::string> errors;
  for (const base::LogRecord& r : log->Records()) {
    if (r.level >= base::LogLevel::kWarning) errors.push_back(r.message);
  }
  // Comparing the whole list catches a missing line as well as a second one for the same failure.
  // The two reasons differ because the fake store fails with a different text in each method.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "bind_game_event: the game-event store failed: database or disk is full",
                        "game_metadata: the game-event store failed: disk I/O error",
                    }));
  EXPECT_TRUE(core_->Requests().empty());
}

TEST_F(PublicApi, HandlerSourceIsForwardedForGoodNamesOnly) {
  // The name is checked before the source is forwarded or announced. The js delimiter is needed
  // because the text contains a closing parenthesis followed by a quote, which would end a plain
  // raw string early.
  RawResponse bad = Post("/load_parenth_handlers", R"js({"game":"../../etc","parenth":"(x)"})js");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(core_->Requests().empty());
  EXPECT_TRUE(model_->notices.empty());
  EXPECT_EQ(Post("/load_parenth_handlers", R"js({"game":"MYGAME","parenth":"(handler 'x')"})js").body,
            R"js({"load_parenth_handlers": {"game":"MYGAME","parenth":"(handler 'x')"}})js");
  ASSERT_EQ(core_->Requests().size(), 1u);
  EXPECT_EQ(core_->Requests()[0].path, "/vyrelInternal/load_parenth_handlers/v1");
  // A refusal by the core sends no notice, nor does a core that has gone: the handlers reached
  // no core, and the game is told.
  core_->Enqueue("/vyrelInternal/load_parenth_handlers/v1", {.status = 500});
  EXPECT_EQ(Post("/load_parenth_handlers", R"js({"game":"MYGAME","parenth":"(x)"})js").status, 500);
  subApps_->running = false;
  EXPECT_EQ(Post("/load_parenth_handlers", R"js({"game":"MYGAME","parenth":"(x)"})js").status, 500);
  // Three posts had a good name, but only the first was accepted by the core, so there is one
  // notice.
  EXPECT_EQ(model_->notices, (std::vector<std::string>{"MYGAME"}));
}

TEST_F(PublicApi, TimelineAndClipRulesAreStoredAndAnnounced) {
  // The second name is in lower case, so the whole list is refused and the valid KILL is not
  // stored either.
  RawResponse bad = Post("/register_timeline_events", R"({"game":"MYGAME","events":[{"event":"KILL"},{"event":"death"}]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(model_->timelines.empty());
  RawResponse ok = Post("/register_timeline_events", R"({"game":"MYGAME","events":[{"event":"KILL","icon_id":"7"}]})");
  EXPECT_EQ(ok.status, 200);
  // Used twice: in the answer here and in the broadcast checked further down, which must carry the
  // same text. The two members that were not posted appear with their defaults.
  const std::string list =
      R"({"game":"MYGAME","events":[{"event":"KILL","icon_id":"7","previewable":0,"localized_text_key":""}]})";
  EXPECT_EQ(ok.body, R"({"register_timeline_events": )" + list + "}");
  // From outside, reserved events are left alone.
  EXPECT_EQ(model_->timelines, (std::vector<std::pair<std::string, bool>>{{"MYGAME", false}}));

  RawResponse unknown = Post("/register_autoclip_rules", R"({"game":"MYGAME","rules":[]})");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.body, R"({"error": {"message": "Something bad happened"}})");
  // Creates an empty entry, which is enough for the fake store to know the game.
  model_->events["MYGAME"];
  // A body without a list is refused as a bad name is, before anything is stored.
  for (const std::string body : {R"({"game":"MYGAME"})", R"({"game":"MYGAME","rules":null})", R"({"rules":[]})"}) {
    RawResponse refused = Post("/register_autoclip_rules", body);
    EXPECT_EQ(refused.status, 400) << body;
    // Looks for a quote after "error": a shown reason is a string, while the fixed page has an
    // object there. So the game is told what was wrong with its body.
    EXPECT_NE(refused.body.find(R"("error": ")"), std::string::npos) << body << ": " << refused.body;
  }
  // Only the timeline list has been broadcast so far; none of the refused rule posts announced
  // anything.
  EXPECT_EQ(distributor_->sent.size(), 1u);
  RawResponse rules = Post("/register_autoclip_rules", R"({"game":"MYGAME","rules":[{"rule_key":"ace","enabled":true}]})");
  EXPECT_EQ(rules.status, 200);
  // The rule was posted as enabled but comes back disabled, because the fake store applies the
  // user's setting when read. Finding false in both the answer and the broadcast proves that they
  // use the rules read back, not the ones posted.
  const std::string readBack = R"({"game":"MYGAME","rules":[{"rule_key":"ace","label":"","localized_label_key":"","enabled":false}]})";
  EXPECT_EQ(rules.body, R"({"register_autoclip_rules": )" + readBack + "}");
  EXPECT_EQ(distributor_->sent, (std::vector<std::string>{"ServiceGroup EVENT_TIMELINE_EVENTS " + list,
                                                          "ServiceGroup EVENT_AUTOCLIP_RULES " + readBack}));

  // The clip route does not check the game's name: blanks and lower case pass through. It is also
  // the only post here that reaches the core, since timelines and rules go out through the
  // distributor.
  EXPECT_EQ(Post("/autoclip", R"({"game":"anything goes","key":"k"})").status, 200);
  ASSERT_EQ(core_->Requests().size(), 1u);
  EXPECT_EQ(core_->Requests()[0].path, "/vyrelInternal/autoclip/v1");
  EXPECT_EQ(core_->Requests()[0].body, R"({"game":"anything goes","key":"k"})");
}

TEST_F(PublicApi, MetadataReadBack) {
  // A timer other than zero is stored as given, so 2000 comes back and not the default of 15000.
  ASSERT_EQ(Post("/game_metadata", R"({"game":"MYGAME","deinitialize_timer_length_ms":2000})").status, 200);
  RawResponse stored = Send("GET", "/game_metadata/MYGAME", "", "");
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.body,
            R"({"game_metadata": {"is":"","game":"MYGAME","game_display_name":"",)"
            R"("deinitialize_timer_length_ms":2000,"developer":"","enabled":false,"options":{}}})");
  RawResponse missing = Send("GET", "/game_metadata/NOPE", "", "");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, R"({"error": {"message": "Something bad happened"}})");
  EXPECT_EQ(Send("GET", "/game_metadata/lower", "", "").status, 400);
  model_->fail = true;
  RawResponse broken = Send("GET", "/game_metadata/MYGAME", "", "");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, R"({"error": {"message": "Something bad happened"}})");
  RawResponse failedStore = Post("/game_metadata", R"({"game":"MYGAME"})");
  EXPECT_EQ(failedStore.status, 500);
  EXPECT_EQ(failedStore.body, R"({"error": {"message": "Something bad happened"}})");
}

// Pins the limit with a hand-moved clock. Three different games pass, the fourth is refused and
// starts a cooldown of 300, during which even a game that was accepted earlier gets 429.
TEST_F(PublicApi, TooManyGamesStartACooldownOnThePublicRouteOnly) {
  const std::string tooMany =
      R"({"error": "Events for too many games have been registered recently, please try again later"})";
  // One game a hundred times is never limited; a bad name is not counted.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Post("/game_metadata", R"({"game":"G1"})").status, 200);
  EXPECT_EQ(Post("/game_metadata", R"({"game":"bad"})").status, 400);
  // The main API's route neither is limited nor counts.
  vyrel_types::GameMetadata internal;
  internal.Game = "INTERNAL";
  // False marks the call as the main API's. It is made between G1 and G2, so if it counted, G3
  // would already be the fourth game and be refused.
  EXPECT_EQ(handler_->handleSetGameMetadata(internal, false).status, 200);
  EXPECT_EQ(Post("/game_metadata", R"({"game":"G2"})").status, 200);
  now_ += 60;  // G1 and G2 were counted at now-60: still inside the window
  EXPECT_EQ(Post("/game_metadata", R"({"game":"G3"})").status, 200);
  RawResponse fourth = Post("/game_metadata", R"({"game":"G4"})");
  EXPECT_EQ(fourth.status, 429);
  EXPECT_EQ(fourth.body, tooMany);
  EXPECT_EQ(model_->games.count("G4"), 0u);
  // The refused game is as unknown as one that never registered: its events, during the
  // cooldown too, are forwarded like that game's and answered with the core's answer.
  const size_t sent = core_->Requests().size();
  for (const std::string game : {"G4", "NEVER"}) {
    RawResponse event = Post("/game_event", R"({"game":")" + game + R"(","event":"HIT","data":"x"})");
    EXPECT_EQ(event.status, 200) << game;
    EXPECT_EQ(event.body, R"({"game_event": {"level":"","game":")" + game + R"(","event":"HIT","data":"x"}})");
  }
  core_->Enqueue("/vyrelInternal/game_event/v1", {.status = 409});
  EXPECT_EQ(Post("/game_event", R"({"game":"G4","event":"HIT","data":"x"})").status, 409);
  const auto seen = core_->Requests();
  // Two events from the loop and the one answered with 409. All three reached the core, so the
  // refusal of G4's metadata did not block its events.
  ASSERT_EQ(seen.size(), sent + 3);
  for (size_t i = sent; i < seen.size(); ++i) EXPECT_EQ(seen[i].path, "/vyrelInternal/game_event/v1");
  EXPECT_EQ(seen[sent].body, R"({"level":"","game":"G4","event":"HIT","data":"x"})");
  now_ += 299;
  // At 299 after the refusal the cooldown still runs, even for the known G1. This attempt does not
  // start it afresh: one step later, at 300, a new game is accepted.
  EXPECT_EQ(Post("/game_metadata", R"({"game":"G1"})").status, 429);
  EXPECT_EQ(handler_->handleSetGameMetadata(internal, false).status, 200);
  now_ += 1;
  EXPECT_EQ(Post("/game_metadata", R"({"game":"G5"})").status, 200);
}

TEST_F(PublicApi, TheCoresAnswersBecomeTheGames) {
  core_->Enqueue("/vyrelInternal/game_event/v1", {.status = 500, .body = R"({"error":"boom"})"});
  RawResponse failed = Post("/game_event", R"({"game":"G","event":"E","data":"x"})");
  EXPECT_EQ(failed.status, 500);
  // rfind with position 0 tests only whether the body starts with this text; what follows the
  // prefix is left open.
  EXPECT_EQ(failed.body.rfind(R"({"error": "Drevon 3 error: )", 0), 0u) << failed.body;

  // Queued on the game-event path because that is where heartbeats go. The core's status is passed
  // on as it is, and the reason is replaced by the fixed message.
  core_->Enqueue("/vyrelInternal/game_event/v1", {.status = 409});
  RawResponse heartbeat = Post("/game_heartbeat", R"({"game":"NEVER-REGISTERED"})");
  EXPECT_EQ(heartbeat.status, 409);
  EXPECT_EQ(heartbeat.body, R"({"error": {"message": "Something bad happened"}})");

  // An answer that is not JSON cannot be decoded, so the game gets an error text while the core's
  // 200 stays the status.
  core_->Enqueue("/vyrelInternal/stop_game/v1", {.status = 200, .body = "not json"});
  RawResponse odd = Post("/stop_game", R"({"game":"G"})");
  EXPECT_EQ(odd.status, 200);
  EXPECT_EQ(odd.body.rfind(R"({"error": ")", 0), 0u) << odd.body;
  ASSERT_EQ(core_->Requests().size(), 3u);

  // The core is gone (its supervision ended): nothing is sent, and the game is told as while
  // its core restarts, not answered 200 for an event that lit nothing.
  subApps_->running = false;
  RawResponse alone = Post("/game_event", R"({"game":"G","event":"E","data":{}})");
  EXPECT_EQ(alone.status, 500);
  EXPECT_EQ(alone.body, R"({"error": "Drevon 3 error: the core is not running"})");
  EXPECT_EQ(core_->Requests().size(), 3u);
}

TEST_F(PublicApi, AStoppedCoreHoldsAGamesPostForASecondAtMostAndThePostIsNotSentAgain) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Holds each request for up to 20 seconds, far beyond the time the forward should wait, so it
  // must be the forward that gives up first. The wait checks release itself, so a spurious wake-up
  // does not let the request go.
  core_->SetHandler([&](const RecordedRequest&) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    return ScriptedResponse{.status = 200, .body = "{}"};
  });
  const auto began = std::chrono::steady_clock::now();
  RawResponse held = Post("/game_event", R"({"game":"G","event":"E","data":"x"})");
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(held.status, 500);
  EXPECT_EQ(held.body.rfind(R"({"error": "Drevon 3 error: )", 0), 0u) << held.body;
  // Not the client's 70 s: about the forward's bound.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(10));
  {
    std::lock_guard<std::mutex> lock(mu);
    // Set under the lock, so that the waiting handler cannot test the flag just before the change
    // and then miss the signal.
    release = true;
  }
  cv.notify_all();
  // The next event goes through as usual, and only once.
  core_->SetHandler([](const RecordedRequest&) { return ScriptedResponse{.status = 200, .body = "{}"}; });
  EXPECT_EQ(Post("/game_event", R"({"game":"G","event":"E","data":"y"})").status, 200);
  // The held event and the new one. A repeated send of the first would make three.
  EXPECT_EQ(core_->Requests().size(), 2u);
  // The held request's handler uses this test's lock and signal: the server ends, and with it
  // that handler, before they go.
  core_->Stop();
}

TEST_F(PublicApi, AGamesEventsReachTheCoreOneAtATimeWhileOtherGamesAndPingGoOn) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // inside counts G's requests that are at the core right now, and most keeps the highest count
  // seen.
  std::atomic<int> inside{0}, most{0};
  // G's requests are held at the core (stop_game: a forward without the game-event bound).
  core_->SetHandler([&](const RecordedRequest& r) {
    // Answered before anything is counted or held, so the other game's event can finish while G's
    // request is stuck.
    if (r.body.find(R"("game":"OTHER")") != std::string::npos) return ScriptedResponse{.status = 200, .body = "{}"};
    int n = ++inside;
    most = std::max(most.load(), n);
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    --inside;
    return ScriptedResponse{.status = 200, .body = "{}"};
  });
  std::vector<base::Task> posts;
  for (int i = 0; i < 2; ++i) {
    posts.push_back(base::StartTask("post", [&] { Post("/stop_game", R"({"game":"G"})"); }));
  }
  // Makes sure that G's first request is at the core before the others are tried; otherwise they
  // could pass simply by being early.
  ASSERT_TRUE(core_->WaitForRequests(1));
  // G's lock is held through its forward; another game's event and these take none of it.
  EXPECT_EQ(Post("/game_event", R"({"game":"OTHER","event":"E","data":"x"})").status, 200);
  EXPECT_EQ(Post("/game_metadata", R"({"game":"OTHER"})").status, 200);
  EXPECT_EQ(Send("GET", "/ping", "", "").status, 200);
  EXPECT_EQ(Send("OPTIONS", "/game_event", "", "").status, 200);
  EXPECT_EQ(core_->Requests().size(), 2u);  // G's first and OTHER's: G's second waits for its turn
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  // The posts use this test's fixture and the core's handler uses its locals, so both must finish
  // before the counts are read and the test ends.
  for (auto& t : posts) t.Join();
  // Two stops for G and one event for OTHER; the metadata, the ping and the preflight send nothing
  // to the core.
  EXPECT_EQ(core_->Requests().size(), 3u);
  // G's second request came in only after the first had left, although both were posted together.
  EXPECT_EQ(most.load(), 1);
}

}  // namespace public_api_test
}  // namespace tova::publicapi::vyrel
