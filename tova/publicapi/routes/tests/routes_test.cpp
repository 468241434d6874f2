// The main API's route table over the real TLS server with the hub certificate, tokens
// enforced, the real sub-application service on a hub database file and the real relay "local".
#include "tova/publicapi/routes/routes.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/task.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/websocket.h"
#include "shared/certificate/certificate.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/ioutils/ioutils.h"
#include "tova/healthcheck/healthcheck.h"
#include "tova/publicapi/authentication/authentication.h"
#include "tova/publicapi/servers.h"
#include "tova/sub_apps/sub_apps_service/tests/fixture.h"

namespace tova::publicapi {
namespace routes_test {

namespace fs = std::filesystem;
namespace st = tova::sub_apps::testing;
using namespace std::chrono_literals;

class Health final : public healthCheckService {
 public:
  explicit Health(std::shared_ptr<tova::healthcheck::Service> s) : s_(std::move(s)) {}
  tovahealth::HealthCheck Run() override { return s_->Run(); }

 private:
  std::shared_ptr<tova::healthcheck::Service> s_;
};

class RecordingStack final : public shutdownStack {
 public:
  void Shutdown(std::string_view reason) override {
    std::lock_guard lock(mu);
    reasons.emplace_back(reason);
  }
  std::mutex mu;
  std::vector<std::string> reasons;
};

// Only the current user is read here; the account rows run on the real service elsewhere.
class Users final : public userService {
 public:
  base::Result<user::User> Current() override {
    if (fail) return base::Fail("sql: no rows in result set");
    return user;
  }
  base::Result<user::User> Login(const std::string&, const std::string&) override { return Unused(); }
  base::Result<user::User> SkipLogin() override { return Unused(); }
  base::Status Logout(user::User&, const std::string&) override { return Unused(); }
  base::Result<user::User> Create(const std::string&, const std::string&, const std::string&, bool, bool) override {
    return Unused();
  }
  base::Result<user::User> UpdateProfile(user::User&, std::optional<std::string>, std::optional<std::int64_t>) override {
    return Unused();
  }
  base::Status Reload(user::User&) override { return Unused(); }
  base::Status RefreshToken(user::User&) override { return Unused(); }
  base::Result<std::vector<webservices::accounts::Avatar>> GetAvatars(user::User&) override { return Unused(); }
  user::User user;
  bool fail = false;

