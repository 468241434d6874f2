// Gradients, gradient waves and graphics.
//
// A gradient wave is a colour gradient travelling across the canvas: at time t (ms since its
// graphic started) and phase index b (see phase.h) its wave function yields a 16-bit
// gradient position, and the gradient turns the position into a colour, or for apertures into a
// mask (stored as colours whose red byte is the opacity and green byte the brightness). A
// graphic has up to three waves: foreground, background and aperture.
//
// Fixed point throughout: a gradient section of length n covers n × 256 positions; a wave's
// value at the origin is a 32-bit fraction of one cycle; only the per-tick wave state uses
// double precision. Built waves and graphics are immutable and shared (`std::shared_ptr<const>`),
// so a frame that overlaps a deployment's clear keeps what it reads alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/json.h"
#include "shared/glim/derador/color.h"
#include "shared/glim/derador/phase.h"
#include "shared/glim/derador/trigger_config.h"

namespace glim::derador {

struct GradientSection {
  Color FinalColor;    // reached at the end of the section
  uint8_t Length = 0;  // in 1/256 of the 16-bit position range
  bool operator==(const GradientSection&) const = default;
  static base::JsonFields JsonDecl();
};

struct MemoryGradient {
  Color InitialColor;
  // Never created (nullopt) is distinct from empty.
  std::optional<std::vector<GradientSection>> Sections;

  // Writes the colour at `position` into `out`. A section of length 0 contains no position but
  // still becomes the previous colour: a hard step. Past the last section: its colour.
  void InterpolateMemoryGradient_Linear(uint16_t position, GraphicVector& out) const;

  bool operator==(const MemoryGradient&) const = default;
  static base::JsonFields JsonDecl();
};

struct WaveDefinition {
  uint16_t DurationMs = 0;          // period; 0: the wave does not move in time
  int16_t SpatialWavelengthQ8 = 0;  // a cycle repeats every 32 × this; negative travels inwards; 0: flat
  uint16_t Repetitions = 0;         // wavelengths in the train; 0: endless, covers everything
  bool operator==(const WaveDefinition&) const = default;
};

struct WaveState {
  int32_t WavefrontQ16 = 0;      // leading edge, in phase-index units
  int32_t WaveTerminusQ16 = 0;   // trailing edge
  int64_t ValueAtOriginQ32 = 0;  // value at phase 0, a 32-bit fraction of a cycle in the low bits
  bool IsInfinite = false;
  bool IsInverted = false;

  // The gradient position 0-65535 at phase index b, or −1 outside the wave train.
  int32_t GetWaveValue(int32_t wavenumber, int32_t b) const;
  bool operator==(const WaveState&) const = default;
};

struct WaveFunction {
  WaveDefinition def;         // a copy of the definition it was made from
  double FrequencyQ16 = 0;    // 65536 / DurationMs (0 for duration 0)
  int32_t WavenumberQ16 = 0;  // 2^27 / SpatialWavelengthQ8, truncated (0 for wavelength 0)

  // Fills `state` for time t; true while the wave is alive. `farthest` is the graphic's
  // farthest zone distance (0: not computed).
  bool GetWaveState(uint32_t t, int32_t farthest, WaveState& state) const;
};

struct GradientWaveConfig;
WaveFunction CreateWaveFunction(const GradientWaveConfig& config);
WaveFunction CreateWaveFunction(const WaveDefinition& def);

struct GradientWave {
  PhaseMatrix Matrix;
  MemoryGradient Gradient;
  WaveFunction Wave;
  PhasePoint Origin;
  bool IsOriginFixed = false;  // the origin is absolute, not relative to the graphic's origin
};

// 0 and 2 need only the foreground alive; 1 is masked and needs all three; others never render.
inline constexpr uint8_t kGraphicTypeSimple = 0;
inline constexpr uint8_t kGraphicTypeMasked = 1;
inline constexpr uint8_t kGraphicTypeSimpleAlt = 2;

struct Graphic {
  uint8_t GraphicType = 0;
  std::shared_ptr<const GradientWave> Foreground;
  std::shared_ptr<const GradientWave> Background;
  std::shared_ptr<const GradientWave> Aperture;
  int16_t ZIndex = 0;
  GlimSyncGraphicUniqueIdentifier UniqueID;
};

struct GraphicState {
  WaveState Foreground;
  WaveState Background;
  WaveState Aperture;
};

void zeroGraphicState(GraphicState& state);

// One running instance of a graphic.
struct ActiveGraphic {
  std::shared_ptr<const ::glim::derador::Graphic> Graphic;
  uint32_t StartingMs = 0;  // render-clock time the instance started
  PhasePoint Origin;        // where it was started
  uint8_t ActiveLayer = 0;  // reactive priority and subscription bit; 0 for foundations
  int32_t FarthestZoneDistance = 0;

  // Fills `state` at render time `now`; whether the graphic is alive.
  bool GetGraphicState(uint32_t now, GraphicState& state) const;
};

}  // namespace glim::derador
