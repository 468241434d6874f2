#include "core/models/reelmark/reelmark_overlays/reelmark_overlays.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/base/log.h"
#include "platform/workspace/testing/x11_testing.h"

namespace reelmark_overlays_test {

namespace ov = core::models::reelmark::reelmark_overlays;
namespace sc = core::models::reelmark::reelmark_shortcuts;
namespace rd = core::reelmark_domains;
using namespace std::chrono_literals;

// The hub: "/keyboardShortcuts" answers Ctrl+Shift+X; posts (overlays and analytics) are kept.
class OverlayHub final : public core::models::reelmark::tova_api::ApiInstanceI {
 public:
  module_ipc::IpcResponse Delete(std::string_view) override { return {}; }
  module_ipc::IpcResponse Get(std::string_view) override {
    if (shortcutsFail) return {nullptr, 500, base::Error("500: Internal server error at URL k")};
    return {{{"keyboardShortcuts",
              {{{"id", 0}, {"trigger_data", R"({"hidCode":27,"modifiers":3})"}, {"default_trigger", ""}}}}},
            200,
            std::nullopt};
  }
  module_ipc::IpcResponse Put(std::string_view, base::Result<std::string>) override { return {}; }
  module_ipc::IpcResponse Post(std::string_view route, base::Result<std::string> body) override {
    std::lock_guard lock(mu);
    posts.emplace_back(std::string(route), nlohmann::json::parse(*body));
    cv.notify_all();
    return {nullptr, 200, std::nullopt};
  }
  // The posts to `prefix...` routes.
  std::vector<std::pair<std::string, nlohmann::json>> Posts(const std::string& prefix) {
    std::lock_guard lock(mu);
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (const auto& p : posts) {
      if (p.first.starts_with(prefix)) out.push_back(p);
    }
    return out;
  }
  bool WaitForPosts(const std::string& prefix, size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] {
      return std::count_if(posts.begin(), posts.end(), [&](const auto& p) { return p.first.starts_with(prefix); }) >=
             static_cast<long>(n);
    });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, nlohmann::json>> posts;
  bool shortcutsFail = false;
};

class Texts final : public core::utils::localization::ILocaleUtils {
 public:
  base::Result<std::string> GetLocalizedText(const std::string& key) override {
    if (fail) return base::Fail("Locale struct does not contain the specified key (part x of full key " + key + ")");
    return "<" + key.substr(key.rfind('.') + 1) + ">";
  }
  void RegisterLocaleChangedCallback(std::function<void()>) override {}
  bool fail = false;
};

class Windows final : public core::utils::platform_stubs::IWindowManager {
 public:
  std::pair<uint32_t, uint32_t> GetWindowSize(uint64_t) const override { return size; }
  std::pair<uint32_t, uint32_t> size{1920, 1080};
};

class Front final : public core::models::reelmark::reelmark_types::ICurrentReelmarkGame {
 public:
  core::models::reelmark::reelmark_types::ReelmarkGameInstance GetCurrentReelmarkGame() override {
    std::lock_guard lock(mu);
    ++asked;
    cv.notify_all();
    return game;
  }
  bool WaitAsked(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return asked >= n; });
  }
  void Set(uint64_t hwnd) {
    std::lock_guard lock(mu);
    game.Hwnd = hwnd;
    game.Game.Id = hwnd == 0 ? 0 : 7;
  }
  std::mutex mu;
  std::condition_variable cv;
  int asked = 0;
  core::models::reelmark::reelmark_types::ReelmarkGameInstance game;
};

class OverlaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::models::reelmark::tova_api::SetInstance(hub_);
    log_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("overlays-test", base::LogLevel::kFinest, log_);
    game_.Name = "Alpha";
    game_.Id = 7;
    front_->Set(44);
    Build(windows_);
  }
  // The service, measuring windows with `wm`.
  void Build(std::shared_ptr<const core::utils::platform_stubs::IWindowManager> wm) {
    service_.reset();
    service_ = std::make_unique<ov::reelmarkOverlaysService>(ov::reelmarkOverlaysService::Deps{
        .reelmarkShortcutService = std::make_shared<sc::reelmarkShortcutsService>(
            hub_, std::make_shared<core::utils::keyboardregion::keyboardRegionService>()),
        .localizationService = texts_,
        .wm = std::move(wm),
        .gameDetector = front_,
        .TovaApi = hub_,
        .clock = &clock_});
  }
  void TearDown() override {
    service_.reset();
    base::DefaultLogger().RemoveFilter("overlays-test");
    core::models::reelmark::tova_api::SetInstance(nullptr);
  }
  std::vector<std::string> Analytics() {
    std::vector<std::string> out;
    for (const auto& [route, body] : hub_->Posts("analytics/track")) {
      out.push_back(body["event"].get<std::string>() + ":" + body["properties"]["triggered_name"].get<std::string>());
    }
    return out;
  }
  bool Logged(const std::string& message) {
    base::DefaultLogger().Flush();
    auto all = log_->Messages();
    return std::find(all.begin(), all.end(), message) != all.end();
  }
  // Lets a reminder's 7 s pass once its task sleeps.
  void PassReminderDelay() {
    ASSERT_TRUE(clock_.WaitForWaiters(1));
    clock_.Advance(7s);
  }

  std::shared_ptr<OverlayHub> hub_ = std::make_shared<OverlayHub>();
  std::shared_ptr<Texts> texts_ = std::make_shared<Texts>();
  std::shared_ptr<Windows> windows_ = std::make_shared<Windows>();
  std::shared_ptr<Front> front_ = std::make_shared<Front>();
  base::FakeClock clock_;
  rd::ReelmarkGame game_;
  std::unique_ptr<ov::reelmarkOverlaysService> service_;
  std::shared_ptr<base::RecordingLogWriter> log_;
};

