// The DRM back end over small sysfs trees: one connected 1920x1080 connector beside a
// disconnected one and a card entry, and none connected.
#include "platform/screen/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace screen_test {

namespace ps = ::platform::screen;

std::string Data(const std::string& name) {
  const char* dir = std::getenv("KV_TEST_DATA");
  return std::string(dir ? dir : "data") + "/" + name;
}

TEST(PlatformScreen, TheFirstConnectedConnectorsFirstModeIsTheMainDisplay) {
  struct Case {
    std::string tree;
    ps::Rect bounds;
    double width, height;
  };
  for (const Case& c : {Case{"drm-one", {0, 0, 1920, 1080}, 1920, 1080}, Case{"drm-none", {}, 0, 0},
                        Case{"no-such-folder", {}, 0, 0}}) {
    ps::DrmDisplay display(Data(c.tree));
    EXPECT_EQ(display.MainDisplayBounds(), c.bounds) << c.tree;
    auto size = ps::getPrimaryScreenSize(display);
    EXPECT_EQ(size.width, c.width) << c.tree;
    EXPECT_EQ(size.height, c.height) << c.tree;
  }
}

TEST(PlatformScreen, OnlyTheZeroRectangleCountsAsNoDisplay) {
  auto offset = ps::getPrimaryScreenSize(ps::SimulatedDisplay({-1280, 0, 1280, 1024}));
  EXPECT_EQ(offset.width, 1280);
  EXPECT_EQ(offset.height, 1024);
  auto zero = ps::getPrimaryScreenSize(ps::SimulatedDisplay());
  EXPECT_EQ(zero.width, 0);
  EXPECT_EQ(zero.height, 0);
}

}  // namespace screen_test