 private:
  static std::unexpected<base::Error> Unused() {
    ADD_FAILURE() << "not a main-road operation";
    return base::Fail("unused");
  }
};

// The stored games as the two game-event rows read them.
class Games final : public vyrel::vyrelModel {
 public:
  base::Status CreateOrUpdateGameMetadata(const vyrel_types::GameMetadata&) override { return Unused(); }
  base::Result<vyrel_types::GameMetadata> GetGameMetadata(const vyrel_types::GameName& game) override {
    if (fail) return base::Fail("disk I/O error");
    if (game != "MYGAME") return base::Fail(vyrel_types::ErrGameNotRegistered());
    vyrel_types::GameMetadata m;
    m.Game = "MYGAME";
    m.GameDisplayName = "My Game";
    return m;
  }
  base::Status CreateOrUpdateRegisteredEvent(const vyrel_types::GameEventPairWithEventMetadata&, bool) override {
    return Unused();
  }
  base::Status BindEventHandlers(vyrel_types::GameEventWithMultipleHandlers&) override { return Unused(); }
  base::Result<vyrel_types::GameEventWithBothHandlerLevels> GetEventWithAllHandlers(
      const vyrel_types::GameName&, const vyrel_types::EventName&) override {
    return Unused();
  }
  base::Result<vyrel_types::GameEventListWithBothHandlerLevels> GetAllGameEventPairsWithHandlerData() override {
    if (fail) return base::Fail("disk I/O error");
    vyrel_types::GameEventListWithBothHandlerLevels all;
    vyrel_types::GameEventWithBothHandlerLevels health;
    health.Metadata.Game = "MYGAME";
    health.Metadata.Event = "HEALTH";
    health.GameLevelHandlerStrings = {"(handler \"HEALTH\")"};
    all.Events.push_back(health);
    return all;
  }
  base::Status RemoveEvent(const vyrel_types::GameName&, const vyrel_types::EventName&) override { return Unused(); }
  base::Result<std::vector<vyrel_types::GameEventPair>> RemoveGameAndEvents(const vyrel_types::GameName&) override {
    return Unused();
  }
  void SendVyrelNewDataNotification(const vyrel_types::GameName&, const vyrel_types::EventName&) override {}
  base::Status SetTimelineEvents(const vyrel_types::TimelineEventList&, bool) override { return Unused(); }
  base::Status SetAutoclipRules(const vyrel_types::AutoclipRuleList&) override { return Unused(); }
  base::Result<vyrel_types::AutoclipRuleList> GetAutoclipRulesForCurrentUser(const vyrel_types::GameName&) override {
    return Unused();
  }
  base::Status EnableOrDisableGame(const vyrel_types::GameName&, bool) override { return Unused(); }
  base::Status SetAutoclipSettingsForCurrentUser(const vyrel_types::AutoclipSettingsData&) override { return Unused(); }
  base::Result<std::vector<vyrel_types::AutoclipGameSettings>> GetAllAutoclipSettingsForCurrentUser() override {
    return Unused();
  }
  base::Result<std::map<std::string, nlohmann::json>> GetGameIntegrationGamesOptions(const vyrel_types::GameName&) override {
    return Unused();
  }
  base::Status SetGameIntegrationGamesOptions(const vyrel_types::GameName&,
                                              const std::map<std::string, nlohmann::json>&) override {
    return Unused();
  }
  base::Result<std::vector<vyrel_types::VyrelDevice>> FillInHandlersForDrevon3VyrelDevices(
      const vyrel_types::Drevon3VyrelDeviceList&) override {
    return Unused();
  }
  base::Result<vyrel_types::GameEventListWithBothHandlerLevels> SetUserHandlersForDeviceAndGame(
      const vyrel_types::HandlersForEventForGame&) override {
    return Unused();
  }
  std::atomic<bool> fail = false;

 private:
  static std::unexpected<base::Error> Unused() {
    ADD_FAILURE() << "not a main-road operation";
    return base::Fail("unused");
  }
};

// No core runs: nothing is forwarded.
// The input-library bridge: records each switch and answers with `code`.
class Switches final : public keyloom::IKeyloom {
 public:
  std::uint32_t Initialize() override { return 0; }
  void SetEventListener(std::shared_ptr<keyloom::InputEventListener>) override {}
  std::uint32_t StartRecordingHIDEvents() override { return 0; }
  std::uint32_t StopRecordingHIDEvents() override { return 0; }
  std::uint32_t SetEventState(std::string_view name, bool enabled) override {
    std::lock_guard lock(mu);
    calls.push_back(std::string(name) + (enabled ? " on" : " off"));
    return code;
  }
  std::uint32_t SendCommand(std::uint32_t flag, std::span<const std::uint8_t> buffer) override {
    std::lock_guard lock(mu);
    commands.push_back({flag, std::vector<std::uint8_t>(buffer.begin(), buffer.end())});
    return code;
  }
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> commands;
  std::mutex mu;
  std::vector<std::string> calls;
  std::uint32_t code = 0;
};

class NoCore final : public tova::vyrel::vyrel_ipc::SubAppsI {
 public:
  bool IsSubAppRunning(const std::string&) override { return false; }
  base::Result<tova::sub_apps::SubApp> GetSubAppDataForSubApp(const std::string&) override {
    return base::Fail("not running");
  }
};

// What the in-process manager of relay "local" saw of one event.
class Seen {
 public:
  void Add(const nlohmann::json& data) {
    std::lock_guard lock(mu_);
    data_.push_back(data);
    cv_.notify_all();
  }
  std::vector<nlohmann::json> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return data_.size() >= n; });
    return data_;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return data_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> data_;
};

