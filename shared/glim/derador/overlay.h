// From one graphic at one moment to each zone's colour.
//
// Zones sit on a pixel grid; a zone on the border between two pixels (or at the corner of four)
// averages them. Per pass the renderer: lists each zone's pixels and flags those inside the
// graphic's box (`GetOverlayPositions`, `SetOverlayRenderFlag`); collects the phase indices the
// flagged pixels need for each wave (`SetPhaseFlagsForGradientImage`); computes each wave's plot,
// a colour or mask per needed phase (`MakeGraphicPlot`); renders a value per flagged pixel
// (`RenderGradientImage`, or `RenderMaskedImage` for masked graphics), unflagging pixels that got
// one so a later graphic in the same pass leaves them alone; and averages each zone's pixels
// (`GetOverlayColor`).
//
// Every container belongs to one evaluation on one task; the renderer clears and reuses them.
// Results never depend on their iteration order. Each image entry holds its own copy of the
// plot's vector, so a pixel is scaled on its own copy. Only the phase caches and the (read-only)
// graphics are shared. Empty slots (a missing wave or graphic) are logged at debug level and
// nothing is written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "shared/glim/derador/color.h"
#include "shared/glim/derador/graphic_config_map.h"
#include "shared/glim/derador/phase.h"
#include "shared/glim/derador/wave.h"

namespace glim::derador {

struct PixelPosition {
  uint16_t X = 0;
  uint16_t Y = 0;
  bool operator==(const PixelPosition&) const = default;
};

struct PixelPositionHash {
  size_t operator()(const PixelPosition& p) const {
    uint64_t v = ((uint64_t(p.X) << 16) | p.Y) * 0x9E3779B97F4A7C15ULL;
    return size_t(v ^ (v >> 29));
  }
};

// A zone's place on the grid: it also touches the column to its left / the row above when on
// that border.
struct MappedPosition {
  uint16_t BorderX = 0;
  bool OnBorderX = false;
  uint16_t BorderY = 0;
  bool OnBorderY = false;
};

// The 1, 2 or 4 pixels of one zone; the first Count slots are used.
struct OverlayPositions {
  uint8_t Count = 0;
  PixelPosition Positions[4];
};

// Pixel to "still needs a value".
class RenderFlags : public boost::unordered_flat_map<PixelPosition, bool, PixelPositionHash> {
 public:
  // Flags each position inside the box (x ≤ Width or infinite width, y likewise); others stay.
  void SetOverlayRenderFlag(const OverlayPositions& positions, const BoxDimension& box);
};

// Phase index to "needed in this pass"; −1 may be flagged too.
class PhaseFlags : public boost::unordered_flat_map<int32_t, bool> {
 public:
  // "*PhaseFlags {", "\n phase value %d: %t" per entry in ascending phase order, "}".
  std::string String() const;
};

struct GraphicVectorPlot {
  boost::unordered_flat_map<int32_t, GraphicVector> plotValues;
};

struct DomainPlot {
  boost::unordered_flat_map<int32_t, bool> plotValues;
};

struct GraphicPlot {
  GraphicVectorPlot Foreground, Background, Aperture;
  DomainPlot ForegroundDomain, BackgroundDomain, ApertureDomain;
};

struct DomainValue {
  GraphicVector Vector;
  bool HasValue = false;
};

struct PixelImage {
  PixelPosition Size;  // the largest column and row inside the image
  boost::unordered_flat_map<PixelPosition, DomainValue, PixelPositionHash> Values;
};

void GetOverlayPositions(const MappedPosition& mapped, OverlayPositions& out);

void SetPhaseFlagsForGradientImage(const ActiveGraphic& graphic, const RenderFlags& flags, PhaseFlags& phases);

void GetGradientPlot(const GradientWave* wave, const WaveState& state, GraphicVectorPlot& plot, DomainPlot& domain,
                     const PhaseFlags& phases);

void MakeGraphicPlot(const ActiveGraphic& graphic, const GraphicState& state, const PhaseFlags& phases, GraphicPlot& plot);

void GetGradientValue(const GradientWave* wave, const GraphicVectorPlot& plot, const DomainPlot& domain, PhasePoint origin,
                      int32_t x, int32_t y, DomainValue& out);

void GetGradientDomain(const ActiveGraphic& graphic, const GraphicPlot& plot, int32_t x, int32_t y, DomainValue& color,
                       DomainValue& mask);
void GetGradientDomain_NoAperture(const ActiveGraphic& graphic, const GraphicPlot& plot, int32_t x, int32_t y,
                                  DomainValue& color);
void GetMaskedDomain(const Foundation& foundation, const GraphicPlot& plot, int32_t x, int32_t y, DomainValue& foreground,
                     DomainValue& background, DomainValue& result);

void RenderGradientImage(const ActiveGraphic& graphic, const GraphicPlot& plot, RenderFlags& flags, PixelImage& color,
                         PixelImage& mask);
void RenderMaskedImage(const Foundation& foundation, const GraphicPlot& plot, RenderFlags& flags, PixelImage& foreground,
                       PixelImage& background, PixelImage& result);

// Whether every pixel of the zone lies inside the image and has a value, and their average.
std::pair<bool, Color> GetOverlayColor(const PixelImage& image, const OverlayPositions& positions);

// The distinct pixels of a list of zones, and each zone's pixels as indices into them. Built when
// the zones change, so that the passes of every frame index arrays instead of hashing pixels.
class PixelIndex {
 public:
  void Clear();
  // Appends the next zone (its index is the number of zones added before it).
  void AddZone(const OverlayPositions& positions);

