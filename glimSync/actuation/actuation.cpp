// The heat map's zone lists and its rendering into layers 6 and 7.
#include "glimSync/actuation/actuation.h"

namespace glimSync::actuation {

// Only arms or cancels the next render. A false that comes before RenderColors drops the pending
// render, and several trues in a row still give one.
void service::Activate(bool on) {
  std::lock_guard guard(lock);
  renderRequired = on;
}

void service::RenderColors() {
  std::lock_guard guard(lock);
  if (!renderRequired) return;
  // Takes no lock itself: std::mutex is not recursive, so the caller must already hold `lock`.
  renderColors();
  renderRequired = false;
}

void service::renderColors() {
  auto paint = [this](const std::unordered_map<GlimSyncZoneUniqueIdentifier, zoneData>& zones, layers::LayerID layer) {
    if (zones.empty()) return;
    std::vector<layers::ZoneColor> colours;
    for (const auto& [id, z] : zones) {
      // Every matching range in list order: the layer keeps the last one's colour.
      for (const auto& r : glim::types::configuration_types::Items(z.effectData.Heatmap)) {
        // Both bounds are inclusive. At level 150, ranges 0 to 200 and 100 to 300 both match, so
        // the zone is pushed twice and the second colour stands.
        if (r.Min <= z.actuationLevel && z.actuationLevel <= r.Max)
          colours.push_back({id, layers::LayerColor::Opaque(r.color)});
      }
    }
    colorsLayers->AddColors(layer, colours);
  };
  paint(baseZoneList, kBaseLayer);
  paint(idleZoneList, kIdleLayer);
}

void service::UpdateZones(derador_rendering::ZoneIds removed, std::span<const CacheGlimSyncZone> added,
                          const std::unordered_map<GlimSyncZoneUniqueIdentifier, ActuationData>& base,
                          const std::unordered_map<GlimSyncZoneUniqueIdentifier, ActuationData>& idle) {
  // Changes the lists without arming a render, so new keys are painted only after the next
  // Activate(true).
  std::lock_guard guard(lock);
  for (const auto& id : removed) {
    baseZoneList.erase(id);
    idleZoneList.erase(id);
  }
  for (const auto& z : added) {
    // Erased before the checks, so a key that comes back at level 0 or without data leaves no
    // stale entry.
    baseZoneList.erase(z.UniqueID);
    if (auto it = base.find(z.UniqueID); z.ActuationLevel != 0 && it != base.end())
      baseZoneList[z.UniqueID] = {z.ActuationLevel, it->second};
    idleZoneList.erase(z.UniqueID);
    if (auto it = idle.find(z.UniqueID); z.ActuationLevel != 0 && it != idle.end())
      idleZoneList[z.UniqueID] = {z.ActuationLevel, it->second};
  }
}

size_t service::baseZoneCount() {
  std::lock_guard guard(lock);
  return baseZoneList.size();
}

size_t service::idleZoneCount() {
  std::lock_guard guard(lock);
  return idleZoneList.size();
}

}  // namespace glimSync::actuation
