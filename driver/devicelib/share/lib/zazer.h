/*
 * zazer: the lighting mathematics of the device library. Integer arithmetic only.
 *
 * An effect is a looping colour gradient that travels over time and outward from a focal point.
 * One pass of an effect is 65536 phase steps; a gradient stop's length is its share of a pass in
 * units of 256 steps. Vector arithmetic wraps at 16 bits.
 *
 * The library exports the functions below under these flat names (thin wrappers in exports.cpp);
 * inside the library the same operations are called through namespace zazer, so that a symbol of
 * the same name in another library cannot take their place.
 */
#ifndef ZAZER_H
#define ZAZER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Color {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
} Color;

typedef struct Vector {
  int16_t x;
  int16_t y;
} Vector;

/* One gradient stop. */
typedef struct GradientSection {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t length;
} GradientSection;

typedef struct Gradient {
  GradientSection* sections; /* count stops, owned by the gradient */
  uint8_t count;             /* at least 1 */
  Color wrap;                /* the colour the first stop blends from */
} Gradient;

typedef struct LightingEffect {
  Gradient* gradient; /* owned */
  uint32_t startTick;
  uint32_t duration; /* ms per pass, at least 1 */
  int32_t propagationSpeed;
  Vector focalPoint;
  Vector scaling;
  uint8_t endMode; /* 0 repeat, 1 hold the end colour, 2 black */
} LightingEffect;

uint8_t InterpolateChannel_Linear(uint8_t a, uint8_t b, uint8_t t);
void InterpolateColor_Linear(const Color* from, const Color* to, uint8_t t, Color* out);
void InterpolateGradient_Linear(const Gradient* gradient, uint16_t phase, Color* out);
uint32_t GetEffectiveTick(uint32_t tick, const LightingEffect* effect, Vector position);
void LookupEffectColor(uint32_t tick, const LightingEffect* effect, Vector position, Color* out);
uint32_t GetIterationCount(uint32_t tick, const LightingEffect* effect, Vector position);
uint16_t isqrt_u32(uint32_t n);
uint8_t isqrt_u16(uint32_t n);
void vector_add(const Vector* a, const Vector* b, Vector* out);
void vector_subtract(const Vector* a, const Vector* b, Vector* out);
void vector_multiply(const Vector* a, const Vector* b, Vector* out);
void vector_divide(const Vector* a, const Vector* b, Vector* out);
uint16_t vector_magnitude(const Vector* v);

#ifdef __cplusplus
}

namespace zazer {

uint8_t InterpolateChannel_Linear(uint8_t a, uint8_t b, uint8_t t);
Color InterpolateColor_Linear(Color from, Color to, uint8_t t);
Color InterpolateGradient_Linear(const Gradient& gradient, uint16_t phase);
uint32_t GetEffectiveTick(uint32_t tick, const LightingEffect& effect, Vector position);
Color LookupEffectColor(uint32_t tick, const LightingEffect& effect, Vector position);
uint32_t GetIterationCount(uint32_t tick, const LightingEffect& effect, Vector position);
uint16_t isqrt_u32(uint32_t n);
uint8_t isqrt_u16(uint32_t n);
Vector vector_add(Vector a, Vector b);
Vector vector_subtract(Vector a, Vector b);
Vector vector_multiply(Vector a, Vector b);
// A zero component of b gives 0 for that component.
Vector vector_divide(Vector a, Vector b);
uint16_t vector_magnitude(Vector v);

}  // namespace zazer
#endif

#endif /* ZAZER_H */
