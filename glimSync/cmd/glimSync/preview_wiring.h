// The preview renderer as the program's other services see it: the device service adds zones
// and asks for all previews, the configuration manager installs the current configuration, the
// API handlers queue single previews.
#pragma once

#include <memory>

#include "glimSync/current_config_manager/current_config_manager.h"
#include "glimSync/db/all_devices/all_devices.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/derador_rendering/preview.h"
#include "glimSync/devices/active_device_cache/active_device_cache.h"
#include "glimSync/devices/devices.h"
#include "glimSync/publicapi/config_handler/config_handler.h"
#include "glimSync/publicapi/loadout_presets_handler/loadout_presets_handler.h"

namespace glimSync::cmd {

struct PreviewRenderer final : devices::deradorZonePreviewService,
                               current_config_manager::deradorRenderingService,
                               publicapi::config_handler::DeradorPreviewRendering,
                               publicapi::loadout_presets_handler::DeradorPreviewRendering {
  std::shared_ptr<derador_rendering::previewService> previews;
  base::Status UpdateZonesAndRegistrations(devices::ZoneIds removed, std::span<const devices::CacheGlimSyncZone> zones) override;
  void StartGenerationOfAllPreviews() override;
  base::Status RenderConfiguration(const glim::types::configuration_types::GlimSyncConfiguration& config) override;
  void StartPreviewGeneration(const glim::types::configuration_types::ConfigPreviewKey& key) override;
};

// Builds the preview renderer over `shared` (its own layers, effects and clock), the store's
// previews, every stored device's zones and the UI distributor. A construction error is logged;
// the renderer runs anyway.
std::shared_ptr<PreviewRenderer> NewPreviewRenderer(derador_rendering::ServiceDependencies shared,
                                                    std::shared_ptr<db::configs::service> configs,
                                                    std::shared_ptr<db::all_devices::service> allDevices,
                                                    std::shared_ptr<devices::active_device_cache::frontendDistributorService> distributor);

}  // namespace glimSync::cmd
