/*
 * Works out a colour per pixel and then per zone by two routes that share the phase lookup in
 * PhasesOf and the merge in MergeOverlayColors. On the map route, flagged pixels give phases,
 * phases give a plot, and the plot is copied into images; a phase that was never plotted reads as
 * no value, so flagging and plotting must come before rendering. GradientPass instead uses arrays
 * indexed through PixelIndex and interpolates each pixel straight from its phase. A thread-local
 * Scratch links the flag pass to the image pass, which reuses its phases if pixels, wave and
 * origin still match.
 */
#include "shared/glim/derador/overlay.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace glim::derador {

namespace {

// Scratch of one task's pass: which pixels are flagged, and each one's phase per wave.
struct Scratch {
  std::vector<PixelPosition> pixels;
  std::vector<bool*> flags;
  std::vector<PhasePoint> offsets;
  std::vector<size_t> inside;
  std::vector<PhasePoint> insideOffsets;
  std::vector<int32_t> insidePhases;
  // One vector per wave slot (0 foreground, 1 background, 2 aperture), so references that
  // PhasesFor returns for different slots don't overwrite each other.
  std::vector<int32_t> phases[3];
  // The last phase-flag pass: its pixels, waves, origin and each pixel's phase per wave. An image
  // pass over the same flagged pixels of the same graphic reuses them instead of looking the
  // phases up again, and so does the next flag pass (the next frame of a foundation): a pixel's
  // phase depends only on the wave and the origin. The waves are held so that an address cannot
  // be reused meanwhile.
  std::vector<PixelPosition> flagPixels;
  std::vector<PixelPosition> nextFlagPixels;
  std::vector<int32_t> flagPhases[3];
  std::shared_ptr<const GradientWave> flagWaves[3];
  PhasePoint flagOrigin;
};

// One Scratch per thread, kept between calls. References into it last only until a later pass on
// the same thread refills them.
Scratch& TaskScratch() {
  thread_local Scratch s;
  return s;
}

// The phase index of each pixel for `wave` started at `origin`, with one cache read lock for
// all of them.
void PhasesOf(const GradientWave& wave, PhasePoint origin, const std::vector<PixelPosition>& pixels, Scratch& s,
              std::vector<int32_t>& out) {
  // Pixels outside the box, and all pixels of a wave without a base matrix, keep this −1, which
  // ValueAt and PixelValue read as no value.
  out.assign(pixels.size(), -1);
  if (!wave.Matrix.base) {
    if (!pixels.empty()) base::LogDebug("PhaseMatrix passed to FindPhaseIndex is malformed: no base matrix");
    return;
  }
  s.inside.clear();
  s.insideOffsets.clear();
  for (size_t i = 0; i < pixels.size(); ++i) {
    PhasePoint o = TranslatedOffset(wave, origin, pixels[i].X, pixels[i].Y);
    // Only offsets in the box are sent on, packed together. With pixels 0, 1, 2 and 1 outside,
    // inside is {0, 2}, the base matrix fills two phases a and b, and out becomes {a, −1, b}.
    if (!InsideBox(wave.Matrix.Size, o)) continue;
    s.inside.push_back(i);
    s.insideOffsets.push_back(o);
  }
  s.insidePhases.resize(s.insideOffsets.size());
  wave.Matrix.base->findPhaseIndices(s.insideOffsets, s.insidePhases);
  for (size_t k = 0; k < s.inside.size(); ++k) out[s.inside[k]] = s.insidePhases[k];
}

// The phases of s.pixels for wave slot w of a graphic started at `origin`: from the last flag
// pass when it covered exactly these pixels with this wave, else looked up into s.phases[w].
const std::vector<int32_t>& PhasesFor(const std::shared_ptr<const GradientWave>& wave, int w, PhasePoint origin, Scratch& s) {
  // The pixel lists are compared in order, because phases are matched to pixels by index; the same
  // pixels in another order are looked up again. A miss goes into s.phases and not s.flagPhases,
  // which would then no longer fit flagPixels.
  if (s.flagWaves[w] == wave && s.flagOrigin == origin && s.flagPixels == s.pixels) return s.flagPhases[w];
  PhasesOf(*wave, origin, s.pixels, s, s.phases[w]);
  return s.phases[w];
}

// Entry i of both lists belongs to the same pixel. The pointers lead into the caller's flat map,
// so nothing may be inserted into it while they are in use.
void CollectFlagged(RenderFlags& flags, Scratch& s) {
  s.pixels.clear();
  s.flags.clear();
  for (auto& [pos, flag] : flags) {
    if (!flag) continue;
    s.pixels.push_back(pos);
    s.flags.push_back(&flag);
  }
}

// The plot's value at phase p into `out`: a copy of the plot's vector (a zero colour when it
// has none) and its domain entry.
void ValueAt(const GraphicVectorPlot& plot, const DomainPlot& domain, int32_t p, DomainValue& out) {
  out.HasValue = false;
  // The flag pass also records phase −1, so the plots can hold it as a key; it has to be turned
  // away by range here and not by a failed find.
  if (p < 0 || p > 65535) {
    out.Vector = Color{};
    return;
  }
  auto v = plot.plotValues.find(p);
  out.Vector = v == plot.plotValues.end() ? GraphicVector(Color{}) : v->second;
  auto d = domain.plotValues.find(p);
  out.HasValue = d != domain.plotValues.end() && d->second;
}

void LogValueMissing() { base::LogDebug("Parameters passed to GetGradientValue must be non-nil"); }

// An existing entry is returned as it stands, so a value left by an earlier graphic stays until it
// is overwritten.
DomainValue& Entry(PixelImage& image, PixelPosition pos) {
  return image.Values.try_emplace(pos, DomainValue{Color{}, false}).first->second;
}

// The value of a pixel at phase p, as MakeGraphicPlot plots the wave there and ValueAt reads it.
void PixelValue(const GradientWave& wave, const WaveState& state, int32_t p, DomainValue& out) {
  out.Vector = Color{};
  out.HasValue = false;
  if (p < 0 || p > 65535) return;
  const int32_t v = state.GetWaveValue(wave.Wave.WavenumberQ16, p);
  // A negative wave value means no value at this phase; testing first also keeps the cast to
  // uint16_t from turning −1 into 65535.
  if (v < 0) return;
  wave.Gradient.InterpolateMemoryGradient_Linear(uint16_t(v), out.Vector);
  out.HasValue = true;
}

// A zone's colour from the values of its pixels inside the image (the first Count of `values`):
// none when one of them has no value.
std::pair<bool, Color> MergedZoneColor(const OverlayPositions& positions, const DomainValue* const values[4]) {
  const Color black{};
  const uint8_t n = std::min<uint8_t>(positions.Count, 4);
  for (uint8_t i = 0; i < n; ++i) {
    if (!values[i]->HasValue) return {false, black};
  }
  // Fills the slots of pixels the zone doesn't have. `out` below starts as black because
  // MergeOverlayColors gives up on an empty one.
  static const GraphicVector kNone;
  GraphicVector out = black;
  MergeOverlayColors(positions, out, values[0]->Vector, n > 1 ? values[1]->Vector : kNone,
                     n > 2 ? values[2]->Vector : kNone, n > 3 ? values[3]->Vector : kNone);
  return {true, out.AsColor()};
}

}  // namespace