class MainApi : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = st::TestDir("main_api");
    config_.data = (dir_ / "data").string();
    config_.install = (dir_ / "install").string();
    fs::create_directories(dir_ / "install" / "apps" / "drevon" / "install");
    db_ = st::HubDatabase(dir_);

    tokens_ = authentication::NewService(false, true);
    // A relay of the test's own (the process-wide ones are made once).
    local_ = std::make_shared<event_distribution::EventDistributor>();
    local_->Run();
    manager_ = std::make_shared<eventing::LocalEventManager>();
    manager_->Run();
    local_->SetLocalEventManager(manager_);
    manager_->Register("EVENT_SUB_APP_READY", [this](const nlohmann::json& d) { ready_.Add(d); });

    tova::sub_apps::ServiceParams params;
    params.db = db_;
    params.appIdService = &ids_;
    params.config = &config_;
    params.broadcaster = local_.get();
    params.fs = &ioutils::Default();
    params.corePropsService = &props_;
    params.tracker = &tracker_;
    params.apiAuthenticationService = tokens_.get();
    auto made = tova::sub_apps::NewService(std::move(params));
    ASSERT_TRUE(made) << made.error().Text();
    subApps_ = std::move(*made);

    auto health = tova::healthcheck::Service::NewService(db_);
    ASSERT_TRUE(health);
    stack_ = std::make_shared<RecordingStack>();
    users_ = std::make_shared<Users>();
    games_ = std::make_shared<Games>();
    forwarding_ = tova::vyrel::vyrel_ipc::Init(*manager_, std::make_shared<NoCore>(), "core-key");

    PublicAPI api;
    api.ApiAuthService = tokens_;
    api.Shutdown = std::make_shared<ShutdownHandler>(ShutdownHandler{stack_});
    api.EventRegistration = std::make_shared<event_distribution::EventRegistrationHandler>(
        event_distribution::EventRegistrationHandler{local_.get(), tokens_});
    api.User = std::make_shared<UserHandler>(UserHandler{users_});
    api.DeviceConnection = std::make_shared<DeviceConnectionHandler>(DeviceConnectionHandler{nullptr, local_});
    api.Keyloom = std::make_shared<KeyloomHandler>(
        KeyloomHandler{switches_, std::make_shared<keyloom::keyloomDeployment>(switches_)});
    api.SubApps = std::make_shared<SubAppsHandler>(SubAppsHandler{subApps_, true});
    api.HealthCheck = std::make_shared<HealthCheckHandler>(
        HealthCheckHandler{std::make_shared<Health>(std::shared_ptr<tova::healthcheck::Service>(std::move(*health)))});
    api.Vyrel = std::make_shared<vyrel::VyrelHandler>(vyrel::FromEventDistributor(*local_), games_, nullptr, forwarding_);
    router_ = Routes(api);

    // The hub's certificate is made once per process.
    static const base::Result<certificate::ServerTls> tls = certificate::TlsServerConfig();
    ASSERT_TRUE(tls) << tls.error().Text();
    cert_ = tls->CertText;
    server_ = std::make_shared<TLSServer>("127.0.0.1:0", router_->AsHandler(), tls->Config);
    serve_ = base::StartTask("main api", [s = server_] { (void)s->Serve(); });
    for (int i = 0; i < 1000 && !server_->portReady(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(server_->portReady());
    auto client = web::HttpClient::New({.pinnedPem = cert_, .timeout = 10 * base::kSecond});
    ASSERT_TRUE(client);
    client_ = *client;
  }

  void TearDown() override {
    (void)server_->Shutdown();
    serve_.Join();
    subApps_->ShutdownSubApplications();
    local_->Shutdown();
    manager_->Shutdown();
    fs::remove_all(dir_);
  }

  std::string Url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(server_->Port()) + std::string(path);
  }
  web::HttpResponse Send(const std::string& method, std::string_view path, const std::string& token = "",
                         std::string body = "") {
    web::HttpRequest req;
    req.method = method;
    req.url = Url(path);
    req.body = std::move(body);
    if (!token.empty()) req.headers.push_back({"Authorization", "Bearer " + token});
    auto res = client_->Do(req);
    EXPECT_TRUE(res) << res.error().Text();
    return res ? *res : web::HttpResponse{};
  }
  std::string TokenFor(std::string_view name) {
    auto t = tokens_->GetTokenFor(name);
    EXPECT_TRUE(t);
    return t ? *t : "";
  }

  fs::path dir_;
  st::FakeConfig config_;
  st::FakeAppIds ids_;
  st::FakeCoreProps props_;
  st::FakeTracker tracker_;
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<authentication::service> tokens_;
  std::shared_ptr<event_distribution::EventDistributor> local_;
  std::shared_ptr<eventing::LocalEventManager> manager_;
  std::shared_ptr<tova::sub_apps::service> subApps_;
  std::shared_ptr<RecordingStack> stack_;
  std::shared_ptr<Users> users_;
  std::shared_ptr<Games> games_;
  std::shared_ptr<Switches> switches_ = std::make_shared<Switches>();
  std::shared_ptr<tova::vyrel::vyrel_ipc::ipcService> forwarding_;
  Seen ready_;
  std::unique_ptr<web::Router> router_;
  std::string cert_;
  std::shared_ptr<TLSServer> server_;
  base::Task serve_;
  std::shared_ptr<web::HttpClient> client_;
};

