/*
 * Runs the command back end against small shell scripts that stand in for the clipboard programs,
 * then checks which back end the environment selects. The fixture writes a script, the pasteboard
 * runs it as a child, and the test reads the files the script left behind. The selection test
 * changes the display variables of its own process and ends with both unset.
 */
#include "platform/pasteboard/pasteboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base/testing/script_folder.h"

namespace pasteboard_test {
namespace {

using platform::pasteboard::CommandPasteboard;

class PasteboardTest : public ::testing::Test {
 protected:
  // A clipboard program that keeps its arguments and its input in files beside it.
  std::string Script(const std::string& name, const std::string& body) { return folder_.Script(name, body); }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  base::ScriptFolder folder_{"pasteboard-test"};
  // Initialised from `folder_`, so it must stay declared after it.
  const std::filesystem::path& dir_ = folder_.Path();
};

TEST_F(PasteboardTest, ProgramGetsTheTextOnItsInputUpToTheNul) {
  const std::string d = dir_.string();
  CommandPasteboard pb(Script("copy", "echo \"$@\" > " + d + "/args; cat > " + d + "/input"), {"-selection", "clipboard"});
  // The array goes on past the inner NUL, but as a const char* it ends there, after "second".
  const char text[] = "secret line\nsecond\0after the nul";
  EXPECT_EQ(pb.AddTextToPasteboard(text), 1);
  EXPECT_EQ(Read("input"), "secret line\nsecond");
  EXPECT_EQ(Read("args"), "-selection clipboard\n");
}

TEST_F(PasteboardTest, FailingMissingOrHangingProgramIsAFailure) {
  // The script drains its input first, so the failure comes from its exit status and not from a
  // broken pipe.
  EXPECT_EQ(CommandPasteboard(Script("fail", "cat >/dev/null; exit 1"), {}).AddTextToPasteboard("x"), 0);
  EXPECT_EQ(CommandPasteboard((dir_ / "none").string(), {}).AddTextToPasteboard("x"), 0);
  // With exec the sleep takes the shell's place, so killing the child ends the sleep itself.
  CommandPasteboard hang(Script("hang", "exec sleep 30"), {}, std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hang.AddTextToPasteboard("x"), 0);
  // Well under the script's 30 s, so the child was cut short and not waited out, with ample room
  // for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Pasteboard, BackEndFollowsTheDisplay) {
  // A null argument removes the variable; a string sets it.
  const auto pick = [](const char* wayland, const char* x11) {
    wayland ? ::setenv("WAYLAND_DISPLAY", wayland, 1) : ::unsetenv("WAYLAND_DISPLAY");
    x11 ? ::setenv("DISPLAY", x11, 1) : ::unsetenv("DISPLAY");
    return platform::pasteboard::FromEnvironment();
  };
  // Both displays are offered here, and Wayland wins.
  auto wayland = std::dynamic_pointer_cast<CommandPasteboard>(pick("wayland-0", ":0"));
  ASSERT_TRUE(wayland);
  EXPECT_EQ(wayland->Program(), "wl-copy");
  auto x11 = std::dynamic_pointer_cast<CommandPasteboard>(pick("", ":0"));
  ASSERT_TRUE(x11);
  EXPECT_EQ(x11->Program(), "xclip");
  EXPECT_EQ(x11->Args(), (std::vector<std::string>{"-selection", "clipboard"}));
  auto memory = std::dynamic_pointer_cast<platform::pasteboard::MemoryPasteboard>(pick(nullptr, nullptr));
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->AddTextToPasteboard("kept\0not"), 1);
  EXPECT_EQ(memory->Text(), "kept");
}

}  // namespace
}  // namespace pasteboard_test
