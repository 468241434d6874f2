// The screen capture source of the screen-reactive effect: the X11 grab of the primary monitor
// (platform/screen), already scaled by the X server to the height the effect samples. Start opens
// the grabber's connection, shared segment and pictures; every grab then returns one picture;
// Stop closes them all. A grab while nothing was drawn hands out the last picture again, marked
// Repeated. Used by the standard instance alone: its service task starts and stops it, its
// capture task grabs in between.
#pragma once

#include <memory>
#include <optional>

#include "glimSync/reflect/bgra/image/image.h"
#include "lib/base/error.h"
#include "platform/screen/x11_screen.h"

namespace glimSync::reflect::screen_capture {

class DxgiService {
 public:
  // Null: the X11 grabber of $DISPLAY.
  explicit DxgiService(std::unique_ptr<platform::screen::Grabber> grabber = nullptr);
  void Initialize() {}
  bool DXGIPossible() const { return grabber_->Possible(); }
  base::Result<bgra::image::BGRA> DXGIGrabMonitor();
  // Whether the last grab gave the picture before it again (nothing was drawn in between).
  bool Repeated() const { return repeated_; }
  base::Status DXGIStart() { return grabber_->Start(); }
  void DXGIStop() {
    grabber_->Stop();
    last_.reset();
  }

 private:
  std::unique_ptr<platform::screen::Grabber> grabber_;
  std::optional<bgra::image::BGRA> last_;
  bool repeated_ = false;
};

// Held by the effect and not used on this platform.
struct WinapiService {};

}  // namespace glimSync::reflect::screen_capture
