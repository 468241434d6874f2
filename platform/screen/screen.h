// The main display's bounds, as the rest of the suite asks for them.
//
// Back ends: the X server's primary monitor (X11Display, RandR as x11_screen.h reads it), falling
// back to DRM connectors under /sys/class/drm (the first connector, in name order, whose status is
// "connected", with the first mode it lists; the zero rectangle without one, as on a machine with
// no display), and a simulated one for tests. All are stateless and safe from any task.
#pragma once

#include <string>
#include <utility>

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

// The primary monitor of `display` ("" for $DISPLAY, read at every call); where no X server
// answers, the DRM back end's bounds below `drmRoot`. Each call opens a connection of its own.
class X11Display final : public Display {
 public:
  explicit X11Display(std::string display = "", std::string drmRoot = "/sys/class/drm")
      : display_(std::move(display)), drm_(std::move(drmRoot)) {}
  Rect MainDisplayBounds() const override;

 private:
  std::string display_;
  DrmDisplay drm_;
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