// The zone's own pixel comes first, then left, up and the diagonal, the order MergeOverlayColors
// relies on. BorderX 3 and BorderY 5, both on a border, give (3,5), (2,5), (3,4), (2,4) with Count
// 4; with only OnBorderY they give (3,5), (3,4) with Count 2.
void GetOverlayPositions(const MappedPosition& m, OverlayPositions& out) {
  // At column 0 the left neighbour is column 0 again and not 65535, so the zone then names the
  // same pixel twice.
  const uint16_t left = m.BorderX == 0 ? 0 : uint16_t(m.BorderX - 1);
  const uint16_t up = m.BorderY == 0 ? 0 : uint16_t(m.BorderY - 1);
  uint8_t n = 0;
  out.Positions[n++] = {m.BorderX, m.BorderY};
  if (m.OnBorderX) out.Positions[n++] = {left, m.BorderY};
  if (m.OnBorderY) out.Positions[n++] = {m.BorderX, up};
  if (m.OnBorderX && m.OnBorderY) out.Positions[n++] = {left, up};
  out.Count = n;
}

void RenderFlags::SetOverlayRenderFlag(const OverlayPositions& positions, const BoxDimension& box) {
  for (uint8_t i = 0; i < positions.Count && i < 4; ++i) {
    const PixelPosition& p = positions.Positions[i];
    if ((p.Y <= box.Height || box.IsInfiniteHeight) && (p.X <= box.Width || box.IsInfiniteWidth)) insert_or_assign(p, true);
  }
}

