// Effects, the colour randomiser and randomisation metadata.
#include "driver/devicelib/lighting_effect.h"

#include <algorithm>
#include <cstring>

namespace devicelib {

// Builds, copies and frees effects whose gradient and stop array live in separate heap blocks, and
// makes the randomised copies used for each pass. Each factory returns an EffectPtr, whose deleter
// here leads back to DeleteLightingEffect, so all three blocks go together.
// EffectWithRandomizationMetadata keeps one effect as a template and randomises deep copies of it
// with colours from the shared generator, leaving the template unchanged.
void EffectDeleter::operator()(LightingEffect* e) const { LightingEffectUtility::DeleteLightingEffect(e); }

EffectPtr LightingEffectUtility::NewLightingEffect(const GradientSection* stops, uint8_t count, uint32_t duration,
                                                   int32_t speed, uint16_t focalX, uint16_t focalY, uint16_t scalingX,
                                                   uint16_t scalingY, uint8_t endMode) {
  // At least one stop is allocated even for count 0; the stored count stays 0 and the wrap colour
  // stays black.
  auto* g = new Gradient{new GradientSection[count ? count : 1], count, {0, 0, 0}};
  if (count) std::memcpy(g->sections, stops, count * sizeof(GradientSection));
  if (count) g->wrap = {stops[count - 1].red, stops[count - 1].green, stops[count - 1].blue};
  // The unsigned arguments carry signed 16-bit values: 65535 is stored as -1.
  auto* e = new LightingEffect{g,
                               0,
                               duration,
                               speed,
                               {static_cast<int16_t>(focalX), static_cast<int16_t>(focalY)},
                               {static_cast<int16_t>(scalingX), static_cast<int16_t>(scalingY)},
                               endMode};
  return EffectPtr(e);
}

EffectPtr LightingEffectUtility::NewLightingEffect(const LightingEffect& src) {
  auto* g = new Gradient{new GradientSection[src.gradient->count ? src.gradient->count : 1], src.gradient->count,
                         src.gradient->wrap};
  std::memcpy(g->sections, src.gradient->sections, src.gradient->count * sizeof(GradientSection));
  // This copies the gradient pointer too, so the next line must swap in the new gradient, or both
  // effects would free the same one.
  auto* e = new LightingEffect(src);
  e->gradient = g;
  return EffectPtr(e);
}

void LightingEffectUtility::DeleteLightingEffect(LightingEffect* e) {
  if (!e) return;
  // The stops go first, because their pointer is read from the gradient.
  if (e->gradient) delete[] e->gradient->sections;
  delete e->gradient;
  delete e;
}

EffectColorRandomizer::EffectColorRandomizer() {
  std::random_device device("/dev/urandom");
  generator_.seed(device());
}

EffectColorRandomizer& EffectColorRandomizer::Instance() {
  static EffectColorRandomizer* instance = new EffectColorRandomizer();
  return *instance;
}

// Both bounds are inclusive, so Draw(1, 2) is an even choice between two values.
uint32_t EffectColorRandomizer::Draw(uint32_t lo, uint32_t hi) {
  return std::uniform_int_distribution<uint32_t>(lo, hi)(generator_);
}

void EffectColorRandomizer::ConstrainedRandomizeSingleSection(GradientSection& stop) {
  uint8_t v[3];
  v[0] = static_cast<uint8_t>(Draw(225, 255));
  if (Draw(1, 2) == 1) {
    v[1] = static_cast<uint8_t>(Draw(0, 40));
    v[2] = static_cast<uint8_t>(Draw(0, 240));
  } else {
    v[1] = static_cast<uint8_t>(Draw(0, 240));
    v[2] = static_cast<uint8_t>(Draw(0, 40));
  }
  // Two times in three the channels are shuffled; otherwise the bright one stays red. Red
  // therefore ends up brightest with probability 1/3 + 2/3 * 1/3 = 5/9.
  if (Draw(1, 3) != 3) {
    // Fisher-Yates, from the last position down.
    for (uint32_t i = 2; i > 0; --i) std::swap(v[i], v[Draw(0, i)]);
  }
  stop.red = v[0];
  stop.green = v[1];
  stop.blue = v[2];
}

EffectWithRandomizationMetadata::EffectWithRandomizationMetadata(const GradientSection* stops, uint8_t count,
                                                                 uint32_t duration, int32_t speed, uint16_t focalX,
                                                                 uint16_t focalY, uint16_t scalingX, uint16_t scalingY,
                                                                 const uint8_t* randomized, uint8_t randomizedCount,
                                                                 uint8_t endMode)
    : effect_(LightingEffectUtility::NewLightingEffect(stops, count, duration, speed, focalX, focalY, scalingX, scalingY,
                                                       endMode)) {
  // A null list leaves nothing randomised, whatever its count says.
  if (randomized) indices_.assign(randomized, randomized + randomizedCount);
  // Chaining applies when the last stop is randomised: with 3 stops, {0, 2} chains and {0, 1} does
  // not. The count test comes first because count - 1 would turn into index 255 for an empty
  // gradient.
  chain_ = count > 0 && std::find(indices_.begin(), indices_.end(), static_cast<uint8_t>(count - 1)) != indices_.end();
}

std::unique_ptr<EffectWithRandomizationMetadata> EffectWithRandomizationMetadata::BlankEffect() {
  const GradientSection black{0, 0, 0, 0};
  return std::make_unique<EffectWithRandomizationMetadata>(&black, 1, 1000, 0, 0, 0, 0, 0, nullptr, 0);
}

uint32_t EffectWithRandomizationMetadata::GetCurrentIteration(uint32_t tick, Vector position) const {
  if (indices_.empty()) return 0;
  return zazer::GetIterationCount(tick, *effect_, position);
}

EffectPtr EffectWithRandomizationMetadata::NewConstrainedRandomization() const {
  EffectPtr copy = LightingEffectUtility::NewLightingEffect(*effect_);
  for (uint8_t i : indices_) {
    // Indices past the last stop are skipped, and a stop listed twice is drawn twice, the second
    // colour staying. The wrap colour is still the template's here; the overload below replaces it
    // when chained.
    if (i < copy->gradient->count) EffectColorRandomizer::Instance().ConstrainedRandomizeSingleSection(copy->gradient->sections[i]);
  }
  return copy;
}

EffectPtr EffectWithRandomizationMetadata::NewConstrainedRandomization(const LightingEffect* previous) const {
  EffectPtr copy = NewConstrainedRandomization();
  if (chain_) {
    if (previous) {
      // The previous pass must have at least one stop, as its last one is read without a check.
      const GradientSection& last = previous->gradient->sections[previous->gradient->count - 1];
      copy->gradient->wrap = {last.red, last.green, last.blue};
    } else {
      // On a first pass there is no earlier colour to continue from, so a temporary stop supplies
      // one.
      GradientSection random{};
      EffectColorRandomizer::Instance().ConstrainedRandomizeSingleSection(random);
      copy->gradient->wrap = {random.red, random.green, random.blue};
    }
  }
  return copy;
}

}  // namespace devicelib
