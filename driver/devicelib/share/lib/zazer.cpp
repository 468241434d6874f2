// The lighting mathematics: channels, colours, gradients, effect phases, integer roots and
// 16-bit vectors.
#include "driver/devicelib/share/lib/zazer.h"

namespace zazer {

namespace {
int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
}  // namespace

uint8_t InterpolateChannel_Linear(uint8_t a, uint8_t b, uint8_t t) {
  const int32_t delta = (static_cast<int32_t>(b) - static_cast<int32_t>(a)) * t / 256;  // truncates toward zero
  return static_cast<uint8_t>(static_cast<uint32_t>(a + delta));
}

Color InterpolateColor_Linear(Color from, Color to, uint8_t t) {
  return {InterpolateChannel_Linear(from.red, to.red, t), InterpolateChannel_Linear(from.green, to.green, t),
          InterpolateChannel_Linear(from.blue, to.blue, t)};
}

Color InterpolateGradient_Linear(const Gradient& g, uint16_t p) {
  Color previous = g.wrap;
  uint16_t start = 0;
  for (uint8_t i = 0; i < g.count; ++i) {
    const GradientSection& s = g.sections[i];
    const Color colour{s.red, s.green, s.blue};
    // Segment ends wrap at 16 bits: a segment that ends exactly at 65536 ends at 0 and holds no
    // position, so the rest of the pass shows the last stop.
    const uint16_t end = static_cast<uint16_t>(start + s.length * 256);
    if (end > p) {
      // end > p >= start, so the length is not 0.
      const uint8_t t = static_cast<uint8_t>((p - start) / s.length);
      return InterpolateColor_Linear(previous, colour, t);
    }
    previous = colour;
    start = end;
  }
  const GradientSection& last = g.sections[g.count - 1];
  return {last.red, last.green, last.blue};
}

uint32_t GetEffectiveTick(uint32_t tick, const LightingEffect& e, Vector position) {
  const uint32_t duration = e.duration == 0 ? 1 : e.duration;  // the setters refuse 0; never divide by it
  const uint32_t elapsed = tick - e.startTick;
  const uint32_t passes = elapsed / duration;
  const uint32_t rest = elapsed % duration;
  const uint32_t timePhase = passes * 65536u + (rest * 65536u) / duration;
  Vector d = vector_multiply(vector_subtract(position, e.focalPoint), e.scaling);
  const uint32_t spatial = static_cast<uint32_t>(vector_magnitude(d)) * static_cast<uint32_t>(e.propagationSpeed);
  return timePhase + spatial;
}

Color LookupEffectColor(uint32_t tick, const LightingEffect& e, Vector position) {
  const uint32_t phase = GetEffectiveTick(tick, e, position);
  uint16_t at = static_cast<uint16_t>(phase);
  if (phase >= 0xFFFF) {
    if (e.endMode == 1) at = 0xFFFF;
    else if (e.endMode == 2) return {0, 0, 0};
  }
  return InterpolateGradient_Linear(*e.gradient, at);
}

uint32_t GetIterationCount(uint32_t tick, const LightingEffect& e, Vector position) {
  const uint32_t phase = GetEffectiveTick(tick, e, position);
  if (static_cast<int32_t>(phase) <= 0) return 0;
  return phase >> 16;
}

uint16_t isqrt_u32(uint32_t n) {
  uint32_t root = 0;
  for (uint32_t bit = 0x8000; bit != 0; bit >>= 1) {
    const uint32_t candidate = root | bit;
    if (static_cast<uint64_t>(candidate) * candidate <= n) root = candidate;
  }
  return static_cast<uint16_t>(root);
}

uint8_t isqrt_u16(uint32_t n) {
  if (n > 65535) return 255;
  uint32_t root = 0;
  for (uint32_t bit = 0x80; bit != 0; bit >>= 1) {
    const uint32_t candidate = root | bit;
    if (candidate * candidate <= n) root = candidate;
  }
  return static_cast<uint8_t>(root);
}

Vector vector_add(Vector a, Vector b) { return {Wrap16(a.x + b.x), Wrap16(a.y + b.y)}; }
Vector vector_subtract(Vector a, Vector b) { return {Wrap16(a.x - b.x), Wrap16(a.y - b.y)}; }
Vector vector_multiply(Vector a, Vector b) { return {Wrap16(a.x * b.x), Wrap16(a.y * b.y)}; }
Vector vector_divide(Vector a, Vector b) {
  return {b.x == 0 ? int16_t{0} : Wrap16(a.x / b.x), b.y == 0 ? int16_t{0} : Wrap16(a.y / b.y)};
}

uint16_t vector_magnitude(Vector v) {
  const int32_t x = v.x, y = v.y;
  return isqrt_u32(static_cast<uint32_t>(x * x) + static_cast<uint32_t>(y * y));
}

}  // namespace zazer
