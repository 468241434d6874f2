// The core's start-up and shutdown as the installed suite runs them, read from the hub's logs (the
// core's output reaches them through the hub's child-output stream): a normal start registers,
// serves the core's API, starts the lighting service and reports ready once the lighting route
// answers; an interrupt to the hub ends the core through the hub's shutdown event, whose stack
// runs its callbacks from "sub_apps" to "frontend". A start-up step that fails ends the core
// 3 s after its panic line, without the stack.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/suite.h"

namespace core_startup_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Read;
using e2e::WaitFor;

// What the core wrote, line by line, as the hub's log `file` holds it: the text after the core's
// own time and level. The lighting service's lines, which the core copies, begin "GLIMSYNCV2".
std::vector<std::string> CoreLines(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(Read(file));
  for (std::string line; std::getline(in, line);) {
    const size_t name = line.find("(buffer_logger::Stream) DREVON");
    if (name == std::string::npos) continue;
    const size_t bar = line.find(" | ", name);
    if (bar == std::string::npos) continue;
    std::string text = line.substr(bar + 3);
    // "[12/17/26 23:24:17] [TRAC] " before a logged line; a line printed outside the logger has none.
    if (text.starts_with("[")) {
      const size_t level = text.find("] [");
      const size_t end = level == std::string::npos ? level : text.find("] ", level + 3);
      if (end != std::string::npos) text = text.substr(end + 2);
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Where the first line beginning with `prefix` stands in `lines`; -1 without one.
long Find(const std::vector<std::string>& lines, const std::string& prefix, long from = 0) {
  for (long i = std::max(from, 0L); i < static_cast<long>(lines.size()); ++i) {
    if (lines[i].starts_with(prefix)) return i;
  }
  return -1;
}

// The names of the callbacks the core's stack ran, in order.
std::vector<std::string> CalledHandlers(const std::vector<std::string>& lines) {
  const std::string prefix = "Drevon calling shutdown handler: ";
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
  }
  return out;
}

class CoreStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_core_startup_" + std::to_string(::getpid())));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
  }
  void TearDown() override {
    if (suite_ && HasFailure()) {
      std::cerr << "hub debug log:\n" << Read(DebugLog()) << "\nhub error log:\n" << Read(ErrorLog());
    }
    suite_.reset();
  }
  fs::path DebugLog() const { return suite_->home() / "Logs" / "tova-debuglog.txt"; }
  fs::path ErrorLog() const { return suite_->home() / "Logs" / "tova-errorlog.txt"; }
  // The hub's core, once it has started one.
  int CorePid() {
    int core = 0;
    EXPECT_TRUE(WaitFor([&] {
      auto cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
      if (cores.empty()) return false;
      core = cores.front();
      return true;
    }, 90s)) << "the hub started no core";
    return core;
  }

  std::unique_ptr<e2e::Suite> suite_;
};

