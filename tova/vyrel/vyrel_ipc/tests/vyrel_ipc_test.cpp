#include "tova/vyrel/vyrel_ipc/vyrel_ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "lib/base/task.h"
#include "lib/web/testing/testing.h"

namespace tova::vyrel::vyrel_ipc {
namespace vyrel_ipc_test {

using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;
using web::testing::TestServer;

class FakeSubApps final : public SubAppsI {
 public:
  bool IsSubAppRunning(const std::string& name) override { return name == "drevon" && running; }
  base::Result<tova::sub_apps::SubApp> GetSubAppDataForSubApp(const std::string& name) override {
    ++reads;
    if (name != "drevon" || failRead) return base::Fail("no such sub app");
    return app;
  }
  std::atomic<int> reads = 0;
  std::atomic<bool> running = false;
  bool failRead = false;
  tova::sub_apps::SubApp app;
};

class FakeEventManager final : public eventing::IEventManager {
 public:
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    registered.push_back(event);
    handlers.push_back(std::move(handler));
    return "id";
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  void registerWithHandler(std::string, eventing::eventHandler) override {}
  std::vector<std::string> registered;
  std::vector<eventing::HandlerFunc> handlers;
};

class Forwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core = TestServer::Start();
    ASSERT_TRUE(core);
    core_ = std::move(*core);
    core_->SetHandler([](const RecordedRequest& r) {
      if (r.path == "/vyrelInternal/missing/v1") return ScriptedResponse{.status = 404};
      return ScriptedResponse{.status = 200, .body = R"({"ok":true})"};
    });
    subApps_ = std::make_shared<FakeSubApps>();
    subApps_->app.Name = "drevon";
    subApps_->app.Metadata.EncryptedWebServerAddress = core_->Address();
    subApps_->app.SecretMetadata.EncryptedWebServerAddressCertText = core_->CertificatePem();
    ipc_ = Init(events_, subApps_, "core-key");
  }
  void Ready() { events_.handlers.at(0)(nlohmann::json{{"subAppName", "drevon"}, {"metadata", nlohmann::json::object()}}); }

  std::unique_ptr<TestServer> core_;
  std::shared_ptr<FakeSubApps> subApps_;
  FakeEventManager events_;
  std::shared_ptr<ipcService> ipc_;
};

// Before the first core is ready nothing is sent: game events are told so (503, nothing was
// lit, a game may send them again), everything else is answered 200.
TEST_F(Forwarding, NothingIsSentWhileTheCoreIsDownOrUnregistered) {
  EXPECT_EQ(events_.registered, std::vector<std::string>{"EVENT_SUB_APP_READY"});
  const auto gameEvent = [](int kind) {
    return kind == GameEventRequest || kind == GameEventRawDataRequest || kind == MultipleGameEventsRequest;
  };
  for (int kind = 0; kind <= 14; ++kind) {
    Response post = ipc_->MultiAppVyrelPost(kind, nlohmann::json::object());
    EXPECT_EQ(post.Status, gameEvent(kind) ? 503 : 200) << kind;
    EXPECT_EQ(post.Err.has_value(), gameEvent(kind)) << kind;
    if (post.Err) EXPECT_TRUE(post.Err->Is(ErrCoreStarting())) << kind;
    EXPECT_TRUE(post.Body.is_null());
    EXPECT_EQ(ipc_->MultiAppVyrelGetWithPathSubstitutions(kind, {}).Status, 200);
  }
  // Running, but the ready event has not come yet.
  subApps_->running = true;
  EXPECT_EQ(ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json::object()).Status, 503);
  EXPECT_EQ(ipc_->MultiAppVyrelPost(BindGameEventRequest, nlohmann::json::object()).Status, 200);
  // A ready event of another sub-application, or one that does not decode, teaches nothing.
  events_.handlers[0](nlohmann::json{{"subAppName", "glimSyncV2"}});
  events_.handlers[0](nlohmann::json("garbage"));
  EXPECT_EQ(ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json::object()).Status, 503);
  EXPECT_TRUE(core_->Requests().empty());
}