TEST_F(OverlaysTest, TheFiveOverlaysAreRegistered) {
  ASSERT_TRUE(service_->RegisterOverlays());
  auto posts = hub_->Posts("overlays");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].first, "overlays");
  const auto& body = posts[0].second;
  EXPECT_EQ(body["productName"], "Reelmark");
  EXPECT_EQ(body["subAppId"], "");
  std::vector<std::string> names;
  for (const auto& o : body["overlays"]) {
    names.push_back(o["name"].get<std::string>() + "=" + (o["defaultEnabledValue"].get<bool>() ? "on" : "off"));
    EXPECT_EQ(o["duration"], 5);
    EXPECT_EQ(o["type"], 0);
    EXPECT_EQ(o["position"], 0);
    EXPECT_EQ(o["sound_filename"], "");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"reelmarkActive=on", "clipCaptured=on", "desktopModeActivated=on",
                                             "desktopModeDeactivated=on", "voiceClipCaptured=off"}));
  EXPECT_EQ(body["overlays"][4]["displayName"],
            "reelmark.settings.overlaysNotifications.gameOverlay.overlays.reactionClipOverlay");
}

TEST_F(OverlaysTest, ClipCapturedNeedsAWindowOfSixHundredBySixHundred) {
  windows_->size = {599, 800};
  ASSERT_TRUE(service_->ShowClipCapturedOverlay(44, false, game_));
  EXPECT_TRUE(hub_->Posts("").empty());

  windows_->size = {600, 600};
  ASSERT_TRUE(service_->ShowClipCapturedOverlay(44, true, game_));
  ASSERT_TRUE(hub_->WaitForPosts("overlays/", 1));
  auto shown = hub_->Posts("overlays/");
  EXPECT_EQ(shown[0].first, "overlays/Reelmark/voiceClipCaptured/show");
  EXPECT_EQ(shown[0].second, (nlohmann::json{{"title", "<clipCaptured>"}, {"icon", 2}, {"secondary_icon", 0},
                                             {"content", ""}, {"color", 0}, {"handle", 44}, {"priority", 0},
                                             {"sound_volume", 0}, {"analytics_event", nullptr}}));
  EXPECT_EQ(Analytics(), std::vector<std::string>{"Overlay Viewed:reelmark_overlays_notification_clipcaptured"});

  texts_->fail = true;
  EXPECT_FALSE(service_->ShowClipCapturedOverlay(44, false, game_));
  EXPECT_FALSE(service_->ShowDesktopModeClipCapturedOverlay());
}

