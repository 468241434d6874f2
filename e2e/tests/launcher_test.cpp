// The launcher app as the user starts the suite with it: a copy of the built bundle, its own start
// script starting the installed hub on the demo, the hub starting the core. Under an X server
// whose keyboard is on its German group, the launcher tells the core that layout; quitting the
// launcher stops the hub, which takes the core down with it and removes the launcher's file about
// the core.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "platform/dbus/testing/private_bus.h"
#include "platform/status_item/testing/fake_tray.h"
#include "platform/user_notifications/testing/fake_server.h"
#include "platform/workspace/testing/x11_testing.h"

namespace launcher_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Read;
using e2e::WaitFor;

// The hub the launcher's start script became (its one child running the hub) and the core that
// hub started; false when they are not there within 90 s.
bool HubAndCore(e2e::Suite& suite, int launcher, int& hub, int& core) {
  return WaitFor([&] {
    auto hubs = e2e::Children(launcher, suite.hubProgram());
    if (hubs.size() != 1) return false;
    hub = hubs.front();
    auto cores = e2e::Children(hub, suite.coreProgram());
    if (cores.empty()) return false;
    core = cores.front();
    return true;
  }, 90s);
}

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_launcher_" + std::to_string(::getpid())));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
    // A copy, not a link: the launcher finds its bundle from /proc/self/exe.
    bundle_ = suite_->home().parent_path() / "OrvaneLauncher.app";
    std::error_code ec;
    fs::copy(fs::path(BUILD_DIR) / "OrvaneLauncher.app", bundle_, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << "copying the launcher's bundle: " << ec.message();
  }
  void TearDown() override {
    if (suite_ && HasFailure()) {
      std::cerr << "hub log:\n" << Read(suite_->home() / "Logs" / "tova-errorlog.txt");
    }
    suite_.reset();
  }

  std::unique_ptr<e2e::Suite> suite_;
  fs::path bundle_;
};

TEST_F(Launcher, StartsTheSuiteTellsTheCoreTheKeyboardLayoutAndStopsTheSuiteOnQuit) {
  // The keyboard on its second group, German, before the launcher comes up: the notifier
  // reports the selected layout when it registers.
  auto x = platform::x11_testing::Xvfb::Start();
  base::Status keyboard = x ? platform::x11_testing::SetKeyboardLayouts((*x)->Display(), "us,de")
                            : base::Status(base::Fail(x.error()));
  if (keyboard) keyboard = platform::x11_testing::LockKeyboardGroup((*x)->Display(), 1);

  // The launcher gets what scripts/run gives the hub and passes it on unchanged; its start script
  // finds the hub in KELVARA_TOVA. Debug logging lets the core's information lines reach the
  // hub's log.
  e2e::HubOptions options;
  options.startedThrough = (bundle_ / "Contents" / "MacOS" / "OrvaneLauncher").string();
  options.extraArgs = {"-enableDebugLog"};
  options.extraEnv = {"KELVARA_TOVA=" + (suite_->home() / "install" / "bin" / "tova").string()};
  options.extraEnv.push_back(keyboard ? "DISPLAY=" + (*x)->Display() : "DISPLAY=");
  auto started = suite_->StartHub(options);
  ASSERT_TRUE(started) << started.error().Text();
  const int launcher = suite_->hub().Pid();

  // The launcher's start script became the hub, a child of the launcher; the hub starts the core.
  int hub = 0, core = 0;
  ASSERT_TRUE(HubAndCore(*suite_, launcher, hub, core))
      << "the launcher's start script did not start the hub, or the hub no core";
  const fs::path coreFile = suite_->runtime() / "launcher-core.json";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(coreFile); }, 90s)) << "the hub wrote no launcher-core.json";

  const fs::path log = suite_->home() / "Logs" / "tova-errorlog.txt";
  if (keyboard) {
    EXPECT_TRUE(WaitFor([&] {
      return Read(log).find("Setting input region from client to: org.xkb.keylayout.German") != std::string::npos;
    }, 60s)) << "the core was not told the German layout";
  }

  // Quitting: the launcher ends, its stop script stops the hub, the hub its core.
  ASSERT_TRUE(suite_->hub().Signal(SIGTERM));
  EXPECT_TRUE(WaitFor([&] { return !e2e::Running(launcher); }, 30s)) << "the launcher did not quit";
  EXPECT_TRUE(suite_->hub().Wait());
  EXPECT_EQ(suite_->hub().ExitCode(), 0);
  EXPECT_TRUE(WaitFor([&] { return !e2e::Running(hub); }, 60s)) << "the hub did not stop";
  EXPECT_TRUE(WaitFor([&] { return !e2e::Running(core); }, 30s)) << "the core did not stop";
  EXPECT_FALSE(fs::exists(coreFile)) << "the hub left launcher-core.json behind";
  EXPECT_FALSE(fs::exists(suite_->runtime() / "orvane-launcher-tova.pid"));

  if (!keyboard) GTEST_SKIP() << "the keyboard layout was not checked: " << keyboard.error().Text();
}

