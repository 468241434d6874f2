// The ten numbered colour layers of the lighting service and the merge of chosen layers into the
// one colour per zone that the frame output sends.
//
// Layers: 0 base (renderer), 1 reactive (renderer), 2/3 screen-reactive base/idle, 4/5 animated
// image, 6/7 actuation heat map, 8/9 audio visualiser. Only 0 and 1 are merged for output.
//
// Concurrency: one read/write lock over all layers. Each layer is an immutable-while-shared map:
// a reader's snapshot is a reference per layer taken under the shared lock, and a writer
// modifies a layer in place only while no snapshot holds it, otherwise it replaces the layer by a
// modified copy. A snapshot therefore never sees a half-written layer, and a merge never mixes
// two generations of one layer, while the common case (no reader overlapping a write) copies
// nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "lib/base/sync.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glimSync::layers {

using LayerID = int64_t;
using Color = glim::types::rendering_service_types::Color;
using GlimSyncZoneUniqueIdentifier = glim::types::rendering_service_types::GlimSyncZoneUniqueIdentifier;

// A colour as four 16-bit alpha-premultiplied numbers (0-65535). The kinds stored in layers
// are constructors that convert to those numbers.
struct LayerColor {
  uint16_t R = 0;
  uint16_t G = 0;
  uint16_t B = 0;
  uint16_t A = 0;

  // An opaque 8-bit colour: c × 257, alpha 65535.
  static LayerColor Opaque(const Color& c) {
    return {uint16_t(c.Red * 257u), uint16_t(c.Green * 257u), uint16_t(c.Blue * 257u), 65535};
  }
  // 8-bit channels with a straight (not premultiplied) alpha: (c × 257 × a) / 255, alpha a × 257.
  static LayerColor StraightAlpha(const Color& c, uint8_t a) {
    auto ch = [a](uint8_t v) { return uint16_t((uint32_t(v) * 257u * a) / 255u); };
    return {ch(c.Red), ch(c.Green), ch(c.Blue), uint16_t(a * 257u)};
  }
  // Already 16-bit premultiplied, as a merge produces.
  static LayerColor Merged(uint16_t r, uint16_t g, uint16_t b, uint16_t a) { return {r, g, b, a}; }
  // A 16-bit grey: opaque.
  static LayerColor Gray16(uint16_t y) { return {y, y, y, 65535}; }
  // The screen-reactive effect's BGRA colour: each byte × 257 as it stands.
  static LayerColor BGRA(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return {uint16_t(r * 257u), uint16_t(g * 257u), uint16_t(b * 257u), uint16_t(a * 257u)};
  }

  bool operator==(const LayerColor&) const = default;
};

// Zone ids are hashed a word at a time: every frame hashes each zone several times.
struct ZoneIdHash {
  size_t operator()(const GlimSyncZoneUniqueIdentifier& zone) const noexcept {
    return std::hash<std::string_view>{}(zone);
  }
};

// The one map type of layers and merged output: zone id to colour. Clearing keeps capacity.
using ZoneColorMap = boost::unordered_flat_map<GlimSyncZoneUniqueIdentifier, LayerColor, ZoneIdHash>;
using LayerZoneMap = boost::unordered_flat_map<LayerID, ZoneColorMap>;

struct ZoneColor {
  GlimSyncZoneUniqueIdentifier Zone;
  LayerColor Color;
};

class ColorsLayers {
 public:
  virtual ~ColorsLayers() = default;
  // Later pairs for one zone win. A layer that does not exist is created.
  virtual void AddColors(LayerID layer, std::span<const ZoneColor> colors) = 0;
  virtual void ClearLayer(LayerID layer) = 0;
  // Replaces the layer by exactly these pairs in one step: readers see the old or the new layer.
  virtual void ClearLayerAndAddColors(LayerID layer, std::span<const ZoneColor> colors) = 0;
  // Removes the zone from every layer.
  virtual void ClearZone(const GlimSyncZoneUniqueIdentifier& zone) = 0;
  // Copies; a layer that never existed gives an empty map.
  virtual ZoneColorMap GetLayer(LayerID layer) = 0;
  virtual LayerZoneMap GetLayers(std::span<const LayerID> ids) = 0;
};

