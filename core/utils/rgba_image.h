// The RGBA images of device screens: 4 bytes a pixel (red, green, blue, alpha), row after row,
// origin at the top left; uniform fills and drawing a uniform colour through an alpha mask, both
// clipped to the image. Handler code holds an image as a host object of kind "RGBA".
//
// An image belongs to whoever made it until it is handed to Lisp; from then on it is read-only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/unifont/unifont.h"

namespace core::utils {

inline constexpr std::string_view kRGBAObjectType = "RGBA";

struct RGBAColor {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};
inline constexpr RGBAColor kOpaqueBlack{0, 0, 0, 255};
inline constexpr RGBAColor kOpaqueWhite{255, 255, 255, 255};

class RGBAImage {
 public:
  // The caller bounds the size (the screen built-ins refuse images above 16 MiB).
  RGBAImage(std::int64_t width, std::int64_t height);

  std::int64_t Width() const { return width_; }
  std::int64_t Height() const { return height_; }
  const std::vector<std::uint8_t>& Pix() const { return pix_; }
  // The pixel's four bytes; (x, y) must lie inside the image.
  const std::uint8_t* At(std::int64_t x, std::int64_t y) const { return &pix_[Offset(x, y)]; }

  // Sets every pixel of `r` that lies inside the image.
  void Fill(const unifont::Rect& r, RGBAColor c);
  // Draws `c` over the pixels of `dr` inside the image, weighted by the mask's alpha at the same
  // place relative to `maskOrigin` (source-over; an opaque mask pixel sets the colour).
  void DrawMask(const unifont::Rect& dr, const unifont::unifontImage& mask, unifont::Point26_6 maskOrigin, RGBAColor c);

 private:
  std::size_t Offset(std::int64_t x, std::int64_t y) const { return static_cast<std::size_t>((y * width_ + x) * 4); }
  unifont::Rect Clip(const unifont::Rect& r) const;

  std::int64_t width_;
  std::int64_t height_;
  std::vector<std::uint8_t> pix_;
};

}  // namespace core::utils
