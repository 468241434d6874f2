// The X11 workspace under Xvfb (skipped without it): activations report the executable of the
// active window's process, once per change; without a display, observing fails.
#include "platform/workspace/workspace.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "lib/base/process.h"
#include "platform/workspace/testing/x11_testing.h"

namespace platform::workspace {
namespace workspace_test {

using namespace std::chrono_literals;

using x11_testing::ServeUntil;

TEST(X11Workspace, ActivationsReportTheExecutableOfTheActiveWindowsProcess) {
  auto x = x11_testing::Xvfb::Start();
  if (!x) GTEST_SKIP() << x.error().Text();
  ::setenv("DISPLAY", (*x)->Display().c_str(), 1);
  auto workspace = NewX11Workspace();
  std::vector<std::string> seen;
  ASSERT_TRUE(workspace->Observe([&](base::Result<std::string> path) { seen.push_back(path ? *path : path.error().Text()); }));

  ASSERT_TRUE(x11_testing::ActivateWindowOfProcess((*x)->Display(), ::getpid()));
  ASSERT_TRUE(ServeUntil(*workspace, [&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], std::filesystem::read_symlink("/proc/self/exe").string());

  // Another window of the same process is no change; another process is.
  ASSERT_TRUE(x11_testing::ActivateWindowOfProcess((*x)->Display(), ::getpid()));
  base::Cmd other(*base::LookPath("sleep"), {"sleep", "30"});
  ASSERT_TRUE(other.Start());
  ASSERT_TRUE(x11_testing::ActivateWindowOfProcess((*x)->Display(), other.Pid()));
  ASSERT_TRUE(ServeUntil(*workspace, [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1], std::filesystem::read_symlink("/proc/" + std::to_string(other.Pid()) + "/exe").string());
  (void)other.Kill();
  (void)other.Wait();

  workspace->StopObserving();
  ASSERT_TRUE(x11_testing::ActivateWindowOfProcess((*x)->Display(), ::getpid()));
  EXPECT_FALSE(ServeUntil(*workspace, [&] { return seen.size() > 2; }, 300ms));
  ::unsetenv("DISPLAY");
}

TEST(X11Workspace, WithoutADisplayObservingFails) {
  const char* saved = ::getenv("DISPLAY");
  const std::string keep = saved != nullptr ? saved : "";
  ::unsetenv("DISPLAY");
  auto workspace = NewX11Workspace();
  auto observed = workspace->Observe([](base::Result<std::string>) {});
  ASSERT_FALSE(observed);
  EXPECT_EQ(observed.error().Text(), "no X display");
  EXPECT_EQ(workspace->Fd(), -1);
  if (!keep.empty()) ::setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace workspace_test
}  // namespace platform::workspace
