#include "glimSync/configuration_mutator/configuration_mutator.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "glimSync/reflect/default_areas.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"

namespace glim::types::configuration_types {

// The selection as the debug line of a group change writes it (%#v).
void FormatValue(base::FormatState& st, const BitmapArea& a) {
  base::FormatRecord(st, "configuration_types.BitmapArea", "X", a.X, "Y", a.Y);
}
void FormatValue(base::FormatState& st, const DeviceSelectionInfo& d) {
  base::FormatRecord(st, "selection_types.DeviceSelectionInfo", "Mode", d.Mode, "DeviceType", d.DeviceType, "DeviceId",
                     d.DeviceId);
}
void FormatValue(base::FormatState& st, const ZoneSelectionInfo& z) {
  base::FormatRecord(st, "selection_types.ZoneSelectionInfo", "Mode", z.Mode, "BitmapAreas", z.BitmapAreas, "ZoneIds",
                     z.ZoneIds);
}
void FormatValue(base::FormatState& st, const SelectionInfo& s) {
  base::FormatRecord(st, "selection_types.SelectionInfo", "DeviceSelection", s.DeviceSelection, "ZoneSelection",
                     s.ZoneSelection);
}

}  // namespace glim::types::configuration_types

namespace glimSync::configuration_mutator {

namespace {

bool IsAll(const std::string& mode) { return mode.empty() || mode == "all"; }

// The default areas without an effect instance: they depend on the zones alone.
struct plainDefaultAreas final : reflectService {
  std::map<glim::types::rendering_service_types::SamplingArea, std::vector<GlimSyncZoneUniqueIdentifier>>
  GetDefaultSamplingAreaMap(std::span<const CacheGlimSyncZone> zones) override {
    return reflect::GetDefaultSamplingAreaMap(zones);
  }
};

base::Error InvalidZoneMode(const cfg::SelectionInfo& s) {
  return base::Error(base::Sprintf("Invalid zone selection mode: %s for device selection mode: %s", s.ZoneSelection.Mode,
                                   s.DeviceSelection.Mode));
}

}  // namespace

const std::array<cfg::BitmapArea, kBitmapColumns * kBitmapRows>& AllBitmapAreas() {
  static const auto grid = [] {
    std::array<cfg::BitmapArea, kBitmapColumns * kBitmapRows> g{};
    size_t i = 0;
    for (int x = 0; x < kBitmapColumns; ++x)
      for (int y = 0; y < kBitmapRows; ++y) g[i++] = cfg::BitmapArea{static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
    return g;
  }();
  return grid;
}

publicService::publicService(Collaborators c)
    : internalService(std::move(c.internalService)),
      configDbService(std::move(c.configDbService)),
      allDevicesCache(std::move(c.allDevicesCache)),
      migrationService(std::move(c.migrationService)),
      taskbarMenuService(std::move(c.taskbarMenuService)),
      reflectService(std::move(c.reflectService)),
      ipcService(std::move(c.ipcService)) {
  if (!internalService) internalService = std::make_shared<configuration_mutator::internalService>(allDevicesCache);
  if (!reflectService) reflectService = std::make_shared<plainDefaultAreas>();
}

void publicService::refreshMenu() {
  if (taskbarMenuService) taskbarMenuService->Update();
}

// ---- whole configurations

std::pair<cfg::GlimSyncConfiguration, base::Status> publicService::CreateConfig(const std::string& name,
                                                                                const cfg::GlimSyncConfiguration& source) {
  cfg::GlimSyncConfiguration copy = source;
  auto id = base::UUID::NewRandom();
  if (!id) return {copy, base::Fail(id.error())};
  if (auto [migrated, st] = migrationService->MigrateConfig(copy); !st) return {copy, st};
  copy.Id = id->String();
  copy.Name = name;
  copy.IsHiddenImmutable = false;
  copy.IsPerDevice = false;
  if (auto st = internalService->regenerateAllGraphicIdsInConfig(copy); !st) return {copy, st};
  base::Status saved = configDbService->SaveConfig(copy);
  if (saved) refreshMenu();
  return {copy, saved};
}

base::Status publicService::DeleteConfig(const std::string& id) {
  if (auto st = configDbService->DeleteConfigById(id); !st) return st;
  refreshMenu();
  return ipcService->DeleteGlimConfigFromLoadouts(id);
}

base::Status publicService::ApplyMetadataUpdateToConfiguration(cfg::GlimSyncConfiguration& config,
                                                               const cfg::ConfigurationMetadataUpdateData& update) {
  if (!update.Name) return {};
  config.Name = *update.Name;
  base::Status saved = configDbService->SaveConfig(config);
  if (saved) refreshMenu();
  return saved;
}

base::Status publicService::UpdateIdleTimeoutInConfiguration(cfg::GlimSyncConfiguration& config, int64_t idleTimeMs) {
  config.Data.IdleTimeMs = idleTimeMs;
  return configDbService->SaveConfig(config);
}

base::Status publicService::ApplyConfigurationUpdateToConfiguration(cfg::GlimSyncConfiguration& config,
                                                                    const cfg::ConfigurationUpdateData& update,
                                                                    const cfg::ConfigApplicationMode& mode,
                                                                    const cfg::SelectionInfo& selection, bool overrideSpecific) {
  if (auto st = applyConfigurationUpdateToGlimSyncConfiguration(config, update, mode, selection, overrideSpecific); !st)
    return st;
  return configDbService->SaveConfig(config);
}

base::Status publicService::ApplyPresetToConfig(cfg::GlimSyncConfiguration& config, const cfg::Preset& preset,
                                                const cfg::ConfigApplicationMode& mode, const cfg::SelectionInfo& selection) {
  if (cfg::Items(preset.Data).empty()) return base::Fail(base::Sprintf("no data in preset %s", preset.Id));
  for (const cfg::ConfigurationUpdateData& update : *preset.Data)
    if (auto st = applyConfigurationUpdateToGlimSyncConfiguration(config, update, mode, selection, true); !st) return st;
  return configDbService->SaveConfig(config);
}

base::Status publicService::ApplyLoadoutPresetToConfig(cfg::GlimSyncConfiguration& config, const cfg::LoadoutPresetGroup& group,
                                                       const cfg::SelectionInfo& selection) {
  if (cfg::Items(group.Layers).empty()) return base::Fail(base::Sprintf("no data in loadout preset %s", group.Id));
  for (const cfg::LoadoutPresetLayer& layer : *group.Layers)
    for (const cfg::ConfigurationUpdateData& update : cfg::Items(layer.Data))
      if (auto st = applyConfigurationUpdateToGlimSyncConfiguration(config, update, layer.Mode, selection, true); !st) return st;
  return configDbService->SaveConfig(config);
}

// ---- one layer

base::Status publicService::applyConfigurationUpdateToGlimSyncConfiguration(cfg::GlimSyncConfiguration& config,
                                                                            const cfg::ConfigurationUpdateData& update,
                                                                            const cfg::ConfigApplicationMode& mode,
                                                                            const cfg::SelectionInfo& selection,
                                                                            bool overrideSpecific) {
  cfg::ConfigurationGroup* group = nullptr;
  if (mode.empty()) return base::Fail("Unspecified mode not valid for applying preset");
  if (mode == "base") {
    base::LogDebug("Applying configuration to base configs");
    group = &config.Data.Base;
  } else if (mode == "idle") {
    base::LogDebug("Applying configuration to idle configs");
    group = &config.Data.Idle;
  } else if (mode == "reactive") {
    base::LogDebug("Applying configuration to reactive configs");
    group = &config.Data.Reactive;
  } else {
    return base::Fail("Invalid preset application mode");
  }
  if (auto st = applyConfigurationUpdateToConfigurationGroup(*group, update, selection, overrideSpecific); !st) return st;
  internalService->cleanupUnusedLightingInformation(config);
  return {};
}

base::Status publicService::applyConfigurationUpdateToConfigurationGroup(cfg::ConfigurationGroup& group,
                                                                         const cfg::ConfigurationUpdateData& update,
                                                                         const cfg::SelectionInfo& selection,
                                                                         bool overrideSpecific) {
  base::LogDebug("Applying to config group.  selectionInfo: %#v", selection);
  const std::string& deviceMode = selection.DeviceSelection.Mode;
  const std::string& zoneMode = selection.ZoneSelection.Mode;
  if (IsAll(deviceMode)) return applyConfigurationUpdateToGroupGlobalConfig(group, update, overrideSpecific);
  if (deviceMode == "type") {
    if (!IsAll(zoneMode)) return base::Fail(InvalidZoneMode(selection));
    return applyConfigurationUpdateToGroupDeviceTypeConfig(group, update, selection.DeviceSelection.DeviceType, overrideSpecific);
  }
  if (deviceMode == "bitmap") {
    if (IsAll(zoneMode)) return applyConfigurationUpdateToGroupAllPerKeyConfig(group, update, overrideSpecific);
    if (zoneMode == "bitmap") return applyConfigurationUpdateToGroupTargetedPerKeyConfig(group, update, selection, overrideSpecific);
    return base::Fail(InvalidZoneMode(selection));
  }
  if (deviceMode == "device") {
    // Checked before any lookup, whatever the zone mode.
    const int64_t deviceId = selection.DeviceSelection.DeviceId;
    if (deviceId == 0) return base::Fail("Device ID must be specified when using DeviceSelectionModeSpecificDevice");
    if (zoneMode == "bitmap") {
      auto supports = allDevicesCache->DoesDeviceSupportBitmapCoordinates(deviceId);
      if (!supports) return base::Fail(supports.error());
      if (!*supports) return base::Fail(base::Sprintf("Device %d does not support bitmap selection", deviceId));
      return applyConfigurationUpdateToGroupDeviceConfig(group, nullptr, update, selection);
    }
    if (IsAll(zoneMode) || zoneMode == "ids") return applyConfigurationUpdateToGroupDeviceConfig(group, nullptr, update, selection);
    return base::Fail(InvalidZoneMode(selection));
  }
  if (deviceMode == "crossDevice") {
    if (zoneMode != "ids")
      return base::Fail("Invalid zone selection mode: Cross-device selection only supports zone selection by IDs");
    const auto& zoneIds = cfg::Items(selection.ZoneSelection.ZoneIds);
    if (zoneIds.empty()) return {};
    auto byDevice = partitionZoneIdsByDeviceId(zoneIds);
    if (!byDevice) return base::Fail(byDevice.error());
    // One map for the whole selection: a graphic carries the same new id on every device.
    GraphicIdMap shared;
    for (auto& [deviceId, zones] : *byDevice) {
      cfg::SelectionInfo one;
      one.DeviceSelection.Mode = "device";
      one.DeviceSelection.DeviceId = deviceId;
      one.ZoneSelection.Mode = "ids";
      one.ZoneSelection.ZoneIds = std::move(zones);
      if (auto st = applyConfigurationUpdateToGroupDeviceConfig(group, &shared, update, one); !st) return st;
    }
    return {};
  }
  return base::Fail(base::Sprintf("Invalid device selection mode: %s", deviceMode));
}

base::Status publicService::applyConfigurationUpdateToGroupGlobalConfig(cfg::ConfigurationGroup& group,
                                                                        const cfg::ConfigurationUpdateData& update,
                                                                        bool overrideSpecific) {
  base::LogInfo("Applying configuration to global config");
  if (overrideSpecific) {
    internalService->removeAllDeviceTypeConfigs(group);
    internalService->removeAllPerKeyConfigs(group);
    internalService->removeAllSpecificDeviceConfigs(group);
  }
  return internalService->applyConfigurationUpdateToSingleConfigurationFields(update, group.GlobalConfig, nullptr);
}

base::Status publicService::applyConfigurationUpdateToGroupDeviceTypeConfig(cfg::ConfigurationGroup& group,
                                                                            const cfg::ConfigurationUpdateData& update,
                                                                            int64_t deviceType, bool overrideSpecific) {
  base::LogInfo("Applying configuration to device type config");
  // A cache that cannot list the type's devices leaves their entries; the update still goes on.
  if (overrideSpecific) (void)internalService->removeSpecificDeviceConfigsByDeviceType(group, deviceType);
  if (!group.DeviceTypeConfigs) group.DeviceTypeConfigs.emplace();
  for (auto& entry : *group.DeviceTypeConfigs)
    if (entry.DeviceType == deviceType)
      return internalService->applyConfigurationUpdateToSingleConfigurationFields(update, entry.Config, nullptr);
  cfg::NotPerKeyDeviceTypeConfiguration entry;
  entry.DeviceType = deviceType;
  auto st = internalService->applyConfigurationUpdateToSingleConfigurationFields(update, entry.Config, nullptr);
  group.DeviceTypeConfigs->push_back(std::move(entry));
  return st;
}

base::Status publicService::applyConfigurationUpdateToGroupAllPerKeyConfig(cfg::ConfigurationGroup& group,
                                                                           const cfg::ConfigurationUpdateData& update,
                                                                           bool overrideSpecific) {
  base::LogDebug("Applying configuration to all areas of per key configs");
  std::vector<cfg::BitmapArea> cells;
  for (const cfg::BitmapArea& cell : AllBitmapAreas()) {
    const auto& limit = update.PerKeySelectionLimitation;
    if (!limit || std::find(limit->begin(), limit->end(), cell) != limit->end()) cells.push_back(cell);
  }
  if (overrideSpecific) (void)internalService->removeSpecificDeviceConfigsMatchingBitmapAreas(group, cells);
  if (update.PerKeySelectionLimitation)
    internalService->removeBitmapAreasFromPerKeyConfigs(group, cells);
  else
    internalService->removeAllPerKeyConfigs(group);
  cfg::PerKeyConfiguration entry;
  entry.BitmapAreas = std::move(cells);
  auto st = internalService->applyConfigurationUpdateToSingleConfigurationFields(update, entry.Config, nullptr);
  if (!group.PerKeyConfigs) group.PerKeyConfigs.emplace();
  group.PerKeyConfigs->push_back(std::move(entry));
  return st;
}

base::Status publicService::applyConfigurationUpdateToGroupTargetedPerKeyConfig(cfg::ConfigurationGroup& group,
                                                                                const cfg::ConfigurationUpdateData& update,
                                                                                const cfg::SelectionInfo& selection,
                                                                                bool overrideSpecific) {
  base::LogDebug("Applying configuration to specific areas of per key configs");
  const auto& selected = cfg::Items(selection.ZoneSelection.BitmapAreas);
  std::vector<cfg::BitmapArea> cells;
  if (update.PerKeySelectionLimitation) {
    for (const cfg::BitmapArea& cell : *update.PerKeySelectionLimitation)
      if (std::find(selected.begin(), selected.end(), cell) != selected.end()) cells.push_back(cell);
  } else {
    cells = selected;
  }
  if (cells.empty()) return {};
  if (overrideSpecific) (void)internalService->removeSpecificDeviceConfigsMatchingBitmapAreas(group, cells);
  internalService->removeBitmapAreasFromPerKeyConfigs(group, cells);
  cfg::PerKeyConfiguration entry;
  entry.BitmapAreas = std::move(cells);
  auto st = internalService->applyConfigurationUpdateToSingleConfigurationFields(update, entry.Config, nullptr);
  if (!group.PerKeyConfigs) group.PerKeyConfigs.emplace();
  group.PerKeyConfigs->push_back(std::move(entry));
  return st;
}

base::Status publicService::applyConfigurationUpdateToGroupDeviceConfig(cfg::ConfigurationGroup& group, GraphicIdMap* idMap,
                                                                        const cfg::ConfigurationUpdateData& update,
                                                                        const cfg::SelectionInfo& selection) {
  base::LogDebug("Applying configuration to device-specific configs");
  const int64_t deviceId = selection.DeviceSelection.DeviceId;
  const std::string& zoneMode = selection.ZoneSelection.Mode;
  std::vector<GlimSyncZoneUniqueIdentifier> zones;
  if (zoneMode == "bitmap") {
    auto found = allDevicesCache->GetZoneIdsMatchingBitmapAreas(cfg::Items(selection.ZoneSelection.BitmapAreas));
    if (!found) return base::Fail(found.error());
    zones = std::move(*found);
  } else if (zoneMode == "ids") {
    zones = cfg::Items(selection.ZoneSelection.ZoneIds);
  } else {
    auto found = allDevicesCache->GetZoneIdsForDevice(deviceId);
    if (!found) return base::Fail(found.error());
    zones = std::move(*found);
  }
  if (update.PerKeySelectionLimitation) {
    auto supports = allDevicesCache->DoesDeviceSupportBitmapCoordinates(deviceId);
    if (!supports) return base::Fail(supports.error());
    if (!*supports) return {};
    auto limited = allDevicesCache->GetZoneIdsMatchingBitmapAreas(*update.PerKeySelectionLimitation);
    if (!limited) return base::Fail(limited.error());
    std::unordered_set<std::string> chosen(zones.begin(), zones.end());
    std::vector<GlimSyncZoneUniqueIdentifier> kept;
    for (auto& z : *limited)
      if (chosen.contains(z)) kept.push_back(std::move(z));
    zones = std::move(kept);
  }
  return applyDeviceSpecificConfigurationAfterZoneFiltering(group, idMap, update, deviceId, std::move(zones));
}

base::Status publicService::applyDeviceSpecificConfigurationAfterZoneFiltering(cfg::ConfigurationGroup& group, GraphicIdMap* idMap,
                                                                               const cfg::ConfigurationUpdateData& update,
                                                                               int64_t deviceId,
                                                                               std::vector<GlimSyncZoneUniqueIdentifier> zones) {
  const bool automaticReflect = update.UniqueEffectData && update.UniqueEffectData->ReflectData &&
                                update.UniqueEffectData->ReflectData->SamplingArea == reflect::kAutomaticSamplingArea;
  if (!automaticReflect || zones.empty()) {
    applyDeviceSpecificConfigurationAfterAllFiltering(group, idMap, update, deviceId, zones);
    return {};
  }
  auto records = allDevicesCache->GetZonesSliceByIDs(zones);
  if (!records) return base::Fail(base::Errorf("Error during reflect sampling area application zone fetch: %w", records.error()));
  // Each default area gets an entry of its own that carries only the reflect part.
  for (const auto& [area, areaZones] : reflectService->GetDefaultSamplingAreaMap(*records)) {
    cfg::ConfigurationUpdateData perArea = update;
    perArea.UniqueEffectData = cfg::UniqueEffectData{};
    perArea.UniqueEffectData->ReflectData = cfg::ReflectData{area};
    applyDeviceSpecificConfigurationAfterAllFiltering(group, idMap, perArea, deviceId, areaZones);
  }
  return {};
}

void publicService::applyDeviceSpecificConfigurationAfterAllFiltering(cfg::ConfigurationGroup& group, GraphicIdMap* idMap,
                                                                      const cfg::ConfigurationUpdateData& update, int64_t deviceId,
                                                                      const std::vector<GlimSyncZoneUniqueIdentifier>& zones) {
  cfg::DeviceConfiguration entry;
  entry.DeviceId = deviceId;
  entry.ZoneIds = zones;
  internalService->removeSpecificDeviceConfigsByZoneIds(group, zones, true, deviceId);
  (void)internalService->applyConfigurationUpdateToSingleConfigurationFields(update, entry.Config, idMap);
  if (!group.DeviceConfigs) group.DeviceConfigs.emplace();
  group.DeviceConfigs->push_back(std::move(entry));
}

base::Result<std::vector<std::pair<int64_t, std::vector<GlimSyncZoneUniqueIdentifier>>>> publicService::partitionZoneIdsByDeviceId(
    ZoneIds zoneIds) {
  auto records = allDevicesCache->GetZonesSliceByIDs(zoneIds);
  if (!records) return base::Fail(records.error());
  // Devices in ascending id order; each device's zones in the cache's order.
  std::map<int64_t, std::vector<GlimSyncZoneUniqueIdentifier>> byDevice;
  for (const CacheGlimSyncZone& z : *records) byDevice[z.DeviceId].push_back(z.UniqueID);
  return std::vector<std::pair<int64_t, std::vector<GlimSyncZoneUniqueIdentifier>>>(byDevice.begin(), byDevice.end());
}

}  // namespace glimSync::configuration_mutator