TEST_F(CoreStartup, StartsInOrderAndEndsThroughTheHubsShutdownEventWithItsStackInOrder) {
  ASSERT_TRUE(suite_->StartHub({.extraArgs = {"-enableDebugLog"}}));
  const int core = CorePid();
  ASSERT_GT(core, 0);
  // Ready once the lighting service's route has answered: the core's own post, to the hub.
  const std::string ready = "Making IPC POST request to https://" + suite_->MainAddress() + "/subApps/ready";
  ASSERT_TRUE(WaitFor([&] { return !suite_->MainAddress().empty() && Find(CoreLines(DebugLog()), ready) >= 0; }, 90s))
      << "the core posted no subApps/ready";
  EXPECT_FALSE(suite_->CoreAddress().empty()) << "the core did not register";
  EXPECT_EQ(e2e::Children(core, suite_->glimProgram()).size(), 1u) << "the core runs no lighting service";

  ASSERT_EQ(::kill(suite_->hub().Pid(), SIGINT), 0);
  auto ended = suite_->hub().Wait();
  EXPECT_TRUE(ended) << ended.error().Text();
  // The hub waits for its children: the core and its lighting service have ended with it.
  EXPECT_TRUE(WaitFor([&] { return !e2e::Running(core); }, 15s)) << "the core outlived the hub";

  const auto lines = CoreLines(DebugLog());
  // Start-up: registered, the API served, the lighting service started (it registers with the
  // core's API) and only then the ready post.
  const long registered =
      Find(lines, "Making IPC POST request to https://" + suite_->MainAddress() + "/subApps/register");
  const long serving = Find(lines, "Running webserver for address \"" + suite_->CoreAddress() + "\"");
  // The lighting service's own registration post: its first lines (its logging set up) may
  // come before the core's serving line, as the server starts on a task of its own.
  long glimRegistered = -1;
  const std::string glimRegister = "Making IPC POST request to https://" + suite_->CoreAddress() + "/subApps/register";
  for (long i = 0; i < static_cast<long>(lines.size()) && glimRegistered < 0; ++i) {
    if (lines[i].starts_with("GLIMSYNCV2 |") && lines[i].find(glimRegister) != std::string::npos) glimRegistered = i;
  }
  const long readyPost = Find(lines, ready);
  EXPECT_GE(registered, 0);
  EXPECT_GT(serving, registered);
  EXPECT_GT(glimRegistered, serving);
  EXPECT_GT(readyPost, glimRegistered);

  // Shutdown: asked for once, by the hub's event; nothing else (no signal reached the core).
  const long first = Find(lines, "Drevon shutting down: ");
  ASSERT_GE(first, 0) << "the core's stack wrote no line";
  EXPECT_EQ(lines[first], "Drevon shutting down: tova shutdown event");
  EXPECT_EQ(Find(lines, "Drevon shutting down: signal"), -1);
  EXPECT_GT(Find(lines, "Drevon performing shutdown", first), first);

  // The callbacks, last pushed first: "sub_apps" (the lighting service) first and "frontend" (the
  // UI listener) last; "core_module_ipc" because the core registered with a hub; no clip callbacks,
  // the clip service being off here; "devices" twice, around "image_sync".
  const auto called = CalledHandlers(lines);
  ASSERT_FALSE(called.empty());
  EXPECT_EQ(called.front(), "sub_apps");
  EXPECT_EQ(called.back(), "frontend");
  const std::vector<std::string> listed = {
      "sub_apps", "appLaunch", "GlimSync V2 Executor", "glim_sync", "devices", "image_sync", "devices", "endpoints",
      "binding_execution", "loadouts_updater", "league_of_legends", "cv_vyrel", "reelmark", "reelmarkEventManager",
      "shortcut_execution", "core_module_ipc", "power event listener", "eventManager", "localEventManager", "taskbar",
      "frontend"};
  std::vector<std::string> ofTheList;
  for (const auto& name : called) {
    if (std::find(listed.begin(), listed.end(), name) != listed.end()) ofTheList.push_back(name);
  }
  EXPECT_EQ(ofTheList, (std::vector<std::string>{"sub_apps", "appLaunch", "GlimSync V2 Executor", "glim_sync", "devices",
                                                 "image_sync", "devices", "endpoints", "binding_execution",
                                                 "loadouts_updater", "league_of_legends", "cv_vyrel",
                                                 "shortcut_execution", "core_module_ipc", "power event listener",
                                                 "eventManager", "localEventManager", "taskbar", "frontend"}));
  // Each callback ran once (the two "devices" apart).
  for (const auto& name : called) {
    EXPECT_EQ(std::count(called.begin(), called.end(), name), name == "devices" ? 2 : 1) << name;
  }
  // The core asked its hub to shut down from "core_module_ipc", and no callback overran.
  const long ipc = Find(lines, "Drevon calling shutdown handler: core_module_ipc");
  EXPECT_GT(Find(lines, "Making IPC POST request to https://" + suite_->MainAddress() + "/shutdown", ipc), ipc);
  EXPECT_EQ(Find(lines, "Drevon shutdown handler frontend completed", ipc) >= 0, true);
  for (const auto& l : lines) EXPECT_EQ(l.find("timed out after"), std::string::npos) << l;
  // Then the start-up body returned and the stack finished.
  const long all = Find(lines, "Drevon all shutdown handlers called");
  EXPECT_GT(all, first);
  EXPECT_GE(Find(lines, "Drevon shutting down: main fn finished", first), 0);
  EXPECT_EQ(Find(lines, "Drevon timeout of"), -1);
}

TEST_F(CoreStartup, AFailedStartUpStepEndsTheCoreThreeSecondsAfterItsPanicWithoutTheStack) {
  // The configuration migrations cannot be read: a folder nobody may read, or (for root, whom
  // modes do not stop) a file where the folder should be.
  const fs::path migrations = suite_->home() / "apps" / "drevon" / "install" / "configurationMigrations";
  fs::remove_all(migrations);
  if (::geteuid() == 0) {
    std::ofstream(migrations) << "not a folder\n";
  } else {
    fs::create_directories(migrations);
    fs::permissions(migrations, fs::perms::none);
  }
  ASSERT_TRUE(suite_->StartHub({.extraArgs = {"-enableDebugLog"}}));
  const int core = CorePid();
  ASSERT_GT(core, 0);

  const std::string panic = "Run-time panic in main: ";
  std::chrono::steady_clock::time_point panicked;
  ASSERT_TRUE(WaitFor([&] {
    if (Find(CoreLines(DebugLog()), panic) < 0) return false;
    panicked = std::chrono::steady_clock::now();
    return true;
  }, 90s)) << "the core logged no panic in main";
  ASSERT_TRUE(WaitFor([&] { return !e2e::Running(core); }, 20s)) << "the core did not end";
  const auto after = std::chrono::steady_clock::now() - panicked;
  // 3 s after the panic line (which the test sees a little after it is written).
  EXPECT_GT(after, 2s);
  EXPECT_LT(after, 5s);

  // The hub saw a failed exit; the core's stack never ran.
  EXPECT_TRUE(WaitFor([&] { return Read(ErrorLog()).find("got an exit error from drevon: exit status ") != std::string::npos; }, 10s));
  const auto lines = CoreLines(DebugLog());
  const long at = Find(lines, panic);
  ASSERT_GE(at, 0);
  EXPECT_NE(lines[at].find("configurationMigrations"), std::string::npos) << lines[at];
  EXPECT_EQ(Find(lines, "Drevon performing shutdown"), -1);
  EXPECT_TRUE(CalledHandlers(lines).empty());
  if (::geteuid() != 0) fs::permissions(migrations, fs::perms::owner_all);
}

}  // namespace core_startup_test
