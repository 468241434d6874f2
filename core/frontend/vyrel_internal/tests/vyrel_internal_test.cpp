// The internal game-event routes over real loopback HTTPS, with the real dispatcher, the demo
// game-integration library, the fixture devices and a recording driver.
#include "core/frontend/vyrel_internal/vyrel_internal.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/config/fake.h"
#include "core/frontend/frontend.h"
#include "core/game_events/binding_files.h"
#include "core/game_events/builtins.h"
#include "core/game_events/tests/game_events_testing.h"
#include "core/models/game_integration_device/game_integration_device.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/tests/support/raw_client.h"
#include "lib/web/tests/support/test_cert.h"

namespace core::frontend::vyrel_internal {
namespace vyrel_internal_test {

namespace ge = core::game_events;
using namespace vyrel_types;
using ge::testing::kHeadset;
using ge::testing::kKeyboard;

// Post sends this type unless a test passes another one. The routes pick the way they read the
// body by it, so the same text can succeed under one type and fail under another.
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";

// Stands in for the device table. The tests fill Records themselves, and an id they left out gives
// an error, which the OLED route must turn into an empty answer rather than a failure.
class FakeDevices : public DeviceRecordFinderI {
 public:
  base::Result<DeviceRecordState> Find(std::int64_t id) override {
    auto it = Records.find(id);
    if (it == Records.end()) return base::Fail("Device not found in DB");
    return it->second;
  }
  std::map<std::int64_t, DeviceRecordState> Records;
};

// Offers a single application, a1, marked as supported, so that the device list test can find it
// again in the JSON under its map key.
class FakeApps : public LaunchableAppsReaderI {
 public:
  base::Result<std::map<std::string, LaunchableDrevonAppMetadata>> GetAllLaunchableDrevonAppMetadatasAsMap() override {
    LaunchableDrevonAppMetadata app;
    app.Id = "a1";
    app.Supported = true;
    return std::map<std::string, LaunchableDrevonAppMetadata>{{"a1", app}};
  }
};

// Makes up one record for each product id it is asked for, so the length of the resulting device
// list equals the number of ids passed in.
class FakeBaseRecords : public models::game_integration_device::BaseDeviceInfoReaderI {
 public:
  base::Result<std::vector<VyrelDeviceWithoutHandlers>> GetBaseGameIntegrationDeviceInfoByConnectedProductIds(
      const std::vector<std::uint32_t>& ids) override {
    std::vector<VyrelDeviceWithoutHandlers> out;
    for (std::uint32_t id : ids) {
      VyrelDeviceWithoutHandlers d;
      // The record id is the low byte of the product id: 0x1234 would give 0x34. Products that
      // share a low byte would share an id, so tests tell devices apart by ProductId.
      d.Id = id & 0xFF;
      d.ProductId = id;
      out.push_back(d);
    }
    return out;
  }
};

// Each test gets its own server on its own port, with the routes under test registered on it. The
// server runs on a second thread, so test code and route handlers run at the same time, and tests
// that depend on a handler's progress have to poll for it.
class VyrelInternalTest : public ge::testing::GameEventsTest {
 protected:
  void SetUp() override {
    GameEventsTest::SetUp();
    models::game_integration_device::SetBaseDeviceInfoReader(std::make_shared<FakeBaseRecords>());
    config = std::make_shared<config::FakeConfig>();
    config->DataDir = dataDir.string();
    // Port 0 lets the system choose a free port, so parallel test runs do not collide. The chosen
    // one is read back through server->Port().
    config->ServerAddress = "127.0.0.1:0";
    config->ApiKey = "core-key";
    server = std::make_unique<FrontendServer>(config);
    const auto& cert = ::web::testing::SharedTestCert();
    // The certificate's context is shared between tests, while SslContextRef takes over a
    // reference. The extra count keeps the shared context alive when this fixture's tls member is
    // destroyed.
    SSL_CTX_up_ref(cert.ctx);
    tls.Context = certificate::SslContextRef(cert.ctx);
    // The routes' server and the push model in StoppingAGameTellsTheClient must use this same
    // socket server, otherwise a pushed message would not reach a client connected to /sock.
    api.push = sock;
    InternalRouteServices services{std::make_shared<FakeApps>(), devices};
    // The lambda copies services, because it is kept in api and runs on the serving thread, when
    // the local variable may be gone already.
    api.tables.push_back([services](web::Server& s) { RegisterVyrelInternalRoutes(s, services); });
    // Routes occupies its thread until Shutdown, hence the thread. It uses the members server, api
    // and tls by reference, so they must stay in place until TearDown has joined it.
    serving = std::thread([this] { server->Routes(api, tls); });
    // Port() is 0 until the server listens. The wait is at most 2000 steps of 5 ms, about ten
    // seconds, after which the assertion below fails the test instead of letting it hang.
    for (int i = 0; i < 2000 && server->Port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(server->Port(), 0);
    // The client accepts just the pinned test certificate, and its token has to equal
    // config->ApiKey set above.
    auto c = ::web::HttpClient::New({.pinnedPem = cert.certPem, .bearerToken = "core-key"});
    ASSERT_TRUE(c.has_value());
    client = *c;
  }
  // The order matters: the socket server and the frontend are told to stop first, then the thread
  // is joined, and only then is the server destroyed, since the serving thread still runs inside
  // it until the join. The base fixture goes last because route handlers use its services.
  void TearDown() override {
    sock->Stop();
    server->Shutdown();
    // TearDown also runs after a failed assertion in SetUp, so the thread may not have been
    // started; joining such a thread would throw.
    if (serving.joinable()) serving.join();
    server.reset();
    // The reader is process-wide state, so it is cleared here to keep this fixture's fake out of
    // later tests.
    models::game_integration_device::SetBaseDeviceInfoReader(nullptr);
    GameEventsTest::TearDown();
  }

  // Status 0 means that no HTTP answer came at all, which differs from every real status.
  struct Answer {
    long status = 0;
    std::string body;
  };
  // A transport failure is recorded as a test failure here and returned as status 0. A test that
  // expects the caller to give up therefore has to use a client of its own.
  Answer Post(const std::string& route, const std::string& body, std::string_view type = kJson) {
    ::web::HeaderList headers;
    // An empty type sends the request without a Content-Type header.
    if (!type.empty()) headers.emplace_back("Content-Type", std::string(type));
    auto r = client->Post(Url(route), body, headers);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return r ? Answer{r->status, r->body} : Answer{};
  }
  Answer Get(const std::string& route) {
    auto r = client->Get(Url(route));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return r ? Answer{r->status, r->body} : Answer{};
  }
  std::string Url(const std::string& route) const {
    return "https://127.0.0.1:" + std::to_string(server->Port()) + "/vyrelInternal/" + route;
  }
  // The colours the keyboard was lit with, one per write.
  std::vector<int> KeyboardReds() const {
    std::vector<int> out;
    for (const auto& c : driver->Calls()) {
      // Handle 11 is the keyboard's. The red value of the first lit key is at index 9, so shorter
      // packets are skipped before that byte is read. An event with value 200 shows up here as
      // 200.
      if (c.Op == "Write" && c.Handle == 11 && c.Packet.size() >= 10) out.push_back(c.Packet[9]);
    }
    return out;
  }
  // The handler passes the event's value as red with green and blue at 0, so each test can
  // recognise an event by the number it posted. It binds directly in the dispatcher, without going
  // through a route.
  void BindHealth() {
    auto st = ge::Bind(ge::BuiltinGameSpecificLevel, "GAME", "HEALTH",
                       "(lambda (data) (for-each-unhandled-lighting-device "
                       "(lambda (pid) (show-on-keys pid '(0 2) (list (value: data) 0 0)))))",
                       "");
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // Shared with the route services, so records that a test adds after SetUp are seen by the
  // running routes.
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<outgoing::WebsocketServer> sock = std::make_shared<outgoing::WebsocketServer>();
  std::shared_ptr<config::FakeConfig> config;
  std::unique_ptr<FrontendServer> server;
  certificate::ServerTlsConfig tls;
  DrevonAPI api;
  std::thread serving;
  std::shared_ptr<::web::HttpClient> client;
};

// The cases run in order against one keyboard, and reds is the whole history of writes so far. A
// rejected case must therefore repeat the list of the case before it, which proves that it lit
// nothing.
TEST_F(VyrelInternalTest, PostedGameEventsReachTheKeyboard) {
  ConnectKeyboardAndHeadset();
  BindHealth();
  // Also the answer to a body that is not JSON and to a form post without data: in both cases the
  // data is neither text nor an object, and that is checked before the names.
  const std::string kNotStringOrObject = R"({"error": "passed value not string or JSON object"})";
  struct Case {
    std::string body;
    std::string_view type;
    long status;
    std::string answer;
    std::vector<int> reds;  // the keyboard's writes after the case
  } cases[] = {
      // An object and the same object as text give the same frame.
      {R"({"game":"GAME","event":"HEALTH","data":{"value":200}})", kJson, 200,
       R"({"game_event": {"level":"","game":"GAME","event":"HEALTH","data":{"value":200}}})", {200}},
      {R"({"game":"GAME","event":"HEALTH","data":"{\"value\":100}"})", "application/json; charset=utf-8", 200,
       R"({"game_event": {"level":"","game":"GAME","event":"HEALTH","data":"{\"value\":100}"}})", {200, 100}},
      {R"({"game":"GAME","event":"HEALTH","data":{}})", kJson, 200,
       R"({"game_event": {"level":"","game":"GAME","event":"HEALTH","data":{}}})", {200, 100}},  // no value: nothing lit
      {R"({"game":"GAME","event":"HEALTH","data":5})", kJson, 400, kNotStringOrObject, {200, 100}},
      {R"({"game":"GAME","event":"HEALTH","data":""})", kJson, 400, R"({"error": "GameEvent data member is empty"})",
       {200, 100}},
      {R"({"game":"GAME","event":"HEALTH","data":{"value":7}} trailing)", kJson, 200,
       R"({"game_event": {"level":"","game":"GAME","event":"HEALTH","data":{"value":7}}})", {200, 100, 7}},
      {"not json", kJson, 400, kNotStringOrObject, {200, 100, 7}},
      {R"({"game":"game","event":"HEALTH","data":{}})", kJson, 400,
       R"({"error": "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."})",
       {200, 100, 7}},
      {R"({"game":"GAME","data":{}})", kJson, 400, R"({"error": "Event string not specified"})", {200, 100, 7}},
      // Form posts: the data stays absent.
      {"game=GAME&event=HEALTH", kForm, 400, kNotStringOrObject, {200, 100, 7}},
      {"game=&event=", kForm, 400,
       R"({"error": "No form params found.  Either submit form params or supply JSON in request body with \"application/json\" set in Content-Type field."})",
       {200, 100, 7}},
      {"game=%zz", kForm, 400,
       R"({"error": "Could not parse request params. Either submit form params or supply JSON in request body with \"application/json\" set in Content-Type field."})",
       {200, 100, 7}},
      {R"({"game":"GAME"})", "text/plain", 400,
       R"({"error": "No form params found.  Either submit form params or supply JSON in request body with \"application/json\" set in Content-Type field."})",
       {200, 100, 7}},
  };
  // The bodies are compared as exact text, so key order and spacing count too. The case with
  // trailing characters shows that text after the first complete JSON value is ignored.
  for (const auto& c : cases) {
    Answer a = Post("game_event/v1", c.body, c.type);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body, c.answer) << c.body;
    EXPECT_EQ(KeyboardReds(), c.reds) << c.body;
  }
  // A form value of the wrong type for the record.
  Answer wrong = Post("multiple_game_events/v1", "game=GAME&events=x", kForm);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body, R"({"error": "Could not unmarshal JSON"})");

  // Raw data strings go to the dispatcher without name checks.
  Answer raw = Post("game_event_raw_data/v1", R"({"game":"GAME","event":"HEALTH","rawDataString":"{\"value\":9}"})");
  // This route skips the checks of the game_event route, and the raw string holds the JSON text
  // itself, so 9 reaches the handler as a number.
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(KeyboardReds().back(), 9);
  // Every dispatch was announced.
  size_t announced = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& [name, payload] : events->Snapshot()) announced += name == "EVENT_GAME_EVENT_DISPATCHED";
  // Five dispatches: the values 200, 100 and 7, the object without a value, which is dispatched
  // although it lights nothing, and the raw 9. The rejected posts announce nothing.
  EXPECT_EQ(announced, 5u);
}

