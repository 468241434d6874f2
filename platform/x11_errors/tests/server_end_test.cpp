// The X server ending under every X11 layer while each holds a connection (Xvfb; skipped
// without it): the process lives, every query answers as without a display, the loss is one INFO
// line, and a new server on the same display is used again by each layer.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "lib/base/log.h"
#include "platform/input_source/input_source.h"
#include "platform/pointer/pointer.h"
#include "platform/screen/screen.h"
#include "platform/screen/x11_screen.h"
#include "platform/workspace/testing/x11_testing.h"
#include "platform/workspace/workspace.h"

namespace platform::x11_errors {
namespace server_end_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using x11_testing::ServeUntil;

class XServerEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = x11_testing::Xvfb::Start();
    if (!x) GTEST_SKIP() << x.error().Text();
    x_ = std::move(*x);
    ::setenv("DISPLAY", x_->Display().c_str(), 1);
    std::string tmpl = (fs::temp_directory_path() / "server-end-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    base::DefaultLogger().AddFilter("server-end", base::LogLevels::Of({base::LogLevel::kInfo}), info_);
  }
  void TearDown() override {
    base::DefaultLogger().RemoveFilter("server-end");
    ::unsetenv("DISPLAY");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The window helper under a game's path: its window is active once it runs.
  base::Result<std::unique_ptr<x11_testing::WindowHelper>> Game(const std::string& name) {
    const fs::path to = dir_ / name;
    fs::copy_file(WINDOW_HELPER, to, fs::copy_options::overwrite_existing);
    return x11_testing::WindowHelper::Start(to.string(), x_->Display());
  }
  size_t Lines(const std::string& start) {
    base::DefaultLogger().Flush();
    const auto m = info_->Messages();
    return size_t(std::count_if(m.begin(), m.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
  }

  std::unique_ptr<x11_testing::Xvfb> x_;
  fs::path dir_;
  std::shared_ptr<base::RecordingLogWriter> info_ = std::make_shared<base::RecordingLogWriter>();
};

TEST_F(XServerEnd, EveryLayerAnswersAsWithoutADisplayAndTakesTheNextServer) {
  std::vector<workspace::Activation> seen;
  auto front = workspace::NewX11Workspace();
  ASSERT_TRUE(front->Observe([&](base::Result<workspace::Activation> a) {
    seen.push_back(a ? *a : workspace::Activation{a.error().Text(), -1, 0});
  }));
  const int fd = front->Fd();
  auto layouts = input_source::NewXkbInputSources();
  int layoutNotices = 0;
  ASSERT_TRUE(layouts->Observe([&] { ++layoutNotices; }));
  workspace::Windows windows;
  auto grabber = screen::NewX11Grabber(x_->Display());
  auto pointer = pointer::NewX11Pointer();

  // Every layer in use, each with its connection open.
  auto game = Game("cs2");
  ASSERT_TRUE(game) << game.error().Text();
  ASSERT_TRUE(ServeUntil(*front, [&] { return seen.size() == 1; }));
  const unsigned long window = (*game)->Window();
  ASSERT_TRUE(windows.Size(window));
  ASSERT_TRUE(windows.WindowInformation(window));
  EXPECT_EQ(layouts->CurrentKeyboardInputSourceID().value_or(""), "org.xkb.keylayout.US");
  ASSERT_TRUE(grabber->Start());
  ASSERT_TRUE(grabber->Grab());
  ASSERT_TRUE(pointer->Get());
  ASSERT_TRUE(screen::X11Monitors());

  x_->Kill();
  game->reset();
  // The loops see their connection end.
  EXPECT_TRUE(ServeUntil(*front, [&] { return !front->Connected(); }));
  (void)ServeUntil(*layouts, [] { return false; }, 100ms);
  auto noDisplay = [](const auto& r) { return !r && r.error().Text().rfind("no X display", 0) == 0; };
  EXPECT_TRUE(noDisplay(windows.Size(window)));
  EXPECT_TRUE(noDisplay(windows.WindowInformation(window)));
  EXPECT_TRUE(noDisplay(layouts->CurrentKeyboardInputSourceID()));
  EXPECT_TRUE(noDisplay(grabber->Grab()));
  EXPECT_TRUE(noDisplay(pointer->Get()));
  EXPECT_FALSE(screen::X11Monitors());
  EXPECT_EQ(screen::X11Display().MainDisplayBounds(), screen::DrmDisplay().MainDisplayBounds());
  EXPECT_EQ(front->Fd(), fd);  // the run loop's descriptor stays
  EXPECT_EQ(Lines("X display " + x_->Display() + " went away"), 1u);
  EXPECT_EQ(seen.size(), 1u);

  // A new server on the same display: the loops connect again as its socket appears, and a game
  // coming to the front there is told.
  ASSERT_TRUE(x_->StartAgain());
  auto again = Game("dota2");
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_TRUE(ServeUntil(*front, [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1], (workspace::Activation{(dir_ / "dota2").string(), (*again)->Pid(), (*again)->Window()}));
  ASSERT_TRUE(x11_testing::SetKeyboardLayouts(x_->Display(), "de"));
  EXPECT_TRUE(ServeUntil(*layouts, [&] { return layoutNotices == 1; }));
  EXPECT_EQ(layouts->CurrentKeyboardInputSourceID().value_or(""), "org.xkb.keylayout.German");
  EXPECT_EQ(windows.Size((*again)->Window()).value_or(workspace::WindowSize{}), (workspace::WindowSize{320, 200}));
  auto picture = grabber->Grab();
  ASSERT_TRUE(picture) << picture.error().Text();
  EXPECT_EQ(picture->height, 180);
  EXPECT_TRUE(pointer->Get());
  EXPECT_TRUE(screen::X11Monitors());
  EXPECT_EQ(Lines("X display "), 1u);
  grabber->Stop();
}

}  // namespace server_end_test
}  // namespace platform::x11_errors
