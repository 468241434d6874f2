// Reads a lighting configuration for the renderer and the user interface: the graphics and
// foundations to load, in priority order; what each zone shows in each layer; the UI's view.
//
// Precedence for a zone within a layer: its device's entry listing the zone, then (on devices
// with bitmap coordinates) the per-key entry holding its cell, then its device type's entry,
// then the global entry. No state and no locks; every call works on the copy it is given.
#pragma once

#include <map>
#include <unordered_map>
#include <vector>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/glim/types/device_service_types/device_service_types.h"

namespace glimSync::configuration_adapter {

namespace cfg = glim::types::configuration_types;
using glim::types::device_service_types::CacheGlimSyncZone;
using derador_rendering::PrioritizedGraphics;
using derador_rendering::ZoneIds;

// The configuration store, for the previews of the UI's view.
class glimSyncConfigFetcher {
 public:
  virtual ~glimSyncConfigFetcher() = default;
  virtual base::Status DecorateFrontendConfigWithPreviews(cfg::ConfigurationDataForFrontend& view) = 0;
};

// The device and zone cache of the store.
class deviceZoneInfoFetcher {
 public:
  virtual ~deviceZoneInfoFetcher() = default;
  virtual base::Result<std::unordered_map<std::string, CacheGlimSyncZone>> GetZonesMapByIDs(ZoneIds ids) = 0;
};

class service final : public derador_rendering::deradorConfigAdapter {
 public:
  service(std::shared_ptr<glimSyncConfigFetcher> configFetcher, std::shared_ptr<deviceZoneInfoFetcher> zoneInfoFetcher);

  // Base foundations, idle foundations, and graphics reactive, then base, then idle (most
  // specific entry first within each layer).
  PrioritizedGraphics GetPrioritizedGraphics(const cfg::GlimSyncConfiguration& config) override;
  // Zones the cache does not know are left out.
  base::Result<std::unordered_map<std::string, cfg::ZoneConfigData>> GetZonesConfigData(const cfg::GlimSyncConfiguration& config,
                                                                                        ZoneIds zoneIds) override;
  // The view as far as it got is returned with an error.
  std::pair<cfg::ConfigurationDataForFrontend, base::Status> GetFrontendConfigDataFromConfig(
      const cfg::GlimSyncConfiguration& config, ZoneIds zoneIds);

 private:
  std::shared_ptr<glimSyncConfigFetcher> configFetcher;
  std::shared_ptr<deviceZoneInfoFetcher> zoneInfoFetcher;
};

// The deciding entry of a zone in one layer.
const cfg::SingleConfiguration& findConfigDataForZone(const cfg::ConfigurationGroup& group, const CacheGlimSyncZone& zone);

}  // namespace glimSync::configuration_adapter
