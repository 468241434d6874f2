// The lighting API over real loopback HTTPS: routing, wrappers and answers against fake
// handler records, and the guard in front of them.
#include "glimSync/publicapi/publicapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "glimSync/publicapi/server.h"
#include "lib/base/format.h"
#include "lib/base/task.h"
#include "lib/web/tests/support/raw_client.h"

namespace glimSync::publicapi {
namespace publicapi_test {

using web::testing::BuildRequest;
using web::testing::RawConn;
using web::testing::RawHttp;
using web::testing::RawResponse;
using web::testing::RawWebSocket;

constexpr std::string_view kKey = "core-api-key";

// Every operation records "Name vars payload" (vars and payload as JSON, "-" when the shape
// has none) and answers what `answers` holds for its name, else 200 with its name as a string.
class FakeHandlers final : public ConfigHandler,
                           public DevicesHandler,
                           public PresetHandler,
                           public SettingsHandler,
                           public AnalyticsHandler,
                           public LoadoutPresetsHandler,
                           public MultimediaDevicesHandler {
 public:
  // Fill this before the Api starts serving: Call looks names up here without the lock, which
  // works as long as nothing changes the map once requests can arrive.
  std::map<std::string, HandlerResult> answers;

  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

// One macro for each shape of operation: no input, path variables, a body, or both. Stringizing
// Name gives the key used in answers and in the recorded call, and override makes the build fail
// when an operation's signature changes.
#define FAKE0(Name) \
  HandlerResult Name() override { return Call(#Name, "-", "-"); }
#define FAKEV(Name) \
  HandlerResult Name(const UrlVars& v) override { return Call(#Name, Json(v), "-"); }
// The body is recorded by encoding the payload that the wrapper decoded, so an expected string
// shows what decoding made of the request, defaults included, and not the bytes sent.
#define FAKEB(Name, Payload) \
  HandlerResult Name(Payload& b) override { return Call(#Name, "-", Json(b)); }
#define FAKEVB(Name, Payload) \
  HandlerResult Name(const UrlVars& v, Payload& b) override { return Call(#Name, Json(v), Json(b)); }

  FAKEVB(ApplyConfigUpdate, ConfigurationUpdatePayload)
  FAKEV(SetCurrentConfigById)
  FAKEVB(ApplyMetadataUpdate, glim::types::configuration_types::ConfigurationMetadataUpdateData)
  FAKEB(CreateNewConfig, NewConfigurationPayload)
  FAKEVB(DuplicateConfig, NewConfigurationPayload)
  FAKEV(DeleteConfig)
  FAKE0(GetActiveConfigs)
  FAKE0(GetCurrentConfig)
  FAKEV(GetConfigById)
  FAKEB(SetIdleTimeout, SetIdleTimePayload)
  FAKE0(GetAllDevices)
  FAKE0(GetConnectedDevices)
  FAKE0(GetDevicesCount)
  FAKE0(GetConnectedAndDisabledDevicesCount)
  FAKE0(GetFirstTimeDevicesCount)
  FAKE0(ClearFirstTimeDevicesStatus)
  FAKEB(MoveDevice, MoveDevicePayload)
  FAKE0(GetEnabledAndDisabledDevices)
  FAKEB(UpdateEnabledAndDisabledDevices, UpdateEnabledDevicesPayload)
  FAKE0(GetAllPresets)
  FAKEVB(ApplyPreset, ApplyPresetPayload)
  FAKE0(GetAll)
  FAKEB(Set, SettingRequest)
  FAKEB(HandleAnalyticsTrack, AnalyticsTrackRequest)
  FAKE0(GetAllLoadoutPresetsV1)
  FAKEV(CreateConfigFromLoadoutPresetV1)
  FAKEV(CreateAndApplyConfigFromLoadoutPresetV1)
  FAKE0(GetMultimediaDevices)

 private:
  template <class T>
  static std::string Json(const T& v) {
    auto text = base::JsonMarshal(v);
    // A value that cannot be encoded is recorded as a question mark, which matches no expected
    // call.
    return text ? *text : "?";
  }
  HandlerResult Call(const std::string& name, const std::string& vars, const std::string& payload) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(name + " " + vars + " " + payload);
    }
    if (auto it = answers.find(name); it != answers.end()) return it->second;
    // The name is the result's value and gets encoded as JSON, so the default body is the name in
    // double quotes.
    return HandlerResult{name, 200, std::nullopt};
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// The API as start-up builds it, on a free port, guarded by kKey.
class Api {
 public:
  // Takes the records by value, but a copy still shares its handlers and event distributor with
  // the caller's through shared pointers, so the test can go on driving them.
  explicit Api(PublicAPI api) : api_(std::move(api)) {
    auto tls = certificate::MakeServerTls(std::chrono::system_clock::now());
    EXPECT_TRUE(tls);
    cert = tls->CertText;
    router_ = api_.Routes();
    server = std::make_unique<TLSServer>("127.0.0.1:0", router_->AsHandler(), tls->Config, web::RequireKey(std::string(kKey)));
    EXPECT_TRUE(server->Listen());
    // served is written by the task and has no lock; the destructor reads it after Join, when the
    // task has ended.
    serve_ = base::StartTask("serve", [this] { served = server->Serve(); });
  }
  // Order matters: Shutdown makes Serve return, Join waits for it, and then served can be read.
  // Since api_ and router_ are declared after server they are destroyed before it, so serving has
  // to be over when this body ends.
  ~Api() {
    EXPECT_TRUE(server->Shutdown());
    serve_.Join();
    // A regular stop ends Serve with ErrServerClosed, so any other error means that the server
    // broke off by itself.
    EXPECT_TRUE(served.error().Is(web::ErrServerClosed));
  }
  RawConn::Options Tls() const { return {.trustedCertPem = cert}; }
  // The default headers carry the right key. Passing a list replaces them entirely, so an empty
  // list sends no key. A transport failure comes back as an error, while a 4xx or 5xx answer is a
  // normal response.
  base::Result<RawResponse> Send(std::string_view method, std::string_view target, std::string_view body,
                                 std::vector<std::pair<std::string, std::string>> headers = {
                                     {"Authorization", "Bearer " + std::string(kKey)}}) {
    return RawHttp(server->Port(), BuildRequest(method, target, headers, body), Tls());
  }

  std::string cert;
  std::unique_ptr<TLSServer> server;
  base::Status served;

 private:
  PublicAPI api_;
  std::unique_ptr<web::Router> router_;
  base::Task serve_;
};

// One fake fills seven of the records, so Calls gives one list in the order of the requests. The
// event distributor is created but not running; a test that opens a socket calls Run on it first.
PublicAPI AllRecords(const std::shared_ptr<FakeHandlers>& f) {
  PublicAPI api;
  api.ConfigHandler = f;
  api.DevicesHandler = f;
  api.EventRegistrationHandler = EventRegistrationHandler{std::make_shared<event_distribution::EventDistributor>()};
  api.PresetHandler = f;
  api.SettingsHandler = f;
  api.AnalyticsHandler = f;
  api.LoadoutPresetsHandler = f;
  api.MultimediaDevicesHandler = f;
  return api;
}

TEST(PublicApiRoutes, RequestsReachTheirOperationAndAnswerItsResult) {
  auto fake = std::make_shared<FakeHandlers>();
  // These three results cover the ways a value can be empty: a list without elements becomes [],
  // an optional without a value becomes null, and an empty JsonAny becomes {}.
  fake->answers["GetActiveConfigs"] = {std::vector<int>{}, 200, std::nullopt};
  fake->answers["GetMultimediaDevices"] = {std::optional<std::vector<int>>{}, 200, std::nullopt};
  fake->answers["DeleteConfig"] = {base::JsonAny(), 200, std::nullopt};
  // With an error set, the body is an object holding the error text and the value is left out; the
  // status stays the operation's own, 400 here and 500 for the next one.
  fake->answers["MoveDevice"] = {{}, 400, base::Errorf("Device to move not found: %d", 7)};
  // The angle brackets and the ampersand have to come back as Unicode escapes, as the /idle/time
  // row expects.
  fake->answers["SetIdleTimeout"] = {{}, 500, base::Error::New("bad <idle> & worse")};
  fake->answers["GetDevicesCount"] = {int64_t{3}, 200, std::nullopt};
  // The operation reports 200 and the value then fails to encode, so the client sees the fixed
  // error body under a status of 200.
  fake->answers["GetAll"] = {base::JsonAny::FromError(base::Error::New("json: unsupported value: NaN")), 200, std::nullopt};
  fake->answers["CreateConfigFromLoadoutPresetV1"] = {configIdResponse{"c-9"}, 200, std::nullopt};
  Api api(AllRecords(fake));

  const std::string json = "application/json";
  struct Case {
    std::string method, target, body;
    int status;
    std::string answer, contentType, call;  // call: "" when no operation may run
  };
  // Several rows pin how lenient decoding is: text after the object is ignored, NAME fills name, a
  // broken body leaves the defaults, and an id sent as a string leaves id at 0 while canvasOffsetX
  // 5 is still taken. /configs/current must win over the route with a configId, and a%20b arrives
  // decoded with a space.
  const std::vector<Case> cases = {
      // The /configs group and the order inside it.
      {"GET", "/configs", "", 200, "[]", json, "GetActiveConfigs - -"},
      {"GET", "/configs/current", "", 200, R"("GetCurrentConfig")", json, "GetCurrentConfig - -"},
      {"GET", "/configs/x", "", 200, R"("GetConfigById")", json, R"(GetConfigById {"configId":"x"} -)"},
      {"GET", "/configs/a%20b", "", 200, R"("GetConfigById")", json, R"(GetConfigById {"configId":"a b"} -)"},
      {"PUT", "/configs/current", "", 200, R"("ApplyConfigUpdate")", json,
       R"(ApplyConfigUpdate {"mode":"current"} {"selectionInfo":{"deviceSelection":{"mode":"","deviceType":0,"deviceId":0},"zoneSelection":{"mode":"","bitmapAreas":null,"zoneIds":null}},"configurationUpdateData":{}})"},
      {"PUT", "/configs/current/c-2", "", 200, R"("SetCurrentConfigById")", json,
       R"(SetCurrentConfigById {"configId":"c-2"} -)"},
      {"PUT", "/configs/c-2/metadata", R"({"NAME":"Desk"})", 200, R"("ApplyMetadataUpdate")", json,
       R"(ApplyMetadataUpdate {"configId":"c-2"} {"name":"Desk"})"},
      {"POST", "/configs/create", R"({"name":"New"} trailing)", 200, R"("CreateNewConfig")", json,
       R"(CreateNewConfig - {"name":"New"})"},
      {"POST", "/configs/duplicate/c-1", "{not json", 200, R"("DuplicateConfig")", json,
       R"(DuplicateConfig {"configId":"c-1"} {"name":""})"},
      {"DELETE", "/configs/delete/c-1", "", 200, "{}", json, R"(DeleteConfig {"configId":"c-1"} -)"},
      // Body decoding never fails the call.
      {"PUT", "/idle/time", "", 500, R"({"error": "bad \u003cidle\u003e \u0026 worse"})", json,
       R"(SetIdleTimeout - {"idleTimeMs":0})"},
      {"POST", "/devices/move", R"({"id":"7","canvasOffsetX":5})", 400, R"({"error": "Device to move not found: 7"})", json,
       R"(MoveDevice - {"id":0,"canvasOffsetX":5,"canvasOffsetY":0})"},
      {"POST", "/devices/enabled", R"({"devices":[{"id":3,"enabled":true}]})", 200, R"("UpdateEnabledAndDisabledDevices")",
       json,
       R"(UpdateEnabledAndDisabledDevices - {"Devices":[{"id":3,"fullName":"","enabled":true,"isFirstTimeConnection":false}]})"},
      {"GET", "/devices/enabled", "", 200, R"("GetEnabledAndDisabledDevices")", json, "GetEnabledAndDisabledDevices - -"},
      {"GET", "/devices/count", "", 200, "3", json, "GetDevicesCount - -"},
      {"PUT", "/presets/base/p-1", "", 200, R"("ApplyPreset")", json,
       R"(ApplyPreset {"id":"p-1","mode":"base"} {"selectionInfo":{"deviceSelection":{"mode":"","deviceType":0,"deviceId":0},"zoneSelection":{"mode":"","bitmapAreas":null,"zoneIds":null}},"presetUpdate":{}})"},
      {"PUT", "/settings", R"({"key":"heartBeat","value":[1,"x"]})", 200, R"("Set")", json,
       R"(Set - {"key":"heartBeat","value":[1,"x"]})"},
      {"POST", "/analytics/track", R"({"event":"Opened","properties":{"a":true}})", 200, R"("HandleAnalyticsTrack")", json,
       R"(HandleAnalyticsTrack - {"Event":"Opened","Properties":{"a":true}})"},
      {"POST", "/loadouts/presets/lp-1/create", "", 200, R"({"configId":"c-9"})", json,
       R"(CreateConfigFromLoadoutPresetV1 {"presetId":"lp-1"} -)"},
      {"PUT", "/loadouts/presets/lp-1/createAndDeploy", "", 200, R"("CreateAndApplyConfigFromLoadoutPresetV1")", json,
       R"(CreateAndApplyConfigFromLoadoutPresetV1 {"presetId":"lp-1"} -)"},
      {"GET", "/multimediaDevices", "", 200, "null", json, "GetMultimediaDevices - -"},
      // A result without JSON form: the fixed body, the operation's status.
      {"GET", "/settings", "", 200, R"({"error": {"message": "Something bad happened"}})", json, "GetAll - -"},
      // The router's own answers.
      {"POST", "/configs/current", "", 405, "", "", ""},
      {"DELETE", "/settings", "", 405, "", "", ""},
      {"GET", "/nothing", "", 404, "404 page not found", "text/plain; charset=utf-8", ""},
      {"GET", "/configs/", "", 404, "404 page not found", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // The list grows across the rows, so the check looks at the change: one more entry for an
    // operation, none for a router answer.
    size_t before = fake->Calls().size();
    auto res = api.Send(c.method, c.target, c.body);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.answer);
    EXPECT_EQ(res->Header("content-type"), c.contentType);
    auto calls = fake->Calls();
    if (c.call.empty()) {
      EXPECT_EQ(calls.size(), before);
    } else {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back(), c.call);
    }
  }
}

TEST(PublicApiRoutes, PathsNotInCleanFormRedirectToTheirCleanForm) {
  auto fake = std::make_shared<FakeHandlers>();
  Api api(AllRecords(fake));
  // The path is cleaned before an operation is chosen: doubled slashes and the . and .. segments
  // go, while a query and a trailing slash are kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/configs//current", "/configs/current"},
      {"/devices/./count?x=1", "/devices/count?x=1"},
      {"/configs/c-1/../current", "/configs/current"},
      {"//settings/", "/settings/"},
  };
  for (const auto& [target, location] : cases) {
    SCOPED_TRACE(target);
    auto res = api.Send("GET", target, "");
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, 301);
    EXPECT_EQ(res->Header("location"), location);
    EXPECT_NE(res->Header("content-type"), "application/json");
  }
  EXPECT_TRUE(fake->Calls().empty());
}

TEST(PublicApiRoutes, OnlyPresentRecordsHaveRoutes) {
  // Fills one record and leaves the others empty: their routes must be missing, so a request gets
  // 404 rather than a call into a null handler.
  PublicAPI only;
  only.EventRegistrationHandler = EventRegistrationHandler{std::make_shared<event_distribution::EventDistributor>()};
  // Started through this copy; the one given to Api shares the same distributor, so the socket
  // below is served by it.
  only.EventRegistrationHandler->Distributor->Run();
  Api api(only);
  for (std::string target : {"/configs", "/configs/current", "/devices/connected", "/settings", "/multimediaDevices"}) {
    auto res = api.Send("GET", target, "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << target;
  }
  auto ws = RawWebSocket::Connect(api.server->Port(), "/sock", {{"Authorization", "Bearer " + std::string(kKey)}}, api.Tls());
  EXPECT_TRUE(ws) << ws.error().Text();
  only.EventRegistrationHandler->Distributor->Shutdown();
}

TEST(PublicApiGuard, EveryRouteAndTheSocketNeedTheKeyAndLoopbackHeaders) {
  auto fake = std::make_shared<FakeHandlers>();
  PublicAPI records = AllRecords(fake);
  records.EventRegistrationHandler->Distributor->Run();
  Api api(records);
  const std::string bearer = "Bearer " + std::string(kKey);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name, target;
    bool socket;
    Headers headers;
    int status;  // 101: upgraded
  };
  const std::vector<Case> cases = {
      {"no key", "/devices/count", false, {}, 401},
      {"wrong key", "/devices/count", false, {{"Authorization", "Bearer other"}}, 401},
      {"key of another length", "/devices/count", false, {{"Authorization", bearer + "x"}}, 401},
      {"query key on a plain route", "/devices/count?token=" + std::string(kKey), false, {}, 401},
      {"bearer", "/devices/count", false, {{"Authorization", bearer}}, 200},
      {"foreign Host", "/devices/count", false, {{"Host", "evil.example"}, {"Authorization", bearer}}, 403},
      {"loopback Host with port", "/devices/count", false, {{"Host", "localhost:4000"}, {"Authorization", bearer}}, 200},
      {"socket without key", "/sock", true, {}, 401},
      {"socket with wrong query key", "/sock?token=nope", true, {}, 401},
      {"socket with query key", "/sock?token=" + std::string(kKey), true, {}, 101},
      {"socket with bearer", "/sock", true, {{"Authorization", bearer}}, 101},
      {"socket from a foreign origin", "/sock", true, {{"Origin", "http://evil.example"}, {"Authorization", bearer}}, 403},
      {"socket from a null origin", "/sock", true, {{"Origin", "null"}, {"Authorization", bearer}}, 403},
      {"socket from the desktop client", "/sock?token=" + std::string(kKey), true, {{"Origin", "file://"}}, 101},
      {"socket from a file page of another host", "/sock?token=" + std::string(kKey), true,
       {{"Origin", "file://evil.example"}}, 403},
      {"file page of another host", "/devices/count", false, {{"Origin", "file://evil.example"}, {"Authorization", bearer}}, 403},
      {"socket from a loopback page", "/sock", true, {{"Origin", "http://localhost:3000"}, {"Authorization", bearer}}, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers headers = c.headers;
    bool withHost = true;
    // A row that brings its own Host must not get a second one from BuildRequest, so withHost
    // turns false when such a header is present.
    for (const auto& [k, v] : headers) withHost = withHost && k != "Host";
    if (c.socket) {
      // Without the upgrade headers /sock would get an ordinary GET, so they are added to the
      // socket rows, in front of the row's own headers.
      headers.insert(headers.begin(), {{"Upgrade", "websocket"},
                                       {"Connection", "Upgrade"},
                                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                       {"Sec-WebSocket-Version", "13"}});
    }
    // A raw connection is used instead of Send because the row decides about the Host header and
    // because an upgraded connection stays open after its 101.
    auto conn = RawConn::Connect(api.server->Port(), api.Tls());
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->WriteAll(BuildRequest("GET", c.target, headers, "", withHost)));
    auto res = web::testing::ReadResponse(**conn);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(res->body, "You're Unauthorized");
    }
  }
  // Refused requests ran no operation.
  size_t ran = 0;
  // Counts the plain rows that got through, two of them here: bearer and loopback Host with port.
  // Socket rows reach no operation of the fake, so they are left out.
  for (const auto& c : cases) ran += !c.socket && c.status == 200;
  EXPECT_EQ(fake->Calls().size(), ran);
  records.EventRegistrationHandler->Distributor->Shutdown();
}

// More idle sockets than the cap (one local program's) shut no caller out.
TEST(PublicApiServer, IdleSocketsShutNoCallerOut) {
  auto fake = std::make_shared<FakeHandlers>();
  Api api(AllRecords(fake));
  // Opens 300 connections that send nothing, a number that must stay above the server's cap for
  // the test to mean anything. idle keeps them open to the end of the test, while the requests
  // below come in.
  auto idle = web::testing::OpenSilentConnections(api.server->Port(), 300);
  ASSERT_TRUE(idle) << idle.error().Text();
  for (int i = 0; i < 3; ++i) {
    auto res = api.Send("GET", "/devices/count", "");
    ASSERT_TRUE(res) << i << ": " << res.error().Text();
    EXPECT_EQ(res->status, 200) << i;
  }
}

TEST(PublicApiServer, AnAddressInUseFailsToOpenAndShutdownEndsServe) {
  auto tls = certificate::MakeServerTls(std::chrono::system_clock::now());
  ASSERT_TRUE(tls);
  TLSServer first("127.0.0.1:0", [](web::ResponseWriter&, web::Request&) {}, tls->Config, web::RequireKey("k"));
  ASSERT_TRUE(first.Listen());
  // Takes the port that first holds right now, which brings about the conflict without a fixed
  // number.
  TLSServer second(base::Sprintf("127.0.0.1:%d", first.Port()), [](web::ResponseWriter&, web::Request&) {}, tls->Config,
                   web::RequireKey("k"));
  // Called without Listen, so Serve has to open the address itself, and the failure comes back as
  // its status.
  auto st = second.Serve();
  ASSERT_FALSE(st);
  // rfind with position 0 looks at the start only, so this is a prefix check; the system's own
  // wording after it may vary.
  EXPECT_EQ(st.error().Text().rfind("error opening for server: ", 0), 0u) << st.error().Text();
  // Shut down before serving: Serve returns at once.
  EXPECT_TRUE(first.Shutdown());
  // Runs on the test's own thread, so the test would hang here if Serve ignored the earlier
  // Shutdown.
  auto served = first.Serve();
  ASSERT_FALSE(served);
  EXPECT_TRUE(served.error().Is(web::ErrServerClosed));
}

}  // namespace publicapi_test
}  // namespace glimSync::publicapi
