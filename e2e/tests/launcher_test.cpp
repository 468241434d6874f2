// The launcher app as the user starts the suite with it: a copy of the built bundle, its own start
// script starting the installed hub on the demo, the hub starting the core. Under an X server
// whose keyboard is on its German group, the launcher tells the core that layout; quitting the
// launcher stops the hub, which takes the core down with it and removes the launcher's file about
// the core.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace launcher_test