std::string PhaseFlags::String() const {
  // Sorted because the map's iteration order is unspecified and would make the text vary.
  std::vector<std::pair<int32_t, bool>> entries(begin(), end());
  std::sort(entries.begin(), entries.end());
  std::string out = "*PhaseFlags {";
  for (const auto& [phase, flag] : entries) out += base::Sprintf("\n phase value %d: %t", phase, flag);
  out += "}";
  return out;
}

void SetPhaseFlagsForGradientImage(const ActiveGraphic& graphic, const RenderFlags& flags, PhaseFlags& phases) {
  if (!graphic.Graphic) {
    base::LogDebug("Parameters passed to SetPhaseFlagsForGradientImage must be non-nil");
    return;
  }
  Scratch& s = TaskScratch();
  s.nextFlagPixels.clear();
  for (const auto& [pos, flag] : flags) {
    if (flag) s.nextFlagPixels.push_back(pos);
  }
  // Must be worked out before the swap and before flagOrigin is overwritten, as both still
  // describe the previous pass here.
  const bool samePixels = s.flagOrigin == graphic.Origin && s.nextFlagPixels == s.flagPixels;
  std::swap(s.flagPixels, s.nextFlagPixels);
  const std::shared_ptr<const GradientWave>* waves[3] = {&graphic.Graphic->Foreground, &graphic.Graphic->Background,
                                                         &graphic.Graphic->Aperture};
  s.flagOrigin = graphic.Origin;
  for (int w = 0; w < 3; ++w) {
    const std::shared_ptr<const GradientWave>& wave = *waves[w];
    const bool known = samePixels && wave && s.flagWaves[w] == wave && wave->Matrix.base;
    // Recorded even when the wave is missing: the null stops a later pass from matching the old
    // phases in this slot against the new pixels.
    s.flagWaves[w] = wave;
    if (!wave) continue;
    if (!known) PhasesOf(*wave, graphic.Origin, s.flagPixels, s, s.flagPhases[w]);
    // The waves add to one set, so a phase needed by one is later plotted for each wave present.
    // Foreground phases {4, 5} and aperture phases {5, 9} give {4, 5, 9}.
    for (int32_t p : s.flagPhases[w]) phases.insert_or_assign(p, true);
  }
}

void GetGradientPlot(const GradientWave* wave, const WaveState& state, GraphicVectorPlot& plot, DomainPlot& domain,
                     const PhaseFlags& phases) {
  if (!wave) {
    // Emptying the maps keeps values from an earlier graphic's wave from being read.
    plot.plotValues.clear();
    domain.plotValues.clear();
    return;
  }
  // Entries of phases outside the set stay in the plot, so a plot kept between moments must be
  // cleared or read only at phases in the set.
  for (const auto& [phase, needed] : phases) {
    if (!needed) continue;
    const int32_t v = state.GetWaveValue(wave->Wave.WavenumberQ16, phase);
    if (v < 0) {
      // An existing vector is zeroed in place; it is the false in the domain that marks the phase
      // as having no value.
      auto it = plot.plotValues.find(phase);
      if (it != plot.plotValues.end()) it->second.Zero();
      domain.plotValues.insert_or_assign(phase, false);
      continue;
    }
    GraphicVector& vec = plot.plotValues.try_emplace(phase, Color{}).first->second;
    wave->Gradient.InterpolateMemoryGradient_Linear(uint16_t(v), vec);
    domain.plotValues.insert_or_assign(phase, true);
  }
}

