// The two small values of the lighting mathematics, `Color` and `Mask`, the `GraphicVector` slot
// that holds either (or nothing), and the 8-bit colour arithmetic on them: linear
// interpolation (weights out of 255), brightness scaling (÷ 256, except an exact copy at 255) and
// the mask-controlled merge of two colours.
//
// Channel layout: both kinds hold three bytes, and the five channel names map onto them the
// same way: colour red = mask opacity = byte 0, colour green = mask brightness = byte 1, colour
// blue = a mask's third byte = byte 2. A colour read as a mask is therefore well defined (red is
// opacity, green brightness), and mask gradients are interpolated as colours. Only `Zero` tells
// the kinds apart: a mask keeps its third byte.
//
// Every operation reads a channel and writes it before reading the next one, so an output may be
// the same object as an input. An empty slot is logged at debug level and nothing is written.
// Integer-only and allocation-free: these run for every lit pixel on every render tick.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/json.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glim::derador {

using Color = types::rendering_service_types::Color;

// Weight of the foreground in a merge (Opacity, 255 foreground only) and the scale applied
// after it (Brightness, 255 unchanged). The third byte is never serialised.
struct Mask {
  uint8_t Opacity = 0;
  uint8_t Brightness = 0;
  uint8_t byte3Opaque = 0;

  // "*Mask { Opacity: 1, Brightness: 2 }"
  std::string String() const;

  bool operator==(const Mask&) const = default;
  static base::JsonFields JsonDecl();
};

// A slot holding a Color, a Mask or nothing: four bytes, copied by value.
class GraphicVector {
 public:
  enum class Kind : uint8_t { kNone, kColor, kMask };

  GraphicVector() = default;
  GraphicVector(const Color& c) : kind_(Kind::kColor), b_{c.Red, c.Green, c.Blue} {}  // NOLINT: a colour is a vector
  GraphicVector(const Mask& m) : kind_(Kind::kMask), b_{m.Opacity, m.Brightness, m.byte3Opaque} {}  // NOLINT

  Kind kind() const { return kind_; }
  bool Empty() const { return kind_ == Kind::kNone; }
  bool IsColor() const { return kind_ == Kind::kColor; }
  bool IsMask() const { return kind_ == Kind::kMask; }

  uint8_t GetColorBlue() const { return b_[2]; }
  uint8_t GetColorGreen() const { return b_[1]; }
  uint8_t GetColorRed() const { return b_[0]; }
  uint8_t GetMaskBrightness() const { return b_[1]; }
  uint8_t GetMaskOpacity() const { return b_[0]; }
  void SetColorBlue(uint8_t v) { b_[2] = v; }
  void SetColorGreen(uint8_t v) { b_[1] = v; }
  void SetColorRed(uint8_t v) { b_[0] = v; }
  void SetMaskBrightness(uint8_t v) { b_[1] = v; }
  void SetMaskOpacity(uint8_t v) { b_[0] = v; }
  // A colour becomes black; a mask loses opacity and brightness but keeps its third byte.
  void Zero() {
    b_[0] = 0;
    b_[1] = 0;
    if (kind_ != Kind::kMask) b_[2] = 0;
  }

  // The three bytes read as either kind, whatever this slot holds.
  Color AsColor() const { return Color{b_[0], b_[1], b_[2]}; }
  Mask AsMask() const { return Mask{b_[0], b_[1], b_[2]}; }

  bool operator==(const GraphicVector&) const = default;

 private:
  Kind kind_ = Kind::kNone;
  uint8_t b_[3] = {0, 0, 0};
};
static_assert(sizeof(GraphicVector) == 4);

namespace detail {
void LogInterpolateEmpty();
void LogScaleEmpty();
void LogMergeNoMask();

inline uint8_t Lerp8(uint8_t from, uint8_t to, uint8_t t) {
  int32_t d = (int32_t(to) - int32_t(from)) * int32_t(t);
  return uint8_t(int32_t(from) + d / 255);  // C++ division truncates towards zero
}
}  // namespace detail

// out = from + (to − from) × t / 255, channel by channel (red, green, blue).
inline void InterpolateGraphicVector_Linear(const GraphicVector& from, const GraphicVector& to, uint8_t t,
                                            GraphicVector& out) {
  if (from.Empty() || to.Empty() || out.Empty()) {
    detail::LogInterpolateEmpty();
    return;
  }
  out.SetColorRed(detail::Lerp8(from.GetColorRed(), to.GetColorRed(), t));
  out.SetColorGreen(detail::Lerp8(from.GetColorGreen(), to.GetColorGreen(), t));
  out.SetColorBlue(detail::Lerp8(from.GetColorBlue(), to.GetColorBlue(), t));
}

// destination = source × brightness / 256 per channel, or an exact copy at 255.
inline void ScaleBrightness(const GraphicVector& source, uint8_t brightness, GraphicVector& destination) {
  if (source.Empty() || destination.Empty()) {
    detail::LogScaleEmpty();
    return;
  }
  if (brightness == 255) {
    destination.SetColorRed(source.GetColorRed());
    destination.SetColorGreen(source.GetColorGreen());
    destination.SetColorBlue(source.GetColorBlue());
    return;
  }
  destination.SetColorRed(uint8_t((uint32_t(source.GetColorRed()) * brightness) >> 8));
  destination.SetColorGreen(uint8_t((uint32_t(source.GetColorGreen()) * brightness) >> 8));
  destination.SetColorBlue(uint8_t((uint32_t(source.GetColorBlue()) * brightness) >> 8));
}

// out = background → foreground by the mask's opacity, then scaled by its brightness.
inline void MergeColors(const GraphicVector& foreground, const GraphicVector& background, const GraphicVector& mask,
                        GraphicVector& out) {
  if (mask.Empty()) {
    detail::LogMergeNoMask();
    return;
  }
  // Read both mask channels first: out may be the mask itself.
  uint8_t opacity = mask.GetMaskOpacity();
  uint8_t brightness = mask.GetMaskBrightness();
  InterpolateGraphicVector_Linear(background, foreground, opacity, out);
  ScaleBrightness(out, brightness, out);
}

}  // namespace glim::derador
