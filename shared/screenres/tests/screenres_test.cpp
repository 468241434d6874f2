// Whole-point resolutions and the failure without a display.
#include "shared/screenres/screenres.h"

#include <gtest/gtest.h>

namespace screenres_test {

namespace ps = ::platform::screen;

TEST(ScreenResolution, FractionsAreDroppedAndAZeroSideFails) {
  struct Case {
    ps::Rect bounds;
    bool ok;
    std::uint32_t width, height;
  };
  // 1440.75 by 900.5 is cut, not rounded, to 1440 by 900. In the last case 0.5 is cut to 0, so a
  // real width of 1920 does not save it; an origin of 10, 10 does not make up for an empty size
  // either.
  for (const Case& c : {Case{{0, 0, 1440.75, 900.5}, true, 1440, 900}, Case{{}, false, 0, 0},
                        Case{{10, 10, 0, 0}, false, 0, 0}, Case{{0, 0, 1920, 0.5}, false, 0, 0}}) {
    auto r = screenres::getResolution(ps::SimulatedDisplay(c.bounds));
    ASSERT_EQ(r.has_value(), c.ok) << c.bounds.width << "x" << c.bounds.height;
    if (c.ok) {
      EXPECT_EQ(r->width, c.width);
      EXPECT_EQ(r->height, c.height);
    } else {
      EXPECT_EQ(r.error().Text(), "Error getting screen resolution");
    }
  }
}

}  // namespace screenres_test
