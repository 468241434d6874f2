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

// A connection for one call: a pointer setting is rare, and a connection kept open would take the
// process down with it (Xlib's I/O error handler exits) when the server goes away between calls.
class Connection {
 public:
  explicit Connection(const std::string& display)
      : display_(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {}
  ~Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* get() const { return display_; }

 private:
  Display* display_;
};

class X11Pointer final : public PointerSettings {
 public:
  explicit X11Pointer(std::string display) : display_(std::move(display)) {}

  base::Result<Values> Get() override {
    std::lock_guard g(mu_);
    Connection c(display_);
    if (c.get() == nullptr) return base::Fail("no X display");
    x11_errors::ErrorTrap trap(c.get());
    int numerator = 0, denominator = 0, threshold = 0;
    XGetPointerControl(c.get(), &numerator, &denominator, &threshold);
    if (int code = trap.Sync()) return base::Fail(base::Sprintf("X error %d reading the pointer control", code));
    if (denominator <= 0) return base::Fail("the X server gave a pointer ratio without a denominator");
    const long v = std::lround(10.0 * numerator / denominator);
    return Values{ClampSpeed(static_cast<int>(std::clamp(v, 0L, 100L))), threshold > 1 ? 1 : 0};
  }

  base::Status Set(Values values) override {
    std::lock_guard g(mu_);
    Connection c(display_);
    if (c.get() == nullptr) return base::Fail("no X display");
    x11_errors::ErrorTrap trap(c.get());
    XChangePointerControl(c.get(), True, True, ClampSpeed(values.speed), kDenominator,
                          values.acceleration == 0 ? kPlainThreshold : kAccelThreshold);
    if (int code = trap.Sync()) return base::Fail(base::Sprintf("X error %d changing the pointer control", code));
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
