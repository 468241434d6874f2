// The screen capture source. This platform has none: capture is never possible, grabbing and
// starting fail, the rest does nothing.
#pragma once

#include <optional>

#include "glimSync/reflect/bgra/image/image.h"
#include "lib/base/error.h"

namespace glimSync::reflect::screen_capture {

class DxgiService {
 public:
  void Initialize() {}
  bool DXGIPossible() const { return false; }
  base::Result<bgra::image::BGRA> DXGIGrabMonitor() { return base::Fail("DXGI not implemented on Mac"); }
  base::Status DXGIStart() { return base::Fail("DXGI not implemented on Mac"); }
  void DXGIStop() {}
};

// Held by the effect and not used on this platform.
struct WinapiService {};

}  // namespace glimSync::reflect::screen_capture