void MakeGraphicPlot(const ActiveGraphic& graphic, const GraphicState& state, const PhaseFlags& phases, GraphicPlot& plot) {
  if (!graphic.Graphic) return;
  const Graphic& g = *graphic.Graphic;
  GetGradientPlot(g.Foreground.get(), state.Foreground, plot.Foreground, plot.ForegroundDomain, phases);
  GetGradientPlot(g.Background.get(), state.Background, plot.Background, plot.BackgroundDomain, phases);
  GetGradientPlot(g.Aperture.get(), state.Aperture, plot.Aperture, plot.ApertureDomain, phases);
}

void GetGradientValue(const GradientWave* wave, const GraphicVectorPlot& plot, const DomainPlot& domain, PhasePoint origin,
                      int32_t x, int32_t y, DomainValue& out) {
  // Without a wave `out` isn't touched, so the caller has to bring it in with HasValue false if a
  // missing wave is to read as no value.
  if (!wave) {
    LogValueMissing();
    return;
  }
  ValueAt(plot, domain, GetPhaseIndex(*wave, origin, x, y), out);
}

void GetGradientDomain(const ActiveGraphic& graphic, const GraphicPlot& plot, int32_t x, int32_t y, DomainValue& color,
                       DomainValue& mask) {
  if (!graphic.Graphic) {
    base::LogDebug("Parameters passed to GetGradientDomain must be non-nil");
    return;
  }
  const Graphic& g = *graphic.Graphic;
  GetGradientValue(g.Foreground.get(), plot.Foreground, plot.ForegroundDomain, graphic.Origin, x, y, color);
  GetGradientValue(g.Aperture.get(), plot.Aperture, plot.ApertureDomain, graphic.Origin, x, y, mask);
  // Scales the caller's own copy, so the plot's vector stays unscaled for other pixels at the same
  // phase. Without an aperture value the colour is left unscaled.
  if (color.HasValue && mask.HasValue) ScaleBrightness(color.Vector, mask.Vector.GetMaskBrightness(), color.Vector);
}

void GetGradientDomain_NoAperture(const ActiveGraphic& graphic, const GraphicPlot& plot, int32_t x, int32_t y,
                                  DomainValue& color) {
  if (!graphic.Graphic) {
    base::LogDebug("Parameters passed to GetGradientDomain must be non-nil");
    return;
  }
  GetGradientValue(graphic.Graphic->Foreground.get(), plot.Foreground, plot.ForegroundDomain, graphic.Origin, x, y, color);
}

void GetMaskedDomain(const Foundation& foundation, const GraphicPlot& plot, int32_t x, int32_t y, DomainValue& foreground,
                     DomainValue& background, DomainValue& result) {
  const ActiveGraphic& ag = foundation.ActiveGraphic;
  if (!ag.Graphic) {
    base::LogDebug("Parameters passed to GetGradientDomain must be non-nil");
    return;
  }
  const Graphic& g = *ag.Graphic;
  // Starts without a value, so a graphic with no aperture wave ends with result.HasValue false.
  DomainValue aperture;
  GetGradientValue(g.Foreground.get(), plot.Foreground, plot.ForegroundDomain, ag.Origin, x, y, foreground);
  GetGradientValue(g.Background.get(), plot.Background, plot.BackgroundDomain, ag.Origin, x, y, background);
  GetGradientValue(g.Aperture.get(), plot.Aperture, plot.ApertureDomain, ag.Origin, x, y, aperture);
  result.HasValue = aperture.HasValue && background.HasValue && foreground.HasValue;
  if (result.HasValue) MergeColors(foreground.Vector, background.Vector, aperture.Vector, result.Vector);
}

