// The status-item proxy against a loopback HTTPS hub, and the hub's status-item events through
// a recording listener.
#include "core/utils/taskbar/taskbar.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"

namespace core::utils::taskbar {
namespace taskbar_test {

using nlohmann::json;

// Keeps each registration under an id of its own and records what is unregistered.
class Listener final : public EventListener {
 public:
  std::string Register(const std::string& event, std::function<void(const json&)> handler) override {
    std::string id = event + "#" + std::to_string(++count_);
    handlers_[event] = std::move(handler);
    return id;
  }
  void Unregister(const std::string& event, const std::string& id) override { removed.push_back(event + " " + id); }
  void Deliver(const std::string& event, const json& data) { handlers_.at(event)(data); }
  std::vector<std::string> removed;

 private:
  int count_ = 0;
  std::map<std::string, std::function<void(const json&)>> handlers_;
};

class Taskbar : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub_ = std::move(*started);
    api_ = std::make_shared<core_module_ipc::tova_api::ApiInstance>("https://" + hub_->Address(), hub_->CertificatePem(),
                                                                    "core-token");
    tova_ = std::make_unique<TovaVersion>(api_, listener_, TaskbarEventNames());
    base::DefaultLogger().AddFilter("taskbar test", base::LogLevel::kDebug, log_);
  }
  void TearDown() override { base::DefaultLogger().RemoveFilter("taskbar test"); }
  std::vector<std::string> Logged() {
    base::DefaultLogger().Flush();
    return log_->Messages();
  }

  std::unique_ptr<web::testing::TestServer> hub_;
  std::shared_ptr<core_module_ipc::tova_api::ApiInstance> api_;
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
  std::unique_ptr<TovaVersion> tova_;
  std::shared_ptr<base::RecordingLogWriter> log_ = std::make_shared<base::RecordingLogWriter>();
};

TEST_F(Taskbar, PostsTheThreeBodiesAsTheHubReadsThem) {
  hub_->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200, .body = "{}"}; });
  contextmenu::MenuItem child{"c1", "Default <fps>", {.Checkmark = true}, std::nullopt};
  contextmenu::MenuItem device{"d1", "95% Mouse", {.MenuBitmap = 1}, std::vector<contextmenu::MenuItem>{child}};
  contextmenu::MenuItem root{"r1", "Drevon configs", {}, std::vector<contextmenu::MenuItem>{device}};
  ASSERT_TRUE(tova_->SetContextMenu({"taskbar_config_menu", root}));
  tova_->SetTaskBarStatus(1, "Recording");
  tova_->SetTaskBarStatus(0, "Kelvara Tova");
  tova_->SetTaskBarStatus(2, "Other");
  ASSERT_TRUE(tova_->DisplayNotification("Out of sync", "Mouse & co", 6, ""));

  auto seen = hub_->Requests();
  ASSERT_EQ(seen.size(), 5u);
  struct Want {
    const char* target;
    const char* body;
  } want[] = {
      {"/taskbar/setMenu",
       R"({"key":"taskbar_config_menu","menuItem":{"uuid":"r1","text":"Drevon configs","style":{"checkmark":false,"grayedOut":false,"clickDisabled":false,"menuBitmap":0},"children":[)"
       R"({"uuid":"d1","text":"95% Mouse","style":{"checkmark":false,"grayedOut":false,"clickDisabled":false,"menuBitmap":1},"children":[)"
       R"({"uuid":"c1","text":"Default \u003cfps\u003e","style":{"checkmark":true,"grayedOut":false,"clickDisabled":false,"menuBitmap":0},"children":null}]}]}})"},
      {"/taskbar/icon", R"({"hoverText":"Recording","isRecording":true})"},
      {"/taskbar/icon", R"({"hoverText":"Kelvara Tova","isRecording":false})"},
      {"/taskbar/icon", R"({"hoverText":"Other","isRecording":false})"},
      {"/notification", R"({"title":"Out of sync","text":"Mouse \u0026 co","onClickMode":6,"gameName":""})"},
  };
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, want[i].target);
    EXPECT_EQ(seen[i].body, want[i].body);
    EXPECT_EQ(seen[i].Header("Authorization"), "Bearer core-token");
  }
}

