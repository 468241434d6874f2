// The hub settings copy against a loopback HTTPS hub, with the change events handed in directly.
#include "core/tova_settings_core/tova_settings_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"
#include "shared/eventing/fake_event_manager.h"

namespace core::tova_settings_core {
namespace tova_settings_core_test {

using Events = eventing::FakeEventManager;

class HubSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub = std::move(*started);
    settings = std::make_shared<service>(
        std::make_shared<utils::core_module_ipc::tova_api::ApiInstance>("https://" + hub->Address(), hub->CertificatePem(), "tok"),
        events);
  }
  size_t CountOf(const std::string& event) const {
    auto all = events->Registered();
    return static_cast<size_t>(std::count(all.begin(), all.end(), event));
  }
  std::string Read(const std::string& key) {
    auto r = settings->Bool(key);
    if (!r) return "error: " + r.error().Text();
    return *r ? "true" : "false";
  }
  std::unique_ptr<web::testing::TestServer> hub;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<service> settings;
};

TEST_F(HubSettings, BoolReadsOnlyBooleansAndFollowsChanges) {
  hub->Enqueue("/settings", {.status = 200,
                             .body = R"({"settings":{"loadoutsEligible":true,"autoFlattenEQEnabled":false,"count":3,)"
                                     R"("locale":"en_US","nothing":null,"list":[1]}})"});
  ASSERT_TRUE(settings->Init());
  EXPECT_EQ(hub->Requests().at(0).Header("Authorization"), "Bearer tok");
  EXPECT_EQ(CountOf("EVENT_APP_SETTING_CHANGED"), 1u);

  const std::map<std::string, std::string> want = {
      {"loadoutsEligible", "true"},
      {"autoFlattenEQEnabled", "false"},
      {"count", "error: expected bool, got float64"},
      {"locale", "error: expected bool, got string"},
      {"nothing", "error: expected bool, got <nil>"},
      {"list", "error: expected bool, got []interface {}"},
      {"enableAutomaticGameScanning", "error: setting 'enableAutomaticGameScanning' not found"},
  };
  for (const auto& [key, value] : want) EXPECT_EQ(Read(key), value) << key;

  events->Deliver("EVENT_APP_SETTING_CHANGED", {{"key", "loadoutsEligible"}, {"value", 5}});
  EXPECT_EQ(Read("loadoutsEligible"), "error: expected bool, got float64");
  events->Deliver("EVENT_APP_SETTING_CHANGED", {{"Key", "enableAutomaticGameScanning"}, {"VALUE", true}});
  EXPECT_EQ(Read("enableAutomaticGameScanning"), "true") << "keys match regardless of letter case";
  events->Deliver("EVENT_APP_SETTING_CHANGED", {{"key", "enableAutomaticGameScanning"}, {"value", nullptr}});
  EXPECT_EQ(Read("enableAutomaticGameScanning"), "error: expected bool, got <nil>") << "a null is stored as no value";

  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("hub-settings", base::LogLevel::kFinest, logs);
  events->Deliver("EVENT_APP_SETTING_CHANGED", {{"key", 7}, {"value", true}});
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("hub-settings");
  ASSERT_EQ(logs->Messages().size(), 1u);
  EXPECT_EQ(logs->Messages()[0].rfind("could not decode setting change payload: ", 0), 0u) << logs->Messages()[0];
  EXPECT_EQ(Read("7"), "error: setting '7' not found");
}

TEST_F(HubSettings, AFailedInitLeavesTheCopyEmptyAndUnsubscribed) {
  struct Case {
    int status;
    std::string body;
  } failures[] = {{500, "{}"}, {200, R"({"settings":[true]})"}, {200, "{"}};
  for (const Case& c : failures) {
    SCOPED_TRACE(c.body);
    hub->Enqueue("/settings", {.status = c.status, .body = c.body});
    EXPECT_FALSE(settings->Init());
    EXPECT_EQ(CountOf("EVENT_APP_SETTING_CHANGED"), 0u);
    events->Deliver("EVENT_APP_SETTING_CHANGED", {{"key", "loadoutsEligible"}, {"value", true}});
    EXPECT_EQ(Read("loadoutsEligible"), "error: setting 'loadoutsEligible' not found");
  }
  // An empty answer is an empty copy, and the copy then follows changes.
  hub->Enqueue("/settings", {.status = 200, .body = ""});
  ASSERT_TRUE(settings->Init());
  events->Deliver("EVENT_APP_SETTING_CHANGED", {{"key", "loadoutsEligible"}, {"value", true}});
  EXPECT_EQ(Read("loadoutsEligible"), "true");
}

}  // namespace tova_settings_core_test
}  // namespace core::tova_settings_core
