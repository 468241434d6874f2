// The clean-up both hosts run at start, over the sub-application records.
#include "shared/sub_app_process/orphans.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "lib/base/process.h"

namespace sub_app_process {
namespace cleanup_test {

using namespace std::chrono_literals;

TEST(OrphanCleanup, TakesTheSupportedExecutables) {
  std::map<std::string, sub_app_types::SubApp> apps;
  apps["drevon"].ExecutableName = "orvane";
  apps["drevon"].IsMacSupported = true;
  apps["vision"].ExecutableName = "cvvyrel/KelvaraCVVyrel.exe";
  apps["vision"].IsMacSupported = false;
  apps["murmel"].ExecutableName = "apps/Murmel";
  apps["murmel"].IsMacSupported = true;
  EXPECT_EQ(SupportedExecutables(apps), (std::vector<std::string>{"orvane", "Murmel"}));
}

TEST(OrphanCleanup, EndsTheLastRunsChildrenOfSupportedSubApplicationsOnly) {
  const std::string path = ::testing::TempDir() + "/hub_cleanup_" + std::to_string(::getpid()) + ".children";
  std::remove(path.c_str());
  base::Cmd core("/bin/sleep", {"/bin/sleep", "30"});
  ASSERT_TRUE(core.Start());
  ChildRecord(path).Started("drevon", core.Pid());

  std::map<std::string, sub_app_types::SubApp> apps;
  apps["drevon"].ExecutableName = "sleep";  // the stand-in core's program
  apps["drevon"].IsMacSupported = true;
  ChildRecord nextRun(path);
  auto ended = CleanupOrphanedSubAppProcesses(apps, nextRun, {.pause = 20ms, .step = 20ms, .grace = 500ms, .limit = 3000ms});
  ASSERT_TRUE(ended) << ended.error().Text();
  EXPECT_EQ(*ended, (std::vector<std::string>{"drevon (pid " + std::to_string(core.Pid()) + ")"}));
  EXPECT_FALSE(core.Wait());  // it ended by the interrupt

  // The same record while the sub-application's process is not supported here ends nothing.
  base::Cmd again("/bin/sleep", {"/bin/sleep", "30"});
  ASSERT_TRUE(again.Start());
  ChildRecord(path).Started("drevon", again.Pid());
  apps["drevon"].IsMacSupported = false;
  ChildRecord later(path);
  auto none = CleanupOrphanedSubAppProcesses(apps, later, {.pause = 20ms, .step = 20ms, .grace = 100ms, .limit = 300ms});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(again.Signal(0));
  (void)again.Kill();
  (void)again.Wait();
  std::remove(path.c_str());
}

}  // namespace cleanup_test
}  // namespace sub_app_process