void RenderGradientImage(const ActiveGraphic& graphic, const GraphicPlot& plot, RenderFlags& flags, PixelImage& color,
                         PixelImage& mask) {
  if (!graphic.Graphic) {
    base::LogDebug("Parameters passed to RenderGradientImage must be non-nil");
    return;
  }
  const Graphic& g = *graphic.Graphic;
  Scratch& s = TaskScratch();
  CollectFlagged(flags, s);
  // Phases for the whole batch first: reused from the flag pass, or one cache read lock per wave.
  static const std::vector<int32_t> kNoPhases;
  // Slots 0 and 2 match the order in which the flag pass stores foreground and aperture; another
  // number would compare against the wrong wave and lose the reuse.
  const std::vector<int32_t>& fgPhases = g.Foreground ? PhasesFor(g.Foreground, 0, graphic.Origin, s) : kNoPhases;
  const std::vector<int32_t>& apPhases = g.Aperture ? PhasesFor(g.Aperture, 2, graphic.Origin, s) : kNoPhases;
  for (size_t i = 0; i < s.pixels.size(); ++i) {
    // Colour and mask must be two different images: an insert may move a flat map's entries and
    // would invalidate a reference just taken from the same map.
    DomainValue& c = Entry(color, s.pixels[i]);
    DomainValue& m = mask.Values.try_emplace(s.pixels[i], DomainValue{Mask{}, false}).first->second;
    if (g.Foreground) {
      ValueAt(plot.Foreground, plot.ForegroundDomain, fgPhases[i], c);
    } else {
      LogValueMissing();
    }
    if (g.Aperture) {
      ValueAt(plot.Aperture, plot.ApertureDomain, apPhases[i], m);
      // Both values are needed to scale and to clear the flag. A pixel with a foreground value but
      // outside the aperture's box keeps its flag, so a later graphic can still fill it.
      if (c.HasValue && m.HasValue) ScaleBrightness(c.Vector, m.Vector.GetMaskBrightness(), c.Vector);
      *s.flags[i] = !(c.HasValue && m.HasValue);
    } else {
      m.HasValue = false;
      *s.flags[i] = !c.HasValue;
    }
  }
}

void RenderMaskedImage(const Foundation& foundation, const GraphicPlot& plot, RenderFlags& flags, PixelImage& foreground,
                       PixelImage& background, PixelImage& result) {
  const ActiveGraphic& ag = foundation.ActiveGraphic;
  if (!ag.Graphic) {
    base::LogDebug("Parameters passed to RenderGradientImage must be non-nil");
    return;
  }
  const Graphic& g = *ag.Graphic;
  Scratch& s = TaskScratch();
  CollectFlagged(flags, s);
  const std::shared_ptr<const GradientWave>* waves[3] = {&g.Foreground, &g.Background, &g.Aperture};
  const std::vector<int32_t>* phases[3] = {nullptr, nullptr, nullptr};
  for (int w = 0; w < 3; ++w) {
    if (*waves[w]) phases[w] = &PhasesFor(*waves[w], w, ag.Origin, s);
  }
  const GraphicVectorPlot* plots[3] = {&plot.Foreground, &plot.Background, &plot.Aperture};
  const DomainPlot* domains[3] = {&plot.ForegroundDomain, &plot.BackgroundDomain, &plot.ApertureDomain};
  for (size_t i = 0; i < s.pixels.size(); ++i) {
    DomainValue& f = Entry(foreground, s.pixels[i]);
    DomainValue& b = Entry(background, s.pixels[i]);
    DomainValue& r = Entry(result, s.pixels[i]);
    // Made anew for each pixel, so that an aperture value can't carry over from the pixel before.
    DomainValue aperture;
    DomainValue* outs[3] = {&f, &b, &aperture};
    for (int w = 0; w < 3; ++w) {
      if (phases[w]) {
        ValueAt(*plots[w], *domains[w], (*phases[w])[i], *outs[w]);
      } else {
        LogValueMissing();
      }
    }
    // A pixel stays flagged unless all three waves gave a value, though its foreground and
    // background entries may already be written by then.
    r.HasValue = aperture.HasValue && b.HasValue && f.HasValue;
    if (r.HasValue) MergeColors(f.Vector, b.Vector, aperture.Vector, r.Vector);
    *s.flags[i] = !(f.HasValue && r.HasValue);
  }
}

