// The view of the hub's sub-applications against a loopback hub and two loopback siblings: one
// over HTTPS with its own certificate, one over plain HTTP.
#include "core/tova_sub_apps/tova_sub_apps.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/utils/core_module_ipc/tova_api/http_client.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/web/testing/testing.h"
#include "shared/eventing/fake_event_manager.h"

namespace core::tova_sub_apps {
namespace tova_sub_apps_test {

namespace tova_api = utils::core_module_ipc::tova_api;

using Events = eventing::FakeEventManager;

TEST(TovaSubAppsAddress, OneSchemeInFrontAndTheSiblingsCertificate) {
  struct Case {
    std::string encrypted, plain, address;
    bool nonTLS;
  } cases[] = {
      {"127.0.0.1:5000", "http://127.0.0.1:6000", "https://127.0.0.1:5000", false},
      {"https://127.0.0.1:5000", "", "https://127.0.0.1:5000", false},
      {"", "http://127.0.0.1:6000", "http://127.0.0.1:6000", true},
      {"", "127.0.0.1:6000", "http://127.0.0.1:6000", true},
      {"", "", "http://", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encrypted + "|" + c.plain);
    sub_app_types::SubApp record;
    record.Metadata.EncryptedWebServerAddress = c.encrypted;
    record.Metadata.WebServerAddress = c.plain;
    record.SecretMetadata.EncryptedWebServerAddressCertText = "PEM";
    api client = ApiFor(record);
    EXPECT_EQ(client.address, c.address);
    EXPECT_EQ(client.nonTLS, c.nonTLS);
    EXPECT_EQ(client.securityOptions.CertText, "PEM");
    EXPECT_EQ(client.securityOptions.BearerToken, "");
  }
}

class TovaSubApps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tova_api::InitSharedHttpClient());
    auto h = web::testing::TestServer::Start();
    auto s = web::testing::TestServer::Start();
    auto p = web::testing::TestServer::Start({.tls = false});
    ASSERT_TRUE(h && s && p);
    hub = std::move(*h);
    secure = std::move(*s);
    plain = std::move(*p);
    view = std::make_shared<tovaSubAppsService>(
        events, std::make_shared<tova_api::ApiInstance>("https://" + hub->Address(), hub->CertificatePem(), "core-token"));
  }
  void TearDown() override { tova_api::SetSharedHttpClient(nullptr); }
  // The hub's table: "secure" and "plain" enabled and ready, "murmel" enabled, not ready.
  std::string Table(bool murmelReady = false) const {
    nlohmann::json table = {
        {"secure",
         {{"name", "secure"}, {"isEnabled", true}, {"isReady", true},
          {"metadata", {{"encryptedWebServerAddress", secure->Address()}}},
          {"secretMetadata", {{"encryptedWebServerAddressCertText", secure->CertificatePem()}}}}},
        {"plain", {{"name", "plain"}, {"isEnabled", true}, {"isReady", true}, {"metadata", {{"webServerAddress", plain->Url("")}}}}},
        {"murmel", {{"name", "murmel"}, {"isEnabled", true}, {"isReady", murmelReady}}},
        {"off", {{"name", "off"}, {"isEnabled", false}, {"isReady", true}, {"metadata", {{"webServerAddress", plain->Url("")}}}}},
    };
    return nlohmann::json{{"subApps", table}}.dump();
  }

  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::unique_ptr<web::testing::TestServer> hub, secure, plain;
  std::shared_ptr<tovaSubAppsService> view;
};

TEST_F(TovaSubApps, ClientsOnlyForEnabledAndReadySiblingsAndGetBothWays) {
  hub->Enqueue("/subApps", {.status = 200, .body = Table()});
  view->Initialize();
  EXPECT_EQ(events->Registered(), (std::vector<std::string>{"EVENT_SUB_APP_CREATED", "EVENT_SUB_APP_SHUTDOWN",
                                                           "EVENT_SUB_APP_STARTING", "EVENT_SUB_APP_DISABLE",
                                                           "EVENT_SUB_APP_READY"}));
  ASSERT_EQ(hub->Requests().size(), 1u);
  EXPECT_EQ(hub->Requests()[0].target, "/subApps");

  EXPECT_TRUE(view->IsSubAppEnabled("murmel"));
  EXPECT_FALSE(view->IsSubAppReady("murmel"));
  EXPECT_FALSE(view->IsSubAppEnabled("unknown"));
  EXPECT_FALSE(view->IsSubAppReady("unknown"));
  EXPECT_TRUE(view->IsSubAppReady("off"));
  for (const char* name : {"murmel", "unknown", "off"}) {
    auto r = view->Get(name, "status");
    ASSERT_TRUE(r.Err) << name;
    EXPECT_EQ(r.Err->Text(), "sub app not ready");
    EXPECT_EQ(r.Status, 0);
  }

  secure->Enqueue("/status", {.status = 200, .body = R"({"tls":true})"});
  plain->Enqueue("/v1/status", {.status = 200, .body = R"({"tls":false})"});
  auto overTls = view->Get("secure", "status");
  ASSERT_FALSE(overTls.Err) << overTls.Err->Text();
  EXPECT_EQ(overTls.Value, nlohmann::json({{"tls", true}}));
  auto overHttp = view->Get("plain", "v1/status");
  ASSERT_FALSE(overHttp.Err) << overHttp.Err->Text();
  EXPECT_EQ(overHttp.Value, nlohmann::json({{"tls", false}}));
  for (auto* sibling : {secure.get(), plain.get()}) {
    ASSERT_EQ(sibling->Requests().size(), 1u);
    EXPECT_EQ(sibling->Requests()[0].method, "GET");
    EXPECT_EQ(sibling->Requests()[0].Header("Content-Type"), "application/json");
    EXPECT_FALSE(sibling->Requests()[0].HasHeader("Authorization")) << "siblings get no bearer";
  }
  // The transport's answers for other statuses, over either scheme.
  plain->Enqueue("/gone", {.status = 404});
  EXPECT_EQ(view->Get("plain", "gone").Err->Text(), "404: Request path " + plain->Url("/gone") + " not found");
  secure->Enqueue("/busy", {.status = 503});
  EXPECT_EQ(view->Get("secure", "busy").Err->Text(), "Unexpected response code 503 from URL " + secure->Url("/busy"));
}

