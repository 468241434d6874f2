/*
 * Stores zone colours in numbered maps and blends chosen maps into one colour per zone. Writers
 * take the exclusive lock and obtain their map through Writable or Emptied, which decide whether
 * it may be changed in place. GetColors pins its maps with TakeSnapshot and blends them after the
 * lock is released. The two sides meet in the readers count of each map, raised by TakeSnapshot
 * and lowered by Release.
 */
#include "glimSync/layers/layers.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace glimSync::layers {

namespace {

// The negated comparison also sends NaN to 0. Both bounds are needed because converting a double
// outside the target's range is undefined.
uint16_t Clamp16(double v) {
  // A top that is not premultiplied can push a channel past 65535; the store must stay in range.
  if (!(v > 0)) return 0;
  if (v >= 65535.0) return 65535;
  return uint16_t(v);  // truncates
}

}  // namespace

// Colour channels are blended as squares and alpha linearly. A black top of alpha 49151 leaves k
// near 0.25; over a channel of 65535 the root gives 32767, where a linear blend would give 16384.
LayerColor mergeOver(const LayerColor* bottom, const LayerColor& top) {
  if (top.A == 65535) return top;
  static constexpr LayerColor kBlack{0, 0, 0, 65535};
  const LayerColor& b = bottom ? *bottom : kBlack;
  const double k = double(65535 - top.A) / 65535.0;
  auto channel = [k](uint16_t bc, uint16_t tc) {
    double bn = double(bc) / 65535.0;
    double tn = double(tc) / 65535.0;
    return Clamp16(std::sqrt(bn * bn * k + tn * tn) * 65535.0);
  };
  return LayerColor{channel(b.R, top.R), channel(b.G, top.G), channel(b.B, top.B),
                    Clamp16(double(b.A) * k + double(top.A))};
}

// ---- layers ---------------------------------------------------------------------------------

layers::layers() {
  for (LayerID id = 0; id < 10; ++id) layerMap_.emplace(id, std::make_shared<Layer>());
}

std::shared_ptr<layers> NewLayers() { return std::make_shared<layers>(); }

// The caller must hold the exclusive lock until it has finished writing, otherwise a snapshot
// could begin between the check of readers and the change.
ZoneColorMap& layers::Writable(std::shared_ptr<Layer>& slot) {
  if (!slot) {
    slot = std::make_shared<Layer>();
  } else if (slot->readers.load(std::memory_order_acquire) != 0) {
    // The new copy starts with no readers. The old map lives on through the snapshots' own
    // references.
    auto copy = std::make_shared<Layer>();
    copy->colors = slot->colors;
    slot = std::move(copy);
  }
  return slot->colors;
}

ZoneColorMap& layers::Emptied(LayerID id) {
  // An unknown id creates a null slot here, which the else branch then fills.
  auto& slot = layerMap_[id];
  // The acquire pairs with the release in Snapshot::Release, so a finished reader's last access
  // comes before the clear.
  if (slot && slot->readers.load(std::memory_order_acquire) == 0) {
    slot->colors.clear();  // keeps its capacity
  } else {
    slot = std::make_shared<Layer>();
  }
  return slot->colors;
}

void layers::AddColors(LayerID layer, std::span<const ZoneColor> colors) {
  std::unique_lock lock(mutex_);
  ZoneColorMap& m = Writable(layerMap_[layer]);
  for (const auto& zc : colors) m.insert_or_assign(zc.Zone, zc.Color);
}

void layers::ClearLayer(LayerID layer) {
  std::unique_lock lock(mutex_);
  Emptied(layer);
}

void layers::ClearLayerAndAddColors(LayerID layer, std::span<const ZoneColor> colors) {
  std::unique_lock lock(mutex_);
  ZoneColorMap& m = Emptied(layer);
  m.reserve(colors.size());
  for (const auto& zc : colors) m.insert_or_assign(zc.Zone, zc.Color);
}

