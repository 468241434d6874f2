#include "glimSync/cmd/glimSync/preview_wiring.h"

#include "lib/base/log.h"

namespace glimSync::cmd {

namespace {

struct PreviewRows final : derador_rendering::previewStore {
  std::shared_ptr<db::configs::service> configs;
  base::Result<std::vector<glim::types::configuration_types::ConfigPreviewKey>> GetUnpreviewedKeys() override {
    return configs->GetUnpreviewedKeys();
  }
  base::Result<std::vector<glim::types::configuration_types::ConfigPreviewKey>> GetAllPreviewKeys() override {
    return configs->GetAllPreviewKeys();
  }
  base::Status SavePreview(const glim::types::configuration_types::ConfigPreviewData& preview) override {
    return configs->SavePreview(preview);
  }
};

// The store of every device ever seen is both of the preview renderer's zone sources.
struct EveryZone final : derador_rendering::allZonesCache, derador_rendering::deradorZoneCache {
  std::shared_ptr<db::all_devices::service> allDevices;
  base::Result<std::vector<devices::CacheGlimSyncZone>> GetAllZones() override { return allDevices->GetAllZones(); }
  base::Result<std::vector<devices::CacheGlimSyncZone>> GetZonesSliceByIDs(derador_rendering::ZoneIds ids) override {
    return allDevices->GetZonesSliceByIDs(ids);
  }
};

struct PreviewBroadcast final : derador_rendering::previewDistributor {
  std::shared_ptr<devices::active_device_cache::frontendDistributorService> distributor;
  void BroadcastToFrontend(std::string_view event, const base::JsonAny& payload) override {
    distributor->BroadcastToFrontend(event, payload);
  }
};

}  // namespace

base::Status PreviewRenderer::UpdateZonesAndRegistrations(devices::ZoneIds removed,
                                                          std::span<const devices::CacheGlimSyncZone> zones) {
  return previews->UpdateZonesAndRegistrations(removed, zones);
}

void PreviewRenderer::StartGenerationOfAllPreviews() { previews->StartGenerationOfAllPreviews(); }

base::Status PreviewRenderer::RenderConfiguration(const glim::types::configuration_types::GlimSyncConfiguration& config) {
  auto r = previews->RenderConfiguration(config);
  if (!r) return base::Fail(r.error());
  return {};
}

void PreviewRenderer::StartPreviewGeneration(const glim::types::configuration_types::ConfigPreviewKey& key) {
  previews->StartPreviewGeneration(key);
}

std::shared_ptr<PreviewRenderer> NewPreviewRenderer(derador_rendering::ServiceDependencies shared,
                                                    std::shared_ptr<db::configs::service> configs,
                                                    std::shared_ptr<db::all_devices::service> allDevices,
                                                    std::shared_ptr<devices::active_device_cache::frontendDistributorService> distributor) {
  auto zones = std::make_shared<EveryZone>();
  zones->allDevices = std::move(allDevices);
  shared.zoneCache = zones;
  derador_rendering::PreviewDependencies deps;
  deps.shared = std::move(shared);
  auto rows = std::make_shared<PreviewRows>();
  rows->configs = std::move(configs);
  deps.store = rows;
  deps.allZones = zones;
  auto broadcast = std::make_shared<PreviewBroadcast>();
  broadcast->distributor = std::move(distributor);
  deps.distributor = broadcast;
  auto [previews, st] = derador_rendering::NewPreviewService(std::move(deps));
  if (!st) base::LogCritical("Error initializing libkelv preview rendering: %s", st.error());
  auto out = std::make_shared<PreviewRenderer>();
  out->previews = std::move(previews);
  return out;
}

}  // namespace glimSync::cmd