// The X server measures the game windows: 800 by 600 gets the notice, 599 by 800 none.
TEST_F(OverlaysTest, ClipCapturedMeasuresTheGameWindowOnTheXServer) {
  auto x = platform::x11_testing::Xvfb::Start("1024x1024x24");
  if (!x) GTEST_SKIP() << x.error().Text();
  const char* saved = std::getenv("DISPLAY");
  const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("DISPLAY", (*x)->Display().c_str(), 1);
  auto wide = platform::x11_testing::ShowWindow((*x)->Display(), 0, 0, 800, 600, 0x203040);
  auto narrow = platform::x11_testing::ShowWindow((*x)->Display(), 100, 100, 599, 800, 0x402030);
  ASSERT_TRUE(wide) << wide.error().Text();
  ASSERT_TRUE(narrow) << narrow.error().Text();
  Build(std::make_shared<core::utils::platform_stubs::windowManager>());

  ASSERT_TRUE(service_->ShowClipCapturedOverlay(*narrow, false, game_));
  ASSERT_TRUE(service_->ShowClipCapturedOverlay(*wide, false, game_));
  ASSERT_TRUE(hub_->WaitForPosts("overlays/", 1));
  service_.reset();  // waits for its posting tasks
  auto shown = hub_->Posts("overlays/");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "overlays/Reelmark/clipCaptured/show");
  EXPECT_EQ(shown[0].second["handle"], *wide);
  EXPECT_EQ(Analytics(), std::vector<std::string>{"Overlay Viewed:reelmark_overlays_notification_clipcaptured"});
  if (keep) {
    ::setenv("DISPLAY", keep->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

TEST_F(OverlaysTest, TheReminderShowsTheShortcutAfterItsDelay) {
  service_->ShowActiveReminderOverlay(44, game_);
  PassReminderDelay();
  ASSERT_TRUE(hub_->WaitForPosts("overlays/", 1));
  auto shown = hub_->Posts("overlays/");
  EXPECT_EQ(shown[0].first, "overlays/Reelmark/reelmarkActive/show");
  EXPECT_EQ(shown[0].second["title"], "<reelmarkActiveTitle>");
  EXPECT_EQ(shown[0].second["content"], "K[Ctrl] + K[Shift] + K[X] <reelmarkActiveContent>");
  EXPECT_EQ(shown[0].second["handle"], 44);
  EXPECT_EQ(Analytics(), std::vector<std::string>{"Overlay Viewed:reelmark_overlays_reminder_active"});
}

TEST_F(OverlaysTest, ACancelledReminderOrOneWithoutAGameInFrontShowsNothing) {
  service_->ShowActiveReminderOverlay(44, game_);
  service_->CancelActiveReminderOverlay();
  PassReminderDelay();
  for (int i = 0; i < 200 && !Logged("ShowActiveReminderOverlay has been cancelled"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(Logged("ShowActiveReminderOverlay has been cancelled"));

  // The next reminder clears the flag; its game leaves the front before the delay ends.
  service_->ShowActiveReminderOverlay(44, game_);
  front_->Set(0);
  PassReminderDelay();
  ASSERT_TRUE(front_->WaitAsked(2));
  // A third one, with the game back, shows: neither earlier reminder left a flag behind.
  front_->Set(45);
  service_->ShowActiveReminderOverlay(45, game_);
  PassReminderDelay();
  ASSERT_TRUE(hub_->WaitForPosts("overlays/", 1));
  auto shown = hub_->Posts("overlays/");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second["handle"], 45);
  EXPECT_EQ(Analytics().size(), 1u);

  // A failed shortcut lookup stops a reminder before anything is tracked or posted.
  hub_->shortcutsFail = true;
  service_->ShowActiveReminderOverlay(45, game_);
  for (int i = 0; i < 200 && !Logged("Error GetReelmarkClippingShortcut to Show Overlay : 500: Internal server error at URL k");
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(Logged("Error GetReelmarkClippingShortcut to Show Overlay : 500: Internal server error at URL k"));
  EXPECT_EQ(hub_->Posts("overlays/").size(), 1u);
}

TEST_F(OverlaysTest, DesktopNoticesGoToTheScreenWhateverTheWindowSize) {
  windows_->size = {0, 0};
  service_->ShowDesktopModeActivatedOverlay();
  service_->ShowDesktopModeDeactivatedOverlay();
  ASSERT_TRUE(service_->ShowDesktopModeClipCapturedOverlay());
  ASSERT_TRUE(hub_->WaitForPosts("overlays/", 3));
  std::map<std::string, nlohmann::json> shown;
  for (const auto& [route, body] : hub_->Posts("overlays/")) shown[route] = body;
  const auto& on = shown.at("overlays/Reelmark/desktopModeActivated/show");
  EXPECT_EQ(on["content"], "K[Ctrl] + K[Shift] + K[X] <desktopModeActivatedContent>");
  EXPECT_EQ(on["title"], "<desktopModeActivatedTitle>");
  EXPECT_EQ(on["handle"], 0);
  const auto& off = shown.at("overlays/Reelmark/desktopModeDeactivated/show");
  EXPECT_EQ(off["content"], "");
  EXPECT_EQ(off["title"], "<desktopModeDeactivatedTitle>");
  EXPECT_EQ(shown.at("overlays/Reelmark/clipCaptured/show")["title"], "<clipCaptured>");
  auto events = Analytics();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"Overlay Viewed on Screen:reelmark_overlays_desktop_notification_activated",
                                              "Overlay Viewed on Screen:reelmark_overlays_desktop_notification_clipcaptured",
                                              "Overlay Viewed on Screen:reelmark_overlays_desktop_notification_deactivated"}));
  // In-game notices are never posted with unmeasured windows.
  ASSERT_TRUE(service_->ShowClipCapturedOverlay(44, false, game_));
  service_->ShowActiveReminderOverlay(44, game_);
  EXPECT_EQ(hub_->Posts("overlays/").size(), 3u);
}

TEST(KeyCaps, LabelsAreJoinedAsKeyCaps) {
  EXPECT_EQ(ov::KeyCapText({"Ctrl", "Shift", "X"}), "K[Ctrl] + K[Shift] + K[X]");
  EXPECT_EQ(ov::KeyCapText({}), "");
  EXPECT_EQ(ov::ReelmarkOverlaysConfigStruct{}.ReminderOverlayDelaySeconds("any game"), 7);
}

}  // namespace reelmark_overlays_test
