// Fills and masked drawing on RGBA images.
#include "core/utils/rgba_image.h"

#include <algorithm>

namespace core::utils {

RGBAImage::RGBAImage(std::int64_t width, std::int64_t height)
    : width_(std::max<std::int64_t>(width, 0)),
      height_(std::max<std::int64_t>(height, 0)),
      pix_(static_cast<std::size_t>(width_ * height_ * 4), 0) {}

unifont::Rect RGBAImage::Clip(const unifont::Rect& r) const {
  return {std::max<std::int64_t>(r.x0, 0), std::max<std::int64_t>(r.y0, 0), std::min(r.x1, width_),
          std::min(r.y1, height_)};
}

void RGBAImage::Fill(const unifont::Rect& r, RGBAColor c) {
  const unifont::Rect in = Clip(r);
  for (std::int64_t y = in.y0; y < in.y1; ++y) {
    for (std::int64_t x = in.x0; x < in.x1; ++x) {
      std::uint8_t* p = &pix_[Offset(x, y)];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
}

void RGBAImage::DrawMask(const unifont::Rect& dr, const unifont::unifontImage& mask, unifont::Point26_6 maskOrigin,
                         RGBAColor c) {
  const unifont::Rect in = Clip(dr);
  constexpr std::uint32_t kFull = 0xFFFF;
  for (std::int64_t y = in.y0; y < in.y1; ++y) {
    for (std::int64_t x = in.x0; x < in.x1; ++x) {
      const std::uint32_t ma = mask.At(maskOrigin.x + x - dr.x0, maskOrigin.y + y - dr.y0);
      if (ma == 0) continue;
      std::uint8_t* p = &pix_[Offset(x, y)];
      // Source over destination with the source's coverage ma * a: what stays of the destination
      // is 1 minus that coverage.
      const std::uint32_t keep = kFull - ma * c.a / 255;
      const std::uint32_t src[4] = {c.r * c.a / 255u, c.g * c.a / 255u, c.b * c.a / 255u, c.a};  // premultiplied
      for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((src[i] * ma + p[i] * keep) / kFull);
    }
  }
}

}  // namespace core::utils
