// The X11 grab as the effect's BGRA pictures.
#include "glimSync/reflect/screen_capture/screen_capture.h"

namespace glimSync::reflect::screen_capture {

DxgiService::DxgiService(std::unique_ptr<platform::screen::Grabber> grabber)
    : grabber_(grabber ? std::move(grabber) : platform::screen::NewX11Grabber()) {}

base::Result<bgra::image::BGRA> DxgiService::DXGIGrabMonitor() {
  auto img = grabber_->Grab();
  if (!img) return base::Fail(img.error());
  const bgra::image::Rectangle rect{{0, 0}, {img->width, img->height}};
  const int64_t stride = img->stride;
  return bgra::image::BGRA(std::make_shared<std::vector<uint8_t>>(std::move(img->pix)), 0, stride, rect);
}

}  // namespace glimSync::reflect::screen_capture