TEST_F(VyrelInternalTest, MultipleEventsStopAtTheFirstBadOne) {
  ConnectKeyboardAndHeadset();
  BindHealth();
  Answer ok = Post("multiple_game_events/v1",
                   R"({"game":"GAME","events":[{"event":"HEALTH","data":{"value":1}},{"event":"HEALTH","data":{"value":2}}]})");
  EXPECT_EQ(ok.status, 200);
  // The events name no game of their own and take GAME from the request. Both values are written,
  // in list order, even though the request runs with merged lighting on.
  EXPECT_EQ(KeyboardReds(), (std::vector<int>{1, 2}));
  Answer bad = Post("multiple_game_events/v1",
                    R"({"game":"GAME","events":[{"event":"HEALTH","data":{"value":3}},{"event":"HEALTH","data":4}]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error": "passed value not string or JSON object"})");
  // Events are checked and dispatched one by one, so the value 3 was lit before the number 4 was
  // found to be bad. A 400 here does not mean that nothing happened.
  EXPECT_EQ(KeyboardReds(), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(ge::isMergedLightingEnabled());  // flushed on the way out
}

// The answer names the posting games that have no handler at all, of any level (the hub tells
// such a game, when it does not store it either, that its events reached nothing); a game with
// handlers is not named, whichever of its events it posts.
TEST_F(VyrelInternalTest, TheAnswerNamesTheGamesWithoutAnyHandler) {
  ConnectKeyboardAndHeadset();
  BindHealth();
  // The cases cover a known game with an unbound event, an unknown game, and a mixed list. In the
  // list the outer game is filled into the events that lack one, and the answer shows it.
  struct Case {
    const char* route;
    std::string body, answer;
  } cases[] = {
      {"game_event/v1", R"({"game":"GAME","event":"AMMO","data":{"value":1}})",
       R"({"game_event": {"level":"","game":"GAME","event":"AMMO","data":{"value":1}}})"},
      {"game_event/v1", R"({"game":"NOBODY","event":"HEALTH","data":{"value":1}})",
       R"({"game_event": {"level":"","game":"NOBODY","event":"HEALTH","data":{"value":1},"gamesWithoutHandlers":["NOBODY"]}})"},
      {"multiple_game_events/v1",
       R"({"game":"NOBODY","events":[{"event":"A","data":"x"},{"game":"GAME","event":"HEALTH","data":{"value":2}},{"game":"ANOTHER","event":"B","data":"y"}]})",
       R"({"multiple_game_events": {"game":"NOBODY","events":[{"level":"","game":"NOBODY","event":"A","data":"x"},)"
       R"({"level":"","game":"GAME","event":"HEALTH","data":{"value":2}},{"level":"","game":"ANOTHER","event":"B","data":"y"}],)"
       R"("gamesWithoutHandlers":["ANOTHER","NOBODY"]}})"},
  };
  // ANOTHER comes before NOBODY in the third answer although NOBODY posted first: the names are
  // sorted. Of all the events here only GAME's HEALTH with value 2 has a handler, so 2 is the one
  // colour written.
  for (const auto& c : cases) {
    Answer a = Post(c.route, c.body);
    EXPECT_EQ(a.status, 200) << c.body;
    EXPECT_EQ(a.body, c.answer) << c.body;
  }
  // The known game's event still lit the keyboard.
  EXPECT_EQ(KeyboardReds(), std::vector<int>{2});
}

