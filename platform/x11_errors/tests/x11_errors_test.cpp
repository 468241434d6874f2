// The shared X error handler under Xvfb (skipped without it): a trap reports the error of its own
// failed request, and errors outside a trap end nothing.
#include "platform/x11_errors/x11_errors.h"

#include <gtest/gtest.h>

#include "platform/workspace/testing/x11_testing.h"

#include <X11/Xlib.h>
#undef Status

namespace platform::x11_errors {
namespace x11_errors_test {

TEST(X11Errors, ATrapReportsItsOwnFailedRequestAndNothingEndsTheProcess) {
  auto x = x11_testing::Xvfb::Start();
  if (!x) GTEST_SKIP() << x.error().Text();
  Display* a = XOpenDisplay((*x)->Display().c_str());
  Display* b = XOpenDisplay((*x)->Display().c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  InstallErrorHandler();
  const Window missing = 0x7fffff;  // no client made it
  {
    ErrorTrap trap(a);
    EXPECT_EQ(trap.Sync(), 0);
    XMapWindow(b, missing);  // another connection's error is not this trap's
    XSync(b, False);
    EXPECT_EQ(trap.Sync(), 0);
    XMapWindow(a, missing);
    EXPECT_EQ(trap.Sync(), BadWindow);
    XChangePointerControl(a, True, False, 1, 0, 0);  // the first error is kept
    EXPECT_EQ(trap.Sync(), BadWindow);
  }
  {
    ErrorTrap trap(a);
    XChangePointerControl(a, True, False, 1, 0, 0);
    EXPECT_EQ(trap.Sync(), BadValue);
  }
  XMapWindow(a, missing);  // without a trap: ignored
  XSync(a, False);
  XCloseDisplay(b);
  XCloseDisplay(a);
}

}  // namespace x11_errors_test
}  // namespace platform::x11_errors
