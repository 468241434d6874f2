/*
 * Makes, crops and reads BGRA images whose copies and crops share one reference-counted byte
 * buffer, so a write through one shows in the others. Coordinates are absolute: a crop keeps its
 * parent's stride and coordinates, and only its starting offset moves.
 */
#include "glimSync/reflect/bgra/image/image.h"

#include <algorithm>
#include <limits>
#include <string>

namespace glimSync::reflect::bgra::image {

Rectangle Rectangle::Intersect(const Rectangle& o) const {
  Rectangle r{{std::max(Min.X, o.Min.X), std::max(Min.Y, o.Min.Y)}, {std::min(Max.X, o.Max.X), std::min(Max.Y, o.Max.Y)}};
  if (r.Empty()) return {};
  return r;
}

color::BGRA BGRA::BGRAAt(int64_t x, int64_t y) const {
  if (!Rect.Contains(x, y)) return {};
  const uint8_t* p = Pix() + PixOffset(x, y);
  return {p[0], p[1], p[2], p[3]};
}

void BGRA::SetBGRA(int64_t x, int64_t y, const color::BGRA& c) {
  if (!Rect.Contains(x, y)) return;
  uint8_t* p = Pix() + PixOffset(x, y);
  p[0] = c.B;
  p[1] = c.G;
  p[2] = c.R;
  p[3] = c.A;
}

BGRA BGRA::SubImage(const Rectangle& r) const {
  const Rectangle in = r.Intersect(Rect);
  if (in.Empty()) return BGRA();
  // Cropping a 10-pixel-wide image at (0, 0) to start at (2, 1) adds 1 * 40 + 2 * 4 = 48 bytes to
  // the offset.
  return BGRA(pix_, offset_ + PixOffset(in.Min.X, in.Min.Y), Stride, in);
}

bool BGRA::Opaque() const {
  if (Rect.Empty()) return true;
  for (int64_t y = Rect.Min.Y; y < Rect.Max.Y; ++y) {
    // Rows are stepped by Stride because a crop's rows are not adjacent in memory.
    const uint8_t* row = Pix() + (y - Rect.Min.Y) * Stride;
    for (int64_t x = 0; x < Rect.Dx(); ++x)
      if (row[x * 4 + 3] != 255) return false;
  }
  return true;
}

base::Result<BGRA> NewBGRA(const Rectangle& r) {
  const int64_t w = r.Max.X - r.Min.X, h = r.Max.Y - r.Min.Y;
  // Dividing the limit keeps the byte count from overflowing inside its own test.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The byte count must fit a signed size (the same bound as the allocation itself).
  if (w < 0 || h < 0 || (w != 0 && h > kMax / 4 / w)) {
    return base::Fail(std::string("image: New") + "BGRA" + " Rectangle has huge or negative dimensions");
  }
  return BGRA(std::make_shared<std::vector<uint8_t>>(size_t(4 * w * h)), 0, 4 * w, r);
}

}  // namespace glimSync::reflect::bgra::image
