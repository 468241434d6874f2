#include "glimSync/reflect/processing/processing.h"

#include <array>
#include <cmath>

#include "glimSync/reflect/colorutil/colorutil.h"

namespace glimSync::reflect::processing {

namespace {

// The image preProcess gives, without its weights.
BGRA scaled(const BGRA& img) {
  const auto b = img.Bounds();
  const int64_t w = b.Dx(), h = b.Dy();
  // An image without rows has nothing to scale (and no ratio).
  const int64_t targetW = h > 0 ? int64_t(double(kScaledHeight) * double(w) / double(h)) : w;
  if (h <= 0 || (kScaledHeight >= h && targetW >= w)) return img;
  auto made = bgra::image::NewBGRA(bgra::image::Rect(0, 0, targetW, kScaledHeight));
  BGRA out = made ? *made : BGRA();
  const double xRatio = double(w) / double(targetW), yRatio = double(h) / double(kScaledHeight);
  for (int64_t i = 0; i < kScaledHeight; ++i) {
    const int64_t sy = b.Min.Y + int64_t(yRatio * double(i));
    for (int64_t j = 0; j < targetW; ++j) out.SetBGRA(j, i, img.BGRAAt(b.Min.X + int64_t(xRatio * double(j)), sy));
  }
  return out;
}

// A byte's 16-bit value over 65535, as the average takes it, for every byte.
const std::array<double, 256>& ByteFractions() {
  static const auto table = [] {
    std::array<double, 256> t{};
    for (unsigned v = 0; v < 256; ++v) t[v] = double(v * 257u) / 65535.0;
    return t;
  }();
  return table;
}

// The average and saturation of `sums` over `weights` pixels.
RGBA64 finish(double weights, double r, double g, double bl) {
  if (weights == 0) return {0, 0, 0, 65535};
  const auto hsv = colorutil::RGBToHSV(r / weights, g / weights, bl / weights);
  const auto rgb = colorutil::HSVToRGB(hsv.H, std::pow(hsv.S, 0.05), hsv.V);
  return {uint16_t(rgb.R * 65535), uint16_t(rgb.G * 65535), uint16_t(rgb.B * 65535), 65535};
}

// process() over a weight-1 mask of `weighted` (preProcess's, at the corner (0, 0) whatever the
// image's own corner), without reading one: every weight is exactly 1, so the sums are the same
// to the last bit.
RGBA64 processUniform(const BGRA& sub, const bgra::image::Rectangle& weighted) {
  const auto& f = ByteFractions();
  const auto both = sub.Bounds().Intersect(weighted);
  double weights = 0, r = 0, g = 0, bl = 0;
  for (int64_t y = both.Min.Y; y < both.Max.Y; ++y) {
    const uint8_t* px = sub.Pix() + sub.PixOffset(both.Min.X, y);
    for (int64_t x = 0; x < both.Dx(); ++x, px += 4) {
      weights += 1.0;
      r += f[px[2]];
      g += f[px[1]];
      bl += f[px[0]];
    }
  }
  return finish(weights, r, g, bl);
}

}  // namespace

preProcessed preProcess(const BGRA& img) {
  preProcessed out;
  out.image = scaled(img);
  const auto s = out.image.Bounds();
  out.weights = mask::Uniform(bgra::image::Rect(0, 0, s.Dx(), s.Dy()), 1.0);
  return out;
}

bgra::image::Rectangle absoluteRectangle(const RelativeRectangle& r, const bgra::image::Rectangle& bounds) {
  const double W = double(bounds.Max.X - bounds.Min.X), H = double(bounds.Max.Y - bounds.Min.Y);
  const int64_t x0 = int64_t(r.Min.X * W + double(bounds.Min.X)), x1 = int64_t(r.Max.X * W + double(bounds.Min.X));
  const int64_t y0 = int64_t(r.Min.Y * H + double(bounds.Min.Y)), y1 = int64_t(r.Max.Y * H + double(bounds.Min.Y));
  return bgra::image::Rect(x0, y0, x1, y1);
}

RGBA64 process(const BGRA& sub, const mask::Mask& subMask) {
  const auto b = sub.Bounds();
  double weights = 0, r = 0, g = 0, bl = 0;
  // Pixels outside the mask weigh nothing, so only the part under both counts.
  const auto both = b.Intersect(subMask.Rect);
  for (int64_t y = both.Min.Y; y < both.Max.Y; ++y) {
    const uint8_t* px = sub.Pix() + sub.PixOffset(both.Min.X, y);
    const double* w = subMask.Pix() + subMask.PixOffset(both.Min.X, y);
    for (int64_t x = 0; x < both.Dx(); ++x, px += 4) {
      const double wgt = w[x];
      weights += wgt;
      // Each byte × 257 over 65535: the byte over 255.
      r += wgt * (double(px[2] * 257u) / 65535.0);
      g += wgt * (double(px[1] * 257u) / 65535.0);
      bl += wgt * (double(px[0] * 257u) / 65535.0);
    }
  }
  return finish(weights, r, g, bl);
}

std::vector<RGBA64> processingService::ProcessRegions(const BGRA& img, std::span<const RelativeRectangle> regions) {
  // The weights are all 1 (preProcess): the average needs no mask of its own.
  const BGRA image = scaled(img);
  const auto s = image.Bounds();
  const auto weighted = bgra::image::Rect(0, 0, s.Dx(), s.Dy());
  std::vector<RGBA64> out;
  out.reserve(regions.size());
  for (const auto& region : regions) {
    const auto rect = absoluteRectangle(region, s);
    out.push_back(processUniform(image.SubImage(rect), weighted));
  }
  return out;
}

RGBA64 smoothService::SmoothColor(const RGBA64& next, const RGBA64* previous, std::chrono::nanoseconds dt) {
  if (!previous) return next;
  // The renderer passes the same step every frame: its factor is worked out once.
  if (dt != step_) {
    const int64_t ns = dt.count();
    const double t = double(ns / 1'000'000'000) + double(ns % 1'000'000'000) / 1'000'000'000.0;
    step_ = dt;
    factor_ = std::exp(-t / timeSmooth_);
  }
  const double a = factor_;
  auto mix = [a](uint16_t p, uint16_t n) { return uint16_t(double(p) * a + double(n) * (1 - a)); };
  return {mix(previous->R, next.R), mix(previous->G, next.G), mix(previous->B, next.B), 65535};
}

}  // namespace glimSync::reflect::processing
