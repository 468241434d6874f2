// A weight per pixel (64-bit floats) over an integer rectangle, laid over a BGRA image to say
// how much each pixel counts in an average. Sub-masks share their parent's weights.
#pragma once

#include <memory>
#include <vector>

#include "glimSync/reflect/bgra/image/image.h"

namespace glimSync::reflect::mask {

using bgra::image::Rectangle;

class Mask {
 public:
  Mask() : pix_(std::make_shared<std::vector<double>>()) {}
  Mask(std::shared_ptr<std::vector<double>> pix, int64_t offset, int64_t stride, Rectangle rect)
      : pix_(std::move(pix)), offset_(offset), Stride(stride), Rect(rect) {}

  Rectangle Bounds() const { return Rect; }
  // 0 outside Rect.
  double At(int64_t x, int64_t y) const { return Rect.Contains(x, y) ? Pix()[PixOffset(x, y)] : 0.0; }
  int64_t PixOffset(int64_t x, int64_t y) const { return (y - Rect.Min.Y) * Stride + (x - Rect.Min.X); }
  // The part inside r, sharing the weights; an empty intersection gives a new empty mask.
  Mask SubImage(const Rectangle& r) const {
    const Rectangle in = r.Intersect(Rect);
    if (in.Empty()) return Mask();
    return Mask(pix_, offset_ + PixOffset(in.Min.X, in.Min.Y), Stride, in);
  }
  double* Pix() { return pix_->data() + offset_; }
  const double* Pix() const { return pix_->data() + offset_; }

 private:
  std::shared_ptr<std::vector<double>> pix_;
  int64_t offset_ = 0;

 public:
  int64_t Stride = 0;
  Rectangle Rect;
};

// A mask of r (corner anywhere) with every weight `weight`.
inline Mask Uniform(const Rectangle& r, double weight) {
  const int64_t w = r.Dx() > 0 ? r.Dx() : 0, h = r.Dy() > 0 ? r.Dy() : 0;
  return Mask(std::make_shared<std::vector<double>>(size_t(w * h), weight), 0, w, r);
}

}  // namespace glimSync::reflect::mask
