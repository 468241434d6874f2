// The X11 back end: the core pointer's acceleration ratio and threshold.
#include <algorithm>
#include <cmath>

#include "lib/base/format.h"
#include "platform/pointer/pointer.h"
#include "platform/x11_errors/x11_errors.h"

// Xlib last: its macros (Status, None, Bool) must not reach our headers.
#include <X11/Xlib.h>
#undef Status

namespace platform::pointer {
namespace {

constexpr int kDenominator = 10;
constexpr int kPlainThreshold = 1;
constexpr int kAccelThreshold = 4;

// A connection for each call: a pointer setting is rare, and the call then always meets the
// server running now.
class X11Pointer final : public PointerSettings {
 public:
  explicit X11Pointer(std::string display) : display_(std::move(display)) {}

  base::Result<Values> Get() override {
    std::lock_guard g(mu_);
    x11_errors::Connection c(display_);
    if (!c.Open()) return base::Fail("no X display");
    Display* d = c.Get();
    x11_errors::ErrorTrap trap(d);
    int numerator = 0, denominator = 0, threshold = 0;
    XGetPointerControl(d, &numerator, &denominator, &threshold);
    const int code = trap.Sync();
    if (c.Get() == nullptr) return base::Fail("no X display");
    if (code != 0) return base::Fail(base::Sprintf("X error %d reading the pointer control", code));
    if (denominator <= 0) return base::Fail("the X server gave a pointer ratio without a denominator");
    const long v = std::lround(10.0 * numerator / denominator);
    return Values{ClampSpeed(static_cast<int>(std::clamp(v, 0L, 100L))), threshold > 1 ? 1 : 0};
  }

  base::Status Set(Values values) override {
    std::lock_guard g(mu_);
    x11_errors::Connection c(display_);
    if (!c.Open()) return base::Fail("no X display");
    Display* d = c.Get();
    x11_errors::ErrorTrap trap(d);
    XChangePointerControl(d, True, True, ClampSpeed(values.speed), kDenominator,
                          values.acceleration == 0 ? kPlainThreshold : kAccelThreshold);
    const int code = trap.Sync();
    if (c.Get() == nullptr) return base::Fail("no X display");
    if (code != 0) return base::Fail(base::Sprintf("X error %d changing the pointer control", code));
    return {};
  }

 private:
  const std::string display_;
  std::mutex mu_;  // one call at a time
};

}  // namespace

std::unique_ptr<PointerSettings> NewX11Pointer(std::string display) {
  return std::make_unique<X11Pointer>(std::move(display));
}

}  // namespace platform::pointer