TEST_F(MainApi, UnmatchedRequestsAreAnsweredBeforeTheTokenCheck) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"POST", "/healthCheck", 405, ""},
           {"GET", "/no/such/route", 404, "404 page not found"},
           {"GET", "/user/", 404, "404 page not found"},
           {"OPTIONS", "/subApps", 405, ""},
           {"GET", "/subApps", 401, "You're Unauthorized"},
           {"POST", "/shutdown", 401, "You're Unauthorized"},
       }) {
    web::HttpResponse res = Send(c.method, c.path);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path << ": " << res.body;
    EXPECT_TRUE(res.Header("Access-Control-Allow-Origin").empty()) << c.path;
  }
  EXPECT_TRUE(stack_->reasons.empty());
}

TEST_F(MainApi, HealthCheckNeedsNoTokenAndReportsAnUnreadableDatabaseAs503) {
  web::HttpResponse ok = Send("GET", "/healthCheck");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"healthCheck": {"status":true,"db_read":true}})");
  db_->Close();
  web::HttpResponse down = Send("GET", "/healthCheck");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, R"({"healthCheck": {"status":false,"db_read":false}})");
}

TEST_F(MainApi, ShutdownAnswersAndAsksTheStackWithReasonApi) {
  web::HttpResponse res = Send("POST", "/shutdown", TokenFor("drevon"), "not even json");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{}");
  EXPECT_EQ(stack_->reasons, std::vector<std::string>{"api"});
}

TEST_F(MainApi, SubApplicationRegistrationAndReadinessCountOnlyForTheirOwnToken) {
  const std::string core = TokenFor("drevon");
  const std::string frontend = TokenFor(authentication::kFrontendClient);
  // A name with a token but no record: the host's error, with status 200.
  web::HttpResponse unknown = Send("POST", "/subApps/register", TokenFor("ghost"), R"({"name":"ghost"})");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, R"({"error": "cannot register for non existant sub app: ghost"})");

  // Empty names change nothing, whoever sends them.
  for (const char* path : {"/subApps/register", "/subApps/ready"}) {
    for (const std::string& token : {core, frontend}) {
      web::HttpResponse res = Send("POST", path, token, R"({"name":""})");
      EXPECT_EQ(res.status, 200) << path;
      EXPECT_EQ(res.body, "{}") << path;
    }
  }
  // Another client's token may not speak for the core.
  for (const char* path : {"/subApps/register", "/subApps/ready"}) {
    web::HttpResponse res = Send("POST", path, frontend,
                                 R"({"name":"drevon","metadata":{"encryptedWebServerAddress":"127.0.0.1:1"}})");
    EXPECT_EQ(res.status, 403) << path;
    EXPECT_EQ(res.body, R"({"error": "token not issued to sub app drevon"})") << path;
  }
  auto data = subApps_->GetSubAppDataForSubApp("drevon");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Metadata.EncryptedWebServerAddress, "");
  EXPECT_FALSE(data->IsReady);

  // A socket client of the service group sees the core's readiness, as does the manager.
  web::DialOptions dial;
  dial.trustedCertPem = cert_;
  auto ws = web::DialWebSocket("wss://127.0.0.1:" + std::to_string(server_->Port()) + "/eventing", dial);
  ASSERT_TRUE(ws) << ws.error().Text();
  auto request = (*ws)->ReadMessage();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->data, R"({"event":"EVENT_SOCKET_AUTHENTICATION_REQUESTED","data":null})");
  ASSERT_TRUE((*ws)->WriteMessage(web::MessageType::kText,
                                  R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":")" + core + "\"}}"));
  auto welcome = (*ws)->ReadMessage();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->data, R"({"event":"EVENT_NEW_CLIENT_CONNECTED","data":{}})");

  web::HttpResponse registered = Send("POST", "/subApps/register", core,
                                      R"({"name":"drevon","metadata":{"encryptedWebServerAddress":"127.0.0.1:1"},)"
                                      R"("secretMetadata":{"encryptedWebServerAddressCertText":"PEM"}})");
  EXPECT_EQ(registered.status, 200);
  EXPECT_EQ(registered.body, "{}");
  web::HttpResponse ready = Send("POST", "/subApps/ready", core, R"({"name":"drevon"})");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "{}");
  auto seen = ready_.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["subAppName"], "drevon");
  EXPECT_EQ(seen[0]["metadata"]["encryptedWebServerAddress"], "127.0.0.1:1");
  auto frame = (*ws)->ReadMessage();
  ASSERT_TRUE(frame);
  EXPECT_NE(frame->data.find(R"("event":"EVENT_SUB_APP_READY")"), std::string::npos) << frame->data;
  (*ws)->Close();
}

