// The status-bar menu against a loopback stand-in hub, reached through the real outgoing-call
// client, with its debouncer on a fake clock.
#include "glimSync/utils/taskbar_config_menu/taskbar_config_menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "glimSync/config/fake.h"
#include "glimSync/utils/glimsync_module_ipc/glimsync_module_ipc.h"
#include "lib/web/testing/testing.h"
#include "shared/eventing/testing/recording_event_manager.h"

namespace taskbar_config_menu_test {

namespace menu = glimSync::utils::taskbar_config_menu;
namespace cfg = glim::types::configuration_types;
using namespace std::chrono_literals;
using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;
using web::testing::TestServer;

cfg::GlimSyncConfiguration Config(std::string id, std::string name) {
  cfg::GlimSyncConfiguration c;
  c.Id = std::move(id);
  c.Name = std::move(name);
  return c;
}

struct FakeStore final : menu::allDevicesCacheService, menu::configDbService {
  std::mutex mu;
  int64_t devices = 1;
  std::vector<cfg::GlimSyncConfiguration> configs = {Config("id-a", "a"), Config("id-b", "B")};
  std::string current = "id-a";
  base::Result<int64_t> GetDevicesCount() override {
    std::lock_guard lock(mu);
    return devices;
  }
  base::Result<std::vector<cfg::GlimSyncConfiguration>> GetActiveConfigs() override {
    std::lock_guard lock(mu);
    return configs;
  }
  base::Result<std::string> GetCurrentConfigId() override {
    std::lock_guard lock(mu);
    return current;
  }
};

struct FakeLocalization final : menu::localizationService {
  std::mutex mu;
  std::string title = "Lighting";  // empty, as the service reads a locale without the text
  bool fails = false;
  std::function<void()> changed;
  base::Result<std::string> GetLocalizedText(const std::string& key) override {
    std::lock_guard lock(mu);
    if (key != "quill.taskbar.configMenuTitle" || fails) return base::Fail("no such key");
    return title;
  }
  void RegisterLocaleChangedCallback(std::function<void()> fn) override { changed = std::move(fn); }
};

class GlimSyncTaskbarMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::module_ipc::InitClientCache();
    auto h = TestServer::Start();
    ASSERT_TRUE(h);
    hub = std::move(*h);
    hub->SetHandler([](const RecordedRequest&) { return ScriptedResponse{200}; });
    cfg->tovaAddress = "https://" + hub->Address();
    cfg->tovaCert = hub->CertificatePem();
    cfg->tovaToken = "hub-token";
    ipc = std::make_shared<glimSync::utils::glimsync_module_ipc::glimSyncModuleIPC>(cfg);
    svc = menu::service::NewService(store, store, ipc, localization, &socket, clock);
    svc->SetConfigClickCallback([this](const std::string& id) {
      std::lock_guard lock(clickedMu);
      clicked.push_back(id);
    });
  }

  // The menu calls the hub has had.
  std::vector<RecordedRequest> MenuCalls() {
    std::vector<RecordedRequest> out;
    for (auto& r : hub->Requests())
      if (r.path == "/taskbar/setMenu" || r.path == "/taskbar/clearMenu") out.push_back(r);
    return out;
  }
  // Waits (in real time) until the hub has had `n` menu calls.
  bool WaitForMenuCalls(size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (MenuCalls().size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  nlohmann::json LastMenu() { return nlohmann::json::parse(MenuCalls().back().body); }

  std::shared_ptr<glimSync::config::FakeConfig> cfg = std::make_shared<glimSync::config::FakeConfig>();
  std::unique_ptr<TestServer> hub;
  std::shared_ptr<glimSync::utils::glimsync_module_ipc::glimSyncModuleIPC> ipc;
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<FakeLocalization> localization = std::make_shared<FakeLocalization>();
  ::eventing::testing::RecordingEventManager socket;  // the hub's
  base::FakeClock clock;
  std::shared_ptr<menu::service> svc;
  std::mutex clickedMu;
  std::vector<std::string> clicked;
};

TEST_F(GlimSyncTaskbarMenuTest, ABurstOfUpdatesRebuildsOnce250msAfterTheLast) {
  for (int i = 0; i < 5; ++i) {
    svc->Update();
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(20ms);
  }
  // 20 ms after the last request: 229 ms more and still nothing.
  clock.Advance(229ms);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_TRUE(MenuCalls().empty());
  clock.Advance(1ms);
  ASSERT_TRUE(WaitForMenuCalls(1));
  ASSERT_TRUE(clock.WaitForWaiters(1));  // the debouncer is idle again
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(MenuCalls().size(), 1u);

  auto call = MenuCalls().back();
  EXPECT_EQ(call.path, "/taskbar/setMenu");
  EXPECT_EQ(call.Header("Authorization"), "Bearer hub-token");
  auto body = LastMenu();
  EXPECT_EQ(body["key"], "glimsync_config_context_menu");
  const auto& parent = body["menuItem"];
  EXPECT_EQ(parent["text"], "Lighting");
  EXPECT_EQ(parent["uuid"].get<std::string>().size(), 36u);
  EXPECT_EQ(parent["style"], nlohmann::json({{"checkmark", false}, {"grayedOut", false}, {"clickDisabled", false}, {"menuBitmap", 0}}));
  // Byte order puts "B" before "a"; the current one is checked; children carry [] children.
  ASSERT_EQ(parent["children"].size(), 2u);
  EXPECT_EQ(parent["children"][0]["text"], "B");
  EXPECT_EQ(parent["children"][0]["uuid"], "id-b");
  EXPECT_EQ(parent["children"][0]["style"]["checkmark"], false);
  EXPECT_EQ(parent["children"][1]["text"], "a");
  EXPECT_EQ(parent["children"][1]["style"]["checkmark"], true);
  EXPECT_EQ(parent["children"][1]["children"], nlohmann::json::array());

  // Each rebuild makes a new parent; a language change rebuilds at once, without the clock.
  const std::string firstParent = parent["uuid"];
  // No translation, as an empty text or a failed lookup: the built-in title.
  ASSERT_TRUE(localization->changed);
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed lookup" : "empty text");
    {
      std::lock_guard lock(localization->mu);
      localization->title.clear();
      localization->fails = fails;
    }
    const size_t before = MenuCalls().size();
    localization->changed();
    ASSERT_EQ(MenuCalls().size(), before + 1);
    EXPECT_EQ(LastMenu()["menuItem"]["text"], "Glim configs");
    EXPECT_NE(LastMenu()["menuItem"]["uuid"], firstParent);
  }
}