// A first core that ended with an error before it was ready failed to start: what only a core
// carries out is refused as for a core that went away, not answered and dropped, also while its
// host waits to start it again; what the hub keeps is still answered. A core started again is
// waited for as the first one was.
TEST_F(Forwarding, RequestsOnlyACoreCarriesOutFailOnceTheCoreFailedToStart) {
  subApps_->app.ExitCode = 1;
  for (bool restarting : {false, true}) {
    subApps_->running = restarting;
    for (int kind : {GameEventRequest, MultipleGameEventsRequest, LoadParenthHandlersRequest}) {
      EXPECT_EQ(ipc_->MultiAppVyrelPost(kind, nlohmann::json{{"game", "G"}}).Status, 500) << kind << " " << restarting;
    }
  }
  subApps_->running = false;
  for (int kind : {GameEventRequest, GameEventRawDataRequest, MultipleGameEventsRequest, AutoclipRequest,
                   LoadParenthHandlersRequest}) {
    Response failed = ipc_->MultiAppVyrelPost(kind, nlohmann::json{{"game", "G"}});
    EXPECT_EQ(failed.Status, 500) << kind;
    ASSERT_TRUE(failed.Err) << kind;
    EXPECT_TRUE(failed.Err->Is(ErrCoreNotRunning())) << kind;
  }
  for (int kind : {StopGameRequest, BindGameEventRequest, RemoveBindingsRequest, SetGameEnabledFlagRequest}) {
    EXPECT_EQ(ipc_->MultiAppVyrelPost(kind, nlohmann::json{{"game", "G"}}).Status, 200) << kind;
  }
  // Started again, or unreadable: the first start's answer.
  subApps_->app.IsRunning = true;
  subApps_->app.ExitCode = 0;
  subApps_->running = true;
  EXPECT_EQ(ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json::object()).Status, 503);
  EXPECT_EQ(ipc_->MultiAppVyrelPost(AutoclipRequest, nlohmann::json::object()).Status, 200);
  subApps_->running = false;
  subApps_->failRead = true;
  EXPECT_EQ(ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json::object()).Status, 503);
  EXPECT_TRUE(core_->Requests().empty());
}

// What a game stores while no core is known (a binding posted as the suite comes up, after the
// core read the store) reaches the core once it is ready: once each, in the order made, and a
// change made while they are on their way comes after them. Game events are not kept.
TEST_F(Forwarding, ChangesStoredBeforeTheCoreIsReadyReachItOnceInOrder) {
  for (bool running : {false, true}) {  // down, then started but not yet ready
    subApps_->running = running;
    EXPECT_EQ(ipc_->MultiAppVyrelPost(BindGameEventRequest, nlohmann::json{{"game", running ? "B" : "A"}}).Status, 200);
    // A game event is told the core is starting, and is not kept.
    EXPECT_EQ(ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json{{"game", "A"}}).Status, 503);
  }
  EXPECT_EQ(ipc_->MultiAppVyrelPost(StopGameRequest, nlohmann::json{{"game", "B"}}).Status, 200);
  EXPECT_TRUE(core_->Requests().empty());

  Ready();
  EXPECT_EQ(ipc_->MultiAppVyrelPost(RemoveBindingsRequest, nlohmann::json{{"game", "C"}}).Status, 200);
  ASSERT_TRUE(core_->WaitForRequests(4));
  EXPECT_EQ(ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json{{"game", "A"}}).Status, 200);
  auto seen = core_->Requests();
  ASSERT_EQ(seen.size(), 5u);
  std::vector<std::string> order;
  for (const auto& r : seen) order.push_back(r.path + " " + r.body);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "/vyrelInternal/bind_game_event/v1 {\"game\":\"A\"}",
                       "/vyrelInternal/bind_game_event/v1 {\"game\":\"B\"}",
                       "/vyrelInternal/stop_game/v1 {\"game\":\"B\"}",
                       "/vyrelInternal/remove_bindings/v1 {\"game\":\"C\"}",
                       "/vyrelInternal/game_event/v1 {\"game\":\"A\"}",
                   }));
  for (const auto& r : seen) EXPECT_EQ(r.Header("Authorization"), "Bearer core-key");
  // A core that is ready again later gets none of them a second time.
  Ready();
  EXPECT_EQ(ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json{{"game", "D"}}).Status, 200);
  EXPECT_EQ(core_->Requests().size(), 6u);
}

// The event manager may run a ready handler after the service is gone: it does nothing then.
TEST_F(Forwarding, AReadyHandlerRunAfterTheServiceIsGoneDoesNothing) {
  eventing::HandlerFunc ready = events_.handlers.at(0);
  ipc_.reset();
  const int before = subApps_->reads.load();
  ready(nlohmann::json{{"subAppName", "drevon"}, {"metadata", nlohmann::json::object()}});
  EXPECT_EQ(subApps_->reads.load(), before);
}

