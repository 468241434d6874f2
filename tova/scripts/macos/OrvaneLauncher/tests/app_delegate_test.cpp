// The application delegate in this process: the status menu, start-up and termination through a
// recording exec, and the hub's messages over real sockets in a temporary runtime folder with a
// simulated notification centre.
#include "tova/scripts/macos/OrvaneLauncher/app_delegate.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/channel.h"
#include "lib/base/json.h"
#include "platform/syslog/syslog.h"
#include "tova/scripts/macos/OrvaneLauncher/tests/loop_thread.h"
#include "shared/executils/tests/fake_exec.h"

namespace tova::scripts::macos::launcher {
namespace app_delegate_test {

namespace fs = std::filesystem;
namespace un = ::platform::user_notifications;
using namespace std::chrono_literals;

// The hub's message 1, field by field as it arrives (fields not ended by a NUL are allowed).
std::string Record(std::string_view title, std::string_view text, std::int32_t mode) {
  std::string r(kUserNotificationMessageSize, '\0');
  std::memcpy(r.data(), title.data(), std::min(title.size(), kTextFieldSize));
  std::memcpy(r.data() + kTextFieldSize, text.data(), std::min(text.size(), kTextFieldSize));
  std::memcpy(r.data() + 2 * kTextFieldSize, &mode, sizeof mode);
  return r;
}

struct Click {
  std::uint32_t msgid;
  std::string data;
};

// The hub's click port, served on a task. The launcher's "started" messages are counted apart.
class HubPort {
 public:
  explicit HubPort(::platform::messageport::Ports& ports) {
    auto made = ports.CreateLocal(kCorePortName, [this](std::uint32_t msgid, std::string_view data) {
      if (msgid == ::tova::taskbar::native::kLauncherStartedMessageId) {
        ++started;
        return;
      }
      (void)got.Send(Click{msgid, std::string(data)});
    });
    if (!made) throw std::runtime_error(made.error().Text());
    port = std::move(*made);
    task = base::StartTask("hub port", [this](std::stop_token stop) { port->Run(stop); });
  }
  ~HubPort() {
    task.RequestStop();
    task.Join();
  }
  std::optional<Click> Next(std::chrono::milliseconds wait) { return got.ReceiveFor(wait).value; }

  base::Channel<Click> got{16};
  std::atomic<int> started{0};
  std::unique_ptr<::platform::messageport::LocalPort> port;
  base::Task task;
};

class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/launcher-delegate-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    runtime_ = dir_ / "run";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::create_directories(dir_ / "OrvaneLauncher.app/Contents/MacOS");
    fs::create_directories(dir_ / "OrvaneLauncher.app/Contents/Resources");
    ports_ = ::platform::messageport::NewUnixPorts(runtime_.string());
  }

  void TearDown() override {
    OnLoop([this] { delegate_.reset(); });
    fs::remove_all(dir_);
  }

  template <class F>
  auto OnLoop(F fn) -> decltype(fn()) {
    return loop_.OnLoop(std::move(fn));
  }

  void WriteStrings(std::string_view text) {
    std::ofstream(dir_ / "OrvaneLauncher.app/Contents/Resources/Localizable.strings") << text;
  }

  // The delegate's start-up as the program runs it.
  void Start(std::vector<std::string> arguments) {
    LauncherEnvironment env;
    env.bundle = Bundle::ForExecutable((dir_ / "OrvaneLauncher.app/Contents/MacOS/OrvaneLauncher").string());
    env.arguments = std::move(arguments);
    env.loop = &loop_.loop();
    env.ports = ports_;
    env.center = &center_;
    env.tray = &tray_;
    env.exec = &exec_;
    env.makeNotifier = [] { return std::unique_ptr<OSEventNotifier>(); };
    OnLoop([&] {
      delegate_ = std::make_unique<AppDelegate>(std::move(env));
      ASSERT_TRUE(delegate_->claimAppPort());
      delegate_->awakeFromNib();
      delegate_->applicationDidFinishLaunching();
    });
  }

  std::string Script(std::string_view name) const {
    return (dir_ / "OrvaneLauncher.app/Contents/Resources" / (std::string(name) + ".sh")).string();
  }

  std::vector<executils::FakeExec::Call> CallsOf(std::string_view op) const {
    std::vector<executils::FakeExec::Call> out;
    for (auto& c : exec_.Calls()) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }

