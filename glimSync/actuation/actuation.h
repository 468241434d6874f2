// The actuation heat map: colours each key of a device that reports a per-key actuation level
// by the configured range that level falls in (the last matching range wins). Base keys go to
// layer 6, idle keys to layer 7. The colours depend only on the zones and the configuration, so
// it renders once after each activation instead of every frame.
//
// No task: the renderer calls it directly (zone updates and activation from the task applying
// zone updates, RenderColors from the render loop); `lock` serialises every call. The layers
// are kept when it is deactivated: the renderer reads them only for heat-map zones.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/layers/layers.h"
#include "shared/glim/types/configuration_types/configuration_types.h"

namespace glimSync::actuation {

using glim::types::configuration_types::ActuationData;
using glim::types::device_service_types::CacheGlimSyncZone;
using glim::types::rendering_service_types::GlimSyncZoneUniqueIdentifier;

inline constexpr layers::LayerID kBaseLayer = 6;
inline constexpr layers::LayerID kIdleLayer = 7;

struct zoneData {
  uint16_t actuationLevel = 0;
  ActuationData effectData;
};

class service final : public derador_rendering::actuationEffectService {
 public:
  explicit service(std::shared_ptr<layers::ColorsLayers> colorsLayers) : colorsLayers(std::move(colorsLayers)) {}

  void Activate(bool on) override;
  // Renders when an activation asked for it, then not again until the next.
  void RenderColors() override;
  // Keys at level 0 are never kept, whatever their configuration.
  void UpdateZones(derador_rendering::ZoneIds removed, std::span<const CacheGlimSyncZone> added,
                   const std::unordered_map<GlimSyncZoneUniqueIdentifier, ActuationData>& base,
                   const std::unordered_map<GlimSyncZoneUniqueIdentifier, ActuationData>& idle) override;

  // Read by tests.
  size_t baseZoneCount();
  size_t idleZoneCount();

 private:
  void renderColors();

  std::shared_ptr<layers::ColorsLayers> colorsLayers;
  std::mutex lock;  // guards the fields below
  std::unordered_map<GlimSyncZoneUniqueIdentifier, zoneData> baseZoneList, idleZoneList;
  bool renderRequired = false;
};

}  // namespace glimSync::actuation