TEST_F(Forwarding, RequestsGoToTheirRoutesWithTheKeyAsBearer) {
  subApps_->running = true;
  Ready();
  Response posted = ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json{{"game", "G"}, {"event", "E"}});
  ASSERT_FALSE(posted.Err) << posted.Err->Text();
  EXPECT_EQ(posted.Status, 200);
  EXPECT_EQ(posted.Body["ok"], true);

  Response oled = ipc_->MultiAppVyrelGetWithPathSubstitutions(OledActiveForDeviceRequest, {{"deviceId", "12"}});
  EXPECT_EQ(oled.Status, 200);
  // A value cannot leave its segment.
  ipc_->MultiAppVyrelGetWithPathSubstitutions(OledActiveForDeviceRequest, {{"deviceId", "../../x"}});
  // A GET of a kind that is only posted, and the reverse, are not sent.
  EXPECT_EQ(ipc_->MultiAppVyrelGetWithPathSubstitutions(GameEventRequest, {}).Status, 200);
  EXPECT_EQ(ipc_->MultiAppVyrelPost(VyrelDevicesWithoutHandlersRequest, nlohmann::json()).Status, 200);
  ipc_->MultiAppVyrelPost(ScanAndAddFeaturedGamesRequest, nlohmann::json());

  auto seen = core_->Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /vyrelInternal/game_event/v1");
  EXPECT_EQ(seen[0].body, R"({"event":"E","game":"G"})");
  EXPECT_EQ(seen[1].method + " " + seen[1].target, "GET /vyrelInternal/oled_active_for_device/v1/12");
  EXPECT_EQ(seen[2].target, "/vyrelInternal/oled_active_for_device/v1/..%2F..%2Fx");
  EXPECT_EQ(seen[3].method + " " + seen[3].path, "POST /publicApiInternal/scan_and_add_featured_games/v1");
  EXPECT_EQ(seen[3].body, "null");
  for (const auto& r : seen) EXPECT_EQ(r.Header("Authorization"), "Bearer core-key");
}

TEST_F(Forwarding, TheCoresErrorsComeBackWrapped) {
  subApps_->running = true;
  Ready();
  core_->Enqueue("/vyrelInternal/stop_game/v1", {.status = 404});
  Response r = ipc_->MultiAppVyrelPost(StopGameRequest, nlohmann::json{{"game", "G"}});
  EXPECT_EQ(r.Status, 404);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Text().rfind("Drevon 3 error: ", 0), 0u) << r.Err->Text();
  // The core went away: nothing more is sent, and what only a core carries out fails as while a
  // core restarts, until a core runs again; what the hub keeps for the next core is answered.
  subApps_->running = false;
  for (int kind : {GameEventRequest, GameEventRawDataRequest, MultipleGameEventsRequest, AutoclipRequest,
                   LoadParenthHandlersRequest}) {
    Response gone = ipc_->MultiAppVyrelPost(kind, nlohmann::json{{"game", "G"}});
    EXPECT_EQ(gone.Status, 500);
    ASSERT_TRUE(gone.Err);
    EXPECT_EQ(gone.Err->Text(), "Drevon 3 error: the core is not running");
    EXPECT_TRUE(gone.Err->Is(ErrCoreNotRunning()));
  }
  for (int kind : {StopGameRequest, BindGameEventRequest, RemoveBindingsRequest, SetGameEnabledFlagRequest}) {
    Response kept = ipc_->MultiAppVyrelPost(kind, nlohmann::json{{"game", "G"}});
    EXPECT_EQ(kept.Status, 200) << kind;
    EXPECT_FALSE(kept.Err) << kind;
  }
  EXPECT_EQ(ipc_->MultiAppVyrelGetWithPathSubstitutions(VyrelDevicesWithoutHandlersRequest, {}).Status, 200);
  // A kind without a route is still not sent, and answered as before.
  EXPECT_EQ(ipc_->MultiAppVyrelPost(TovaInternalBindGameEventRequest + 100, nlohmann::json()).Status, 200);
  // Running again: the kept changes go first, in order, then the new one.
  subApps_->running = true;
  EXPECT_EQ(ipc_->MultiAppVyrelPost(StopGameRequest, nlohmann::json{{"game", "G"}}).Status, 200);
  ASSERT_TRUE(core_->WaitForRequests(6));
  std::vector<std::string> paths;
  for (const auto& seen : core_->Requests()) paths.push_back(seen.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/vyrelInternal/stop_game/v1", "/vyrelInternal/stop_game/v1",
                                             "/vyrelInternal/bind_game_event/v1", "/vyrelInternal/remove_bindings/v1",
                                             "/vyrelInternal/set_game_enabled_flag/v1", "/vyrelInternal/stop_game/v1"}));
}

