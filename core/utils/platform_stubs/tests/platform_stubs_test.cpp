#include "core/utils/platform_stubs/platform_stubs.h"

#include <gtest/gtest.h>

#include "lib/base/log.h"

namespace core::utils::platform_stubs {
namespace platform_stubs_test {

TEST(CorePlatformStubs, EachAnswersAsAPlatformWithoutTheFeature) {
  auto uwp = OSXOsFeatures().SupportsUWPApo();
  ASSERT_TRUE(uwp);
  EXPECT_FALSE(*uwp);
  EXPECT_TRUE(ImageStateChecker()->IsImagingComplete());

  auto [running, err] = processManager().IsProcessRunning(1);
  EXPECT_FALSE(running);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "Not implemented");

  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("stubs", base::LogLevel::kFinest, logs);
  EXPECT_EQ(windowManager().GetWindowSize(42), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("stubs");
  ASSERT_EQ(logs->Records().size(), 1u);
  EXPECT_EQ(logs->Records()[0].level, base::LogLevel::kError);
  EXPECT_EQ(logs->Messages()[0], "GetWindowSize not implemented on this OS");

  auto info = fileVersionInfoService().GetFileVersionInfo("/usr/bin/game");
  ASSERT_TRUE(info);
  for (const auto* field : {&info->ProductName, &info->FileDescription, &info->Copyright, &info->Version,
                            &info->FileVersion, &info->ProductVersion})
    EXPECT_EQ(*field, "");

  EXPECT_EQ(filePathSanitizer().SanitizeAbsoluteClipFilePaths("/home/u/clips/a b.mp4"), "/home/u/clips/a b.mp4");
  bool called = false;
  auto session = nullUserOsSession().RegisterSessionCallback([&](int) { called = true; });
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().Text(), "Cannot monitor the User Operating System Session");
  EXPECT_FALSE(called);
}

}  // namespace platform_stubs_test
}  // namespace core::utils::platform_stubs
