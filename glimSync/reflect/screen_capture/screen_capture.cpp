// The X11 grab as the effect's BGRA pictures.
#include "glimSync/reflect/screen_capture/screen_capture.h"

namespace glimSync::reflect::screen_capture {

// A given grabber is owned from here on; platform::screen::NewX11Grabber runs only when none was
// passed.
DxgiService::DxgiService(std::unique_ptr<platform::screen::Grabber> grabber)
    : grabber_(grabber ? std::move(grabber) : platform::screen::NewX11Grabber()) {}

base::Result<bgra::image::BGRA> DxgiService::DXGIGrabMonitor() {
  auto img = grabber_->Grab();
  repeated_ = false;
  if (!img) {
    // Dropping the kept picture stops a later unchanged grab from bringing back what was shown
    // before the failure.
    last_.reset();
    return base::Fail(img.error());
  }
  if (img->unchanged && last_) {
    repeated_ = true;
    return *last_;
  }
  const bgra::image::Rectangle rect{{0, 0}, {img->width, img->height}};
  // The pixels are moved into a shared buffer, which last_ keeps for unchanged grabs.
  const int64_t stride = img->stride;
  last_ = bgra::image::BGRA(std::make_shared<std::vector<uint8_t>>(std::move(img->pix)), 0, stride, rect);
  return *last_;
}

}  // namespace glimSync::reflect::screen_capture