// A game whose handler never ends holds up neither the routes nor another game's events; its
// own request is answered with the bound's error.
TEST_F(VyrelInternalTest, ALoopingGameHoldsUpOnlyItself) {
  ConnectKeyboardAndHeadset();
  BindHealth();
  // The loop's step sets i to itself and its end test is #f, so it can end only from outside. The
  // raw string uses the delimiter j because the handler text contains a closing parenthesis
  // followed by a quote, which would end a plain one.
  Answer loaded = Post("load_parenth_handlers/v1",
                       R"j({"game":"SPIN","parenth":"(handler \"SPIN\" (lambda (data) (do ((i 0 i)) (#f) 1)))"})j");
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  const auto& cert = ::web::testing::SharedTestCert();
  // The looping request gets a client of its own, which leaves the fixture's client free for
  // GAME's event in the meantime.
  auto spinClient = ::web::HttpClient::New({.pinnedPem = cert.certPem, .bearerToken = "core-key"});
  ASSERT_TRUE(spinClient.has_value());
  // Atomic because the test reads it while the other thread may be setting it. The plain variable
  // spun is read only after the join.
  std::atomic<bool> spinAnswered{false};
  Answer spun;
  ::testing::internal::CaptureStdout();
  std::thread spin([&] {
    auto r = (*spinClient)->Post(Url("game_event/v1"), R"({"game":"SPIN","event":"SPIN","data":{"value":1}})",
                                 {{"Content-Type", "application/json"}});
    if (r) spun = Answer{r->status, r->body};
    spinAnswered = true;
  });
  // Once SPIN's handler runs, GAME's events are answered and reach the keyboard meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The first announced event is the sign that SPIN's request has got as far as the dispatcher.
  // Posting GAME's event earlier could let it finish before the loop had started, and the test
  // would prove nothing.
  while (events->Snapshot().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Answer other = Post("game_event/v1", R"({"game":"GAME","event":"HEALTH","data":{"value":9}})");
  // Has to be read before the join, since afterwards the flag is set in any case.
  const bool spinStillRunning = !spinAnswered.load();
  // Returns once the bound has ended the handler and the request was answered. The expectations
  // come after it so that the thread is finished whatever they find.
  spin.join();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(other.status, 200) << other.body;
  EXPECT_TRUE(spinStillRunning) << "GAME's event waited for SPIN's handler";
  EXPECT_EQ(KeyboardReds(), (std::vector<int>{9}));
  EXPECT_EQ(spun.status, 400);
  // Only the fixed start of the message is compared; what follows the colon is left open.
  EXPECT_NE(spun.body.find("the handlers of game SPIN for event SPIN ran past their bound: "), std::string::npos)
      << spun.body;
}

// The hub gives a game event up after a second and answers the game 500. Events of a game that
// waited behind a held request past that point are dropped when they get their turn: the
// keyboard never shows their colours, and the game's next event is applied at once.
TEST_F(VyrelInternalTest, EventsWhoseCallerHungUpWhileTheyWaitedAreNotApplied) {
  ConnectKeyboardAndHeadset();
  BindHealth();
  // Loads the game and writes a first colour, so that neither a slow load nor an empty history can
  // blur what follows.
  ASSERT_EQ(Post("game_event/v1", R"({"game":"GAME","event":"HEALTH","data":{"value":1}})").status, 200);
  ASSERT_EQ(KeyboardReds(), (std::vector<int>{1}));

  // The test takes the same per-game lock that the requests wait for, without the binding lock. It
  // is held through a pointer so that it can be released in the middle of the test.
  auto held = std::make_unique<GameRequestLock>("GAME", false);
  const auto& cert = ::web::testing::SharedTestCert();
  std::vector<std::thread> games;
  std::atomic<int> failed{0};
  for (int value : {7, 8}) {
    games.emplace_back([&, value] {
      // The one-second timeout plays the hub's bound. Each thread has its own client, so both
      // requests wait at the server together.
      auto bounded = ::web::HttpClient::New(
          {.pinnedPem = cert.certPem, .timeout = base::kSecond, .bearerToken = "core-key"});
      ASSERT_TRUE(bounded.has_value());
      auto r = (*bounded)->Post(Url("game_event/v1"),
                                R"({"game":"GAME","event":"HEALTH","data":{"value":)" + std::to_string(value) + "}}",
                                {{"Content-Type", "application/json"}});
      // Giving up is the expected outcome here, so it is counted instead of reported as an error.
      if (!r) ++failed;
    });
  }
  // Both wait for the game's lock before their callers give up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A request is counted before it blocks on the lock: the test's own hold plus two waiting
  // requests make 3. Without this wait a caller might give up before its request had reached the
  // lock.
  while (GameRequestLock::Users("GAME") < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(GameRequestLock::Users("GAME"), 3);
  // The joins end when the callers time out. The server's side of both requests is still waiting
  // for the lock at that point, which is the situation the test needs.
  for (auto& t : games) t.join();
  EXPECT_EQ(failed.load(), 2);
  held.reset();
  // Users drops to 0 once both late requests have had their turn and left. Checking the keyboard
  // sooner could miss a colour that was still to be written.
  while (GameRequestLock::Users("GAME") > 0 && std::chrono::steady_clock::now() < until + std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(GameRequestLock::Users("GAME"), 0);
  // Still only the first colour: neither 7 nor 8 was applied.
  EXPECT_EQ(KeyboardReds(), (std::vector<int>{1}));
  EXPECT_EQ(Post("game_event/v1", R"({"game":"GAME","event":"HEALTH","data":{"value":9}})").status, 200);
  EXPECT_EQ(KeyboardReds(), (std::vector<int>{1, 9}));
}

// Loading a game (its sandbox: the hub's metadata, the library, its handlers) may take longer
// than the hub's one-second bound. A game the core knows of, registered or stored, is loaded
// before its first event, which is then applied and answered 200 within the bound; a game it
// never heard of is loaded by its first event, which is dropped when the hub gave up meanwhile.
TEST_F(VyrelInternalTest, AGamesSlowLoadCostsItsFirstEventNoneOfItsBound) {
  ConnectKeyboardAndHeadset();
  for (const std::string game : {"REGISTERED", "STORED", "UNKNOWN"}) {
    hub->Replies["game_metadata/" + game] = R"({"game_metadata":{"game_display_name":"Slow","enabled":true}})";
    // 1200 ms is longer than the client's one second, so any event that has to wait for the load
    // in its own request is given up by its caller.
    hub->Delays["game_metadata/" + game] = std::chrono::milliseconds(1200);
  }
  const auto& cert = ::web::testing::SharedTestCert();
  auto bounded = ::web::HttpClient::New({.pinnedPem = cert.certPem, .timeout = base::kSecond, .bearerToken = "core-key"});
  ASSERT_TRUE(bounded.has_value());
  // As the hub forwards a game event: the status, 0 when it gave up.
  auto post = [&](const std::string& game, int value) -> long {
    auto r = (*bounded)->Post(Url("game_event/v1"),
                              R"({"game":")" + game + R"(","event":"HEALTH","data":{"value":)" + std::to_string(value) + "}}",
                              {{"Content-Type", "application/json"}});
    return r ? r->status : 0;
  };
  // Counts the dispatches of one game. The name is searched with its quotes, so that a longer name
  // containing it does not match.
  auto announced = [&](const std::string& game) {
    int n = 0;
    for (const auto& [name, payload] : events->Snapshot()) {
      n += name == "EVENT_GAME_EVENT_DISPATCHED" && payload.find("\"" + game + "\"") != std::string::npos;
    }
    return n;
  };

  // The hub's stop_game after a registration (under the client's long bound), and the stored
  // events the core reads at start-up, here one without handlers.
  ASSERT_EQ(Post("stop_game/v1", R"({"game":"REGISTERED"})").status, 200);
  // Both handler lists are empty on purpose: being stored is enough for a game to be loaded early,
  // with or without handlers.
  hub->Replies["get_all_game_event_pairs"] = R"({"get_all_game_event_pairs":{"events":[
      {"metadata":{"game":"STORED","event":"HEALTH"},"gameLevelHandlerStrings":[],"userLevelHandlerStrings":[]}]}})";
  ASSERT_TRUE(ge::loadStoredGameEvents().has_value());
  // Incremented before each post, so REGISTERED sends 11 and STORED sends 12. With distinct
  // values, a colour left by the first game cannot pass for the second one's.
  int value = 10;
  for (const std::string game : {"REGISTERED", "STORED"}) {
    SCOPED_TRACE(game);
    // The sandbox has to exist before any event was posted; this is what keeps the slow load out
    // of the event's own second.
    ASSERT_TRUE(ge::FindSandbox(game));
    auto st = ge::Bind(ge::BuiltinGameSpecificLevel, game, "HEALTH",
                       "(lambda (data) (for-each-unhandled-lighting-device "
                       "(lambda (pid) (show-on-keys pid '(0 2) (list (value: data) 0 0)))))",
                       "");
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(post(game, ++value), 200);
    ASSERT_FALSE(KeyboardReds().empty());
    EXPECT_EQ(KeyboardReds().back(), value);
  }

  // The load takes 1.2 seconds and the caller waits one, so no status arrives.
  EXPECT_EQ(post("UNKNOWN", 1), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits for both conditions, since the sandbox can be there while the request that made it still
  // holds the game's lock and has yet to decide about its event.
  while (!(ge::FindSandbox("UNKNOWN") && GameRequestLock::Users("UNKNOWN") == 0) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(ge::FindSandbox("UNKNOWN"));
  EXPECT_EQ(GameRequestLock::Users("UNKNOWN"), 0);
  EXPECT_EQ(announced("UNKNOWN"), 0) << "an event the hub gave up on was applied";
  // The game is loaded by now, so this event is answered in time. It gets 200 and is announced
  // although the game has no handler, which brings the count from 0 to 1.
  EXPECT_EQ(post("UNKNOWN", 2), 200);
  EXPECT_EQ(announced("UNKNOWN"), 1);
}

// Follows one game's handler text through its life: loaded and stored, used by an event, guarded
// against bad names and bad text, and at last removed together with its sandbox.
TEST_F(VyrelInternalTest, HandlerTextIsLoadedStoredAndRemoved) {
  ConnectKeyboardAndHeadset();
  const std::string text =
      "(handler \"HEALTH\" (lambda (data) (for-each-unhandled-lighting-device "
      "(lambda (pid) (show-on-keys pid '(1) (list (value: data) 0 0))))))";
  nlohmann::json body = {{"game", "GAME"}, {"parenth", text}};
  Answer loaded = Post("load_parenth_handlers/v1", body.dump());
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  // The file name is the game's name in lower case: GAME is stored as games/game.lsp, with the
  // text unchanged.
  std::ifstream stored(dataDir / "games" / "game.lsp");
  std::string storedText((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(storedText, text);
  EXPECT_EQ(Post("game_event/v1", R"({"game":"GAME","event":"HEALTH","data":{"value":42}})").status, 200);
  EXPECT_EQ(KeyboardReds(), (std::vector<int>{42}));

  // A name that is no game name changes nothing, whichever route carries it.
  for (const std::string route : {"load_parenth_handlers/v1", "remove_bindings/v1"}) {
    // One body serves both routes, as each reads the fields it knows. The dots and slashes are
    // outside the allowed characters, so the name is refused before it can become part of a path.
    nlohmann::json evil = {{"game", "../../ESCAPE"}, {"parenth", text}, {"removeGame", true}};
    Answer refused = Post(route, evil.dump());
    EXPECT_EQ(refused.status, 400) << route;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the body begins with this text.
    EXPECT_EQ(refused.body.rfind(R"({"error": "Game string contains disallowed characters.)", 0), 0u) << refused.body;
  }
  EXPECT_EQ(Post("load_parenth_handlers/v1", R"({"game":"","parenth":"1"})").body,
            R"({"error": "Game string not specified"})");
  // The full listing of the data directory shows that the refused requests added no file there:
  // just the directory and the one file of the first load remain.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dataDir)) files.push_back(entry.path().string());
  EXPECT_EQ(files, (std::vector<std::string>{(dataDir / "games").string(), (dataDir / "games" / "game.lsp").string()}));

  // Bad handler text fails before anything is stored.
  Answer broken = Post("load_parenth_handlers/v1", R"j({"game":"OTHER","parenth":"(handler \"E\" 5)"})j");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body.rfind(R"({"error": "Failed to load Parenth handlers: )", 0), 0u) << broken.body;
  // The text is evaluated before the file is written, so a failed load leaves nothing to be loaded
  // again later.
  EXPECT_FALSE(std::filesystem::exists(dataDir / "games" / "other.lsp"));

  // Removing the game deletes its file and its sandbox.
  ASSERT_TRUE(ge::Bind(ge::GameSpecificLevel, "GAME", "AMMO", "(lambda (data) 1)", "").has_value());
  // NONE was never bound; naming such an event must not make the request fail.
  Answer removed = Post("remove_bindings/v1", R"({"game":"GAME","events":["AMMO","NONE"],"removeGame":true})");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, "{}");
  // HandlerAt gives nothing for a deleted handler. The handler bound just above must be gone along
  // with the file and the sandbox.
  EXPECT_FALSE(ge::HandlerAt(ge::GameSpecificLevel, "GAME", "AMMO"));
  EXPECT_FALSE(std::filesystem::exists(dataDir / "games" / "game.lsp"));
  EXPECT_EQ(ge::FindSandbox("GAME"), nullptr);
  // A game without a sandbox yet: made by the deinitialisation, then removed.
  EXPECT_EQ(Post("remove_bindings/v1", R"({"game":"FRESH","removeGame":true})").body, "{}");
  EXPECT_EQ(ge::FindSandbox("FRESH"), nullptr);
}

TEST_F(VyrelInternalTest, StopAutoclipAndBinding) {
  EXPECT_EQ(Post("stop_game/v1", R"({"game":"GAME"})").body, R"({"stop_game": {"game":"GAME"}})");
  // The recording push model notes the game and its state, so false means that the game is no
  // longer initialized.
  EXPECT_EQ(push->Pushed.back(), "GAME false");
  // The space and the lower-case letters are both outside the allowed set.
  EXPECT_EQ(Post("stop_game/v1", R"({"game":"a b"})").status, 400);

  EXPECT_EQ(Post("autoclip/v1", R"({"game":"GAME","key":"kill"})").body, R"({"autoclip": {"game":"GAME","key":"kill"}})");
  bool autoclip = false;
  // Other events may be recorded too, so the test looks for one match of name and payload instead
  // of expecting a position.
  for (const auto& [name, payload] : events->Snapshot()) {
    autoclip = autoclip || (name == "EVENT_GAME_AUTOCLIP_DISPATCHED" && payload == R"({"game":"GAME","key":"kill"})");
  }
  EXPECT_TRUE(autoclip);

  ASSERT_TRUE(ge::Bind(ge::GameSpecificLevel, "GAME", "KILL", "(lambda (data) 'old)", "").has_value());
  // The handler objects are kept so that they can be compared by identity: a different pointer
  // shows that a new handler was installed. Holding the old one also keeps its address from being
  // used again.
  parenth::DataPtr old = ge::HandlerAt(ge::GameSpecificLevel, "GAME", "KILL");
  Answer bound = Post("bind_game_event/v1",
                      R"j({"metadata":{"game":"GAME","event":"KILL"},"gameLevelHandlerStrings":["(lambda (data) 'new)"]})j");
  EXPECT_EQ(bound.status, 200);
  EXPECT_EQ(bound.body.rfind(R"({"game_event_binding": {"metadata":{"game":"GAME","event":"KILL")", 0), 0u) << bound.body;
  parenth::DataPtr installed = ge::HandlerAt(ge::GameSpecificLevel, "GAME", "KILL");
  EXPECT_TRUE(installed && installed != old);
  Answer failed = Post("bind_game_event/v1",
                       R"({"metadata":{"game":"GAME","event":"KILL"},"gameLevelHandlerStrings":["5"]})");
  // The handler text 5 is no function. The failure is answered with 500 and a general message,
  // unlike the game_event route, which tells its caller the reason with a 400.
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error": {"message": "Something bad happened"}})");

  Answer rebound = Post("rebind_multiple_events/v1",
                        R"({"game":"GAME","events":[{"metadata":{"game":"GAME","event":"KILL"},)"
                        R"j("gameLevelHandlerStrings":["(lambda (data) 'third)"]}]})j");
  EXPECT_EQ(rebound.status, 200);
  // The rebind route takes a list of the same records as the bind route, and again a new object
  // must have taken the place of the installed one.
  parenth::DataPtr third = ge::HandlerAt(ge::GameSpecificLevel, "GAME", "KILL");
  EXPECT_TRUE(third && third != installed);
}

TEST_F(VyrelInternalTest, OledCheckEnabledFlagAndDeviceList) {
  ConnectKeyboardAndHeadset();
  // The fields are the connected state and the product id. Both records name the same keyboard, so
  // only the state can make the answers for 2 and 3 differ.
  devices->Records[2] = {0, kKeyboard};
  devices->Records[3] = {1, kKeyboard};
  EXPECT_EQ(Get("oled_active_for_device/v1/1").body, "{}");  // no record
  EXPECT_EQ(Get("oled_active_for_device/v1/2").body, "{}");  // not connected
  Answer oled = Get("oled_active_for_device/v1/3");
  EXPECT_EQ(oled.status, 200);
  // The device is connected but no handler draws on a display, so the answer is a filled record
  // with active false, in contrast to the empty object of the two cases above.
  EXPECT_EQ(oled.body, R"({"handleGameIntegrationOledActiveCheck": {"active":false,"appName":""}})");

  EXPECT_EQ(Post("set_game_enabled_flag/v1", R"({"game":"GAME","enabled":false})").body,
            R"({"game_integration_toggle": {"game":"GAME","enabled":false}})");
  EXPECT_FALSE(ge::FindSandbox("GAME")->Enabled);
  Answer bad = Post("set_game_enabled_flag/v1", R"({"game":"bad","enabled":true})");
  // This route answers a refused name with 200 and puts the error in the body, so a caller must
  // read the body to notice the failure.
  EXPECT_EQ(bad.status, 200);
  EXPECT_EQ(bad.body, R"({"error": {"message": "Something bad happened"}})");

  // Gives hax0rBoundPairs something to show; the binding is expected to be the single pair in the
  // list.
  ASSERT_TRUE(ge::Bind(ge::Hax0rLevel, "HAX", "E", "(lambda (data) 1)", "").has_value());
  Answer list = Get("vyrel_devices_without_handlers/v1");
  ASSERT_EQ(list.status, 200);
  auto j = nlohmann::json::parse(list.body)["vyrel_devices_without_handlers"];
  ASSERT_EQ(j["devices"].size(), 2u);
  // Collected into a set because the order of the devices is not part of what is checked.
  std::set<std::uint32_t> listed = {j["devices"][0]["product_id"], j["devices"][1]["product_id"]};
  EXPECT_EQ(listed, (std::set<std::uint32_t>{kKeyboard, kHeadset}));
  EXPECT_EQ(j["launchable_drevon_app_metadatas"]["a1"]["supported"], true);
  EXPECT_EQ(j["hax0rBoundPairs"].dump(), R"([{"event":"E","game":"HAX"}])");
  EXPECT_TRUE(j["customZones"].contains("GAME"));
}

TEST_F(VyrelInternalTest, StoppingAGameTellsTheClient) {
  // Sets the dispatcher up again with the fixture's services, except for push, which now goes
  // through the real model to the socket server that the running routes use.
  ge::DispatcherServices s;
  s.events = events;
  s.hub = hub;
  s.settings = settings;
  s.devices = ge::testing::DeviceRuntime().service;
  s.push = std::make_shared<DispatcherPushModel>(std::make_shared<outgoing::OutgoingModel>(sock));
  ASSERT_TRUE(ge::InitializeEventDispatcher(std::move(s)).has_value());

  ::web::testing::RawConn::Options options;
  options.trustedCertPem = ::web::testing::SharedTestCert().certPem;
  auto ws = ::web::testing::RawWebSocket::Connect(server->Port(), "/sock",
                                                  {{"Authorization", "Bearer core-key"}, {"Origin", "file://"}}, options);
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  // The first frame after connecting is a heartbeat. It has to be read off first, or it would be
  // taken for the message about the game.
  auto hb = (*ws)->ReadDataOrClose();
  ASSERT_TRUE(hb.has_value());
  EXPECT_EQ(hb->payload, R"({"event":"hb","data":null})");
  EXPECT_EQ(Post("stop_game/v1", R"({"game":"GAME"})").status, 200);
  auto frame = (*ws)->ReadDataOrClose();
  ASSERT_TRUE(frame.has_value());
  // The push travels the whole way here: the stop route, the dispatcher, the push model and then
  // the open socket.
  EXPECT_EQ(frame->payload, R"({"event":"vyrelGameInitializationChanged","data":{"initialized":false,"name":"GAME"}})");
}

}  // namespace vyrel_internal_test
}  // namespace core::frontend::vyrel_internal