TEST_F(MainApi, SubApplicationListCreationAndStatus) {
  const std::string token = TokenFor(authentication::kFrontendClient);
  // A new row can be made once.
  const std::string mixer = R"({"name":"audioMixer","executableName":"mixer","isMacSupported":true})";
  web::HttpResponse created = Send("POST", "/subApps", token, mixer);
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.body, "{}");
  web::HttpResponse again = Send("POST", "/subApps", token, mixer);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error": "sub app already exists"})");
  // The existing name is what counts, not the rest of the configuration.
  web::HttpResponse nameOnly = Send("POST", "/subApps", token, R"({"name":"audioMixer"})");
  EXPECT_EQ(nameOnly.status, 409);
  EXPECT_EQ(nameOnly.body, R"({"error": "sub app already exists"})");
  web::HttpResponse newWithout = Send("POST", "/subApps", token, R"({"name":"other"})");
  EXPECT_EQ(newWithout.status, 500);
  EXPECT_EQ(newWithout.body, R"({"error": "invalid sub app executable name \"\""})");

  // The core is never switched off.
  web::HttpResponse off = Send("POST", "/subApps/status", token, R"({"name":"drevon","isEnabled":false})");
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.body, "{}");

  web::HttpResponse list = Send("GET", "/subApps", token);
  EXPECT_EQ(list.status, 200);
  auto parsed = nlohmann::json::parse(list.body);
  ASSERT_TRUE(parsed["subApps"].contains("drevon")) << list.body;
  EXPECT_TRUE(parsed["subApps"].contains("audioMixer")) << list.body;
  EXPECT_FALSE(parsed["subApps"]["drevon"].contains("executableName"));
  EXPECT_EQ(parsed["subApps"]["drevon"]["name"], "drevon");

  web::HttpResponse feature = Send("POST", "/subApps/drevon/unlockFeature", token, R"({"featureId":"x"})");
  EXPECT_EQ(feature.status, 500);
  EXPECT_EQ(feature.body, R"({"error": "Sub app is not ready, can't communicate with it"})");
}

TEST_F(MainApi, DeviceNoticesReachTheManagerAndTheClientSockets) {
  Seen connected;
  manager_->Register("deviceConnected", [&](const nlohmann::json& d) { connected.Add(d); });
  web::DialOptions dial;
  dial.trustedCertPem = cert_;
  auto ws = web::DialWebSocket("wss://127.0.0.1:" + std::to_string(server_->Port()) + "/sock", dial);
  ASSERT_TRUE(ws) << ws.error().Text();
  ASSERT_TRUE((*ws)->ReadMessage());
  ASSERT_TRUE((*ws)->WriteMessage(web::MessageType::kText, R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":")" +
                                                                   TokenFor(authentication::kFrontendClient) + "\"}}"));
  ASSERT_TRUE((*ws)->ReadMessage());

  web::HttpResponse res = Send("POST", "/drevon/device/connected", TokenFor("drevon"),
                               R"({"id":7,"connected_product_id":4660,"unknownKey":true})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{}");
  auto seen = connected.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].contains("unknownKey"));
  EXPECT_EQ(seen[0]["id"], 7);
  EXPECT_EQ(seen[0]["connected_product_id"], 4660);
  auto frame = (*ws)->ReadMessage();
  ASSERT_TRUE(frame);
  auto message = nlohmann::json::parse(frame->data);
  EXPECT_EQ(message["event"], "deviceConnected");
  EXPECT_EQ(message["data"], seen[0]);
  EXPECT_FALSE(message["data"].contains("unknownKey"));
  (*ws)->Close();
}

