#include "tova/platform/platform.h"

#include <gtest/gtest.h>

namespace tova::platform {
namespace platform_test {

TEST(PlatformVersion, SplitsLinesAtTheFirstColon) {
  struct Case {
    std::string text;
    VersionInfo want;
  };
  for (const auto& c : std::vector<Case>{
           {"ProductName:\t\tmacOS\nProductVersion:\t\t14.2.1\nBuildVersion:\t\t23C71\n", {"macOS", "14.2.1"}},
           {"ProductVersion: 12\n", {"Mac OS X", "12"}},
           {"  ProductName : Debian GNU/Linux \nno colon here\nProductVersion:1:2\n", {"Debian GNU/Linux", "1:2"}},
           {"", {"Mac OS X", ""}},
       }) {
    EXPECT_EQ(ParseVersion(c.text), c.want) << c.text;
  }
  Service failing([]() -> base::Result<std::string> { return base::Fail("cannot be run"); });
  EXPECT_FALSE(failing.GetVersion());
  Service fixed([]() -> base::Result<std::string> { return std::string("ProductName:\tX\nProductVersion:\t2\n"); });
  EXPECT_EQ(*fixed.GetVersion(), (VersionInfo{"X", "2"}));
}

}  // namespace platform_test
}  // namespace tova::platform
