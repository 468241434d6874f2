#include "tova/sub_app_actions/sub_app_actions.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "lib/base/log.h"
#include "lib/web/testing/testing.h"
#include "shared/eventing/fake_event_manager.h"

namespace tova::sub_app_actions {
namespace sub_app_actions_test {

using J = nlohmann::json;
using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;
using web::testing::TestServer;

class FakeLocalization final : public localizationService {
 public:
  std::string GetLocale() override {
    std::lock_guard lock(mu);
    return locale;
  }
  base::Result<std::string> GetLocalizedText(std::string_view key) override {
    std::lock_guard lock(mu);
    auto it = texts[locale].find(std::string(key));
    if (it == texts[locale].end()) return base::Fail("locale struct does not contain the specified key");
    return it->second;
  }
  std::mutex mu;
  std::string locale = "en_US";
  std::map<std::string, std::map<std::string, std::string>> texts;
};

class FakeSubApps final : public subAppsService {
 public:
  base::Result<sub_app_types::SubApp> GetSubAppDataForSubApp(const std::string& name) override {
    if (name != "drevon" || !registered) return base::Fail("sub app not found");
    return app;
  }
  bool registered = true;
  sub_app_types::SubApp app;
};

class SubAppActions : public ::testing::Test {
 protected:
  void SetUp() override {
    base::DefaultLogger().AddFilter("sub-app-actions-test", base::LogLevel::kError, logged_);
    auto core = TestServer::Start();
    ASSERT_TRUE(core);
    core_ = std::move(*core);
    core_->SetHandler([](const RecordedRequest&) { return ScriptedResponse{.status = 200, .body = "{}"}; });
    subApps_->app.Name = "drevon";
    subApps_->app.Metadata.EncryptedWebServerAddress = core_->Address();
    subApps_->app.SecretMetadata.EncryptedWebServerAddressCertText = core_->CertificatePem();
    for (int i = 1; i <= 5; ++i) {
      texts_->texts["en_US"]["tova.subAppActions.launchPivraShortcut" + std::to_string(i)] =
          "Switch to Profile Shortcut " + std::to_string(i);
      texts_->texts["de_DE"]["tova.subAppActions.launchPivraShortcut" + std::to_string(i)] =
          "Profil-Kurzbefehl " + std::to_string(i);
    }
    texts_->texts["en_US"]["tova.subAppActions.launchFrontendClient"] = "Open Orvane";
    texts_->texts["de_DE"]["tova.subAppActions.launchFrontendClient"] = "Orvane öffnen";
    service_ = service::New(events_, texts_, subApps_, ModuleIpc(), "core-key");
    service_->Register();
  }
  void TearDown() override {
    base::DefaultLogger().RemoveFilter("sub-app-actions-test");
    if (core_) core_->Stop();
  }
  void Ready(const std::string& name) {
    events_.Deliver("EVENT_SUB_APP_READY", {{"subAppName", name}, {"metadata", J::object()}});
  }
  // The labels of a posted body, in order.
  static std::vector<std::string> Labels(const J& body) {
    std::vector<std::string> out;
    for (const J& a : body["actions"]) out.push_back(a["localization"]["localizationText"]);
    return out;
  }
  std::vector<std::string> Logged() {
    base::DefaultLogger().Flush(std::chrono::seconds(5));
    return logged_->Messages();
  }

  eventing::FakeEventManager events_;
  std::unique_ptr<TestServer> core_;
  std::shared_ptr<FakeLocalization> texts_ = std::make_shared<FakeLocalization>();
  std::shared_ptr<FakeSubApps> subApps_ = std::make_shared<FakeSubApps>();
  std::shared_ptr<service> service_;
  std::shared_ptr<base::RecordingLogWriter> logged_ = std::make_shared<base::RecordingLogWriter>();
};

TEST_F(SubAppActions, NothingIsPostedBeforeTheCoreIsReady) {
  EXPECT_EQ(events_.Registered(), (std::vector<std::string>{"EVENT_SUB_APP_READY", "EVENT_LOCALE_CHANGED"}));
  events_.Deliver("EVENT_LOCALE_CHANGED", nullptr);
  Ready("glimSyncV2");
  events_.Deliver("EVENT_SUB_APP_READY", "garbage");
  // The core ready, but not registered with the host: nothing known to post to.
  subApps_->registered = false;
  Ready("drevon");
  events_.Deliver("EVENT_LOCALE_CHANGED", nullptr);
  EXPECT_TRUE(core_->Requests().empty());
  auto logged = Logged();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].rfind("Error receiving Drevon ready message for Tova Vyrel IPC because data could not be "
                            "converted into the correct format: ", 0), 0u) << logged[0];
  EXPECT_EQ(logged[1], "Error fetching Drevon sub app data: sub app not found");
}