// A launcher killed while its hub runs, and started again: its hub ends at once as a second
// instance, and the new launcher's Quit stops the hub that kept running.
TEST_F(Launcher, ALauncherStartedAgainAfterBeingKilledQuitsTheHubThatRuns) {
  e2e::HubOptions options;
  options.startedThrough = (bundle_ / "Contents" / "MacOS" / "OrvaneLauncher").string();
  options.extraEnv = {"KELVARA_TOVA=" + (suite_->home() / "install" / "bin" / "tova").string(), "DISPLAY="};
  auto started = suite_->StartHub(options);
  ASSERT_TRUE(started) << started.error().Text();
  const int first = suite_->hub().Pid();
  int hub = 0;
  ASSERT_TRUE(WaitFor([&] {
    auto hubs = e2e::Children(first, suite_->hubProgram());
    if (hubs.empty()) return false;
    hub = hubs.front();
    return !e2e::Children(hub, suite_->coreProgram()).empty();
  }, 90s)) << "the launcher's start script did not start the hub, or the hub no core";
  const fs::path pidFile = suite_->runtime() / "orvane-launcher-tova.pid";
  EXPECT_EQ(Read(pidFile), std::to_string(hub) + "\n");

  // Each hub logs its version line before it looks for another one.
  const fs::path log = suite_->home() / "Logs" / "tova-errorlog.txt";
  auto hubStarts = [&] {
    const std::string text = Read(log);
    size_t n = 0;
    for (size_t at = text.find("Tova App Version"); at != std::string::npos; at = text.find("Tova App Version", at + 1)) ++n;
    return n;
  };
  const size_t before = hubStarts();
  ASSERT_TRUE(suite_->hub().Kill());
  (void)suite_->hub().Wait();
  ASSERT_TRUE(e2e::Running(hub));
  started = suite_->StartHub(options);
  ASSERT_TRUE(started) << started.error().Text();
  const int second = suite_->hub().Pid();
  // The second launcher's hub finds the first and ends; the file still names the running hub.
  EXPECT_TRUE(WaitFor([&] { return hubStarts() > before; }, 60s)) << "the second launcher started no hub";
  EXPECT_TRUE(WaitFor([&] { return e2e::Children(second, suite_->hubProgram()).empty(); }, 60s));
  EXPECT_EQ(Read(pidFile), std::to_string(hub) + "\n");

  ASSERT_TRUE(suite_->hub().Signal(SIGTERM));
  EXPECT_TRUE(suite_->hub().Wait());
  EXPECT_TRUE(WaitFor([&] { return !e2e::Running(hub); }, 60s)) << "Quit left the running hub";
  EXPECT_FALSE(fs::exists(pidFile));
}

// The installed suite as a log-in starts it: the autostart entry's Exec line runs the installed
// launcher, on a session bus of its own (a tray's watcher and host, a notification server) and
// an X server. The tray shows the launcher's items, the core's menu of the keyboard's
// configurations and the lighting service's menu; a click on one of the keyboard's deploys it
// and moves the check mark; a notification the
// client asks for reaches the server, and its click reaches the client; Quit stops the suite.
class LauncherRoad : public e2e::ClientRoadTest {
 protected:
  LauncherRoad() : ClientRoadTest("e2e_launcher_road") {}

  void BeforeHubStarts() override {
    auto x = platform::x11_testing::Xvfb::Start();
    ASSERT_TRUE(x) << x.error().Text();
    x_ = std::move(*x);
    auto bus = platform::dbus::testing::PrivateBus::Start();
    ASSERT_TRUE(bus) << bus.error().Text();
    bus_ = std::move(*bus);
    StartTray();
  }

  // The desktop's tray (its watcher and host) and notification server on the bus.
  void StartTray() {
    auto watcher = platform::status_item::testing::FakeWatcher::Start(*bus_);
    ASSERT_TRUE(watcher) << watcher.error().Text();
    watcher_ = std::move(*watcher);
    auto host = platform::status_item::testing::TrayHost::Start(*bus_);
    ASSERT_TRUE(host) << host.error().Text();
    host_ = std::move(*host);
    auto server = platform::user_notifications::testing::FakeNotificationServer::Start(*bus_);
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
  }