  void SendFromHub(std::uint32_t msgid, std::string_view data) {
    auto app = ports_->CreateRemote(kAppPortName);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->Send(msgid, data, 5s));
  }

  // Waits until the centre holds `count` notifications.
  std::vector<un::UserNotification> Delivered(std::size_t count) {
    std::vector<un::UserNotification> now;
    for (int i = 0; i < 500; ++i) {
      now = OnLoop([this] { return center_.deliveredNotifications(); });
      if (now.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return now;
  }

  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  bool LogHas(std::string_view line) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& m : log_.Messages()) {
        if (m == line) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  fs::path dir_, runtime_;
  std::shared_ptr<::platform::messageport::Ports> ports_;
  testing::LoopThread loop_;
  un::SimCenter center_;
  ::platform::status_item::SimStatusItem tray_;
  executils::FakeExec exec_;
  ::platform::syslog::ScopedRecordingSink log_;
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, MenuTitlesComeFromTheStringTableOrShowTheirKeys) {
  struct Case {
    const char* strings;
    const char* launch;
    const char* quit;
  };
  for (const Case& c : {Case{nullptr, "LAUNCH_CLIENT", "QUIT"},
                        Case{"/* menu */\n\"LAUNCH_CLIENT\" = \"Open \\\"Tova\\\"\";\n// q\n\"QUIT\"=\"Quit\";\n",
                             "Open \"Tova\"", "Quit"},
                        Case{"\"QUIT\" = \"Quit\";\nnot a line\n", "LAUNCH_CLIENT", "Quit"}}) {
    if (c.strings != nullptr) WriteStrings(c.strings);
    Start({"/bundle/OrvaneLauncher"});
    OnLoop([&] {
      const StatusMenu& menu = delegate_->statusMenu();
      EXPECT_EQ(const_cast<StatusMenu&>(menu).itemWithTag(1)->title, c.launch);
      EXPECT_EQ(const_cast<StatusMenu&>(menu).itemWithTag(-1)->title, c.quit);
      EXPECT_FALSE(menu.autoenablesItems);
      const StatusItem& item = delegate_->statusItem();
      EXPECT_TRUE(item.squareLength && item.highlightMode);
      ASSERT_NE(item.image, nullptr);
      EXPECT_TRUE(item.image->isTemplate);
      EXPECT_EQ(item.image->path, (dir_ / "OrvaneLauncher.app/Contents/Resources/taskbar.png").string());
      delegate_.reset();
    });
  }
}

TEST_F(AppDelegateTest, StartScriptGetsTheArgumentsUnchangedAndInstallerStartsComeToTheFront) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> scriptArgs;
    bool front;
  };
  for (const Case& c : {Case{{"/b/OrvaneLauncher"}, {}, false},
                        Case{{"/b/OrvaneLauncher", "launchFromInstaller", "-x y"}, {"launchFromInstaller", "-x y"}, true},
                        Case{{"/b/OrvaneLauncher", "launchfrominstaller"}, {"launchfrominstaller"}, false}}) {
    const auto before = CallsOf("ExecuteCommandWithCmdReturned").size();
    Start(c.argv);
    const auto calls = CallsOf("ExecuteCommandWithCmdReturned");
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().program, "/bin/sh");
    std::vector<std::string> expected{Script("launchOrvaneCore")};
    expected.insert(expected.end(), c.scriptArgs.begin(), c.scriptArgs.end());
    EXPECT_EQ(calls.back().args, expected);
    OnLoop([&] {
      EXPECT_EQ(delegate_->activatedIgnoringOtherApps(), c.front);
      delegate_.reset();
    });
  }
}

TEST_F(AppDelegateTest, IsArgPresentMatchesWholeArgumentsProgramPathIncluded) {
  Start({"/b/OrvaneLauncher", "launchFromInstaller", "two words"});
  OnLoop([&] {
    DrevonLauncher& l = delegate_->launcher();
    EXPECT_TRUE(l.isArgPresent("/b/OrvaneLauncher"));
    EXPECT_TRUE(l.isArgPresent("launchFromInstaller"));
    EXPECT_TRUE(l.isArgPresent("two words"));
    EXPECT_FALSE(l.isArgPresent("two"));
    EXPECT_FALSE(l.isArgPresent("LAUNCHFROMINSTALLER"));
    EXPECT_FALSE(l.isArgPresent(""));
  });
}

