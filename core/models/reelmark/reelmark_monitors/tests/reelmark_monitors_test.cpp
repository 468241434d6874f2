// The monitor list under Xvfb and without an X server, and the mapping of several RandR monitors.
#include "core/models/reelmark/reelmark_monitors/reelmark_monitors.h"

#include <gtest/gtest.h>

#include "platform/workspace/testing/x11_testing.h"

namespace reelmark_monitors_test {

namespace rm = ::core::models::reelmark::reelmark_monitors;
namespace rd = ::core::reelmark_domains;
namespace ps = ::platform::screen;

// Xvfb's one monitor carries no primary flag: it is still the main one.
TEST(ReelmarkMonitors, TheXServersMonitorIsListedByItsName) {
  auto x = ::platform::x11_testing::Xvfb::Start("1280x720x24");
  if (!x) GTEST_SKIP() << x.error().Text();
  auto want = ps::X11Monitors((*x)->Display());
  ASSERT_TRUE(want) << want.error().Text();
  ASSERT_EQ(want->size(), 1u);

  auto monitors = rm::GetMonitors((*x)->Display());
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_FALSE(monitors[0].Name.empty());
  EXPECT_EQ(monitors[0], (rd::Monitor{.Name = (*want)[0].name, .Primary = true, .Id = (*want)[0].name, .MonitorThumbnail = ""}));
}

// A second monitor set through RandR: both are listed by name, only the flagged one primary.
TEST(ReelmarkMonitors, ASecondRandRMonitorIsListedBesideThePrimary) {
  auto x = ::platform::x11_testing::Xvfb::Start("1600x600x24");
  if (!x) GTEST_SKIP() << x.error().Text();
  auto set = ::platform::x11_testing::SetMonitors((*x)->Display(), {{"LEFT-1", 0, 0, 800, 600, true},
                                                                     {"RIGHT-1", 800, 0, 800, 600, false}});
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(rm::GetMonitors((*x)->Display()),
            (std::vector<rd::Monitor>{{.Name = "LEFT-1", .Primary = true, .Id = "LEFT-1", .MonitorThumbnail = ""},
                                      {.Name = "RIGHT-1", .Primary = false, .Id = "RIGHT-1", .MonitorThumbnail = ""}}));
}

TEST(ReelmarkMonitors, NoXServerGivesAnEmptyList) {
  // A display number nobody serves, and a display name that cannot be parsed.
  EXPECT_TRUE(rm::GetMonitors(":4987").empty());
  EXPECT_TRUE(rm::GetMonitors("not a display").empty());
}

TEST(ReelmarkMonitors, EveryMonitorKeepsItsNameAsIdAndOnlyThePrimaryIsMarked) {
  const std::vector<ps::Monitor> x11 = {{"DP-1", 1920, 0, 1280, 1024, false},
                                        {"HDMI-A-1", 0, 0, 1920, 1080, true},
                                        {"DP-2", 3200, 0, 800, 600, false}};
  EXPECT_EQ(rm::FromX11(x11), (std::vector<rd::Monitor>{{.Name = "DP-1", .Primary = false, .Id = "DP-1", .MonitorThumbnail = ""},
                                                        {.Name = "HDMI-A-1", .Primary = true, .Id = "HDMI-A-1", .MonitorThumbnail = ""},
                                                        {.Name = "DP-2", .Primary = false, .Id = "DP-2", .MonitorThumbnail = ""}}));
  EXPECT_TRUE(rm::FromX11({}).empty());
  // No monitor flagged: the first is the main one.
  auto unflagged = rm::FromX11({{"left", 0, 0, 800, 600, false}, {"right", 800, 0, 800, 600, false}});
  ASSERT_EQ(unflagged.size(), 2u);
  EXPECT_TRUE(unflagged[0].Primary);
  EXPECT_FALSE(unflagged[1].Primary);
}

}  // namespace reelmark_monitors_test
