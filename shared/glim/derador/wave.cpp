/*
 * Turns a render time into wave states, a state and phase index into a gradient position, and a
 * position into a colour or mask. CreateWaveFunction precomputes the fixed-point factors;
 * GetWaveState uses them to place the train's edges and the value at phase 0, and GetWaveValue
 * needs the state from that call together with the same function's wavenumber. ActiveGraphic runs
 * this for up to three waves and decides from the graphic's type whether the whole is alive.
 */
#include "shared/glim/derador/wave.h"

#include <algorithm>
#include <cmath>

#include "lib/base/log.h"
#include "shared/glim/derador/graphic_config_map.h"

namespace glim::derador {

namespace {
// Keeps the low 32 bits: the conversion to unsigned is modular, so large values wrap instead of
// overflowing.
int32_t WrapToInt32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
}  // namespace

base::JsonFields GradientSection::JsonDecl() {
  return {"GradientSection",
          {base::JsonField<&GradientSection::FinalColor>("finalColor"), base::JsonField<&GradientSection::Length>("length")}};
}

base::JsonFields MemoryGradient::JsonDecl() {
  return {"MemoryGradient",
          {base::JsonField<&MemoryGradient::InitialColor>("initialColor"), base::JsonField<&MemoryGradient::Sections>("sections")}};
}

void MemoryGradient::InterpolateMemoryGradient_Linear(uint16_t position, GraphicVector& out) const {
  if (out.Empty()) {
    base::LogDebug("result GraphicVector passed to InterpolateMemoryGradient_Linear must be non-nil");
    return;
  }
  if (!Sections) {
    base::LogDebug("Gradient passed to InterpolateMemoryGradient_Linear must have initialized Sections");
    return;
  }
  if (Sections->empty()) {
    out.SetColorRed(InitialColor.Red);
    out.SetColorGreen(InitialColor.Green);
    out.SetColorBlue(InitialColor.Blue);
    return;
  }
  uint16_t start = 0;
  Color previous = InitialColor;
  for (const auto& section : *Sections) {
    uint16_t end = uint16_t(start + section.Length * 256u);
    // A zero-length section holds no position (and must not be divided by).
    if (section.Length != 0 && position < end) {
      // The distance is below Length × 256, so t is at most 255 and fits the uint8_t below: for
      // length 100, 25599 / 100 = 255.
      uint16_t t = uint16_t(uint16_t(position - start) / section.Length);
      InterpolateGraphicVector_Linear(previous, section.FinalColor, uint8_t(t), out);
      return;
    }
    previous = section.FinalColor;
    start = end;
  }
  // The list is not empty here, so back() is valid.
  const Color& last = Sections->back().FinalColor;
  out.SetColorRed(last.Red);
  out.SetColorGreen(last.Green);
  out.SetColorBlue(last.Blue);
}

WaveFunction CreateWaveFunction(const WaveDefinition& def) {
  WaveFunction f;
  f.def = def;
  // A cycle is 2^32 value units over 32 × wavelength indices, hence 2^27 / wavelength. The signed
  // divisor keeps the direction: a negative wavelength gives a negative wavenumber.
  f.WavenumberQ16 = def.SpatialWavelengthQ8 == 0 ? 0 : int32_t(134217728 / int32_t(def.SpatialWavelengthQ8));
  f.FrequencyQ16 = def.DurationMs == 0 ? 0.0 : 65536.0 / double(def.DurationMs);
  return f;
}

WaveFunction CreateWaveFunction(const GradientWaveConfig& config) { return CreateWaveFunction(config.WaveDef); }

// Fills the state before deciding whether the wave is alive, so the edges are valid even when it
// returns false.
bool WaveFunction::GetWaveState(uint32_t t, int32_t farthest, WaveState& state) const {
  const int64_t wavelength = 32 * int64_t(def.SpatialWavelengthQ8);
  state.IsInfinite = def.Repetitions == 0;
  state.IsInverted = false;
  // Speed of the front in 1/256 phase index per ms. Wavelength 256 and 1000 ms give 2097.152, cut
  // to 2097; at t = 500 the front has moved 2097 × 500 / 256 = 4095 indices.
  const int32_t d = int32_t(std::trunc(double(def.SpatialWavelengthQ8) * FrequencyQ16 * 0.125));
  const int64_t e = (int64_t(d) * int64_t(t)) / 256;
  const int64_t reps = def.Repetitions;
  if (d >= 0) {
    state.WavefrontQ16 = WrapToInt32(e);
    state.WaveTerminusQ16 = WrapToInt32(e - reps * wavelength);
  } else {
    // The inward train starts at phase index 65536 and moves towards 0.
    state.IsInverted = true;
    // Edges are stored negated: with e = -4095 the front is at index 61441, kept as -61441. The
    // minimum holds the front at 0 once it has reached the origin.
    state.WavefrontQ16 = WrapToInt32(std::min<int64_t>(0, -(e + 65536)));
    state.WaveTerminusQ16 = WrapToInt32(wavelength * reps - e - 65536);
  }
  // Only the low 32 bits carry the value; the shift wraps rather than overflows.
  const int64_t cycles = int64_t(std::trunc(double(t) * FrequencyQ16));
  state.ValueAtOriginQ32 = int64_t(uint64_t(cycles) << 16);

  // Tested first, so an endless wave with duration 0 still counts as alive.
  if (state.IsInfinite) return true;
  // A train that does not move can never leave the canvas, so its duration ends it.
  if (d == 0) return t < def.DurationMs;
  // The end is negated too, so a positive value means that it has passed phase 0.
  if (d < 0) return state.WaveTerminusQ16 <= 0;
  if (farthest != 0) return state.WaveTerminusQ16 <= farthest;
  return state.WaveTerminusQ16 <= 65536;
}

int32_t WaveState::GetWaveValue(int32_t wavenumber, int32_t b) const {
  if (!IsInfinite) {
    if (!IsInverted) {
      if (b < WaveTerminusQ16 || b > WavefrontQ16) return -1;
    } else {
      // Widened before negating, because -INT32_MIN does not fit in 32 bits.
      const int64_t lo = -int64_t(WavefrontQ16), hi = -int64_t(WaveTerminusQ16);
      if (int64_t(b) < lo || int64_t(b) > hi) return -1;
    }
  }
  const uint64_t product = uint64_t(int64_t(wavenumber) * int64_t(b));
  // Subtracting modulo 2^32 drops whole cycles and leaves the fraction. The top 16 bits are the
  // position, so a real value is 0 to 65535 and cannot be confused with -1.
  const uint32_t v = uint32_t(uint64_t(ValueAtOriginQ32) - product);
  return int32_t(v >> 16);
}

void zeroGraphicState(GraphicState& state) { state = GraphicState{}; }

bool ActiveGraphic::GetGraphicState(uint32_t now, GraphicState& state) const {
  zeroGraphicState(state);
  if (!Graphic) return false;
  // Unsigned subtraction carries a clock past its wrap: now = 5 and a start of 10 give 2^32 − 5.
  const uint32_t t = now - StartingMs;  // wraps
  auto run = [&](const std::shared_ptr<const GradientWave>& wave, WaveState& ws) {
    return wave ? wave->Wave.GetWaveState(t, FarthestZoneDistance, ws) : false;
  };
  // All three waves run before the type is looked at, so no state is skipped by a short circuit. A
  // missing wave counts as not alive and keeps its zeroed state.
  const bool fg = run(Graphic->Foreground, state.Foreground);
  const bool bg = run(Graphic->Background, state.Background);
  const bool ap = run(Graphic->Aperture, state.Aperture);
  switch (Graphic->GraphicType) {
    case kGraphicTypeSimple:
    case kGraphicTypeSimpleAlt: return fg;
    case kGraphicTypeMasked: return fg && bg ? ap : false;
    default: return false;
  }
}

}  // namespace glim::derador