  const std::vector<PixelPosition>& Pixels() const { return pixels_; }
  const OverlayPositions& ZonePositions(size_t zone) const { return zones_[zone].positions; }
  // The zone's pixel indices, in the order of its positions (the first ZonePositions().Count).
  const uint32_t* ZonePixels(size_t zone) const { return zones_[zone].pixels; }

 private:
  struct Zone {
    OverlayPositions positions;
    uint32_t pixels[4] = {0, 0, 0, 0};
  };
  std::vector<PixelPosition> pixels_;
  std::vector<Zone> zones_;
  boost::unordered_flat_map<PixelPosition, uint32_t, PixelPositionHash> known_;  // pixel to index
};

// One gradient graphic over some zones of an index, inside an image that holds every pixel: what
// flagging the zones' pixels with an infinite box, SetPhaseFlagsForGradientImage, MakeGraphicPlot
// and RenderGradientImage give, without maps keyed by pixel or phase. The pass keeps each
// pixel's colour (scaled by the aperture where both have a value) and aperture value until the
// next Render, and reuses the phases of its last pass over the same pixels with the same wave
// and origin.
class GradientPass {
 public:
  void Render(const ActiveGraphic& graphic, const GraphicState& state, const PixelIndex& index,
              std::span<const size_t> zones);
  // For a zone of the last Render: as GetOverlayColor on its colour image.
  std::pair<bool, Color> ZoneColor(size_t zone) const;
  // For a zone of the last Render: the aperture's value at its first pixel (no value without an
  // aperture).
  const DomainValue& ZoneMask(size_t zone) const;

 private:
  struct Phases {
    std::vector<PixelPosition> pixels;
    std::shared_ptr<const GradientWave> wave;  // held, so that its address is not reused meanwhile
    PhasePoint origin;
    std::vector<int32_t> phases;
  };
  const std::vector<int32_t>& PhasesFor(const std::shared_ptr<const GradientWave>& wave, PhasePoint origin, Phases& cache);

  const PixelIndex* index_ = nullptr;
  std::vector<uint32_t> mark_;  // per pixel: the number of the last pass that took it
  uint32_t pass_ = 0;
  std::vector<uint32_t> taken_;  // this pass's pixels, distinct, in the order the zones name them
  std::vector<PixelPosition> positions_;  // of taken_
  std::vector<DomainValue> color_, mask_;  // per pixel of the index
  Phases foreground_, aperture_;
};

// Count 2: 1 → 2 at weight 128; 4: (3 → 4) → (1 → 2); otherwise vector 1.
void MergeOverlayColors(const OverlayPositions& positions, GraphicVector& out, const GraphicVector& v1,
                        const GraphicVector& v2, const GraphicVector& v3, const GraphicVector& v4);

}  // namespace glim::derador
