// The profile overlays: what is registered under "pivra" and what a deployment queues.
#include "tova/loadouts/loadouts_overlays/loadouts_overlays.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace loadouts_overlays_test {

namespace lo = tova::loadouts::loadouts_overlays;

class FakeTexts final : public lo::localizationService {
 public:
  base::Result<std::string> GetLocalizedText(std::string_view key) override {
    if (key == "loadouts.overlays.loadoutSwitched.title") return std::string("Switched");
    if (key == "loadouts.overlays.loadoutSwitched.content") return std::string("#PROFILENAME# is on (#PROFILENAME#)");
    return base::Fail("unknown key");
  }
};

class FakeOverlayHost final : public lo::overlaysService {
 public:
  struct Queued {
    std::string product, name;
    overlays::ShowOverlayPayload payload;
  };
  base::Status RegisterOverlays(std::string_view product, const std::vector<overlays::OverlayData>& list) override {
    registeredProduct = std::string(product);
    registered = list;
    return {};
  }
  base::Status QueueOverlay(std::string_view product, std::string_view name,
                            const overlays::ShowOverlayPayload& payload) override {
    std::lock_guard lock(mu);
    queued.push_back({std::string(product), std::string(name), payload});
    cv.notify_all();
    return base::Fail("queue full");  // never looked at
  }
  std::vector<Queued> WaitFor(size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return queued.size() >= n; });
    return queued;
  }
  std::string registeredProduct;
  std::vector<overlays::OverlayData> registered;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Queued> queued;
};

TEST(LoadoutsOverlays, TheThreeOverlaysAreRegisteredUnderPivra) {
  auto host = std::make_shared<FakeOverlayHost>();
  lo::loadoutsOverlaysService svc(std::make_shared<FakeTexts>(), host);
  ASSERT_TRUE(svc.RegisterLoadoutsOverlays());
  EXPECT_EQ(host->registeredProduct, "pivra");
  ASSERT_EQ(host->registered.size(), 3u);
  struct Row {
    const char* name;
    const char* key;
    bool enabled;
  };
  const Row rows[] = {
      {"tovaLoadoutDeployed", "loadouts.settings.overlaysNotifications.loadoutSwitchedManual.title", false},
      {"tovaLoadoutShortcutDeployed", "loadouts.settings.overlaysNotifications.loadoutSwitchedShortcut.title", true},
      {"tovaLoadoutAutoDeployed", "loadouts.settings.overlaysNotifications.loadoutSwitchedAuto.title", true}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(host->registered[i].Name, rows[i].name);
    EXPECT_EQ(host->registered[i].DisplayName, rows[i].key);
    EXPECT_EQ(host->registered[i].DefaultEnabledValue, rows[i].enabled);
    EXPECT_EQ(host->registered[i].Duration, 5);
    EXPECT_EQ(host->registered[i].Type, 0);
    EXPECT_EQ(host->registered[i].DefaultPosition, 0);
    EXPECT_EQ(host->registered[i].SoundFilename, "");
  }
}

TEST(LoadoutsOverlays, ADeploymentQueuesTheOverlayOfItsSwitchType) {
  auto host = std::make_shared<FakeOverlayHost>();
  lo::loadoutsOverlaysService svc(std::make_shared<FakeTexts>(), host);
  svc.ShowLoadoutDeployedOverlay("Raid", "shortcut");
  auto first = host->WaitFor(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].product, "pivra");
  EXPECT_EQ(first[0].name, "tovaLoadoutShortcutDeployed");
  EXPECT_EQ(first[0].payload.Priority, 0);
  EXPECT_EQ(first[0].payload.Icon, 1);
  EXPECT_EQ(first[0].payload.Title, "Switched");
  EXPECT_EQ(first[0].payload.Content, "Raid is on (Raid)");
  ASSERT_TRUE(first[0].payload.AnalyticsEvent);
  EXPECT_EQ(first[0].payload.AnalyticsEvent->Event, "Overlay Viewed on Screen");
  EXPECT_EQ(first[0].payload.AnalyticsEvent->Properties.at("name"), "Raid");
  EXPECT_EQ(first[0].payload.AnalyticsEvent->Properties.at("triggered_name"), "tova_overlays_loadout_deployed");

  const std::pair<const char*, const char*> kinds[] = {
      {"manual", "tovaLoadoutDeployed"}, {"automatic", "tovaLoadoutAutoDeployed"}, {"other", ""}};
  for (const auto& [type, name] : kinds) svc.ShowLoadoutDeployedOverlay("P", type);
  auto all = host->WaitFor(4);
  ASSERT_EQ(all.size(), 4u);
  std::multiset<std::string> names;
  for (size_t i = 1; i < all.size(); ++i) names.insert(all[i].name);
  EXPECT_EQ(names, (std::multiset<std::string>{"tovaLoadoutDeployed", "tovaLoadoutAutoDeployed", ""}));
}

}  // namespace loadouts_overlays_test
