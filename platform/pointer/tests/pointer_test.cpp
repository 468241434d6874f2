// The pointer back ends against the real pieces: the X11 core pointer control under Xvfb and
// GNOME's mouse keys through gsettings on a keyfile back end in the test's folder (each skipped
// when its program is missing); stand-in gsettings programs for the failures; the choice.
#include "platform/pointer/pointer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>

#include <gtest/gtest.h>

#include "lib/base/process.h"
#include "lib/base/testing/scoped_env.h"
#include "lib/base/testing/script_folder.h"
#include "platform/workspace/testing/x11_testing.h"

#include <X11/Xlib.h>
#undef Status

namespace platform::pointer {
namespace pointer_test {

using base::ScopedEnv;

using namespace std::chrono_literals;

// Set, then Get, then what the system itself holds. The core sends 266 as 266 % 256 = 10.
struct Case {
  // Traced through the first case below the defaults: speed 1 reads back as 1, lies in GNOME's key
  // at (1 - 10) / 10 = -0.9, and stands on the X server as the ratio 1/10 with threshold 1.
  Values set;
  Values got;
  // Compared as text, so it carries the digits gsettings prints: 17 significant ones, which turn
  // -0.9 into -0.90000000000000002, while 0.5 and 1.0 are exact in binary and stay short.
  const char* gnomeSpeed;    // what `gsettings get` prints
  const char* gnomeProfile;
  // Acceleration 0 goes with threshold 1 and any other value with threshold 4; the back end tells
  // the two apart on reading by whether the threshold is above 1.
  int xNumerator, xThreshold;  // over the denominator 10
};
// The last two cases lie outside the ranges and pin the clamping: speed 0 becomes 1, speed 21
// becomes 20, and acceleration 3 counts as on, so it reads back as 1.
const Case kCases[] = {
    {{10, 0}, {10, 0}, "0.0", "'flat'", 10, 1},
    {{1, 0}, {1, 0}, "-0.90000000000000002", "'flat'", 1, 1},
    {{20, 1}, {20, 1}, "1.0", "'adaptive'", 20, 4},
    {{15, 1}, {15, 1}, "0.5", "'adaptive'", 15, 4},
    {{266 % 256, 0}, {10, 0}, "0.0", "'flat'", 10, 1},
    {{0, 0}, {1, 0}, "-0.90000000000000002", "'flat'", 1, 1},
    {{21, 3}, {20, 1}, "1.0", "'adaptive'", 20, 4},
};

class PointerTest : public ::testing::Test {
 protected:
  std::string Script(const std::string& name, const std::string& body) { return folder_.Script(name, body); }
  // GSettings on a keyfile in the test's folder, as a GNOME session.
  void KeyfileGnome() {
    // The entries live as long as the test object, so the gsettings programs started by the back
    // end and by GSettingsGet work on the same keyfile.
    env_.emplace_back("GSETTINGS_BACKEND", "keyfile");
    env_.emplace_back("XDG_CONFIG_HOME", dir_.c_str());
    env_.emplace_back("XDG_CURRENT_DESKTOP", "GNOME");
  }
  static std::string GSettingsGet(const char* key) {
    auto cmd = base::Command("gsettings", {"get", kMouseSchema, key});
    cmd->Stdout = base::CmdStream::Capture;
    // A text no case expects, so a failed run shows up as a mismatch in the comparison, not as a
    // crash. The quotes gsettings puts around a string stay in the result, which is why kCases
    // writes 'flat' with them.
    if (!cmd->Run()) return "(failed)";
    std::string out = cmd->CapturedStdout();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static bool HaveMouseSchema() {
    // Fails both when the program cannot be started and when the schema is not installed; either
    // way the caller skips.
    auto cmd = base::Command("gsettings", {"list-keys", kMouseSchema});
    return cmd->Run().has_value();
  }

  base::ScriptFolder folder_{"pointer-test"};
  // Refers into folder_, so it has to be declared after it.
  const std::filesystem::path& dir_ = folder_.Path();
  // A list builds each entry in place and does not move it when another is added. Declared last,
  // it is destroyed first, while the folder the variables point to still exists.
  std::list<ScopedEnv> env_;
};

TEST_F(PointerTest, X11SetsTheCorePointerControlAndReadsItBack) {
  auto x = x11_testing::Xvfb::Start();
  if (!x) GTEST_SKIP() << x.error().Text();
  auto pointer = NewX11Pointer((*x)->Display());
  // A second connection of the test's own, so that what the back end claims to have set is checked
  // against the server and not against the back end's own Get.
  Display* d = XOpenDisplay((*x)->Display().c_str());
  ASSERT_NE(d, nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "set " << c.set.speed << "," << c.set.acceleration);
    ASSERT_TRUE(pointer->Set(c.set));
    auto got = pointer->Get();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.got);
    int numerator = 0, denominator = 0, threshold = 0;
    XGetPointerControl(d, &numerator, &denominator, &threshold);
    EXPECT_EQ(numerator, c.xNumerator);
    EXPECT_EQ(denominator, 10);
    EXPECT_EQ(threshold, c.xThreshold);
  }
  // Another client's plain ratio of 3/2 reads as 15.
  XChangePointerControl(d, True, True, 3, 2, 1);
  // Xlib only queues the change. Without this round trip the back end's Get, which comes over
  // another connection, could reach the server first and read the last case's values.
  XSync(d, False);
  // lround(10.0 * 3 / 2) is 15, and a threshold of 1 is not above 1, so acceleration reads as 0.
  EXPECT_EQ(pointer->Get().value_or(Values{}), (Values{15, 0}));
  XCloseDisplay(d);