std::pair<bool, Color> GetOverlayColor(const PixelImage& image, const OverlayPositions& positions) {
  if (positions.Count == 0) return {false, Color{}};
  const uint8_t n = std::min<uint8_t>(positions.Count, 4);
  for (uint8_t i = 0; i < n; ++i) {
    const PixelPosition& p = positions.Positions[i];
    // Size is the last column and row inside, so equality passes. One pixel outside rejects the
    // whole zone.
    if (p.X > image.Size.X || p.Y > image.Size.Y) return {false, Color{}};
  }
  const DomainValue* v[4] = {nullptr, nullptr, nullptr, nullptr};
  for (uint8_t i = 0; i < n; ++i) {
    auto it = image.Values.find(positions.Positions[i]);
    if (it == image.Values.end()) return {false, Color{}};
    v[i] = &it->second;
  }
  return MergedZoneColor(positions, v);
}

void PixelIndex::Clear() {
  pixels_.clear();
  zones_.clear();
  known_.clear();
}

void PixelIndex::AddZone(const OverlayPositions& positions) {
  Zone& z = zones_.emplace_back();
  z.positions = positions;
  const uint8_t n = std::min<uint8_t>(positions.Count, 4);
  for (uint8_t i = 0; i < n; ++i) {
    // pixels_.size() is the index a new pixel will get; a known pixel keeps its old one. Zones
    // {(0,0), (1,0)} and {(1,0), (2,0)} give three pixels, and the second zone's indices are 1 and
    // 2.
    auto [it, fresh] = known_.try_emplace(positions.Positions[i], uint32_t(pixels_.size()));
    if (fresh) pixels_.push_back(positions.Positions[i]);
    z.pixels[i] = it->second;
  }
}

const std::vector<int32_t>& GradientPass::PhasesFor(const std::shared_ptr<const GradientWave>& wave, PhasePoint origin,
                                                    Phases& cache) {
  // The element-by-element pixel comparison comes last, after the cheap ones. The wave is
  // dereferenced, so the caller has to check it for null, as Render does.
  if (cache.wave == wave && cache.origin == origin && wave->Matrix.base && cache.pixels == positions_) return cache.phases;
  PhasesOf(*wave, origin, positions_, TaskScratch(), cache.phases);
  cache.wave = wave;
  cache.origin = origin;
  cache.pixels = positions_;
  return cache.phases;
}

