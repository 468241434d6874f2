#include "tova/sub_apps/sub_apps_service/cleanup.h"

#include <gtest/gtest.h>

namespace tova::sub_apps {
namespace {

TEST(OrphanCleanup, TakesTheSupportedExecutablesAndKillsNothing) {
  std::map<std::string, SubApp> apps;
  apps["drevon"].ExecutableName = "orvane";
  apps["drevon"].IsMacSupported = true;
  apps["vision"].ExecutableName = "cvvyrel/KelvaraCVVyrel.exe";
  apps["vision"].IsMacSupported = false;
  apps["murmel"].ExecutableName = "apps/Murmel";
  apps["murmel"].IsMacSupported = true;
  auto names = CleanupOrphanedSubAppProcesses(apps);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"orvane", "Murmel"}));
}

}  // namespace
}  // namespace tova::sub_apps
