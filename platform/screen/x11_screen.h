// The X11 screen: the monitors RandR reports, and grabs of one monitor scaled on the X server to
// the size the screen-reactive effect samples.
//
// Monitors (X11Monitors): RandR 1.5's active monitors in the server's order (name, rectangle in
// root coordinates, primary flag); a server without RandR 1.5, or one listing none, gives one
// monitor named "default", the root window, marked primary. PrimaryOf picks the primary one, else
// the first.
//
// Grabs (NewX11Grabber): a started grabber holds a connection of its own (xcb: X errors and a lost
// server come back as values; nothing here can end the process). Each Grab composites the primary
// monitor's rectangle of the root window, child windows included, through an XRender transform with
// the nearest filter into a server pixmap of the target size, and reads the pixmap back through
// MIT-SHM (a plain GetImage where the server refuses shared memory). The target is `targetHeight`
// rows and int(targetHeight * w / h) columns; a monitor no higher than `targetHeight` and no wider
// than its target is grabbed unscaled. Target column j shows source column x0 + int(w / tw * j)
// (rows alike) wherever w / tw is exact in 16.16 fixed point (16:9 from 1280x720 up to 3840x2160),
// a neighbouring column otherwise. Only 24- and 32-bit TrueColor roots are grabbed. The shared
// segment is marked for removal as soon as both sides are attached, so none outlives the process.
// Where the server has DAMAGE, the grabber watches the root window's damage (drawing in every
// window counts): a Grab with nothing drawn since the last picture reads nothing and answers an
// Image marked unchanged, so a still screen costs neither the server nor the grabber a picture.
// Nothing a grabber reads is kept past the image it returns. A server that goes away fails the
// Grab that meets it ("no X display (the X server connection is lost)") and releases everything;
// each later Grab tries Start again, so a new server on the display is grabbed once it answers.
//
// Threads: a grabber is used by one task at a time (Start, the Grabs, then Stop, in that order).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace platform::screen {

struct Monitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// The monitors of `display` ("" for $DISPLAY); fails when it cannot be opened.
base::Result<std::vector<Monitor>> X11Monitors(const std::string& display = "");
// The primary monitor, else the first; null for an empty list.
const Monitor* PrimaryOf(const std::vector<Monitor>& monitors);

// One top-level window as a recorder sees it: whether it is viewable (mapped, and its ancestors
// too) and its rectangle in root coordinates. A window that is gone is an error, never the end of
// the process.
struct WindowPlace {
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
};
base::Result<WindowPlace> X11WindowPlace(unsigned long window, const std::string& display = "");

// Pixels in the order B, G, R, A (alpha 255), row after row, `stride` bytes a row. `unchanged`:
// nothing was drawn since the grabber's last picture, which still stands (no pixels here).
struct Image {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> pix;
  bool unchanged = false;
};

// The size a monitor of w x h is grabbed at (w x h itself when it is small enough).
struct TargetSize {
  int width = 0, height = 0;
  bool scaled = false;
};
TargetSize TargetFor(int w, int h, int targetHeight);

class Grabber {
 public:
  virtual ~Grabber() = default;
  // True when the display opens and its root visual can be grabbed.
  virtual bool Possible() const = 0;
  // Opens the connection and what the grabs use; fails with the reason (no display, no XRender,
  // an unsupported visual).
  virtual base::Status Start() = 0;
  // One picture of the monitor; fails when not started or the server is gone (and starts again
  // after a lost server, see above).
  virtual base::Result<Image> Grab() = 0;
  // Releases everything Start made; safe when not started.
  virtual void Stop() = 0;
};

// Grabs the primary monitor of `display` ("" for $DISPLAY, read at Start).
std::unique_ptr<Grabber> NewX11Grabber(std::string display = "", int targetHeight = 180);

// Hands out the images it is given, one per Grab (the last one again once they run out); a test's
// `startError` or `grabError` makes those calls fail. `grabs` counts every Grab call.
class FakeGrabber final : public Grabber {
 public:
  bool Possible() const override { return possible; }
  base::Status Start() override;
  base::Result<Image> Grab() override;
  void Stop() override { started = false; }

  bool possible = true;
  std::string startError, grabError;
  std::vector<Image> images;
  std::atomic<bool> started{false};  // read by tests while a capture task grabs
  std::atomic<int> grabs{0}, starts{0};
};

}  // namespace platform::screen