  // The installed autostart entry's Exec line: a quoted program, then its arguments.
  e2e::HubOptions StartOptions() override {
    const std::string entry = Read(suite_->home() / "install" / "etc" / "xdg" / "autostart" / "com.kelvara.Orvane.desktop");
    e2e::HubOptions options;
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Exec=\"", 0) != 0) continue;
      const auto close = line.find('"', 6);
      options.startedThrough = line.substr(6, close - 6);
      std::istringstream args(line.substr(close + 1));
      for (std::string a; args >> a;) options.extraArgs.push_back(a);
    }
    EXPECT_FALSE(options.startedThrough.empty()) << entry;
    // The installed launcher finds the installation's start script itself.
    options.extraEnv = {"DBUS_SESSION_BUS_ADDRESS=" + bus_->Address(), "DISPLAY=" + x_->Display(), "KELVARA_TOVA="};
    return options;
  }

  // A log-in start opens no client: the test speaks to the hub with what the hub gave its core
  // (a sub-application's token, which the hub's routes and event sockets take, and the core API
  // key), written where the stand-in client would write them.
  void AfterHubStarts() override {
    int core = 0;
    ASSERT_TRUE(WaitFor([&] {
      for (int hub : e2e::Children(suite_->hub().Pid(), suite_->hubProgram())) {
        auto cores = e2e::Children(hub, suite_->coreProgram());
        if (!cores.empty()) core = cores.front();
      }
      return core != 0;
    }, 90s)) << "the launcher's hub started no core";
    const std::string env = Read(fs::path("/proc") / std::to_string(core) / "environ");
    auto value = [&](const std::string& name) {
      const std::string key = name + "=";
      for (size_t at = 0; at < env.size();) {
        const size_t end = std::min(env.find('\0', at), env.size());
        if (env.compare(at, key.size(), key) == 0) return env.substr(at + key.size(), end - at - key.size());
        at = end + 1;
      }
      return std::string();
    };
    const nlohmann::json given = {{"token", value("TOVA_API_AUTH_TOKEN")}, {"coreApiKey", value("ORVANE_API_KEY")},
                                  {"args", nlohmann::json::array()}, {"pid", core}};
    ASSERT_FALSE(given["token"].get<std::string>().empty()) << "the core's environment holds no hub token";
    std::ofstream(suite_->clientFile()) << given.dump();
  }

  void TearDown() override {
    ClientRoadTest::TearDown();
    server_.reset();
    host_.reset();
    watcher_.reset();
    bus_.reset();
  }

  // The item's menu (empty before the item registered or answered).
  platform::status_item::testing::MenuNode Menu() {
    const auto items = watcher_->Registered();
    if (items.empty()) return {};
    auto menu = host_->Menu(items.back());
    return menu ? *menu : platform::status_item::testing::MenuNode{};
  }
  // The keyboard's row of the core's menu (its label may start with a battery level).
  static const platform::status_item::testing::MenuNode* Keyboard(const platform::status_item::testing::MenuNode& n) {
    for (const auto& c : n.children) {
      const std::string label = c.Label();
      if (label.size() >= 21 && label.compare(label.size() - 21, 21, "Kelvara Demo Keyboard") == 0) return &c;
      if (const auto* below = Keyboard(c)) return below;
    }
    return nullptr;
  }
  static std::string Dump(const platform::status_item::testing::MenuNode& n, int depth = 0) {
    std::string out = std::string(depth * 2, ' ') + std::to_string(n.id);
    for (const auto& [k, v] : n.props) out += " " + k + "=" + v;
    out += "\n";
    for (const auto& c : n.children) out += Dump(c, depth + 1);
    return out;
  }
  // Whether the keyboard's configuration `name` is shown checked.
  bool Checked(const std::string& name) {
    const auto menu = Menu();
    const auto* keyboard = Keyboard(menu);
    const auto* row = keyboard ? keyboard->Find(name) : nullptr;
    return row != nullptr && row->props.count("toggle-state") && row->props.at("toggle-state") == "1";
  }
  base::Status ClickRow(const std::string& name) {
    const auto menu = Menu();
    const auto* keyboard = Keyboard(menu);
    const auto* row = keyboard ? keyboard->Find(name) : nullptr;
    if (row == nullptr) row = menu.Find(name);
    if (row == nullptr) return base::Fail("no row " + name + " in\n" + Dump(menu));
    return host_->Click(watcher_->Registered().back(), row->id);
  }
  size_t TraceCount(const std::string& hex) {
    size_t n = 0;
    for (const auto& line : e2e::ReadTrace(suite_->trace())) n += line.device == "keyboard" && line.kind == "output" && line.hex == hex;
    return n;
  }

  std::unique_ptr<platform::x11_testing::Xvfb> x_;
  std::unique_ptr<platform::dbus::testing::PrivateBus> bus_;
  std::unique_ptr<platform::status_item::testing::FakeWatcher> watcher_;
  std::unique_ptr<platform::status_item::testing::TrayHost> host_;
  std::unique_ptr<platform::user_notifications::testing::FakeNotificationServer> server_;
};