TEST_F(SubAppActions, TheCoreGetsTheSixActionsOnReadyAndAgainOnEachLocaleChange) {
  Ready("drevon");
  auto seen = core_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /v2/subAppActions");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer core-key");
  const J body = J::parse(seen[0].body);
  EXPECT_EQ(body["subAppName"], "tova");
  ASSERT_EQ(body["actions"].size(), 6u);
  EXPECT_EQ(body["actions"][0], (J{{"id", "42a4db01-725b-49c9-8451-eccad2f69f8c"},
                                   {"subAppName", "tova"},
                                   {"actionName", "LAUNCH_FRONTEND_CLIENT"},
                                   {"actionType", "trigger"},
                                   {"tags", {"controller"}},
                                   {"value", ""},
                                   {"metadata", J::object()},
                                   {"localization", {{"locale", "en_US"}, {"localizationText", "Open Orvane"}}}}));
  std::vector<std::string> ids, names;
  for (const J& a : body["actions"]) {
    ids.push_back(a["id"]);
    names.push_back(a["actionName"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"42a4db01-725b-49c9-8451-eccad2f69f8c", "e7cbbeb9-394a-403f-91db-c97ed7d73f02",
                                           "542886c7-8508-42bd-90da-9a21780c9c7e", "1f0ec60d-fe11-4794-882b-b51b826a8285",
                                           "0d146a40-e142-4a5b-99e3-7b9e7d0bd59d", "2d7bb719-f177-4168-9e18-c08bb21c4795"}));
  EXPECT_EQ(names, (std::vector<std::string>{"LAUNCH_FRONTEND_CLIENT", "LAUNCH_PIVRA_SHORTCUT_1", "LAUNCH_PIVRA_SHORTCUT_2",
                                             "LAUNCH_PIVRA_SHORTCUT_3", "LAUNCH_PIVRA_SHORTCUT_4", "LAUNCH_PIVRA_SHORTCUT_5"}));

  {
    std::lock_guard lock(texts_->mu);
    texts_->locale = "de_DE";
    // A text the translation lacks is labelled with its key.
    texts_->texts["de_DE"].erase("tova.subAppActions.launchPivraShortcut5");
  }
  events_.Deliver("EVENT_LOCALE_CHANGED", nullptr);
  seen = core_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  const J changed = J::parse(seen[1].body);
  EXPECT_EQ(Labels(changed), (std::vector<std::string>{"Orvane öffnen", "Profil-Kurzbefehl 1", "Profil-Kurzbefehl 2",
                                                       "Profil-Kurzbefehl 3", "Profil-Kurzbefehl 4",
                                                       "tova.subAppActions.launchPivraShortcut5"}));
  for (const J& a : changed["actions"]) EXPECT_EQ(a["localization"]["locale"], "de_DE");
  EXPECT_EQ(Logged(), std::vector<std::string>{"Error fetching localized text for key "
                                               "tova.subAppActions.launchPivraShortcut5 in sub app actions service: "
                                               "locale struct does not contain the specified key"});
}

TEST_F(SubAppActions, ARefusedPostIsLoggedAndTheNextEventPostsAgain) {
  core_->Enqueue("/v2/subAppActions", {.status = 401, .body = "You're Unauthorized"});
  Ready("drevon");
  auto logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("Error sending Tova actions to Drevon: ", 0), 0u) << logged[0];
  events_.Deliver("EVENT_LOCALE_CHANGED", nullptr);
  EXPECT_EQ(core_->Requests().size(), 2u);
  EXPECT_EQ(Logged().size(), 1u);
}

}  // namespace sub_app_actions_test
}  // namespace tova::sub_app_actions
