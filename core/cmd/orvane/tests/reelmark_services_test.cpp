#include "core/cmd/orvane/reelmark_services.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/config/fake.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/tova_api/tova_api.h"
#include "core/reelmark/promos/promos.h"
#include "core/reelmark_domains/eventing/eventing.h"
#include "core/reelmark_localization/reelmark_localization.h"
#include "core/reelmark_module_ipc/reelmark_module_ipc.h"
#include "core/reelmark_user/reelmark_user.h"
#include "lib/web/testing/testing.h"
#include "shared/eventing/fake_event_manager.h"

namespace orvane_reelmark_services_test {

namespace clip_events = core::reelmark_domains::eventing;

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The giveaways-test-data setting as a test sets it.
class PromosConfig final : public core::config::FakeConfig {
 public:
  bool UseGiveawaysTestData() const override { return testData; }
  bool testData = false;
};

void ClearRegistries() {
  for (auto* registry : {&clip_events::ClipRegistry(), &::eventing::DefaultRegistry()}) {
    registry->SetManager(nullptr);
    eventing::FakeEventManager sink;
    registry->TakePending(sink);
  }
}

TEST(OrvaneReelmarkStartup, WithTheGateShutEverythingButTheSocketIsBuilt) {
  ClearRegistries();
  auto server = web::testing::TestServer::Start();
  ASSERT_TRUE(server);
  auto config = std::make_shared<PromosConfig>();
  config->Reelmark = false;
  config->HubCert = (*server)->CertificatePem();
  config->HubToken = "hub-token";
  std::vector<std::string> pushed;
  auto push = [&](std::string name, std::function<void()>) { pushed.push_back(std::move(name)); };
  int lost = 0;

  // The steps in their start-up order.
  orvane::InitializeReelmarkConfig();
  orvane::OpenReelmarkDatabase(*config);
  orvane::BuildReelmarkModuleIpc(config);
  orvane::InitReelmarkErrorReports();
  auto hub = orvane::BuildReelmarkHubClients(*config);
  orvane::RegisterReelmarkUserSessionEvents();
  auto socket = orvane::BuildReelmarkEventSocket(*config, [&] { ++lost; }, push);
  orvane::BuildReelmarkPromos(config, "https://bucket.test/staging/v1/", "https://bucket.test/production/v1/");

  auto settings = core::models::reelmark::reelmark_config::Config();
  ASSERT_NE(settings, nullptr);
  EXPECT_FALSE(settings->Enabled());
  EXPECT_NE(hub, nullptr);
  EXPECT_EQ(core::models::reelmark::tova_api::Instance(), hub);
  EXPECT_NE(core::reelmark_localization::LocaleUtils(), nullptr);
  EXPECT_NE(core::reelmark_user::Service(), nullptr);

  // No clip socket and nothing pushed for one; the clip registrations wait in the clip
  // registry, the user-session ones in the core's.
  EXPECT_EQ(socket, nullptr);
  EXPECT_TRUE(pushed.empty());
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(clip_events::Manager(), nullptr);
  EXPECT_EQ(clip_events::ClipRegistry().PendingEvents(), std::vector<std::string>{"EVENT_APP_SETTING_CHANGED"});
  auto core = ::eventing::DefaultRegistry().PendingEvents();
  EXPECT_TRUE(Has(core, "EVENT_USER_LOGGED_IN"));
  EXPECT_TRUE(Has(core, "EVENT_USER_LOGGED_OUT"));
  EXPECT_FALSE(Has(core, "EVENT_APP_SETTING_CHANGED"));

  // The promotions follow the giveaways-test-data setting at each request.
  auto promos = core::reelmark::promos::ProcessContentSource();
  ASSERT_NE(promos, nullptr);
  EXPECT_EQ(promos->URLSource.Get(), "https://bucket.test/production/v1/reelmark.json");
  config->testData = true;
  EXPECT_EQ(promos->URLSource.Get(), "https://bucket.test/staging/v1/reelmark.json");

  // The module client reads the hub address from the configuration at each request.
  config->HubAddress = "https://" + (*server)->Address();
  auto ipc = core::reelmark_module_ipc::Instance();
  ASSERT_NE(ipc, nullptr);
  (*server)->Enqueue("/reelmark/timelineEvents/CSGO", {.status = 200, .body = "{}"});
  EXPECT_FALSE(ipc->GetTimelineEventsInTova("CSGO").Err);
  auto seen = (*server)->Requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().path, "/reelmark/timelineEvents/CSGO");
  EXPECT_EQ(seen.back().Header("Authorization"), "Bearer hub-token");
  ClearRegistries();
}

TEST(OrvaneReelmarkStartup, WithTheGateOpenABadSocketAddressIsLoggedAndNothingPushed) {
  ClearRegistries();
  core::config::FakeConfig config;
  config.Reelmark = true;
  config.HubWsEndpoint = "no address";
  std::vector<std::string> pushed;
  auto socket = orvane::BuildReelmarkEventSocket(
      config, [] {}, [&](std::string name, std::function<void()>) { pushed.push_back(std::move(name)); });
  EXPECT_EQ(socket, nullptr);
  EXPECT_TRUE(pushed.empty());
  EXPECT_EQ(clip_events::Manager(), nullptr);
  ClearRegistries();
}

}  // namespace orvane_reelmark_services_test