TEST_F(AppDelegateTest, ReopenTheIconAndTheClientItemOpenTheClientQuitStopsOnceAndNeverStartsAgain) {
  Start({"/b/OrvaneLauncher"});
  const fs::path client = dir_ / "OrvaneLauncher.app/Contents/Helpers/Kelvara Tova Client.app";
  // No client in the bundle: one line, and nothing opened (a folder would open a file manager).
  fs::create_directories(client);
  OnLoop([&] { delegate_->menuItemSelected(1); });
  EXPECT_TRUE(LogHas("Orvane: no desktop client at " + client.string()));
  fs::remove(client);
  std::ofstream(client) << "#!/bin/sh\n";

  EXPECT_FALSE(OnLoop([&] { return delegate_->applicationShouldHandleReopen(); }));
  OnLoop([&] { delegate_->menuItemSelected(1); });
  OnLoop([&] { tray_.Activate(); });
  // The drawn menu's own items: 1 is the client, like the item above.
  OnLoop([&] { EXPECT_TRUE(tray_.Click({0})); });
  for (int i = 0; i < 500 && CallsOf("LaunchApplication").size() < 4; ++i) std::this_thread::sleep_for(10ms);
  const auto opened = CallsOf("LaunchApplication");
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0].program, client.string());
  EXPECT_TRUE(opened[0].args.empty());

  OnLoop([&] {
    delegate_->applicationWillTerminate();
    delegate_->applicationWillTerminate();
    delegate_->launcher().launch();
  });
  std::vector<std::string> scripts;
  for (const auto& c : CallsOf("ExecuteCommandWithCmdReturned")) scripts.push_back(c.args.at(0));
  EXPECT_EQ(scripts, (std::vector<std::string>{Script("launchOrvaneCore"), Script("stopOrvaneCore")}));
}

TEST_F(AppDelegateTest, NotificationsShowTitleTextAndModeAndEmptyTitlesStillShowTheText) {
  Start({"/b/OrvaneLauncher"});
  SendFromHub(kUserNotificationMessageId, Record("", "only text", 42));
  SendFromHub(kUserNotificationMessageId, Record("Title", "Body <b>", -7));
  const auto shown = Delivered(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "");
  EXPECT_EQ(shown[0].informativeText, "only text");
  EXPECT_EQ(shown[0].userInfo, (std::map<std::string, std::int64_t>{{"onClickMode", 42}}));
  EXPECT_TRUE(shown[0].defaultSound);
  EXPECT_EQ(shown[1].title, "Title");
  EXPECT_EQ(shown[1].informativeText, "Body <b>");
  EXPECT_EQ(shown[1].userInfo.at("onClickMode"), -7);
  EXPECT_EQ(OnLoop([&] { return center_.Presented(); }), 2);
}

TEST_F(AppDelegateTest, MessagesOfAnotherIdOrSizeAreLoggedAndFullFieldsAndBadUtf8StillRead) {
  Start({"/b/OrvaneLauncher"});
  SendFromHub(9, "x");
  EXPECT_TRUE(LogHas("Orvane MessagePortCallback: msgid 9"));
  SendFromHub(kUserNotificationMessageId, Record("t", "x", 1).substr(0, 2051));
  EXPECT_TRUE(LogHas("Orvane MessagePortCallback: dropped a notification of 2051 bytes"));
  SendFromHub(kUserNotificationMessageId, Record("t", "x", 1) + "z");
  EXPECT_TRUE(LogHas("Orvane MessagePortCallback: dropped a notification of 2053 bytes"));

  const std::string fullTitle(1024, 'T');
  SendFromHub(kUserNotificationMessageId, Record(fullTitle, "bad \xff\xfe utf-8", 5));
  const auto shown = Delivered(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, fullTitle);
  EXPECT_EQ(shown[0].informativeText, "bad \xEF\xBF\xBD\xEF\xBF\xBD utf-8");
  EXPECT_EQ(shown[0].userInfo.at("onClickMode"), 5);
}

TEST_F(AppDelegateTest, EachContentsClickSendsItsOwnModeOnceAndRemovesTheNotification) {
  HubPort hub(*ports_);
  Start({"/b/OrvaneLauncher"});
  SendFromHub(kUserNotificationMessageId, Record("a", "a", 7));
  SendFromHub(kUserNotificationMessageId, Record("b", "b", -3));
  const auto shown = Delivered(2);
  ASSERT_EQ(shown.size(), 2u);
  for (int i : {1, 0}) {
    EXPECT_TRUE(OnLoop([&] { return center_.Activate(shown[i].identifier, un::ActivationType::kContentsClicked); }));
    auto click = hub.Next(5s);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->msgid, kNotificationClickMessageId);
    std::int32_t mode = 0;
    ASSERT_EQ(click->data.size(), sizeof mode);
    std::memcpy(&mode, click->data.data(), sizeof mode);
    EXPECT_EQ(mode, shown[i].userInfo.at("onClickMode"));
  }
  EXPECT_FALSE(hub.Next(200ms));
  EXPECT_TRUE(OnLoop([&] { return center_.deliveredNotifications(); }).empty());
}