// Merges layers in priority order into one colour per zone.
class LayerMerging {
 public:
  virtual ~LayerMerging() = default;
  // Highest priority first; kept as a copy. Called before the merging is shared.
  virtual void SetPriorities(std::vector<LayerID> order) = 0;
  // Writes the merged colour of each zone that has one into `out`; zones without any colour
  // keep whatever `out` held for them.
  virtual void GetColors(ZoneColorMap& out, std::span<const GlimSyncZoneUniqueIdentifier> zones) = 0;
};

// `top` over `bottom` (none: opaque black), blending squared channels (gamma 2). An opaque top
// replaces. Results are clamped into 16 bits.
LayerColor mergeOver(const LayerColor* bottom, const LayerColor& top);

class layers;

// The layers object the service creates at start-up: layers 0-9, each empty.
std::shared_ptr<layers> NewLayers();
// A merging over `source` with no priorities set.
std::shared_ptr<LayerMerging> NewLayerMerging(std::shared_ptr<layers> source);

class layers final : public ColorsLayers {
 public:
  layers();
  void AddColors(LayerID layer, std::span<const ZoneColor> colors) override;
  void ClearLayer(LayerID layer) override;
  void ClearLayerAndAddColors(LayerID layer, std::span<const ZoneColor> colors) override;
  void ClearZone(const GlimSyncZoneUniqueIdentifier& zone) override;
  ZoneColorMap GetLayer(LayerID layer) override;
  LayerZoneMap GetLayers(std::span<const LayerID> ids) override;

  // Convenience forms for a braced list of pairs.
  void AddColors(LayerID layer, std::initializer_list<ZoneColor> colors) {
    AddColors(layer, std::span<const ZoneColor>(colors.begin(), colors.size()));
  }
  void ClearLayerAndAddColors(LayerID layer, std::initializer_list<ZoneColor> colors) {
    ClearLayerAndAddColors(layer, std::span<const ZoneColor>(colors.begin(), colors.size()));
  }

  struct Layer {
    ZoneColorMap colors;
    // Snapshots holding this generation. Raised under the shared lock, lowered (release) when a
    // snapshot ends; a writer that reads 0 (acquire) under the exclusive lock may write in place.
    std::atomic<int64_t> readers{0};
  };

  // References to the current generation of some layers, valid until destroyed. Taking one is a
  // reference copy per layer under the shared lock; a layer that does not exist is null.
  class Snapshot {
   public:
    Snapshot() = default;
    Snapshot(Snapshot&&) = default;
    Snapshot& operator=(Snapshot&&) = default;
    ~Snapshot();
    const ZoneColorMap* Layer(size_t i) const { return held_[i].get() ? &held_[i]->colors : nullptr; }
    size_t Size() const { return held_.size(); }

   private:
    friend class layers;
    void Release();
    std::vector<std::shared_ptr<layers::Layer>> held_;
  };
  // Fills `snap` (reusing its storage) with the layers `ids`, in that order.
  void TakeSnapshot(std::span<const LayerID> ids, Snapshot& snap);

 private:
  // The layer's map, ready for writing under the exclusive lock: created when absent, copied
  // first when a snapshot holds it.
  ZoneColorMap& Writable(std::shared_ptr<Layer>& slot);
  // The layer emptied for refilling: cleared in place, or a fresh map when a snapshot holds it.
  ZoneColorMap& Emptied(LayerID id);

  base::RWMutex mutex_;
  boost::unordered_flat_map<LayerID, std::shared_ptr<Layer>> layerMap_;  // guarded by mutex_
};

}  // namespace glimSync::layers