TEST_F(MainApi, LightingSyncInputIsSwitchedThroughTheInputLibraryBridge) {
  struct Case {
    std::string body;
    std::uint32_t code;
    int status;
    std::string answer, call;
  };
  const std::vector<Case> cases = {
      {R"({"eventType":"glimSyncV2","enabled":true})", 0, 200, "{}", "glimSyncV2 on"},
      {R"({"eventType":"glimSyncV1","enabled":false})", 0, 200, "{}", "glimSyncV1 off"},
      // The bridge's code, in decimal.
      {R"({"eventType":"glimSyncV2","enabled":true})", 0xC99EC974, 500,
       R"({"error": "Error from Keyloom SetEventState: 3382626676"})", "glimSyncV2 on"},
      // A body that does not decode is taken as empty, as on every main API route.
      {"not json", 0, 200, "{}", " off"},
  };
  for (const auto& c : cases) {
    switches_->code = c.code;
    switches_->calls.clear();
    web::HttpResponse res = Send("POST", "/keyloom/eventState", TokenFor("glimSyncV2"), c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, c.answer) << c.body;
    EXPECT_EQ(switches_->calls, std::vector<std::string>{c.call}) << c.body;
  }
  // Without a token the bridge is not reached.
  switches_->calls.clear();
  EXPECT_EQ(Send("POST", "/keyloom/eventState", "", R"({"eventType":"glimSyncV2","enabled":true})").status, 401);
  EXPECT_TRUE(switches_->calls.empty());
}

// The core replaces a configuration's universal triggers through these routes whenever it deploys
// one; the lists arrive as the core stores them.
TEST_F(MainApi, UniversalTriggersGoToTheInputLibraryAsOneBufferPerList) {
  const std::string trigger =
      R"({"Id":3,"type":0,"target_reference":"cmd","resolved_target_ref":9,"tied_to":1,"tie_reference":"cfg",)"
      R"("trigger_data":"{\"hidCode\":4,\"page\":7,\"type\":2,\"direction\":1}","params":""})";
  struct Case {
    std::string route, body;
    std::uint32_t code;
    int status;
    std::string answer;
    std::vector<size_t> sent;  // the sizes of the buffers sent
  };
  const std::vector<Case> cases = {
      {"/universalTriggers/add", "[" + trigger + "," + trigger + "]", 0, 200, "{}", {48}},
      {"/universalTriggers/remove", "[" + trigger + "]", 0, 200, "{}", {24}},
      // An empty list, and the null a failed deploy leaves for the next removal, send nothing.
      {"/universalTriggers/add", "[]", 0, 200, "{}", {}},
      {"/universalTriggers/remove", "null", 0, 200, "{}", {}},
      {"/universalTriggers/clear", "", 0, 200, "{}", {8}},
      {"/universalTriggers/add", "[" + trigger + "]", 0xBADAF6, 500,
       R"({"error": "Error writing UniversalTriggers: 12245750"})", {24}},
  };
  for (const auto& c : cases) {
    switches_->code = c.code;
    switches_->commands.clear();
    web::HttpResponse res = Send("POST", c.route, TokenFor("drevon"), c.body);
    EXPECT_EQ(res.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(res.body, c.answer) << c.route << " " << c.body;
    std::vector<size_t> sent;
    for (const auto& [flag, buffer] : switches_->commands) {
      EXPECT_EQ(flag, 0u);
      sent.push_back(buffer.size());
    }
    EXPECT_EQ(sent, c.sent) << c.route << " " << c.body;
  }
  // The trigger's chunk carries its resolved target (9) at the end.
  switches_->code = 0;
  switches_->commands.clear();
  ASSERT_EQ(Send("POST", "/universalTriggers/add", TokenFor("drevon"), "[" + trigger + "]").status, 200);
  ASSERT_EQ(switches_->commands.size(), 1u);
  EXPECT_EQ(switches_->commands[0].second,
            (std::vector<std::uint8_t>{0, 0, 0, 0, 16, 0, 0, 0, 0, 1, 2, 7, 4, 0, 0, 1, 0, 0, 0, 0, 9, 0, 0, 0}));
  // Without a token the library is not reached.
  switches_->commands.clear();
  EXPECT_EQ(Send("POST", "/universalTriggers/add", "", "[" + trigger + "]").status, 401);
  EXPECT_TRUE(switches_->commands.empty());
}

