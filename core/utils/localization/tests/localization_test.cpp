// The core's texts fetched from a loopback hub over HTTPS (its certificate pinned), looked up by
// dotted key, merged across answers and reloaded when the hub's socket reports a locale change.
#include "core/utils/localization/localization.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "lib/base/task.h"
#include "lib/web/server.h"
#include "lib/web/testing/testing.h"
#include "shared/certificate/certificate.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/event_manager.h"

namespace core::utils::localization {
namespace localization_test {

using namespace std::chrono_literals;
namespace tova_api = core_module_ipc::tova_api;

bool WaitUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// The hub's "locale" answers, in turn (the last one repeats).
class Hub {
 public:
  Hub() {
    auto server = web::testing::TestServer::Start();
    EXPECT_TRUE(server);
    server_ = std::move(*server);
    server_->SetHandler([this](const web::testing::RecordedRequest& r) {
      std::lock_guard lock(mu_);
      if (r.path == "/settings") return web::testing::ScriptedResponse{.status = 200, .body = settings_};
      if (r.path != "/locale" || answers_.empty()) return web::testing::ScriptedResponse{.status = 404};
      std::string body = answers_.front();
      if (answers_.size() > 1) answers_.erase(answers_.begin());
      return web::testing::ScriptedResponse{.status = 200, .body = body};
    });
  }
  void Answer(std::vector<std::string> bodies) {
    std::lock_guard lock(mu_);
    answers_ = std::move(bodies);
  }
  void Settings(std::string body) {
    std::lock_guard lock(mu_);
    settings_ = std::move(body);
  }
  std::shared_ptr<tova_api::ApiInstance> Api() const {
    return std::make_shared<tova_api::ApiInstance>("https://" + server_->Address(), server_->CertificatePem(), "hub-token");
  }
  size_t LocaleRequests() const {
    size_t n = 0;
    for (const auto& r : server_->Requests()) n += r.path == "/locale";
    return n;
  }

 private:
  std::unique_ptr<web::testing::TestServer> server_;
  std::mutex mu_;
  std::vector<std::string> answers_;
  std::string settings_ = "{}";
};

constexpr const char* kEnglish = R"({"locale": {
  "main": {"windowTitle": "Orvane", "library": {"storefronts": {"steam": "Steam", "mtgarena": "Arena"}},
           "backgroundInstall": {"installFailed": "Could not install"}},
  "deviceConfig": {"deviceSync": {"outOfSyncPopUp": {"Title": "Out of sync"}}},
  "somethingElse": {"x": "dropped"}}})";

TEST(CoreLocalization, KeysOfTheHubsTexts) {
  Hub hub;
  hub.Answer({kEnglish});
  localeUtilsModel model(hub.Api());
  ASSERT_TRUE(model.CacheLocalization());
  const struct {
    const char* key;
    const char* text;   // the text, or
    const char* error;  // the error
  } cases[] = {
      {"main.windowTitle", "Orvane", nullptr},
      {"main.library.storefronts.steam", nullptr,
       "Locale struct does not contain the specified key (part storefronts of full key main.library.storefronts.steam)"},
      {"main.library.scanners.steam", "Steam", nullptr},
      {"main.library.scanners.MTGArena", "Arena", nullptr},
      {"main.unknown", nullptr, "Locale struct does not contain the specified key (part unknown of full key main.unknown)"},
      {"deviceConfig.deviceSync.outOfSyncPopUp.Title", "Out of sync", nullptr},
      {"main.windowTitle.more", nullptr, "Cannot call fieldByName on non-struct values"},
      {"main.taskbar.openClient", "", nullptr},  // never sent
      {"somethingElse.x", nullptr, "Locale struct does not contain the specified key (part somethingElse of full key somethingElse.x)"},
  };
  for (const auto& c : cases) {
    auto got = model.GetLocalizedText(c.key);
    if (c.error) {
      ASSERT_FALSE(got) << c.key;
      EXPECT_EQ(got.error().Text(), c.error) << c.key;
    } else {
      ASSERT_TRUE(got) << c.key << ": " << got.error().Text();
      EXPECT_EQ(*got, c.text) << c.key;
    }
  }
}

TEST(CoreLocalization, LaterAnswersMergeAndBadAnswersKeepTheTexts) {
  Hub hub;
  hub.Answer({kEnglish, R"({"locale": {"main": {"library": {"storefronts": {"steam": "Dampf"}}}}})", "[1, 2]",
              R"({"locale": {"main": {"windowTitle": 7}}})"});
  localeUtilsModel model(hub.Api());
  ASSERT_TRUE(model.CacheLocalization());
  // A key the later answer lacks keeps its text.
  ASSERT_TRUE(model.CacheLocalization());
  EXPECT_EQ(*model.GetLocalizedText("main.library.scanners.steam"), "Dampf");
  EXPECT_EQ(*model.GetLocalizedText("main.windowTitle"), "Orvane");
  // Not an object, then a text of the wrong type: errors, and the texts stay.
  EXPECT_FALSE(model.CacheLocalization());
  EXPECT_FALSE(model.CacheLocalization());
  EXPECT_EQ(*model.GetLocalizedText("main.windowTitle"), "Orvane");
  EXPECT_EQ(*model.GetLocalizedText("main.library.scanners.steam"), "Dampf");

  // A hub that cannot be reached fails the reload and keeps the texts too.
  localeUtilsModel unreachable(std::make_shared<tova_api::ApiInstance>("https://127.0.0.1:1", "", "t"));
  EXPECT_FALSE(unreachable.CacheLocalization());
  EXPECT_EQ(*unreachable.GetLocalizedText("main.windowTitle"), "");
}

