/*
 * Exercises the desktop capture mode against a temporary clip database, with a fake clock,
 * recorded analytics and a recording observer. The fixture builds the service, registering the
 * observer and then the power and session callbacks before a test starts the mode. Tests drive the
 * mode with starts, stops and clock advances, then check the recorded notifications and analytics
 * events. The no-clip stop runs on the timer's own task, so the recorders lock their lists, and
 * the test that expects that stop waits for the observer before it looks at the mode.
 */
#include "core/models/reelmark/reelmark_desktop_mode/reelmark_desktop_mode.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/db_reelmark/tests/temp_reelmark_db.h"
#include "core/models/reelmark/tova_api/tova_api.h"
#include "lib/base/log.h"

namespace reelmark_desktop_mode_test {

namespace dm = core::models::reelmark::reelmark_desktop_mode;
using namespace std::chrono_literals;

// The hub's analytics: the events and their sources.
class AnalyticsHub final : public core::models::reelmark::tova_api::ApiInstanceI {
 public:
  module_ipc::IpcResponse Delete(std::string_view) override { return {}; }
  module_ipc::IpcResponse Get(std::string_view) override { return {}; }
  module_ipc::IpcResponse Put(std::string_view, base::Result<std::string>) override { return {}; }
  // Flattens each event to "event:source", such as "Start capturing desktop:Button", so one list
  // comparison checks both text and order. An event without a source ends in the colon. The 200
  // answer makes the send look successful to the caller.
  module_ipc::IpcResponse Post(std::string_view, base::Result<std::string> body) override {
    auto j = nlohmann::json::parse(*body);
    std::lock_guard lock(mu);
    events.push_back(j["event"].get<std::string>() + ":" + j["properties"].value("source", std::string()));
    return {nullptr, 200, std::nullopt};
  }
  // Returns a copy made under the lock, because the timer's task may still be adding an event
  // while a test compares.
  std::vector<std::string> Events() {
    std::lock_guard lock(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::string> events;
};

class Observer final : public dm::DesktopModeObserver {
 public:
  void OnDesktopModeStarted() override { Add("started"); }
  void OnDesktopModeStopped() override { Add("stopped"); }
  void Add(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
    cv.notify_all();
  }
  // The predicate counts what is already in the list, so a notification that came before the wait
  // is not missed. After 10 seconds without n entries it returns false, and the test fails instead
  // of hanging.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return seen.size() >= n; });
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
};

class DesktopModeTest : public ::testing::Test {
 protected:
  // The analytics instance and the default logger are shared by the whole process, so what is
  // installed here must be taken out again in TearDown. The log filter takes the finest level so
  // that no message is dropped before a test searches for it.
  void SetUp() override {
    ASSERT_TRUE(db_.Opened());
    core::models::reelmark::tova_api::SetInstance(hub_);
    log_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("desktop-mode-test", base::LogLevel::kFinest, log_);
  }
  void TearDown() override {
    base::DefaultLogger().RemoveFilter("desktop-mode-test");
    core::models::reelmark::tova_api::SetInstance(nullptr);
  }
  // The callbacks capture this fixture and point at its clock, so the service must not outlive the
  // fixture; each test holds it in a local. The observer is registered first so that it hears
  // every change. With null settings the service works on the clip database's own table, which
  // lets a test read its writes back through a separate settings object.
  std::unique_ptr<dm::reelmarkDesktopModeService> Service() {
    auto s = std::make_unique<dm::reelmarkDesktopModeService>(dm::reelmarkDesktopModeService::Deps{
        .enabled = [this] { return enabled_; },
        .powerEventsService = std::make_shared<power_events::NullPowerEvents>(),
        .userOsSessionService = std::make_shared<core::utils::platform_stubs::nullUserOsSession>(),
        .desktopModeSettings = nullptr,
        .clock = &clock_});
    s->Register(observer_);
    s->InitializeDesktopCapture();
    return s;
  }

  db_reelmark_testing::TempReelmarkDatabase db_{REELMARK_SCHEMA_DIR};
  std::shared_ptr<AnalyticsHub> hub_ = std::make_shared<AnalyticsHub>();
  std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
  std::shared_ptr<base::RecordingLogWriter> log_;
  base::FakeClock clock_;
  bool enabled_ = true;
};

TEST_F(DesktopModeTest, StartsOnlyWhileEnabledAndAStopWhileOffOnlyTellsTheObservers) {
  enabled_ = false;
  auto service = Service();
  service->StartDesktopModeFromFrontEnd();
  EXPECT_FALSE(service->IsInDesktopMode());
  // The mode was never on, so this stop reaches the observer but sends no analytics event.
  service->StopDesktopModeFromFrontEnd();
  EXPECT_EQ(observer_->Seen(), std::vector<std::string>{"stopped"});
  EXPECT_TRUE(hub_->Events().empty());

  enabled_ = true;
  // A toggle picks start or stop from the current state and reports "Shortcut" as its source,
  // unlike the front-end and sub-application calls.
  service->ToggleDesktopMode();
  EXPECT_TRUE(service->IsInDesktopMode());
  service->ToggleDesktopMode();
  service->StartDesktopModeFromSubappAction();
  service->StopDesktopModeFromSubappAction();
  EXPECT_EQ(observer_->Seen(), (std::vector<std::string>{"stopped", "started", "stopped", "started", "stopped"}));
  EXPECT_EQ(hub_->Events(), (std::vector<std::string>{"Start capturing desktop:Shortcut", "Stop capturing desktop:Shortcut",
                                                      "Start capturing desktop:Subapp action",
                                                      "Stop capturing desktop:Subapp action"}));
  // The session source refuses registration on this platform.
  base::DefaultLogger().Flush();
  // The refusal is logged during InitializeDesktopCapture, inside Service(), and does not prevent
  // the starts above. The flush before this line makes sure the message has reached the recorder.
  auto lines = log_->Messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Failed to register for Windows Session Events callback: Cannot monitor the User Operating System Session"),
            lines.end());
}

TEST_F(DesktopModeTest, SettingsReadTheirDefaultsAndOnlyOneMeansOn) {
  auto service = Service();
  auto all = service->GetAllDesktopModeSettings();
  ASSERT_TRUE(all);
  // Nothing has been stored yet, so these are the defaults, in the fixed key order; the index 2
  // used further down relies on that order.
  EXPECT_EQ(*all, (std::vector<core::reelmark_domains::DesktopModeSettings>{{"desktopmode.goToSleep", "1"},
                                                                            {"desktopmode.locked", "1"},
                                                                            {"desktopmode.noClip", "0"},
                                                                            {"desktopmode.idle", "0"}}));
  ASSERT_TRUE(service->SetDesktopModeSetting("noClip", "1"));
  // The write succeeds because the value is not checked when stored; "true" then reads as off,
  // since only "1" counts as on.
  ASSERT_TRUE(service->SetDesktopModeSetting("idle", "true"));
  dm::ReelmarkDesktopModeSettings settings;
  EXPECT_EQ(settings.Read("desktopmode.noClip"), "1");
  EXPECT_TRUE(settings.IsOn("desktopmode.noClip"));
  EXPECT_FALSE(settings.IsOn("desktopmode.idle"));
  EXPECT_EQ((*service->GetAllDesktopModeSettings())[2], (core::reelmark_domains::DesktopModeSettings{"desktopmode.noClip", "1"}));
  EXPECT_TRUE(settings.IsOn("desktopmode.other"));  // a key not listed defaults to on

  // Without the clip database every setting reads off and a write fails.
  core::db_reelmark::ResetForTesting();
  // This key defaults to "1", so the empty result shows that a failed read does not fall back to
  // the default.
  EXPECT_EQ(settings.Read("desktopmode.goToSleep"), "");
  EXPECT_FALSE(service->SetDesktopModeSetting("noClip", "1"));
}

TEST_F(DesktopModeTest, WithTheNoClipRuleOnTheModeEndsThirtyMinutesAfterTheLastClip) {
  auto service = Service();
  ASSERT_TRUE(service->SetDesktopModeSetting("noClip", "1"));
  service->StartDesktopModeFromFrontEnd();
  clock_.Advance(20min);
  // Without this call the timer would be due at minute 30; with it, at minute 20 + 30 = 50.
  service->RefreshNoClipTimer();  // a clip: 30 more minutes
  clock_.Advance(20min);
  // Waits until the timer's task is waiting on the fake clock again, so the check that follows
  // does not run ahead of a stop still being handled.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  EXPECT_TRUE(service->IsInDesktopMode());
  // Minute 50 is exactly 30 minutes after the refresh, so the timer fires. The observer's second
  // entry, after "started", is the stop.
  clock_.Advance(10min);
  ASSERT_TRUE(observer_->WaitFor(2));
  EXPECT_FALSE(service->IsInDesktopMode());
  // The stop is tracked after the observers are told, on the timer's task.
  for (int i = 0; i < 500 && hub_->Events().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hub_->Events(),
            (std::vector<std::string>{"Start capturing desktop:Button", "Stop capturing desktop:No clips for 30 minutes"}));

  // A start while on re-arms the one timer: the earlier arming does not end the new mode.
  service->StartDesktopModeFromFrontEnd();
  // The first arming would end at minute 30 and the second start moves that to minute 50, so at
  // minute 40 the mode must still be on.
  clock_.Advance(20min);
  service->StartDesktopModeFromFrontEnd();
  clock_.Advance(20min);
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  EXPECT_TRUE(service->IsInDesktopMode());
}

TEST_F(DesktopModeTest, WithTheNoClipRuleOffTheModeStaysOn) {
  auto service = Service();
  service->StartDesktopModeFromFrontEnd();
  // The noClip setting has no row and reads "0", so passing the 30 minutes must not stop the mode
  // or notify the observer.
  clock_.Advance(31min);
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  EXPECT_TRUE(service->IsInDesktopMode());
  EXPECT_EQ(observer_->Seen(), std::vector<std::string>{"started"});
}

TEST_F(DesktopModeTest, TheDesktopPseudoGameHasAFreshIdEachTime) {
  auto service = Service();
  auto a = service->GetDesktopModeGameInstance();
  auto b = service->GetDesktopModeGameInstance();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Game.Name, "reelmark.desktopModeGameName");
  EXPECT_EQ(a->Game.Path, "C:\\");
  EXPECT_TRUE(a->Game.CaptureEnabled);
  // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(a->Game.LibraryGameUniqueId.size(), 36u);
  EXPECT_NE(a->Game.LibraryGameUniqueId, b->Game.LibraryGameUniqueId);
}

}  // namespace reelmark_desktop_mode_test
