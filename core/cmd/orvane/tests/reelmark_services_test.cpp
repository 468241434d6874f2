#include "core/cmd/orvane/reelmark_services.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/config/fake.h"
#include "core/db_reelmark/db_reelmark.h"
#include "core/models/reelmark/reelmark_game_detector/reelmark_game_detector.h"
#include "core/models/reelmark/reelmark_library_scanning/reelmark_library_scanning.h"
#include "core/models/reelmark/reelmark_overlays/reelmark_overlays.h"
#include "core/models/reelmark/reelmark_recording_mode/reelmark_recording_mode.h"
#include "core/models/reelmark/reelmark_shortcuts/reelmark_shortcuts.h"
#include "core/utils/core_module_ipc/application_scanning.h"
#include "lib/base/log.h"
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

// As with the main socket, "reelmarkEventManager" is pushed even when the socket cannot be
// built; its callback then has nothing to shut.
TEST(OrvaneReelmarkStartup, WithTheGateOpenABadSocketAddressIsLoggedAndItsCallbackStillPushed) {
  ClearRegistries();
  core::config::FakeConfig config;
  config.Reelmark = true;
  config.HubWsEndpoint = "no address";
  std::vector<std::string> pushed;
  std::vector<std::function<void()>> callbacks;
  auto socket = orvane::BuildReelmarkEventSocket(config, [] {}, [&](std::string name, std::function<void()> fn) {
    pushed.push_back(std::move(name));
    callbacks.push_back(std::move(fn));
  });
  EXPECT_EQ(socket, nullptr);
  EXPECT_EQ(pushed, std::vector<std::string>{"reelmarkEventManager"});
  for (auto& fn : callbacks) fn();
  EXPECT_EQ(clip_events::Manager(), nullptr);
  ClearRegistries();
}

TEST(OrvaneReelmarkStartup, WithTheGateShutTheGameServicesAreBuiltAndFindNoGame) {
  ClearRegistries();
  core::db_reelmark::ResetForTesting();
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("reelmark-startup-test", base::LogLevel::kFinest, log);
  core::config::FakeConfig config;
  config.Reelmark = false;
  std::vector<std::string> pushed;
  auto push = [&](std::string name, std::function<void()>) { pushed.push_back(std::move(name)); };

  // 36: the library scanning's handler waits in the clip registry for the clip socket.
  auto library = orvane::BuildReelmarkLibraryScanning(config, nullptr, push);
  ASSERT_NE(library.libraryScanning, nullptr);
  EXPECT_EQ(library.libraryScanning->RecordingMode(), library.recordingMode);
  EXPECT_EQ(pushed, std::vector<std::string>{"reelmark library scanning"});
  EXPECT_EQ(clip_events::ClipRegistry().PendingEvents(), std::vector<std::string>{"EVENT_APPLICATIONS_SCANNED"});
  // Without the clip database the modes fall back to monitor recording.
  EXPECT_EQ(library.recordingMode->GetAvailableRecordingModes("1_570"),
            std::vector<core::reelmark_domains::RecordMode>{core::reelmark_domains::RecordMode::kMonitor});

  // 37: the detector hears the core's foreground changes; every lookup fails, so no game.
  auto events = std::make_shared<eventing::FakeEventManager>();
  auto detection = orvane::BuildReelmarkGameDetection(events, library.libraryScanning, nullptr, nullptr);
  ASSERT_NE(detection.detector, nullptr);
  EXPECT_NE(detection.sentry, nullptr);
  EXPECT_NE(detection.shortcuts, nullptr);
  EXPECT_EQ(events->Registered(), std::vector<std::string>{"EVENT_FOREGROUND_APP_CHANGE"});
  events->Deliver("EVENT_FOREGROUND_APP_CHANGE", {{"path", "/games/x/x.exe"}, {"pid", 7}, {"hwnd", 9}});
  EXPECT_EQ(detection.detector->GetCurrentReelmarkGame().Game.Id, 0);
  base::DefaultLogger().Flush();
  auto messages = log->Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("Error getting game for path /games/x/x.exe: ") && m.find("not yet initialized") != std::string::npos;
  }));

  // 38: the overlays; the socket services need the clip socket.
  EXPECT_NE(orvane::BuildReelmarkOverlays(detection, nullptr), nullptr);
  auto socketServices = orvane::BuildReelmarkSocketServices(nullptr, detection, nullptr);
  EXPECT_EQ(socketServices.upload, nullptr);
  EXPECT_EQ(socketServices.subAppActions, nullptr);
  base::DefaultLogger().RemoveFilter("reelmark-startup-test");
  ClearRegistries();
}

}  // namespace orvane_reelmark_services_test