void layers::ClearZone(const GlimSyncZoneUniqueIdentifier& zone) {
  std::unique_lock lock(mutex_);
  for (auto& entry : layerMap_) {
    auto& slot = entry.second;
    // Looking first spares a copy of a pinned layer that does not hold the zone. Writable replaces
    // only the pointer in the slot, so the loop over layerMap_ stays valid.
    if (slot && slot->colors.contains(zone)) Writable(slot).erase(zone);
  }
}

ZoneColorMap layers::GetLayer(LayerID layer) {
  std::shared_lock lock(mutex_);
  auto it = layerMap_.find(layer);
  if (it == layerMap_.end() || !it->second) return {};
  // The copy is complete before the lock is released, as the return value is built before locals
  // are destroyed.
  return it->second->colors;
}

LayerZoneMap layers::GetLayers(std::span<const LayerID> ids) {
  std::shared_lock lock(mutex_);
  LayerZoneMap out;
  for (LayerID id : ids) {
    auto it = layerMap_.find(id);
    if (it == layerMap_.end() || !it->second) {
      // Creates an empty map, so each requested id has a key in the result.
      out[id];
    } else {
      out[id] = it->second->colors;
    }
  }
  return out;
}

void layers::TakeSnapshot(std::span<const LayerID> ids, Snapshot& snap) {
  // Lets go of the previous maps first, so that this snapshot no longer forces writers to copy
  // them. The reserve also runs before the lock, which keeps that allocation out of it.
  snap.Release();
  snap.held_.reserve(ids.size());
  std::shared_lock lock(mutex_);
  for (LayerID id : ids) {
    auto it = layerMap_.find(id);
    if (it == layerMap_.end() || !it->second) {
      // A null placeholder keeps position i matched to ids[i].
      snap.held_.emplace_back();
      continue;
    }
    // Raised under the lock, so a writer that holds the lock next sees it.
    it->second->readers.fetch_add(1, std::memory_order_relaxed);
    snap.held_.push_back(it->second);
  }
}

void layers::Snapshot::Release() {
  for (auto& l : held_) {
    // The count goes down while the reference still keeps the layer alive; only then does clear
    // drop it.
    if (l) l->readers.fetch_sub(1, std::memory_order_release);
  }
  held_.clear();
}

layers::Snapshot::~Snapshot() { Release(); }

// ---- layerMerging ---------------------------------------------------------------------------

namespace {

class layerMerging final : public LayerMerging {
 public:
  explicit layerMerging(std::shared_ptr<layers> source) : layers_(std::move(source)) {}

  void SetPriorities(std::vector<LayerID> order) override { order_ = std::move(order); }

  void GetColors(ZoneColorMap& out, std::span<const GlimSyncZoneUniqueIdentifier> zones) override {
    // Has to outlive the raw map pointers collected below.
    layers::Snapshot snap;
    layers_->TakeSnapshot(order_, snap);
    // From the lowest priority up, so the first layer of the order ends on top. Most layers
    // hold nothing most of the time: they are left out once here, not looked up for every zone.
    std::vector<const ZoneColorMap*> held;
    held.reserve(snap.Size());
    for (size_t i = snap.Size(); i-- > 0;) {
      const ZoneColorMap* layer = snap.Layer(i);
      if (layer && !layer->empty()) held.push_back(layer);
    }
    for (const auto& zone : zones) {
      LayerColor acc;
      bool have = false;
      for (const ZoneColorMap* layer : held) {
        auto it = layer->find(zone);
        if (it == layer->end()) continue;
        // The lowest colour found is blended over opaque black, so a lone {0, 0, 0, 0} entry comes
        // out as opaque black and not as a zone without colour.
        acc = mergeOver(have ? &acc : nullptr, it->second);
        have = true;
      }
      if (have) out.insert_or_assign(zone, acc);
    }
  }

 private:
  std::shared_ptr<layers> layers_;
  std::vector<LayerID> order_;
};

}  // namespace

std::shared_ptr<LayerMerging> NewLayerMerging(std::shared_ptr<layers> source) {
  return std::make_shared<layerMerging>(std::move(source));
}

}  // namespace glimSync::layers