// The hub's relay over TLS, and the core's socket client as start-up builds it.
class CoreLocalizationOnTheHubSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tls = ::certificate::MakeServerTls(std::chrono::system_clock::now());
    ASSERT_TRUE(tls);
    tls_ = *tls;
    relay_.Run();
    ::web::ServerOptions options;
    options.tls = tls_.Config.Context.Native();
    auto server = ::web::HttpServer::Listen("127.0.0.1:0", relay_.HandlerFunc(std::string(::event_distribution::ServiceGroup), nullptr),
                                            options);
    ASSERT_TRUE(server);
    server_ = *server;
    serve_ = base::StartTask("hub relay", [this] { (void)server_->Serve(); });
  }
  void TearDown() override {
    if (client_) client_->Shutdown();
    relay_.Shutdown();
    (void)server_->Shutdown(5s);
    serve_.Join();
    ::eventing::SetProcessEventManager(nullptr);
  }
  void Connect() {
    auto client = ::eventing::BuildEventManager("wss://" + server_->Addr() + "/eventing", tls_.CertText, "hub-token", true, [] {});
    ASSERT_TRUE(client);
    client_ = *client;
    ASSERT_TRUE(client_->ConnectAndRun());
    ASSERT_TRUE(WaitUntil([&] { return relay_.ClientCount() == 1; }));
  }
  void Send(const nlohmann::json& data) {
    relay_.BroadcastToGroup(::event_distribution::ServiceGroup, "EVENT_APP_SETTING_CHANGED", base::JsonAny(data));
  }

  ::certificate::ServerTls tls_;
  ::event_distribution::EventDistributor relay_;
  std::shared_ptr<::web::HttpServer> server_;
  base::Task serve_;
  std::shared_ptr<::eventing::eventManager> client_;
};

TEST_F(CoreLocalizationOnTheHubSocket, ALocaleChangeReloadsThenRunsTheCallbacksInOrder) {
  Hub hub;
  hub.Answer({kEnglish, R"({"locale": {"main": {"windowTitle": "Orvane DE"}}})"});
  // Registered before any event manager exists: the hub socket takes the registration over.
  Initialize(hub.Api());
  auto model = LocaleUtils();
  ASSERT_TRUE(model);
  EXPECT_EQ(*model->GetLocalizedText("main.windowTitle"), "Orvane");
  Connect();

  std::mutex mu;
  std::vector<std::string> seen;
  for (const char* name : {"first", "second"}) {
    model->RegisterLocaleChangedCallback([&, name] {
      std::lock_guard lock(mu);
      seen.push_back(std::string(name) + " " + *LocaleUtils()->GetLocalizedText("main.windowTitle"));
    });
  }
  auto seenNow = [&] {
    std::lock_guard lock(mu);
    return seen;
  };
  // Another setting: no reload, no callback.
  Send({{"key", "theme"}, {"value", "dark"}});
  Send({{"key", "locale"}, {"value", "de"}});
  ASSERT_TRUE(WaitUntil([&] { return seenNow().size() == 2; }));
  EXPECT_EQ(seenNow(), (std::vector<std::string>{"first Orvane DE", "second Orvane DE"}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(hub.LocaleRequests(), 2u);
  EXPECT_EQ(seenNow().size(), 2u);
  // The package-level reload reaches the same texts.
  EXPECT_TRUE(CacheLocalization());
}

TEST(CoreLocalization, GetLocaleAsksTheHubsSettings) {
  Hub hub;
  hub.Settings(R"({"Settings": {"LOCALE": "de"}})");
  tova_api::SetInstance(hub.Api());
  EXPECT_EQ(GetLocale(), "de");
  hub.Settings(R"({"settings": {}})");
  EXPECT_EQ(GetLocale(), "");
  hub.Settings(R"({"settings": "none"})");
  EXPECT_EQ(GetLocale(), "en_US");
  // The hub down.
  tova_api::SetInstance(std::make_shared<tova_api::ApiInstance>("https://127.0.0.1:1", hub.Api()->TLSCert, "t"));
  EXPECT_EQ(GetLocale(), "en_US");
  tova_api::SetInstance(nullptr);
}

}  // namespace localization_test
}  // namespace core::utils::localization
