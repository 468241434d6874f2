// The main display's bounds, as the rest of the suite asks for them.
//
// Back ends: DRM connectors under /sys/class/drm (the first connector, in name order, whose
// status is "connected", with the first mode it lists; the zero rectangle without one, as on a
// machine with no display), and a simulated one for tests. Both are stateless and safe from any
// task.
#pragma once

#include <string>

namespace platform::screen {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

class Display {
 public:
  virtual ~Display() = default;
  virtual Rect MainDisplayBounds() const = 0;
};

// Reads the connectors below `root` at every call.
class DrmDisplay final : public Display {
 public:
  explicit DrmDisplay(std::string root = "/sys/class/drm") : root_(std::move(root)) {}
  Rect MainDisplayBounds() const override;

 private:
  std::string root_;
};

class SimulatedDisplay final : public Display {
 public:
  explicit SimulatedDisplay(Rect bounds = {}) : bounds_(bounds) {}
  Rect MainDisplayBounds() const override { return bounds_; }

 private:
  Rect bounds_;
};

struct Size {
  double width = 0, height = 0;
};

// The main display's size in points: 0 by 0 when its bounds are the zero rectangle.
Size getPrimaryScreenSize(const Display& display);

}  // namespace platform::screen
