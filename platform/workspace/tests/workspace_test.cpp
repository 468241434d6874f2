// The X11 workspace under Xvfb (skipped without it): activations report the executable, process
// and window of the active window's client, once per change; without a display named, observing
// and window look-ups fail, and a named one that answers later is waited for.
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using x11_testing::ServeUntil;

class X11WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = x11_testing::Xvfb::Start();
    if (!x) GTEST_SKIP() << x.error().Text();
    x_ = std::move(*x);
    ::setenv("DISPLAY", x_->Display().c_str(), 1);
    std::string tmpl = (fs::temp_directory_path() / "workspace-XXXXXX").string();
    dir_ = fs::canonical(::mkdtemp(tmpl.data()));
  }
  void TearDown() override {
    ::unsetenv("DISPLAY");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The window helper copied to `relative` under the test's folder.
  std::string Program(const std::string& relative) {
    const fs::path to = dir_ / relative;
    fs::create_directories(to.parent_path());
    fs::copy_file(WINDOW_HELPER, to);
    return to.string();
  }

  void Observe(Workspace& w) {
    ASSERT_TRUE(w.Observe([this](base::Result<Activation> a) {
      seen_.push_back(a ? *a : Activation{a.error().Text(), -1, 0});
    }));
  }

  std::unique_ptr<x11_testing::Xvfb> x_;
  fs::path dir_;
  std::vector<Activation> seen_;
};

TEST_F(X11WorkspaceTest, ActivationsCarryTheClientsPathPidAndWindowOncePerProcess) {
  auto workspace = NewX11Workspace();
  Observe(*workspace);
  const std::string game = Program("game/bin/linuxsteamrt64/cs2");
  auto first = x11_testing::WindowHelper::Start(game, x_->Display());
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(ServeUntil(*workspace, [&] { return seen_.size() == 1; }));
  EXPECT_EQ(seen_[0], (Activation{game, (*first)->Pid(), (*first)->Window()}));

  // Another window of the same process is no change; another process is, and its _NET_WM_PID
  // (here naming the first helper, as a sandbox's own count may) does not count over the pid the
  // server saw.
  ASSERT_TRUE(x11_testing::SetActiveWindow(x_->Display(), (*first)->Window()));
  const std::string other = Program("bin/other");
  auto second = x11_testing::WindowHelper::Start(other, x_->Display(), (*first)->Pid());
  ASSERT_TRUE(second) << second.error().Text();
  ASSERT_TRUE(ServeUntil(*workspace, [&] { return seen_.size() == 2; }));
  EXPECT_EQ(seen_[1], (Activation{other, (*second)->Pid(), (*second)->Window()}));

  workspace->StopObserving();
  ASSERT_TRUE(x11_testing::SetActiveWindow(x_->Display(), (*first)->Window()));
  EXPECT_FALSE(ServeUntil(*workspace, [&] { return seen_.size() > 2; }, 300ms));
}

TEST_F(X11WorkspaceTest, NothingInFrontBetweenTwoTurnsOfOneProcessIsNoChange) {
  const std::string game = Program("game/cs2");
  auto helper = x11_testing::WindowHelper::Start(game, x_->Display());
  ASSERT_TRUE(helper) << helper.error().Text();
  // Already in front when observing starts: no change.
  auto workspace = NewX11Workspace();
  Observe(*workspace);
  ASSERT_TRUE(x11_testing::SetActiveWindow(x_->Display(), (*helper)->Window()));
  EXPECT_FALSE(ServeUntil(*workspace, [&] { return !seen_.empty(); }, 300ms));

  // A window and None taking turns (a panel, a Wayland window between two clicks on the game):
  // the game is told once.
  for (int turn = 0; turn < 3; ++turn) {
    ASSERT_TRUE(x11_testing::SetActiveWindow(x_->Display(), 0));
    EXPECT_FALSE(ServeUntil(*workspace, [&] { return !seen_.empty(); }, 100ms));
    ASSERT_TRUE(x11_testing::SetActiveWindow(x_->Display(), (*helper)->Window()));
    EXPECT_FALSE(ServeUntil(*workspace, [&] { return !seen_.empty(); }, 100ms));
  }

  const std::string other = Program("bin/other");
  auto second = x11_testing::WindowHelper::Start(other, x_->Display());
  ASSERT_TRUE(second) << second.error().Text();
  ASSERT_TRUE(ServeUntil(*workspace, [&] { return seen_.size() == 1; }));
  ASSERT_TRUE(x11_testing::SetActiveWindow(x_->Display(), 0));
  ASSERT_TRUE(x11_testing::SetActiveWindow(x_->Display(), (*helper)->Window()));
  ASSERT_TRUE(ServeUntil(*workspace, [&] { return seen_.size() == 2; }));
  EXPECT_EQ(seen_[0], (Activation{other, (*second)->Pid(), (*second)->Window()}));
  EXPECT_EQ(seen_[1], (Activation{game, (*helper)->Pid(), (*helper)->Window()}));
}

TEST_F(X11WorkspaceTest, ADisplayThatAnswersOnlyLaterIsWaitedForAndItsFrontIsTold) {
  // The display named, its server not there yet.
  x_->Kill();
  auto workspace = NewX11Workspace();
  Observe(*workspace);
  EXPECT_FALSE(workspace->Connected());
  EXPECT_GE(workspace->Fd(), 0);
  ASSERT_TRUE(x_->StartAgain());
  const std::string game = Program("game/cs2");
  auto helper = x11_testing::WindowHelper::Start(game, x_->Display());
  ASSERT_TRUE(helper) << helper.error().Text();
  ASSERT_TRUE(ServeUntil(*workspace, [&] { return !seen_.empty(); }));
  EXPECT_TRUE(workspace->Connected());
  EXPECT_EQ(seen_[0], (Activation{game, (*helper)->Pid(), (*helper)->Window()}));
}

TEST_F(X11WorkspaceTest, WindowsAnswerInformationAndSizeOfAWindowWhileItLives) {
  const std::string game = Program("game/dota2");
  auto helper = x11_testing::WindowHelper::Start(game, x_->Display(), 1);
  ASSERT_TRUE(helper) << helper.error().Text();
  const unsigned long window = (*helper)->Window();
  Windows windows;
  auto info = windows.WindowInformation(window);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(*info, (Activation{game, (*helper)->Pid(), window}));
  auto size = windows.Size(window);
  ASSERT_TRUE(size) << size.error().Text();
  EXPECT_EQ(*size, (WindowSize{320, 200}));

  helper->reset();
  EXPECT_FALSE(windows.WindowInformation(window));
  auto gone = windows.Size(window);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "no window " + std::to_string(window));
}

TEST(X11Workspace, WithoutADisplayObservingAndLookUpsFail) {
  const char* saved = ::getenv("DISPLAY");
  const std::string keep = saved != nullptr ? saved : "";
  ::unsetenv("DISPLAY");
  auto workspace = NewX11Workspace();
  auto observed = workspace->Observe([](base::Result<Activation>) {});
  ASSERT_FALSE(observed);
  EXPECT_EQ(observed.error().Text(), "no X display");
  EXPECT_EQ(workspace->Fd(), -1);
  Windows windows;
  auto size = windows.Size(1);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().Text(), "no X display");
  if (!keep.empty()) ::setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace workspace_test
}  // namespace platform::workspace