TEST_F(Forwarding, AGameEventWaitsForTheCoreASecondAtMostWhileOthersGoOnBesideIt) {
  subApps_->running = true;
  Ready();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  core_->SetHandler([&](const RecordedRequest& r) {
    if (r.path != "/vyrelInternal/game_event/v1") return ScriptedResponse{.status = 200, .body = "{}"};
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    return ScriptedResponse{.status = 200, .body = "{}"};
  });
  Response held;
  std::atomic<bool> answered{false};
  base::Task post = base::StartTask("post", [&] {
    held = ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json::object());
    answered = true;
  });
  ASSERT_TRUE(core_->WaitForRequests(1));
  // Neither another request nor a new address waits for the one in flight.
  EXPECT_EQ(ipc_->MultiAppVyrelPost(StopGameRequest, nlohmann::json{{"game", "G"}}).Status, 200);
  Ready();
  EXPECT_FALSE(answered.load());
  post.Join();
  EXPECT_EQ(held.Status, 500);
  ASSERT_TRUE(held.Err);
  EXPECT_EQ(held.Err->Text().rfind("Drevon 3 error: ", 0), 0u) << held.Err->Text();
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  // The held request's handler uses this test's lock and signal: the server ends, and with it
  // that handler, before they go.
  core_->Stop();
}

TEST_F(Forwarding, GameEventsFollowANewCoreAndRunSideBySide) {
  subApps_->running = true;
  Ready();
  // Two events at once: the second does not wait for the first one's exchange.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  core_->SetHandler([&](const RecordedRequest& r) {
    if (r.body.find("HELD") != std::string::npos) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    }
    return ScriptedResponse{.status = 200, .body = R"({"ok":true})"};
  });
  Response held;
  base::Task post = base::StartTask("post", [&] {
    held = ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json{{"game", "HELD"}});
  });
  ASSERT_TRUE(core_->WaitForRequests(1));
  Response beside = ipc_->MultiAppVyrelPost(GameEventRequest, nlohmann::json{{"game", "FREE"}});
  EXPECT_EQ(beside.Status, 200);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  post.Join();
  EXPECT_EQ(held.Status, 200);
  EXPECT_EQ(held.Body["ok"], true);

  // A restarted core at another address with another certificate gets the next events.
  auto next = TestServer::Start();
  ASSERT_TRUE(next);
  (*next)->SetHandler([](const RecordedRequest&) { return ScriptedResponse{.status = 200, .body = R"({"next":1})"}; });
  subApps_->app.Metadata.EncryptedWebServerAddress = (*next)->Address();
  subApps_->app.SecretMetadata.EncryptedWebServerAddressCertText = (*next)->CertificatePem();
  Ready();
  for (int kind : {GameEventRequest, GameEventRawDataRequest, MultipleGameEventsRequest}) {
    Response moved = ipc_->MultiAppVyrelPost(kind, nlohmann::json{{"game", "G"}});
    ASSERT_FALSE(moved.Err) << moved.Err->Text();
    EXPECT_EQ(moved.Body["next"], 1.0);
  }
  auto seen = (*next)->Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/vyrelInternal/game_event/v1");
  EXPECT_EQ(seen[1].path, "/vyrelInternal/game_event_raw_data/v1");
  EXPECT_EQ(seen[2].path, "/vyrelInternal/multiple_game_events/v1");
  for (const auto& r : seen) EXPECT_EQ(r.Header("Authorization"), "Bearer core-key");
  EXPECT_EQ(core_->Requests().size(), 2u);
}

TEST(PathSubstitutions, ReplaceNamedPlaceholdersOnly) {
  EXPECT_EQ(performPathSubstitutions("/a/{x}/b/{y}", {{"x", "1"}}), "/a/1/b/{y}");
  EXPECT_EQ(performPathSubstitutions("/a/{x}", {}), "/a/{x}");
}

}  // namespace vyrel_ipc_test
}  // namespace tova::vyrel::vyrel_ipc
