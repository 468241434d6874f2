// Battery tracking and the low-battery overlay against a loopback HTTPS hub: the overlay's
// registration, its show requests and their analytics event as the hub receives them.
#include "core/utils/battery_tracking/battery_tracking.h"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "core/config/fake.h"
#include "core/models/drevon_overlays/drevon_overlays.h"
#include "core/models/game_overlay_service/game_overlay_service.h"
#include "core/utils/analytics/analytics.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "core/utils/localization/localization.h"
#include "lib/web/testing/testing.h"

namespace core::utils::battery_tracking {
namespace battery_tracking_test {

using nlohmann::json;

class Texts final : public localization::ILocaleUtils {
 public:
  base::Result<std::string> GetLocalizedText(const std::string& key) override {
    if (key == models::drevon_overlays::kLowBatteryTitleKey) return std::string("Low battery");
    return base::Fail("no such text");
  }
  void RegisterLocaleChangedCallback(std::function<void()>) override {}
};

class Records final : public DeviceFinderI {
 public:
  base::Result<domains::Device> Find(std::int64_t id) override {
    if (id != 7) return base::Fail("no such device");
    domains::Device d;
    d.Id = 7;
    d.ProductId = 1263972354;
    d.Name = "kelvara_demo_mouse";
    d.FullName = "Kelvara Demo Mouse";
    d.DisplayName = "My mouse";
    d.DeviceType = 1;
    d.DeviceTypeName = "Mouse";
    return d;
  }
};

class Battery : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub_ = std::move(*started);
    hub_->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200}; });
    auto api = std::make_shared<core_module_ipc::tova_api::ApiInstance>("https://" + hub_->Address(), hub_->CertificatePem(), "core-token");
    config_->InstallDir = "/opt/kelvara";
    overlays_ = std::make_shared<models::game_overlay_service::gameOverlayService>(api);
    overlay_ = std::make_shared<models::drevon_overlays::drevonOverlaysService>(config_, overlays_, std::make_shared<Texts>(),
                                                                               std::make_shared<analytics::service>(api));
    battery_ = std::make_unique<service>(config_, std::make_shared<Records>(), overlay_);
  }
  // The show requests so far, after the analytics event before each.
  std::vector<web::testing::RecordedRequest> Shown(size_t expectedRequests) {
    EXPECT_TRUE(hub_->WaitForRequests(expectedRequests));
    std::vector<web::testing::RecordedRequest> shown;
    for (const auto& r : hub_->Requests()) {
      if (r.path == "/overlays/drevon/drevonLowBattery/show") shown.push_back(r);
    }
    return shown;
  }

  std::unique_ptr<web::testing::TestServer> hub_;
  std::shared_ptr<config::FakeConfig> config_ = std::make_shared<config::FakeConfig>();
  std::shared_ptr<models::game_overlay_service::gameOverlayService> overlays_;
  std::shared_ptr<models::drevon_overlays::drevonOverlaysService> overlay_;
  std::unique_ptr<service> battery_;
};

TEST_F(Battery, TheOverlayShowsOnEachChangeIntoTheLowState) {
  battery_->SetBatteryPercentage(7, 100, 30, false);  // not low: stored, nothing shown
  battery_->SetBatteryPercentage(7, 100, 9, true);
  battery_->SetBatteryPercentage(7, 100, 8, true);
  battery_->SetBatteryPercentage(7, 100, 40, false);
  battery_->SetBatteryPercentage(7, 100, 7, true);
  auto shown = Shown(4);
  ASSERT_EQ(shown.size(), 2u);
  // Each show request runs on a task of its own: they may reach the hub in either order.
  std::map<std::string, json> byContent;
  for (const auto& r : shown) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer core-token");
    auto body = json::parse(r.body);
    byContent[body["content"]] = body;
  }
  ASSERT_EQ(byContent.size(), 2u);
  EXPECT_EQ(byContent["Kelvara Demo Mouse 9%"], json::parse(R"({"title":"Low battery","icon":1,"secondary_icon":3,
    "content":"Kelvara Demo Mouse 9%","color":1,"handle":0,"priority":0,"sound_volume":0,"analytics_event":null})"));
  EXPECT_TRUE(byContent.contains("Kelvara Demo Mouse 7%"));

  // The analytics event of the first overlay, sent before its show request.
  auto requests = hub_->Requests();
  ASSERT_EQ(requests[0].path, "/analytics/track");
  auto event = json::parse(requests[0].body);
  EXPECT_EQ(event["event"], "Overlay Viewed on Screen");
  EXPECT_EQ(event["properties"], json::parse(R"({"app":"drevon","product_id":1263972354,"name":"kelvara_demo_mouse",
    "full_name":"Kelvara Demo Mouse","display_name":"My mouse","type":"Mouse","type_id":1,
    "triggered_name":"drevon_overlays_low_battery","source":"drevon"})"));

  using Level = std::pair<std::int64_t, bool>;
  EXPECT_EQ(battery_->GetBatteryPercentage(0, 100), Level(7, true));
  EXPECT_EQ(battery_->GetBatteryPercentage(555, 0), Level(0, false));
}

TEST_F(Battery, AClearedDeviceShowsTheOverlayAgainAndAnUnknownOneNever) {
  battery_->SetBatteryPercentage(7, 100, 9, true);
  battery_->ClearBatteryPercentage(7, 100);
  EXPECT_FALSE(battery_->GetBatteryPercentage(100, 0).second);
  battery_->SetBatteryPercentage(7, 100, 9, true);
  battery_->SetBatteryPercentage(8, 200, 5, true);  // no record: stored, not shown
  EXPECT_EQ(Shown(4).size(), 2u);
  EXPECT_EQ(battery_->GetBatteryPercentage(200, 100).first, 5);
}

TEST_F(Battery, WithTheSoundSettingTheOverlayPlaysAtFullVolume) {
  struct Loud final : config::FakeConfig {
    bool IsPlayLowBatterySoundEnabled() const override { return true; }
  };
  auto loud = std::make_shared<Loud>();
  battery_ = std::make_unique<service>(loud, std::make_shared<Records>(), overlay_);
  battery_->SetBatteryPercentage(7, 100, 9, true);
  auto shown = Shown(2);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(json::parse(shown[0].body)["sound_volume"], 100);
  EXPECT_THROW(service(nullptr, nullptr, nullptr), std::invalid_argument);
}

TEST_F(Battery, TheOverlayIsRegisteredOnceAndAnEmptyListPostsNothing) {
  ASSERT_TRUE(overlay_->RegisterOverlays());
  ASSERT_TRUE(hub_->WaitForRequests(1));
  auto registered = hub_->Requests()[0];
  EXPECT_EQ(registered.method + " " + registered.path, "POST /overlays");
  EXPECT_EQ(json::parse(registered.body), json::parse(R"({"subAppId":"","productName":"drevon","overlays":[{"name":"drevonLowBattery",
    "displayName":"drevon.settings.overlaysNotifications.batteryOverlays.lowBattery.title","type":0,
    "defaultEnabledValue":true,"duration":5,"position":0,"sound_filename":"/opt/kelvara/sounds/low-battery.wav"}]})"));

  auto empty = overlays_->RegisterOverlays("drevon", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "error RegisterOverlays : no overlay data to init");
  hub_->Enqueue({.status = 500});
  EXPECT_FALSE(overlay_->RegisterOverlays()) << "a refusal of the hub is the registration's error";
  ASSERT_TRUE(hub_->WaitForRequests(2));
  EXPECT_EQ(hub_->Requests().size(), 2u);
}

}  // namespace battery_tracking_test
}  // namespace core::utils::battery_tracking
