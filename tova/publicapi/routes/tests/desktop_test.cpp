// The self-update, status-item, analytics and keyboard-shortcut rows of the main API on the hub's
// real services: the self-update service against a loopback release host, the status item's
// own back end (notifications to the launcher app's port in the test's runtime folder), the
// tracker with a destination of the test's, and the shortcut manager on the hub database.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>

#include "platform/messageport/messageport.h"
#include "tova/analytics/analytics.h"
#include "tova/app_update/app_update.h"
#include "tova/app_update/tests/fixture.h"
#include "tova/keyboard_shortcuts/keyboard_shortcuts.h"
#include "tova/publicapi/routes/tests/hub_services.h"
#include "tova/shortcut_manager/shortcut_manager.h"
#include "tova/taskbar/native/notifier.h"
#include "tova/taskbar/taskbar.h"

namespace tova::publicapi::testing {
namespace desktop_test {

namespace au = tova::app_update;

using au::testing::kCheckPath;

// The events the tracker hands on, in order.
class Recorded final : public tova::analytics::Destination {
 public:
  base::Status Close() override { return {}; }
  base::Status Track(const tova::analytics::Event& event) override {
    std::lock_guard lock(mu);
    events.push_back(event);
    return {};
  }
  std::vector<tova::analytics::Event> All() {
    std::lock_guard lock(mu);
    return events;
  }

 private:
  std::mutex mu;
  std::vector<tova::analytics::Event> events;
};

// What the input library was given for each deployed shortcut.
class Deployed final : public tova::shortcut_manager::ShortcutDeployment {
 public:
  base::Status SetKeyboardShortcut(const ::keyloom::KeyboardShortcut& s) override {
    std::lock_guard lock(mu);
    ids.push_back(s.Id);
    return {};
  }
  std::vector<std::int64_t> All() {
    std::lock_guard lock(mu);
    return ids;
  }

 private:
  std::mutex mu;
  std::vector<std::int64_t> ids;
};

class MainApiDesktop : public HubServices {
 protected:
  // Whether the self-update service is started (its update loop runs) before the first request.
  virtual bool UpdateLoopRuns() const { return true; }

  void AddHandlers(PublicAPI& api) override {
    // The launcher app's port and the hub's are looked for here.
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);

    auto release = web::testing::TestServer::Start();
    ASSERT_TRUE(release);
    release_ = std::move(*release);
    release_->SetHandler([this](const web::testing::RecordedRequest& r) -> web::testing::ScriptedResponse {
      if (r.path != kCheckPath) return {.status = 404};
      std::lock_guard lock(mu_);
      return releaseAnswer_;
    });
    updateConfig_->data = (dir_ / "data").string();
    updateConfig_->install = (dir_ / "install").string() + "/";
    updateConfig_->staging_url = release_->Url(kCheckPath);

    taskbar_ = std::make_shared<tova::taskbar::taskbar>(std::make_unique<tova::taskbar::macTaskbar>(),
                                                       std::make_shared<tova::taskbar::callbacks>());
    au::Params p;
    p.AppVersion = "2.5.0";
    p.Config = updateConfig_;
    p.AppID = ids_;
    p.DB = db_;
    p.Task = std::make_shared<au::testing::FakeScheduler>();
    p.ExecUtils = &executils::Default();
    p.Power = std::make_shared<au::testing::FakePower>();
    p.Taskbar = std::make_shared<au::TaskbarNotifications>(taskbar_);
    p.Loc = localization_;
    p.Channels = channels_;
    p.EventDistributor = local_;
    p.TrustedCertificate = release_->CertificatePem();
    p.OSVersion = std::make_shared<au::testing::FakeOS>();
    update_ = au::appUpdateService::NewAppUpdateService(std::move(p));
    if (UpdateLoopRuns()) update_->Init();
    api.AppUpdate = std::make_shared<AppUpdateHandler>(AppUpdateHandler{FromAppUpdate(update_), FromUpdateChannels(channels_)});
    api.Taskbar = std::make_shared<TaskbarHandler>(TaskbarHandler{FromTaskbar(taskbar_)});

    tracker_ = tova::analytics::service::NewServiceWithConfig(10);
    ASSERT_TRUE(tracker_->AddDestination(recorded_));
    api.Analytics = std::make_shared<AnalyticsHandler>(AnalyticsHandler{tracker_});