  // A display number from 9000 to 9899, far above those in normal use. Creating the back end does
  // not connect, so the missing server shows only in the calls.
  auto gone = NewX11Pointer(":" + std::to_string(9000 + ::getpid() % 900));
  auto failed = gone->Get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "no X display");
  EXPECT_FALSE(gone->Set({10, 0}));
}

TEST_F(PointerTest, GSettingsWritesGnomesMouseKeysAndReadsThemBack) {
  KeyfileGnome();
  if (!HaveMouseSchema()) GTEST_SKIP() << "no gsettings with the GNOME mouse schema";
  auto pointer = NewGSettingsPointer();
  // GNOME's own defaults: speed 0 and the 'default' profile, which accelerates.
  EXPECT_EQ(pointer->Get().value_or(Values{0, 0}), (Values{10, 1}));
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "set " << c.set.speed << "," << c.set.acceleration);
    ASSERT_TRUE(pointer->Set(c.set));
    auto got = pointer->Get();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.got);
    EXPECT_EQ(GSettingsGet("speed"), c.gnomeSpeed);
    EXPECT_EQ(GSettingsGet("accel-profile"), c.gnomeProfile);
  }
  // A speed another program wrote between the steps reads as the nearest value.
  ASSERT_TRUE(base::Command("gsettings", {"set", kMouseSchema, "speed", "0.26"})->Run());
  // On the scale of the cases, speed = 10 + 10 * value, 0.26 lies at 12.6 and rounds to 13.
  EXPECT_EQ(pointer->Get().value_or(Values{}).speed, 13);
  ASSERT_TRUE(base::Command("gsettings", {"set", kMouseSchema, "speed", "-1"})->Run());
  // GNOME's lowest value would be speed 0 on that scale; it is clamped to 1, the lowest speed
  // there is.
  EXPECT_EQ(pointer->Get().value_or(Values{}).speed, 1);
}