TEST_F(Taskbar, HubFailuresAreReturnedOrLogged) {
  hub_->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 500, .body = "{}"}; });
  auto menu = tova_->SetContextMenu({"k", {}});
  ASSERT_FALSE(menu);
  EXPECT_TRUE(menu.error().Text().starts_with("SetContextMenu: ")) << menu.error().Text();
  auto shown = tova_->DisplayNotification("t", "x", 7, "g");
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().Text().starts_with("DisplayNotification: ")) << shown.error().Text();
  tova_->SetTaskBarStatus(0, "Kelvara Tova");
  bool logged = false;
  for (const auto& m : Logged()) logged = logged || m.starts_with("SetTaskBarStatus: ");
  EXPECT_TRUE(logged);
}

TEST_F(Taskbar, TheFourEventsReachTheirCallbacksAndClearRemovesEveryRegistration) {
  std::vector<std::string> calls;
  tova_->SetIconLeftDoubleClickCb([&] { calls.push_back("double click"); });
  tova_->SetNotificationClickCb([&](std::int64_t mode, const std::string& game) {
    calls.push_back("notification " + std::to_string(mode) + " " + game);
  });
  tova_->SetMouseSettingsChangeCb([&] { calls.push_back("mouse settings"); });
  tova_->SetContextMenuItemClickedCb([&](const std::string& uuid) { calls.push_back("item " + uuid); });

  listener_->Deliver(kIconLeftDoubleClickEvent, nullptr);
  listener_->Deliver(kNotificationClickEvent, {{"onClickMode", 6.0}, {"gameName", "Dota 2"}});
  listener_->Deliver(kNotificationClickEvent, {{"OnClickMode", 7.0}});  // any letter case
  listener_->Deliver(kMouseSettingsChangedEvent, "ignored");
  listener_->Deliver(kMenuItemClickEvent, {{"uuid", "u-1"}});
  // Payloads that do not decode: logged with the record as decoded so far, no call.
  listener_->Deliver(kNotificationClickEvent, {{"onClickMode", "six"}, {"gameName", "Dota 2"}});
  listener_->Deliver(kMenuItemClickEvent, {{"uuid", 12.0}});
  listener_->Deliver(kMenuItemClickEvent, "not a record");
  EXPECT_EQ(calls, (std::vector<std::string>{"double click", "notification 6 Dota 2", "notification 7 ", "mouse settings",
                                             "item u-1"}));
  auto logged = Logged();
  auto has = [&](const std::string& line) { return std::find(logged.begin(), logged.end(), line) != logged.end(); };
  EXPECT_TRUE(has("Data could not be converted into the correct format for SetNotificationClickCb: "
                  "taskbar.NotificationClickEvent{OnClickMode:0, GameName:\"Dota 2\"}\n"))
      << ::testing::PrintToString(logged);
  EXPECT_TRUE(has("Data could not be converted into the correct format for SetContextMenuItemClickedCb: "
                  "taskbar.MenuItemClickEvent{UUID:\"\"}\n"))
      << ::testing::PrintToString(logged);

  // A second registration of one event is kept beside the first.
  tova_->SetIconLeftDoubleClickCb([] {});
  EXPECT_EQ(tova_->RegisteredEvents().at(kIconLeftDoubleClickEvent).size(), 2u);
  tova_->Clear();
  std::sort(listener_->removed.begin(), listener_->removed.end());
  EXPECT_EQ(listener_->removed,
            (std::vector<std::string>{"EVENT_TASKBAR_ICON_LEFT_DOUBLE_CLICK EVENT_TASKBAR_ICON_LEFT_DOUBLE_CLICK#1",
                                      "EVENT_TASKBAR_ICON_LEFT_DOUBLE_CLICK EVENT_TASKBAR_ICON_LEFT_DOUBLE_CLICK#5",
                                      "EVENT_TASKBAR_MENU_ITEM_CLICK EVENT_TASKBAR_MENU_ITEM_CLICK#4",
                                      "EVENT_TASKBAR_MOUSE_SETTINGS_CHANGED EVENT_TASKBAR_MOUSE_SETTINGS_CHANGED#3",
                                      "EVENT_TASKBAR_NOTIFICATION_CLICK EVENT_TASKBAR_NOTIFICATION_CLICK#2"}));
}

}  // namespace taskbar_test
}  // namespace core::utils::taskbar