TEST_F(GlimSyncTaskbarMenuTest, NoDevicesClearsTheMenuAndNoConfigurationsSendsAnEmptyOne) {
  {
    std::lock_guard lock(store->mu);
    store->devices = 0;
  }
  svc->update();
  ASSERT_EQ(MenuCalls().size(), 1u);
  EXPECT_EQ(MenuCalls()[0].path, "/taskbar/clearMenu");
  EXPECT_EQ(LastMenu(), nlohmann::json({{"key", "glimsync_config_context_menu"}, {"menuItem", nullptr}}));
  {
    std::lock_guard lock(store->mu);
    store->devices = 2;
    store->configs.clear();
  }
  svc->update();
  ASSERT_EQ(MenuCalls().size(), 2u);
  EXPECT_EQ(MenuCalls()[1].path, "/taskbar/setMenu");
  EXPECT_EQ(LastMenu()["menuItem"]["children"], nlohmann::json::array());
}

TEST_F(GlimSyncTaskbarMenuTest, OnlyEntriesOfTheLastMenuSwitchConfigurations) {
  auto click = [&](const nlohmann::json& data) { ASSERT_TRUE(socket.Deliver("EVENT_TASKBAR_MENU_ITEM_CLICK", data)); };
  click({{"uuid", "id-b"}});  // nothing was sent yet
  svc->update();
  const std::string parent = LastMenu()["menuItem"]["uuid"];
  click({{"uuid", "id-b"}});
  click({{"uuid", parent}});
  click({{"uuid", 7}});  // not the event's form: logged and dropped
  {
    std::lock_guard lock(store->mu);
    store->configs = {Config("id-c", "c")};
  }
  svc->update();
  click({{"uuid", "id-b"}});  // gone from the new menu
  click({{"uuid", "id-c"}});
  std::lock_guard lock(clickedMu);
  EXPECT_EQ(clicked, (std::vector<std::string>{"id-b", "id-c"}));
}

}  // namespace taskbar_config_menu_test
