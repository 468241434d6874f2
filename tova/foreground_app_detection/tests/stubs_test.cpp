// The window-tracking services of this platform: each constructor refuses its first missing
// argument in order, and the window parser answers empty for a window it cannot find.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shared/event_distribution/fake_event_distributor.h"
#include "tova/app_window_parser/app_window_parser.h"
#include "tova/appx_volume/appx_volume.h"
#include "tova/foreground_app_detection/foreground_app_detection.h"

namespace tova {
namespace stubs_test {

class NoPackages final : public appx_volume::applicationScanningService {
 public:
  std::vector<appx_volume::PackageInfo> ScanForAppxPackages() override { return {}; }
};

// The error of a constructor call, or "" when it made its service.
template <class R>
std::string Refusal(const R& made) {
  return made ? std::string() : made.error().Text();
}

TEST(WindowTrackingStubsTest, ConstructorsRefuseTheirFirstMissingArgumentInOrder) {
  const auto scanning = std::make_shared<NoPackages>();
  const auto winapi = std::make_shared<const platform::Service>();
  const auto extra = std::make_shared<const platform::ExtraService>();
  const auto relay = std::make_shared<event_distribution::FakeEventDistributor>();
  const auto volumes = appx_volume::New(scanning, winapi, nullptr).value();
  const auto parser = app_window_parser::New(volumes, winapi).value();

  const struct {
    std::string call;
    std::function<std::string()> make;
    std::string refusal;
  } cases[] = {
      {"volumes: none", [&] { return Refusal(appx_volume::New(nullptr, nullptr, nullptr)); },
       "applicationScanningService cannot be nil"},
      {"volumes: no platform", [&] { return Refusal(appx_volume::New(scanning, nullptr, extra)); },
       "winapiService cannot be nil"},
      {"volumes: all", [&] { return Refusal(appx_volume::New(scanning, winapi, extra)); }, ""},
      {"parser: none", [&] { return Refusal(app_window_parser::New(nullptr, nullptr)); },
       "appxVolumeService cannot be nil"},
      {"parser: no platform", [&] { return Refusal(app_window_parser::New(volumes, nullptr)); },
       "winapiService cannot be nil"},
      {"detection: none",
       [&] { return Refusal(foreground_app_detection::New(nullptr, nullptr, nullptr, nullptr)); },
       "appWindowParserService cannot be nil"},
      {"detection: no relay",
       [&] { return Refusal(foreground_app_detection::New(parser, nullptr, nullptr, nullptr)); },
       "broadcaster cannot be nil"},
      {"detection: no platform",
       [&] { return Refusal(foreground_app_detection::New(parser, relay, nullptr, nullptr)); },
       "winapiService cannot be nil"},
      {"detection: no second platform service",
       [&] { return Refusal(foreground_app_detection::New(parser, relay, winapi, nullptr)); },
       "winapiExtraService cannot be nil"},
      {"detection: all", [&] { return Refusal(foreground_app_detection::New(parser, relay, winapi, extra)); }, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.make(), c.refusal) << c.call;
}

TEST(WindowTrackingStubsTest, AWindowThatIsNotThereHasNoApplicationAndNoPackageHasAVolume) {
  auto volumes = appx_volume::New(std::make_shared<NoPackages>(), std::make_shared<const platform::Service>(), nullptr);
  ASSERT_TRUE(volumes);
  EXPECT_TRUE((*volumes)->GetVolumePathsForAppxPackages().empty());
  auto parser = app_window_parser::New(*volumes, std::make_shared<const platform::Service>());
  ASSERT_TRUE(parser);
  for (std::uintptr_t window : {std::uintptr_t{0}, std::uintptr_t{0x1234}, UINTPTR_MAX}) {
    auto info = (*parser)->GetWindowInformation(window);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, app_window_parser::WindowInformation{}) << window;
  }
}

}  // namespace stubs_test
}  // namespace tova
