// A BGRA image over an integer rectangle (Max exclusive), and the rectangle arithmetic the
// weight mask shares with it. Sub-images share their parent's pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "glimSync/reflect/bgra/color/color.h"
#include "lib/base/error.h"

namespace glimSync::reflect::bgra::image {

struct Point {
  int64_t X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

struct Rectangle {
  Point Min, Max;
  int64_t Dx() const { return Max.X - Min.X; }
  int64_t Dy() const { return Max.Y - Min.Y; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  bool Contains(int64_t x, int64_t y) const { return Min.X <= x && x < Max.X && Min.Y <= y && y < Max.Y; }
  // The intersection; an empty one is the zero rectangle.
  Rectangle Intersect(const Rectangle& o) const;
  bool operator==(const Rectangle&) const = default;
};

inline Rectangle Rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  return {{x0, y0}, {x1, y1}};
}

class BGRA {
 public:
  BGRA() : pix_(std::make_shared<std::vector<uint8_t>>()) {}
  BGRA(std::shared_ptr<std::vector<uint8_t>> pix, int64_t offset, int64_t stride, Rectangle rect)
      : pix_(std::move(pix)), offset_(offset), Stride(stride), Rect(rect) {}

  Rectangle Bounds() const { return Rect; }
  // All zero outside Rect.
  color::BGRA BGRAAt(int64_t x, int64_t y) const;
  color::RGBA64 At(int64_t x, int64_t y) const { return BGRAAt(x, y).RGBA(); }
  // The byte offset of (x, y) within Pix.
  int64_t PixOffset(int64_t x, int64_t y) const { return (y - Rect.Min.Y) * Stride + (x - Rect.Min.X) * 4; }
  // Through the BGRA model; ignored outside Rect.
  void Set(int64_t x, int64_t y, const color::RGBA64& c) { SetBGRA(x, y, color::BGRAModel(c)); }
  void SetBGRA(int64_t x, int64_t y, const color::BGRA& c);
  // The part inside r, sharing the pixels; an empty intersection gives a new empty image.
  BGRA SubImage(const Rectangle& r) const;
  // Every alpha byte inside Rect is 255; an empty image is opaque.
  bool Opaque() const;

  // Pixels from this image's first byte (shared with the image it was cut from).
  uint8_t* Pix() { return pix_->data() + offset_; }
  const uint8_t* Pix() const { return pix_->data() + offset_; }

 private:
  std::shared_ptr<std::vector<uint8_t>> pix_;
  int64_t offset_ = 0;

 public:
  int64_t Stride = 0;
  Rectangle Rect;
};

// A zeroed image of r. A negative size, or one whose byte count overflows, fails with
// "image: NewBGRA Rectangle has huge or negative dimensions".
base::Result<BGRA> NewBGRA(const Rectangle& r);

}  // namespace glimSync::reflect::bgra::image
