// The screen capture's pixel: four bytes in the order blue, green, red, alpha, and the 16-bit
// colour every other colour converts through.
#pragma once

#include <cstdint>

namespace glimSync::reflect::bgra::color {

// A colour as 16-bit channels (0-65535); what a pixel reports and what Set takes.
struct RGBA64 {
  uint16_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const RGBA64&) const = default;
};

struct BGRA {
  uint8_t B = 0, G = 0, R = 0, A = 0;
  // Each byte × 257, not multiplied by alpha.
  RGBA64 RGBA() const { return {uint16_t(R * 257u), uint16_t(G * 257u), uint16_t(B * 257u), uint16_t(A * 257u)}; }
  bool operator==(const BGRA&) const = default;
};

// The BGRA colour model: the high byte of each 16-bit channel.
inline BGRA BGRAModel(const RGBA64& c) {
  return {uint8_t(c.B >> 8), uint8_t(c.G >> 8), uint8_t(c.R >> 8), uint8_t(c.A >> 8)};
}
inline BGRA BGRAModel(const BGRA& c) { return c; }

}  // namespace glimSync::reflect::bgra::color