TEST_F(PointerTest, AFailingOrHangingGSettingsFailsTheCall) {
  const std::string args = (dir_ / "args").string();
  // Appends its arguments as one line for each run, so the file keeps the calls in order; the text
  // on stderr has to turn up in the error.
  auto failing = NewGSettingsPointer(Script("failing", "echo \"$@\" >> " + args + "; echo 'No such schema' >&2; exit 1"));
  auto got = failing->Get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "gsettings get speed: exit status 1: No such schema");
  // The first key written is the speed, and its failure ends the call. Speed 12 is (12 - 10) / 10
  // = 0.2, the value looked for in the second line.
  ASSERT_FALSE(failing->Set({12, 1}));
  // The value travels as one argument of its own, never through a shell.
  std::ifstream in(args);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, std::string("get ") + kMouseSchema + " speed");
  EXPECT_EQ(second, std::string("set ") + kMouseSchema + " speed 0.2");

  // Exit status 0 with an answer that is no number: success of the program alone must not make a
  // value.
  auto garbled = NewGSettingsPointer(Script("garbled", "echo fast"));
  ASSERT_FALSE(garbled->Get());

  // With exec the shell becomes the sleep itself, so ending that one process leaves no child
  // behind.
  auto hanging = NewGSettingsPointer(Script("hanging", "exec sleep 30"), 200ms);
  const auto start = std::chrono::steady_clock::now();
  auto hung = hanging->Set({10, 0});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().Text(), "gsettings set speed: no answer within 200ms");
  // Far above the 200 ms so that a loaded machine passes, yet below the script's 30 s, so a call
  // that waits for the program to end fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  auto missing = NewGSettingsPointer((dir_ / "none").string());
  EXPECT_FALSE(missing->Get());
}

TEST(PointerChoice, GnomeIsNamedInTheDesktopList) {
  // An entry counts when it is GNOME as a whole, in either case: "GNOME-Flashback:GNOME" matches
  // by its second entry, while "GNOME-Classic" alone does not. An empty list and an empty last
  // entry name nothing.
  const std::pair<const char*, bool> cases[] = {
      {"GNOME", true}, {"ubuntu:GNOME", true}, {"GNOME-Flashback:GNOME", true}, {"gnome", true},
      {"KDE", false},  {"GNOME-Classic", false}, {"", false},                    {"XFCE:", false},
  };
  for (const auto& [desktop, gnome] : cases) EXPECT_EQ(NamesGnome(desktop), gnome) << desktop;
}

TEST_F(PointerTest, ChoiceTakesGnomeThenX11ThenNone) {
  {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    auto none = ChooseFromEnvironment();
    EXPECT_EQ(none.name, "none");
    EXPECT_FALSE(none.note.empty());
    auto got = none.settings->Get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrNoPointerService));

    std::vector<std::string> notes;
    auto system = NewSystemPointerSettings([&](const std::string& note) { notes.push_back(note); });
    EXPECT_FALSE(system->Get());
    EXPECT_FALSE(system->Set({10, 0}));
    // The reason is told once, however many calls fail after it: the two above add no second note.
    EXPECT_EQ(notes, std::vector<std::string>{none.note});
  }
  auto x = x11_testing::Xvfb::Start();
  if (!x) GTEST_SKIP() << x.error().Text();
  // Stays in force to the end of the test, so the gsettings choice below is made with an X server
  // at hand and shows that GNOME goes first.
  ScopedEnv display("DISPLAY", (*x)->Display().c_str());
  {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);
    EXPECT_EQ(ChooseFromEnvironment().name, "x11");
  }
  KeyfileGnome();
  if (!HaveMouseSchema()) GTEST_SKIP() << "no gsettings with the GNOME mouse schema";
  auto chosen = ChooseFromEnvironment();
  EXPECT_EQ(chosen.name, "gsettings");
  EXPECT_TRUE(chosen.note.empty());
  ASSERT_TRUE(chosen.settings->Set({4, 0}));
  // Speed 4 is (4 - 10) / 10 = -0.6, printed with 17 digits.
  EXPECT_EQ(GSettingsGet("speed"), "-0.59999999999999998");
}

TEST(FakePointerSettings, KeepsClampedValuesAndFailsOnDemand) {
  FakePointerSettings fake;
  EXPECT_EQ(fake.Get().value_or(Values{0, 0}), (Values{10, 0}));
  // Set succeeds with a speed out of range and stores the clamped 20, as the real back ends do, so
  // code tested on the fake meets the same rule.
  ASSERT_TRUE(fake.Set({30, 1}));
  EXPECT_EQ(fake.Stored(), (Values{20, 1}));
  fake.Fail(ErrNoPointerService);
  EXPECT_FALSE(fake.Get());
  EXPECT_FALSE(fake.Set({10, 0}));
}

}  // namespace pointer_test
}  // namespace platform::pointer