TEST_F(TovaSubApps, EventsRefreshThenRunTheirCallbacksInOrder) {
  hub->Enqueue("/subApps", {.status = 200, .body = Table()});
  view->Initialize();
  std::mutex mu;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    return [&, what] {
      std::lock_guard lock(mu);
      // The callback runs after the event's refresh: the hub has been asked once more.
      ran.push_back(what + " after " + std::to_string(hub->Requests().size()) + " fetches");
    };
  };
  view->RegisterSubAppReadyCallback("murmel", note("ready 1"));
  view->RegisterSubAppReadyCallback("murmel", note("ready 2"));
  view->RegisterSubAppDisabledCallback("murmel", note("disabled"));
  view->RegisterSubAppReadyCallback("secure", note("other"));

  hub->Enqueue("/subApps", {.status = 200, .body = Table(true)});
  events->Deliver("EVENT_SUB_APP_READY", {{"subAppName", "murmel"}});
  EXPECT_EQ(ran, (std::vector<std::string>{"ready 1 after 2 fetches", "ready 2 after 2 fetches"}));
  EXPECT_TRUE(view->IsSubAppReady("murmel"));
  hub->Enqueue("/subApps", {.status = 200, .body = Table(false)});
  events->Deliver("EVENT_SUB_APP_DISABLE", {{"SubAppName", "murmel"}});
  EXPECT_EQ(ran.back(), "disabled after 3 fetches");
  EXPECT_FALSE(view->IsSubAppReady("murmel"));
  ran.clear();
  for (const char* event : {"EVENT_SUB_APP_CREATED", "EVENT_SUB_APP_STARTING", "EVENT_SUB_APP_SHUTDOWN"}) {
    hub->Enqueue("/subApps", {.status = 200, .body = Table(true)});
    events->Deliver(event, {{"subAppName", "murmel"}});
  }
  EXPECT_TRUE(ran.empty()) << "the other three events only refresh";
  EXPECT_TRUE(view->IsSubAppReady("murmel"));
  EXPECT_EQ(hub->Requests().size(), 6u);
  events->Deliver("EVENT_SUB_APP_READY", {{"subAppName", 5}});
  EXPECT_TRUE(ran.empty()) << "an undecodable payload runs no callbacks";
}

// A ready callback asks the sibling that became ready and registers another callback: it runs
// outside the view's lock, so neither waits on it.
TEST_F(TovaSubApps, ACallbackMayReadTheViewAndRegister) {
  hub->Enqueue("/subApps", {.status = 200, .body = Table()});
  view->Initialize();
  std::vector<std::string> seen;
  view->RegisterSubAppReadyCallback("plain", [&] {
    seen.push_back(view->Get("plain", "v1/status").Value.dump());
    seen.push_back(view->IsSubAppReady("plain") ? "ready" : "not ready");
    view->RegisterSubAppDisabledCallback("plain", [&] { seen.push_back("disabled"); });
  });
  plain->Enqueue("/v1/status", {.status = 200, .body = R"({"mode":"classic"})"});
  hub->Enqueue("/subApps", {.status = 200, .body = Table()});
  events->Deliver("EVENT_SUB_APP_READY", {{"subAppName", "plain"}});
  hub->Enqueue("/subApps", {.status = 200, .body = Table()});
  events->Deliver("EVENT_SUB_APP_DISABLE", {{"subAppName", "plain"}});
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"mode":"classic"})", "ready", "disabled"}));
}

TEST_F(TovaSubApps, AFailedRefreshKeepsTheOldViewAndItsClients) {
  hub->Enqueue("/subApps", {.status = 200, .body = Table()});
  view->Initialize();
  for (const auto& answer : {web::testing::ScriptedResponse{.status = 500},
                             web::testing::ScriptedResponse{.status = 200, .body = R"({"subApps":[1]})"}}) {
    hub->Enqueue("/subApps", answer);
    events->Deliver("EVENT_SUB_APP_SHUTDOWN", {{"subAppName", "secure"}});
    EXPECT_TRUE(view->IsSubAppReady("secure"));
    secure->Enqueue("/status", {.status = 200, .body = "{}"});
    EXPECT_FALSE(view->Get("secure", "status").Err);
  }
  // A table without the sibling drops its client.
  hub->Enqueue("/subApps", {.status = 200, .body = R"({"subApps":{}})"});
  events->Deliver("EVENT_SUB_APP_SHUTDOWN", {{"subAppName", "secure"}});
  EXPECT_FALSE(view->IsSubAppEnabled("secure"));
  EXPECT_EQ(view->Get("secure", "status").Err->Text(), "sub app not ready");
}

}  // namespace tova_sub_apps_test
}  // namespace core::tova_sub_apps
