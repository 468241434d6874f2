// Lighting effects as the syncer holds them: making, copying and freeing effects
// (LightingEffectUtility), the process's colour randomiser (EffectColorRandomizer), and one layer's
// effect with the stops that get a new random colour on every pass
// (EffectWithRandomizationMetadata).
//
// Threads: effects are plain data. The randomiser's generator has no lock; every randomisation
// runs under the syncer's layer lock.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "driver/devicelib/share/lib/zazer.h"

namespace devicelib {

struct EffectDeleter {
  void operator()(LightingEffect* e) const;
};
using EffectPtr = std::unique_ptr<LightingEffect, EffectDeleter>;

class LightingEffectUtility {
 public:
  // Start tick 0, a copy of the stops, the wrap colour set to the last stop's colour.
  static EffectPtr NewLightingEffect(const GradientSection* stops, uint8_t count, uint32_t duration, int32_t speed,
                                     uint16_t focalX, uint16_t focalY, uint16_t scalingX, uint16_t scalingY,
                                     uint8_t endMode);
  // A deep copy (gradient, wrap colour and start tick included).
  static EffectPtr NewLightingEffect(const LightingEffect& effect);
  static void DeleteLightingEffect(LightingEffect* effect);
};

class EffectColorRandomizer {
 public:
  // Seeded once from /dev/urandom on first use.
  static EffectColorRandomizer& Instance();
  // Overwrites the stop's colour with one bright (225-255), one dark (0-40) and one free (0-240)
  // channel; keeps its length.
  void ConstrainedRandomizeSingleSection(GradientSection& stop);
  // For tests: a known seed.
  void Seed(uint32_t seed) { generator_.seed(seed); }

 private:
  EffectColorRandomizer();
  uint32_t Draw(uint32_t lo, uint32_t hi);
  std::mt19937 generator_;
};

class EffectWithRandomizationMetadata {
 public:
  EffectWithRandomizationMetadata(const GradientSection* stops, uint8_t count, uint32_t duration, int32_t speed,
                                  uint16_t focalX, uint16_t focalY, uint16_t scalingX, uint16_t scalingY,
                                  const uint8_t* randomized, uint8_t randomizedCount, uint8_t endMode = 0);
  // A black effect: one stop (0, 0, 0, 0), 1000 ms, nothing randomised.
  static std::unique_ptr<EffectWithRandomizationMetadata> BlankEffect();

  LightingEffect& Effect() { return *effect_; }
  const LightingEffect& Effect() const { return *effect_; }
  bool HasRandomizedStops() const { return !indices_.empty(); }
  bool Chained() const { return chain_; }

  // The pass number at (tick, position); 0 when nothing is randomised.
  uint32_t GetCurrentIteration(uint32_t tick, Vector position) const;
  // A copy with every listed stop below the stop count randomised, in list order; when chained,
  // its wrap colour continues from `previous` (its last stop) or is random without one.
  EffectPtr NewConstrainedRandomization(const LightingEffect* previous) const;
  EffectPtr NewConstrainedRandomization() const;

 private:
  EffectPtr effect_;
  std::vector<uint8_t> indices_;
  bool chain_ = false;
};

}  // namespace devicelib
