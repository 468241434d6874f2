// The screen-reactive effect's processing: one colour per relative rectangle of an image
// (scaled to 180 rows first, averaged by weight, saturation raised), and the per-frame easing
// of a shown colour towards a new one. Neither keeps state beyond the smoothing's last factor.
#pragma once

#include <chrono>
#include <compare>
#include <span>
#include <vector>

#include "glimSync/reflect/bgra/color/color.h"
#include "glimSync/reflect/bgra/image/image.h"
#include "glimSync/reflect/mask/mask.h"

namespace glimSync::reflect::processing {

using bgra::color::RGBA64;
using bgra::image::BGRA;

// Fractions of the image's width and height, 0 at the left and top edge.
struct RelativePoint {
  double X = 0, Y = 0;
  auto operator<=>(const RelativePoint&) const = default;
};
struct RelativeRectangle {
  RelativePoint Min, Max;
  auto operator<=>(const RelativeRectangle&) const = default;
};

inline constexpr int64_t kScaledHeight = 180;

// The image scaled by nearest neighbour to 180 rows (unchanged when it is no higher and the
// target is no narrower), with its corner at (0, 0) when scaled, and a weight-1 mask of its size.
struct preProcessed {
  BGRA image;
  mask::Mask weights;
};
preProcessed preProcess(const BGRA& img);

// The integer rectangle of r within bounds: corners truncated towards zero, then ordered.
bgra::image::Rectangle absoluteRectangle(const RelativeRectangle& r, const bgra::image::Rectangle& bounds);

// The weighted average of the sub-image's pixels with its saturation raised to the power 0.05;
// opaque. A part that holds no weight is opaque black.
RGBA64 process(const BGRA& sub, const mask::Mask& subMask);

class externalProcessingService {
 public:
  virtual ~externalProcessingService() = default;
  virtual std::vector<RGBA64> ProcessRegions(const BGRA& img, std::span<const RelativeRectangle> regions) = 0;
};

class processingService final : public externalProcessingService {
 public:
  std::vector<RGBA64> ProcessRegions(const BGRA& img, std::span<const RelativeRectangle> regions) override;
};

class externalSmoothService {
 public:
  virtual ~externalSmoothService() = default;
  // Without a previous colour the new one.
  virtual RGBA64 SmoothColor(const RGBA64& next, const RGBA64* previous, std::chrono::nanoseconds dt) = 0;
};

// Used by one task at a time (it keeps the last step's factor).
class smoothService final : public externalSmoothService {
 public:
  // `timeSmooth` in seconds (REFLECT_TIME_SMOOTH).
  explicit smoothService(double timeSmooth) : timeSmooth_(timeSmooth) {}
  RGBA64 SmoothColor(const RGBA64& next, const RGBA64* previous, std::chrono::nanoseconds dt) override;

 private:
  double timeSmooth_;
  std::chrono::nanoseconds step_{-1};
  double factor_ = 0;
};

}  // namespace glimSync::reflect::processing
