// The system's pointer and shortcuts through the running suite on an X server (Xvfb, skipped
// without it) outside GNOME: the client's system mouse settings change the X server's core
// pointer control and read it back, and a keyboard key bound to a text macro puts the text on
// the X clipboard (xclip) and then plays Control+V through the keyboard's driver. Without any
// display the core answers the mouse settings with an error.
#include <chrono>
#include <cstdlib>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "lib/base/process.h"
#include "lib/base/testing/scoped_env.h"
#include "platform/hid/testing/sim_input.h"
#include "platform/workspace/testing/x11_testing.h"

#include <X11/Xlib.h>
#undef Status

namespace system_pointer_test {

using base::ScopedEnv;

using namespace std::chrono_literals;

class SystemPointerRoad : public e2e::ClientRoadTest {
 protected:
  SystemPointerRoad() : ClientRoadTest("e2e_system_pointer") {}

  void BeforeHubStarts() override {
    auto x = platform::x11_testing::Xvfb::Start();
    if (!x) GTEST_SKIP() << x.error().Text();
    x_ = std::move(*x);
    env_.emplace_back("DISPLAY", x_->Display().c_str());
    env_.emplace_back("WAYLAND_DISPLAY", nullptr);
    env_.emplace_back("XDG_CURRENT_DESKTOP", nullptr);
  }
  void TearDown() override {
    ClientRoadTest::TearDown();
    env_.clear();
  }

  std::vector<std::string> LinesAfter(size_t from, const std::string& kind) const {
    return e2e::TraceLinesAfter(suite_->trace(), from, kind);
  }

  std::unique_ptr<platform::x11_testing::Xvfb> x_;
  std::list<ScopedEnv> env_;
};

TEST_F(SystemPointerRoad, TheClientsMouseSettingsAreTheXServersPointerControl) {
  auto set = CoreCall("POST", "/systemSettings/setMouse", R"({"cpi":15,"accel":1})");
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(set->status, 200) << set->body;
  auto got = CoreCall("GET", "/systemSettings/mouse");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->body, R"({"get_mouse_settings": {"cpi":15,"accel":1}})");

  Display* d = XOpenDisplay(x_->Display().c_str());
  ASSERT_NE(d, nullptr);
  int numerator = 0, denominator = 0, threshold = 0;
  XGetPointerControl(d, &numerator, &denominator, &threshold);
  EXPECT_DOUBLE_EQ(static_cast<double>(numerator) / denominator, 1.5);
  EXPECT_EQ(threshold, 4);
  // A change made by another program is what the next read sees.
  XChangePointerControl(d, True, True, 7, 10, 1);
  XSync(d, False);
  XCloseDisplay(d);
  got = CoreCall("GET", "/systemSettings/mouse");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->body, R"({"get_mouse_settings": {"cpi":7,"accel":0}})");
}

TEST_F(SystemPointerRoad, AKeyBoundToATextMacroPastesItWithControlV) {
  if (!base::LookPath("xclip")) GTEST_SKIP() << "no xclip";
  // The demo keyboard's F2 command, made a text macro: the key stays bound to the same command.
  std::string id;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        id = suite_->CoreText("select id from kve_commands where command_type = 'toggle_recording'");
        return !id.empty() &&
               suite_->CoreText("select last_deployed from configurations where device_id = 1 and name = 'Default'") == "1";
      },
      90s))
      << "the keyboard's default configuration was not deployed";
  const std::string secret = "the typed text";
  const nlohmann::json command = {{"id", id},
                                  {"command_type", "text_macro"},
                                  {"name", "Paste"},
                                  {"path", ""},
                                  {"params", nlohmann::json{{"text", secret}, {"delay", 5}}.dump()}};
  auto put = CoreCall("PUT", "/kveCommand/" + id, command.dump());
  ASSERT_TRUE(put) << put.error().Text();
  ASSERT_EQ(put->status, 200) << put->body;

  const auto devices = suite_->home() / "sim" / "devices.json";
  const size_t mark = e2e::ReadTrace(suite_->trace()).size();
  ASSERT_TRUE(platform::hid::testing::AppendSimInput(devices, "keyboard-input", {"00 00 3b 00 00 00 00 00"}));
  ASSERT_TRUE(platform::hid::testing::AppendSimInput(devices, "keyboard-input", {"00 00 00 00 00 00 00 00"}));

  // Control down, V down, V up, Control up, injected by the keyboard's driver (F2's own press
  // withheld, its release let through).
  const std::vector<std::string> controlV = {
      "keyboard-input 3 30000=7 30001=224 30002=1", "keyboard-input 3 30000=7 30001=25 30002=1",
      "keyboard-input 3 30000=7 30001=25 30002=0", "keyboard-input 3 30000=7 30001=224 30002=0"};
  auto played = [&] {
    std::vector<std::string> keys;
    for (const auto& line : LinesAfter(mark, "event")) {
      if (line.find("30001=59 ") == std::string::npos) keys.push_back(line);
    }
    return keys;
  };
  EXPECT_TRUE(e2e::WaitFor([&] { return played().size() >= controlV.size(); }, 30s)) << e2e::Read(suite_->trace());
  EXPECT_EQ(played(), controlV);

  auto paste = base::Command("xclip", {"-display", x_->Display(), "-o", "-selection", "clipboard"});
  paste->Stdout = base::CmdStream::Capture;
  ASSERT_TRUE(paste->Run());
  EXPECT_EQ(paste->CapturedStdout(), secret);
}

// No display and no GNOME: the device library has no pointer service, and the route says so
// rather than showing 0 and 0.
class NoDesktopRoad : public e2e::ClientRoadTest {
 protected:
  NoDesktopRoad() : ClientRoadTest("e2e_no_desktop_pointer") {}
  void BeforeHubStarts() override {
    env_.emplace_back("DISPLAY", nullptr);
    env_.emplace_back("WAYLAND_DISPLAY", nullptr);
    env_.emplace_back("XDG_CURRENT_DESKTOP", nullptr);
  }
  void TearDown() override {
    ClientRoadTest::TearDown();
    env_.clear();
  }
  std::list<ScopedEnv> env_;
};

TEST_F(NoDesktopRoad, TheMouseSettingsAnswerAnError) {
  auto got = CoreCall("GET", "/systemSettings/mouse");
  ASSERT_TRUE(got) << got.error().Text();
  // The core's routes answer errors without their texts.
  const std::string failed = R"({"error": {"message": "Something bad happened"}})";
  EXPECT_EQ(got->body, failed);
  auto set = CoreCall("POST", "/systemSettings/setMouse", R"({"cpi":15,"accel":1})");
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(set->body, failed);
}

}  // namespace system_pointer_test