    shortcuts_ = std::make_shared<tova::shortcut_manager::Manager>(
        std::make_shared<tova::keyboard_shortcuts::DBStorage>(db_), deployed_);
    api.KeyboardShortcut = std::make_shared<KeyboardShortcutHandler>(KeyboardShortcutHandler{FromShortcutManager(shortcuts_)});
  }

  void TearDown() override {
    HubServices::TearDown();
    update_.reset();
    if (tracker_) tracker_->Shutdown();
    if (release_) release_->Stop();
  }

  // The events the tracker has handed on once `n` have arrived (at most 10 s).
  std::vector<tova::analytics::Event> Tracked(size_t n) {
    Eventually([&] { return recorded_->All().size() >= n; });
    return recorded_->All();
  }
  bool LoggedLine(const std::string& text) const {
    for (const auto& line : Logged()) {
      if (line == text) return true;
    }
    return false;
  }

  std::mutex mu_;
  web::testing::ScriptedResponse releaseAnswer_{
      .status = 200,
      .body = R"({"application_name":"","checksum":"","file_size":0,"installer_url":"","version":"2.5.0",)"
              R"("update_available":false,"type":"pkg"})"};
  std::unique_ptr<web::testing::TestServer> release_;
  std::shared_ptr<au::testing::FakeConfig> updateConfig_ = std::make_shared<au::testing::FakeConfig>();
  std::shared_ptr<au::app_update_channels::appUpdateChannelsService> channels_ =
      std::make_shared<au::app_update_channels::appUpdateChannelsService>();
  std::shared_ptr<au::appUpdateService> update_;
  std::shared_ptr<tova::taskbar::taskbar> taskbar_;
  std::shared_ptr<tova::analytics::service> tracker_;
  std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
  std::shared_ptr<Deployed> deployed_ = std::make_shared<Deployed>();
  std::shared_ptr<tova::shortcut_manager::Manager> shortcuts_;
};

TEST_F(MainApiDesktop, AnUpdateCheckAsksTheReleaseHostAndAFailureIsOnlyLogged) {
  web::HttpResponse checked = Send("POST", "/update/check");
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(checked.body, "{}");
  auto asked = release_->Requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, kCheckPath);
  EXPECT_NE(asked[0].query.find("current_version=2.5.0"), std::string::npos) << asked[0].query;

  {
    std::lock_guard lock(mu_);
    releaseAnswer_ = {.status = 500, .body = "down"};
  }
  web::HttpResponse failed = Send("POST", "/update/check");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, "{}");
  EXPECT_EQ(release_->Requests().size(), 2u);
  bool logged = false;
  for (const auto& line : Logged()) logged |= line.starts_with("Error checking for app update (from handler): ");
  EXPECT_TRUE(logged);
  // Without a token neither the host nor the update loop is reached.
  EXPECT_EQ(Send("POST", "/update/check", "", "").status, 401);
  EXPECT_EQ(release_->Requests().size(), 2u);
}

class MainApiDesktopBeforeTheUpdateLoop : public MainApiDesktop {
 protected:
  bool UpdateLoopRuns() const override { return false; }
};

TEST_F(MainApiDesktopBeforeTheUpdateLoop, AnInstallAnswers200AndLogsThatTheLoopIsNotThere) {
  web::HttpResponse res = Send("POST", "/update/install");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{}");
  EXPECT_TRUE(LoggedLine("Error installing app update (from handler): app_update_channels: Update install failed - "
                         "app_update_channels not initialized"));
}

TEST_F(MainApiDesktop, TheStatusItemAcceptsMenusAndIconsAndHandsNotificationsToTheLauncher) {
  struct Case {
    std::string path, body;
  };
  for (const Case& c : std::vector<Case>{
           {"/taskbar/icon", R"({"hoverText":"Recording","isRecording":true})"},
           {"/taskbar/icon", "not json"},
           {"/taskbar/setMenu", R"({"key":"glimSync","menuItem":{"uuid":"u","text":"Lighting","children":[]}})"},
           {"/taskbar/setMenu", R"({"key":"glimSync","menuItem":null})"},
           {"/taskbar/clearMenu", R"({"key":"glimSync","menuItem":null})"},
           // No launcher app listens yet.
           {"/notification", R"({"title":"Update","text":"Ready","onClickMode":1,"gameName":"MYGAME"})"},
       }) {
    web::HttpResponse res = Send("POST", c.path, c.body);
    EXPECT_EQ(res.status, 200) << c.path << " " << c.body;
    EXPECT_EQ(res.body, "{}") << c.path << " " << c.body;
  }

  // With the launcher's port open, a notification arrives there with its mode.
  auto ports = ::platform::messageport::NewUnixPorts((dir_ / "run").string());
  std::mutex mu;
  std::vector<std::string> got;
  auto port = ports->CreateLocal(tova::taskbar::native::kAppPortName, [&](std::uint32_t id, std::string_view data) {
    std::lock_guard lock(mu);
    if (id == tova::taskbar::native::kUserNotificationMessageId) got.emplace_back(data);
  });
  ASSERT_TRUE(port) << port.error().Text();
  base::Task loop = base::StartTask("launcher port", [&](std::stop_token stop) { (*port)->Run(stop); });
  web::HttpResponse shown = Send("POST", "/notification", R"({"title":"Clip saved","text":"MYGAME","onClickMode":3})");
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body, "{}");
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return !got.empty();
  }));
  loop.RequestStop();
  loop.Join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], tova::taskbar::native::UserNotificationMessage("Clip saved", "MYGAME", 3));
}