void GradientPass::Render(const ActiveGraphic& graphic, const GraphicState& state, const PixelIndex& index,
                          std::span<const size_t> zones) {
  // Kept for ZoneColor and ZoneMask, so the index must outlive those calls and stay unchanged
  // between them and this Render.
  index_ = &index;
  const size_t n = index.Pixels().size();
  // A mark equal to pass_ means the pixel is already taken in this pass. Counting pass_ up makes
  // the old marks stale at once, with no need to clear the array for each Render.
  if (mark_.size() != n) {
    mark_.assign(n, 0);
    pass_ = 0;
  }
  color_.resize(n);
  mask_.resize(n);
  // After a wrap to 0 old marks could equal a new pass number, and 0 marks a pixel never taken, so
  // the marks are cleared and counting restarts at 1.
  if (++pass_ == 0) {
    std::fill(mark_.begin(), mark_.end(), 0);
    pass_ = 1;
  }
  taken_.clear();
  positions_.clear();
  for (size_t z : zones) {
    const uint8_t count = std::min<uint8_t>(index.ZonePositions(z).Count, 4);
    const uint32_t* pixels = index.ZonePixels(z);
    for (uint8_t i = 0; i < count; ++i) {
      const uint32_t p = pixels[i];
      if (mark_[p] == pass_) continue;
      mark_[p] = pass_;
      taken_.push_back(p);
      positions_.push_back(index.Pixels()[p]);
    }
  }
  if (!graphic.Graphic) {
    base::LogDebug("Parameters passed to SetPhaseFlagsForGradientImage must be non-nil");
    base::LogDebug("Parameters passed to RenderGradientImage must be non-nil");
    // The taken pixels are still reset, as otherwise ZoneColor would read what an earlier Render
    // left there.
    for (uint32_t p : taken_) color_[p] = mask_[p] = DomainValue{Color{}, false};
    return;
  }
  const Graphic& g = *graphic.Graphic;
  static const std::vector<int32_t> kNoPhases;
  const std::vector<int32_t>& fgPhases = g.Foreground ? PhasesFor(g.Foreground, graphic.Origin, foreground_) : kNoPhases;
  const std::vector<int32_t>& apPhases = g.Aperture ? PhasesFor(g.Aperture, graphic.Origin, aperture_) : kNoPhases;
  // k runs over taken_, positions_ and the phases alike, while color_ and mask_ are indexed by
  // pixel of the whole index.
  for (size_t k = 0; k < taken_.size(); ++k) {
    DomainValue& c = color_[taken_[k]];
    DomainValue& m = mask_[taken_[k]];
    if (g.Foreground) {
      PixelValue(*g.Foreground, state.Foreground, fgPhases[k], c);
    } else {
      c = DomainValue{Color{}, false};
      LogValueMissing();
    }
    if (g.Aperture) {
      PixelValue(*g.Aperture, state.Aperture, apPhases[k], m);
      if (c.HasValue && m.HasValue) ScaleBrightness(c.Vector, m.Vector.GetMaskBrightness(), c.Vector);
    } else {
      m = DomainValue{Mask{}, false};
    }
  }
}

const DomainValue& GradientPass::ZoneMask(size_t zone) const {
  static const DomainValue kNoValue{Mask{}, false};
  if (index_->ZonePositions(zone).Count == 0) return kNoValue;
  return mask_[index_->ZonePixels(zone)[0]];
}

std::pair<bool, Color> GradientPass::ZoneColor(size_t zone) const {
  const OverlayPositions& positions = index_->ZonePositions(zone);
  // Needed because MergedZoneColor reads values[0] whatever the Count.
  if (positions.Count == 0) return {false, Color{}};
  const uint8_t n = std::min<uint8_t>(positions.Count, 4);
  const uint32_t* pixels = index_->ZonePixels(zone);
  const DomainValue* v[4] = {nullptr, nullptr, nullptr, nullptr};
  for (uint8_t i = 0; i < n; ++i) v[i] = &color_[pixels[i]];
  return MergedZoneColor(positions, v);
}

void MergeOverlayColors(const OverlayPositions& positions, GraphicVector& out, const GraphicVector& v1,
                        const GraphicVector& v2, const GraphicVector& v3, const GraphicVector& v4) {
  if (out.Empty() || v1.Empty()) {
    base::LogDebug("Parameters passed to MergeOverlayColors must be non-nil");
    return;
  }
  switch (positions.Count) {
    case 2: InterpolateGraphicVector_Linear(v1, v2, 128, out); break;
    case 4: {
      // v1 and v2 share a row, as do v3 and v4, so each row is blended first and then the two rows
      // with each other.
      GraphicVector a = Color{}, b = Color{};
      InterpolateGraphicVector_Linear(v1, v2, 128, a);
      InterpolateGraphicVector_Linear(v3, v4, 128, b);
      InterpolateGraphicVector_Linear(b, a, 128, out);
      break;
    }
    default:
      out.SetColorRed(v1.GetColorRed());
      out.SetColorGreen(v1.GetColorGreen());
      out.SetColorBlue(v1.GetColorBlue());
  }
}

}  // namespace glim::derador