TEST_F(AppDelegateTest, OtherActivationsSendNothingAndLeaveTheNotification) {
  HubPort hub(*ports_);
  Start({"/b/OrvaneLauncher"});
  SendFromHub(kUserNotificationMessageId, Record("a", "a", 1));
  const auto shown = Delivered(1);
  ASSERT_EQ(shown.size(), 1u);
  for (auto type : {un::ActivationType::kNone, un::ActivationType::kActionButtonClicked, un::ActivationType::kReplied,
                    un::ActivationType::kAdditionalActionClicked}) {
    OnLoop([&] { return center_.Activate(shown[0].identifier, type); });
  }
  EXPECT_FALSE(hub.Next(200ms));
  EXPECT_EQ(OnLoop([&] { return center_.deliveredNotifications(); }).size(), 1u);
}

TEST_F(AppDelegateTest, ClicksWithoutTheHubAreDroppedAndARestartedHubGetsTheNextThroughANewPort) {
  Start({"/b/OrvaneLauncher"});
  for (int mode : {1, 2, 3}) SendFromHub(kUserNotificationMessageId, Record("n", "n", mode));
  const auto shown = Delivered(3);
  ASSERT_EQ(shown.size(), 3u);
  auto click = [&](int i) {
    OnLoop([&] { return center_.Activate(shown[i].identifier, un::ActivationType::kContentsClicked); });
  };
  {
    HubPort hub(*ports_);
    click(0);
    ASSERT_TRUE(hub.Next(5s));
  }
  click(1);  // the cached port is gone, and so is the hub
  EXPECT_EQ(OnLoop([&] { return center_.deliveredNotifications(); }).size(), 1u);
  HubPort restarted(*ports_);
  click(2);
  auto got = restarted.Next(5s);
  ASSERT_TRUE(got);
  std::int32_t mode = 0;
  std::memcpy(&mode, got->data.data(), sizeof mode);
  EXPECT_EQ(mode, 3);
  EXPECT_FALSE(restarted.Next(200ms));
  EXPECT_TRUE(OnLoop([&] { return center_.deliveredNotifications(); }).empty());
}

TEST_F(AppDelegateTest, ASecondLauncherFindsThePortTakenAndItsOwner) {
  Start({"/b/OrvaneLauncher"});
  LauncherEnvironment env;
  env.loop = &loop_.loop();
  env.ports = ports_;
  env.center = &center_;
  env.exec = &exec_;
  AppDelegate second(std::move(env));
  int owner = 0;
  auto claimed = second.claimAppPort(&owner);
  ASSERT_FALSE(claimed);
  EXPECT_TRUE(base::Is(claimed.error(), ::platform::messageport::ErrNameInUse));
  EXPECT_EQ(owner, ::getpid());
}

// The hub's message 3 as its taskbar writes it.
std::string HubState(const std::string& hoverText = "") {
  ::tova::taskbar::native::taskbarState state;
  contextmenu::MenuItem glim{"g", "Glim_configs", {}, std::vector<contextmenu::MenuItem>{}};
  glim.Children->push_back({"day", "Day", {.Checkmark = true}, std::vector<contextmenu::MenuItem>{}});
  glim.Children->push_back({"night", "Night", {}, std::vector<contextmenu::MenuItem>{}});
  contextmenu::MenuItem core{"root", "Configs", {}, std::vector<contextmenu::MenuItem>{}};
  core.Children->push_back({"dev", "85% Mouse", {.MenuBitmap = 2},
                            std::vector<contextmenu::MenuItem>{{"cfg", "Default", {.GrayedOut = true}, std::nullopt}}});
  core.Children->push_back({"title", "No devices", {.ClickDisabled = true, .MenuBitmap = 7}, std::nullopt});
  state.Menus["glimsync_config_context_menu"] = glim;
  state.Menus["core_menu"] = core;
  state.HoverText = hoverText;
  return *base::JsonMarshal(state);
}