TEST_F(MainApiDesktop, TrackedEventsNameTheHubUnlessTheyNameTheirApp) {
  struct Case {
    std::string body;
    std::string event;
    std::map<std::string, nlohmann::json> properties;
  };
  const std::vector<Case> cases = {
      {R"({"event":"Lighting Opened"})", "Lighting Opened", {{"app", "tova"}}},
      {R"({"event":"Lighting Opened","properties":null})", "Lighting Opened", {{"app", "tova"}}},
      {R"({"event":"Effect Set","properties":{"app":"glimSync","effect":"wave","speed":2}})", "Effect Set",
       {{"app", "glimSync"}, {"effect", "wave"}, {"speed", 2}}},
      {R"({"event":"Effect Set","properties":{"effect":"wave"}})", "Effect Set", {{"app", "tova"}, {"effect", "wave"}}},
  };
  for (const Case& c : cases) {
    web::HttpResponse res = Send("POST", "/analytics/track", c.body);
    EXPECT_EQ(res.status, 200) << c.body;
    EXPECT_EQ(res.body, "{}") << c.body;
  }
  auto tracked = Tracked(cases.size());
  ASSERT_EQ(tracked.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(tracked[i].Event, cases[i].event) << cases[i].body;
    EXPECT_EQ(tracked[i].UserID, "") << cases[i].body;
    EXPECT_EQ(tracked[i].Properties, cases[i].properties) << cases[i].body;
  }

  // A closed queue refuses the event.
  tracker_->Shutdown();
  web::HttpResponse closed = Send("POST", "/analytics/track", R"({"event":"Late"})");
  EXPECT_EQ(closed.status, 500);
  EXPECT_EQ(closed.body, R"({"error": "event queue closed"})");
}

TEST_F(MainApiDesktop, ShortcutIdsOutsideTheRangeAreRefusedByTheManager) {
  struct Case {
    std::int64_t id;
    int status;
    std::string body;
  };
  const std::string trigger = R"({\"keys\":[4]})";
  for (const Case& c : std::vector<Case>{
           {74, 500, R"({"error": "AssignShortcut: Invalid shortcut ID 74"})"},
           {-1, 500, R"({"error": "AssignShortcut: Invalid shortcut ID -1"})"},
           {0, 200, "{}"},
           {73, 200, "{}"},
       }) {
    const std::string body = base::Sprintf(R"({"id":%d,"trigger_data":"%s","default_trigger":"ignored"})", c.id, trigger);
    web::HttpResponse res = Send("POST", "/keyboardShortcuts", body);
    EXPECT_EQ(res.status, c.status) << c.id;
    EXPECT_EQ(res.body, c.body) << c.id;
  }
  // The two accepted ones were deployed, in order.
  EXPECT_EQ(deployed_->All(), (std::vector<std::int64_t>{0, 73}));

  auto listed = Json(Send("GET", "/keyboardShortcuts"))["keyboardShortcuts"];
  ASSERT_TRUE(listed.is_array()) << listed;
  std::map<std::int64_t, nlohmann::json> byId;
  for (const auto& s : listed) byId[s["id"].get<std::int64_t>()] = s;
  ASSERT_TRUE(byId.contains(0) && byId.contains(73)) << listed;
  EXPECT_EQ(byId[73]["trigger_data"], R"({"keys":[4]})");
  // The body's default trigger is not stored.
  EXPECT_NE(byId[73]["default_trigger"], "ignored");
}

}  // namespace desktop_test
}  // namespace tova::publicapi::testing
