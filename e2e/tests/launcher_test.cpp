// The launcher app as the user starts the suite with it: a copy of the built bundle, its own start
// script starting the installed hub on the demo, the hub starting the core. Under an X server
// whose keyboard is on its German group, the launcher tells the core that layout; quitting the
// launcher stops the hub, which takes the core down with it and removes the launcher's file about
// the core. A notification the desktop client asks the hub for is shown by the launcher, and the
// user's click on it reaches the client with the notification's mode.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "platform/workspace/testing/x11_testing.h"

namespace launcher_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Read;
using e2e::WaitFor;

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
  ASSERT_TRUE(WaitFor([&] {
    auto hubs = e2e::Children(launcher, suite_->hubProgram());
    if (hubs.size() != 1) return false;
    hub = hubs.front();
    auto cores = e2e::Children(hub, suite_->coreProgram());
    if (cores.empty()) return false;
    core = cores.front();
    return true;
  }, 90s)) << "the launcher's start script did not start the hub, or the hub no core";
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

TEST_F(Launcher, ShowsANotificationTheClientAsksTheHubForAndItsClickReachesTheClient) {
  // The user's notification server, as the launcher meets it through notify-send on PATH: this
  // one notes what it was asked to show and reports a click on the notification's contents.
  const fs::path bin = suite_->home().parent_path() / "bin";
  fs::create_directories(bin);
  const fs::path shown = bin / "notify-send.args";
  {
    std::ofstream fake(bin / "notify-send");
    fake << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\necho default\n";
  }
  fs::permissions(bin / "notify-send", fs::perms::owner_all);

  e2e::HubOptions options;
  options.startedThrough = (bundle_ / "Contents" / "MacOS" / "OrvaneLauncher").string();
  const char* path = std::getenv("PATH");
  options.extraEnv = {"KELVARA_TOVA=" + (suite_->home() / "install" / "bin" / "tova").string(), "DISPLAY=",
                      "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")};
  auto started = suite_->StartHub(options);
  ASSERT_TRUE(started) << started.error().Text();
  auto client = e2e::DesktopClient::Connect(*suite_, 90s);
  ASSERT_TRUE(client) << client.error().Text();
  auto sock = (*client)->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();

  auto posted = (*client)->Post(
      "/notification",
      nlohmann::json({{"title", "Clip saved"}, {"text", "Open the <clip>"}, {"onClickMode", 5}, {"gameName", "GAME"}}).dump());
  ASSERT_TRUE(posted) << posted.error().Text();
  EXPECT_EQ(posted->status, 200) << posted->body;

  ASSERT_TRUE(WaitFor([&] { return fs::exists(shown); }, 30s)) << "the launcher showed no notification";
  const std::string args = Read(shown);
  EXPECT_NE(args.find("--wait\n"), std::string::npos) << args;
  EXPECT_NE(args.find("\n--\nClip saved\nOpen the &lt;clip&gt;\n"), std::string::npos) << args;

  // The game name does not travel with the notification, so the click comes back without one.
  auto click = (*sock)->WaitForEvent("EVENT_TASKBAR_NOTIFICATION_CLICK");
  ASSERT_TRUE(click) << click.error().Text();
  EXPECT_EQ(click->dump(), R"({"gameName":"","onClickMode":5})");
}

}  // namespace launcher_test