TEST_F(AppDelegateTest, TheHubsMenusAreDrawnByKeyAboveTheLaunchersItemsWithTheirStyles) {
  WriteStrings("\"LAUNCH_CLIENT\" = \"Open\";\n\"QUIT\" = \"Quit\";\n");
  Start({"/b/OrvaneLauncher"});
  // Before the hub speaks: the launcher's two items alone.
  OnLoop([&] {
    ASSERT_EQ(tray_.Menu().size(), 2u);
    EXPECT_EQ(tray_.Menu()[0].label, "Open");
    EXPECT_EQ(tray_.Menu()[1].tag, -1);
  });
  SendFromHub(::tova::taskbar::native::kTaskbarStateMessageId, HubState("Recording"));
  ASSERT_TRUE(WaitFor([&] { return OnLoop([&] { return tray_.Menu().size() == 5; }); }));
  OnLoop([&] {
    const auto& menu = tray_.Menu();
    EXPECT_EQ(tray_.ToolTip(), "Recording");
    // Keys in byte order: "core_menu" before "glimsync_config_context_menu".
    EXPECT_EQ(menu[0].label, "Configs");
    EXPECT_EQ(menu[1].label, "Glim_configs");
    EXPECT_TRUE(menu[2].separator);
    EXPECT_EQ(menu[3].tag, 1);
    EXPECT_EQ(menu[4].tag, -1);
    struct Want {
      const ::platform::status_item::MenuRow& row;
      std::string label, uuid, icon;
      bool enabled, checked, reportsClick;
      size_t children;
    };
    const Want rows[] = {
        {menu[0].children[0], "85% Mouse", "dev", "battery-good", true, false, true, 1},
        {menu[0].children[0].children[0], "Default", "cfg", "", false, false, true, 0},
        {menu[0].children[1], "No devices", "title", "", true, false, false, 0},
        {menu[1].children[0], "Day", "day", "", true, true, true, 0},
        {menu[1].children[1], "Night", "night", "", true, false, true, 0},
    };
    for (const Want& w : rows) {
      SCOPED_TRACE(w.label);
      EXPECT_EQ(w.row.label, w.label);
      EXPECT_EQ(w.row.uuid, w.uuid);
      EXPECT_EQ(w.row.iconName, w.icon);
      EXPECT_EQ(w.row.enabled, w.enabled);
      EXPECT_EQ(w.row.checked, w.checked);
      EXPECT_EQ(w.row.reportsClick, w.reportsClick);
      EXPECT_EQ(w.row.children.size(), w.children);
      EXPECT_EQ(w.row.tag, 0);
    }
  });
  // A state that cannot be read leaves the menu as it was.
  SendFromHub(::tova::taskbar::native::kTaskbarStateMessageId, "{not json");
  EXPECT_TRUE(LogHas("Orvane MessagePortCallback: unreadable taskbar state: invalid character 'n' looking for beginning "
                     "of object key string"));
  EXPECT_EQ(OnLoop([&] { return tray_.Menu().size(); }), 5u);
}

TEST_F(AppDelegateTest, AHubItemsClickGoesBackAsItsUuidAndWithoutAHubClearsTheHubsMenus) {
  auto hub = std::make_unique<HubPort>(*ports_);
  Start({"/b/OrvaneLauncher"});
  EXPECT_TRUE(WaitFor([&] { return hub->started == 1; })) << "the launcher did not ask the hub for its menus";
  SendFromHub(::tova::taskbar::native::kTaskbarStateMessageId, HubState());
  ASSERT_TRUE(WaitFor([&] { return OnLoop([&] { return tray_.Menu().size() == 5; }); }));
  OnLoop([&] { EXPECT_TRUE(tray_.Click({1, 1})); });  // Glim configs, Night
  auto click = hub->Next(5s);
  ASSERT_TRUE(click);
  EXPECT_EQ(click->msgid, ::tova::taskbar::native::kMenuItemClickMessageId);
  EXPECT_EQ(click->data, "night");

  hub.reset();
  OnLoop([&] { EXPECT_TRUE(tray_.Click({1, 0})); });
  OnLoop([&] {
    ASSERT_EQ(tray_.Menu().size(), 2u) << "the menus of a hub that is gone stayed";
    EXPECT_TRUE(delegate_->hubState().Menus.empty());
  });
}

}  // namespace app_delegate_test
}  // namespace tova::scripts::macos::launcher