TEST_F(MainApi, CurrentUserInItsLoggedOutAndLoggedInForms) {
  const std::string token = TokenFor("drevon");
  users_->user.ID = 1;
  users_->user.Name = "hidden while logged out";
  web::HttpResponse out = Send("GET", "/user", token);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body,
            R"({"user": {"id":1,"name":"","username":"","discriminator":"","isUsernameChanged":false,)"
            R"("avatarSmallUrl":"","email":"","loggedIn":false,"loginSkipped":false,"uuid":"",)"
            R"("applicationAccess":[],"createdAt":"","loggedInWithoutRefreshToken":false}})");

  users_->user.Token = user::Token{};
  users_->user.Token->AccessToken = "access";
  users_->user.Username = "gamer";
  users_->user.ApplicationAccess = {"beta"};
  users_->user.CreatedAt = *base::ParseRFC3339("2024-03-01T10:00:00Z");
  users_->user.LoginSkippedAt = users_->user.CreatedAt;
  auto in = nlohmann::json::parse(Send("GET", "/user", token).body)["user"];
  EXPECT_EQ(in["loggedIn"], true);
  EXPECT_EQ(in["loginSkipped"], true);
  EXPECT_EQ(in["username"], "gamer");
  EXPECT_EQ(in["name"], "hidden while logged out");
  EXPECT_EQ(in["applicationAccess"], nlohmann::json::array({"beta"}));
  EXPECT_EQ(in["createdAt"], "2024-03-01T10:00:00+00:00");
  EXPECT_EQ(in["loggedInWithoutRefreshToken"], true);

  users_->fail = true;
  web::HttpResponse failed = Send("GET", "/user", token);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error": "sql: no rows in result set"})");
}

// The core reads a game's metadata when it prepares its sandbox, and every stored binding at
// its start; both show their errors.
TEST_F(MainApi, GameMetadataAndEveryStoredBindingForTheCore) {
  const std::string token = TokenFor("drevon");
  web::HttpResponse found = Send("GET", "/game_metadata/MYGAME", token);
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(nlohmann::json::parse(found.body)["game_metadata"]["game"], "MYGAME");
  struct Case {
    std::string path;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"/game_metadata/OTHER", 500}, {"/game_metadata/lower", 400}}) {
    web::HttpResponse res = Send("GET", c.path, token);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_TRUE(nlohmann::json::parse(res.body).contains("error")) << c.path << ": " << res.body;
  }

  web::HttpResponse all = Send("GET", "/get_all_game_event_pairs", token);
  EXPECT_EQ(all.status, 200);
  auto parsed = nlohmann::json::parse(all.body)["get_all_game_event_pairs"];
  EXPECT_EQ(parsed["game"], "");
  ASSERT_EQ(parsed["events"].size(), 1u) << all.body;
  EXPECT_EQ(parsed["events"][0]["metadata"]["event"], "HEALTH");
  EXPECT_EQ(parsed["events"][0]["gameLevelHandlerStrings"][0], "(handler \"HEALTH\")");
  EXPECT_EQ(parsed["events"][0]["userLevelHandlerStrings"], nlohmann::json::array());

  games_->fail = true;
  for (const char* path : {"/get_all_game_event_pairs", "/game_metadata/MYGAME"}) {
    web::HttpResponse res = Send("GET", path, token);
    EXPECT_EQ(res.status, 500) << path;
    EXPECT_EQ(res.body, R"({"error": "disk I/O error"})") << path;
  }
  EXPECT_EQ(Send("GET", "/get_all_game_event_pairs").status, 401);
}

}  // namespace routes_test
}  // namespace tova::publicapi