TEST_F(LauncherRoad, TheTrayShowsTheMenusItsClicksDeployAndNotificationsComeBackAndQuitStopsTheSuite) {
  ASSERT_TRUE(WaitFor([&] { return !watcher_->Registered().empty(); }, 90s)) << "the launcher's item never registered";
  EXPECT_EQ(watcher_->Registered().back(), "org.kde.StatusNotifierItem-" + std::to_string(suite_->hub().Pid()) + "-1");
  ASSERT_TRUE(WaitFor([&] {
    const auto menu = Menu();
    const auto* keyboard = Keyboard(menu);
    return keyboard && keyboard->Find("Default") && menu.Find("Open Kelvara Tova") && menu.Find("Quit Kelvara Tova");
  }, 90s)) << Dump(Menu());

  // The lighting service's menu too, its current configuration checked.
  EXPECT_TRUE(WaitFor([&] {
    const auto menu = Menu();
    const auto* wave = menu.Find("Demo Wave");
    return wave != nullptr && wave->props.count("toggle-state") && Keyboard(menu) != nullptr;
  }, 60s)) << Dump(Menu());

  // A second configuration of the keyboard, W A S D in red; creating it deploys it.
  const std::vector<int> keys = {0x1a, 0x04, 0x16, 0x07};
  const nlohmann::json colours = {{"key-colors", {{"count", 4}, {"r", 255}, {"g", 0}, {"b", 0},
                                                  {"keys", {0x1a, 0x04, 0x16, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}}};
  const std::string red = e2e::KeyColors(255, 0, 0, keys);
  const std::string keyboardId = suite_->CoreText("select id from devices where name = 'kelvara_demo_keyboard'");
  ASSERT_FALSE(keyboardId.empty());
  auto created = CoreCall("POST", "/configuration",
                          nlohmann::json{{"device_id", std::stoll(keyboardId)}, {"name", "Tray colours"}, {"settings", colours.dump()}}.dump(),
                          [](const web::HttpResponse& r) { return r.status == 200; });
  ASSERT_TRUE(created) << created.error().Text();
  ASSERT_TRUE(WaitFor([&] {
    const auto menu = Menu();
    const auto* keyboard = Keyboard(menu);
    return keyboard && keyboard->Find("Tray colours");
  }, 60s)) << Dump(Menu());

  // Back to Default from the tray, then the new one again: its report, and the check mark moves.
  ASSERT_TRUE(ClickRow("Default"));
  ASSERT_TRUE(WaitFor([&] { return Checked("Default") && !Checked("Tray colours"); }, 60s)) << Dump(Menu());
  const size_t before = TraceCount(red);
  ASSERT_TRUE(ClickRow("Tray colours"));
  EXPECT_TRUE(WaitFor([&] { return TraceCount(red) > before; }, 60s)) << "the click deployed no key-colour report " << red;
  EXPECT_TRUE(WaitFor([&] { return Checked("Tray colours") && !Checked("Default"); }, 60s)) << Dump(Menu());

  // A notification the client asks for, shown by the server; its click reaches the client once.
  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  auto posted = client_->Post(
      "/notification",
      nlohmann::json({{"title", "Clip saved"}, {"text", "Open the <clip>"}, {"onClickMode", 5}, {"gameName", "GAME"}}).dump());
  ASSERT_TRUE(posted) << posted.error().Text();
  EXPECT_EQ(posted->status, 200) << posted->body;
  ASSERT_TRUE(WaitFor([&] { return !server_->Notes().empty(); }, 30s)) << "the launcher showed no notification";
  const auto note = server_->Notes().front();
  EXPECT_EQ(note.summary, "Clip saved");
  EXPECT_EQ(note.body, "Open the &lt;clip&gt;");
  EXPECT_EQ(note.actions, (std::vector<std::string>{"default", "Open"}));
  ASSERT_TRUE(server_->Action(note.id, "default"));
  ASSERT_TRUE(server_->Closed(note.id, 2));
  auto click = (*sock)->WaitForEvent("EVENT_TASKBAR_NOTIFICATION_CLICK");
  ASSERT_TRUE(click) << click.error().Text();
  EXPECT_EQ(click->dump(), R"({"gameName":"","onClickMode":5})");

  // Quit from the tray: the launcher ends, its stop script stops the hub, the hub its core.
  const int launcher = suite_->hub().Pid();
  const auto hubs = e2e::Children(launcher, suite_->hubProgram());
  ASSERT_EQ(hubs.size(), 1u);
  const auto cores = e2e::Children(hubs.front(), suite_->coreProgram());
  ASSERT_TRUE(ClickRow("Quit Kelvara Tova"));
  EXPECT_TRUE(suite_->hub().Wait());
  EXPECT_TRUE(WaitFor([&] { return !e2e::Running(hubs.front()); }, 60s)) << "the hub did not stop";
  for (int core : cores) EXPECT_TRUE(WaitFor([&] { return !e2e::Running(core); }, 30s)) << "the core did not stop";
}

// The desktop going away under the running suite: the X server ends and a new one starts on the
// display, then the session bus restarts with a new tray and notification server. No program
// ends; the hub answers window look-ups as without a display meanwhile; the launcher and the hub
// connect to the new X server, and the launcher's item registers with the new tray, whose
// notifications it shows.
TEST_F(LauncherRoad, TheSuiteOutlivesTheXServerAndTheSessionBusAndTakesTheirReturn) {
  ASSERT_TRUE(WaitFor([&] { return !watcher_->Registered().empty(); }, 90s)) << "the launcher's item never registered";
  const int launcher = suite_->hub().Pid();
  int hub = 0, core = 0;
  ASSERT_TRUE(HubAndCore(*suite_, launcher, hub, core));
  // The launcher's notifier follows the front window and the keyboard layout on connections of
  // its own, once the core has registered.
  ASSERT_TRUE(WaitFor([&] { return platform::x11_testing::ClientsOfProcess(x_->Display(), launcher) >= 2; }, 90s));

  x_->Kill();
  auto [status, info] = Ask("POST", "/windowInformation", R"({"hwnd":77})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(info, nlohmann::json::parse(R"({"windowInformation":{"app":"","pid":0,"appHwnd":0}})"));
  EXPECT_FALSE(WaitFor([&] { return !e2e::Running(launcher) || !e2e::Running(hub) || !e2e::Running(core); }, 2s))
      << "a program ended with the X server";

  ASSERT_TRUE(x_->StartAgain());
  EXPECT_TRUE(WaitFor([&] { return platform::x11_testing::ClientsOfProcess(x_->Display(), launcher) >= 2; }, 30s))
      << "the launcher did not connect to the new X server";
  EXPECT_TRUE(WaitFor([&] { return platform::x11_testing::ClientsOfProcess(x_->Display(), hub) >= 1; }, 30s))
      << "the hub's foreground detection did not connect to the new X server";

  // The session bus restarts, and the desktop's tray and notification server with it.
  server_.reset();
  host_.reset();
  watcher_.reset();
  bus_->Stop();
  ASSERT_TRUE(bus_->Restart());
  ASSERT_NO_FATAL_FAILURE(StartTray());
  ASSERT_TRUE(WaitFor([&] { return !watcher_->Registered().empty(); }, 60s)) << "the item did not register again";
  EXPECT_EQ(watcher_->Registered().back(), "org.kde.StatusNotifierItem-" + std::to_string(launcher) + "-1");
  EXPECT_TRUE(WaitFor([&] { return Menu().Find("Quit Kelvara Tova") != nullptr; }, 30s)) << Dump(Menu());
  auto posted = client_->Post("/notification", nlohmann::json({{"title", "Back"}, {"text", "again"}}).dump());
  ASSERT_TRUE(posted) << posted.error().Text();
  EXPECT_TRUE(WaitFor([&] { return !server_->Notes().empty(); }, 30s)) << "the new notification server showed nothing";
  EXPECT_TRUE(e2e::Running(launcher) && e2e::Running(hub) && e2e::Running(core));

  ASSERT_TRUE(ClickRow("Quit Kelvara Tova"));
  EXPECT_TRUE(suite_->hub().Wait());
  EXPECT_TRUE(WaitFor([&] { return !e2e::Running(hub); }, 60s)) << "the hub did not stop";
}

}  // namespace launcher_test
