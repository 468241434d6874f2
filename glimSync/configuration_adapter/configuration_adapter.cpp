#include "glimSync/configuration_adapter/configuration_adapter.h"

#include <algorithm>

namespace glimSync::configuration_adapter {

namespace {

struct GroupGraphics {
  std::vector<cfg::FoundationGraphicConfig> foundations;
  std::vector<cfg::GraphicConfig> graphics;
};

GroupGraphics configurationGroupDataToPrioritizedDeradorGraphics(const cfg::ConfigurationGroup& group) {
  GroupGraphics out;
  auto take = [&](const cfg::SingleConfiguration& c) {
    for (const auto& g : cfg::Items(c.Graphics)) out.graphics.push_back(g);
    if (!c.Foundation.GraphicId.empty()) out.foundations.push_back(c.Foundation);
  };
  for (const auto& e : cfg::Items(group.DeviceConfigs)) take(e.Config);
  for (const auto& e : cfg::Items(group.PerKeyConfigs)) take(e.Config);
  for (const auto& e : cfg::Items(group.DeviceTypeConfigs)) take(e.Config);
  take(group.GlobalConfig);
  return out;
}

}  // namespace

const cfg::SingleConfiguration& findConfigDataForZone(const cfg::ConfigurationGroup& group, const CacheGlimSyncZone& zone) {
  for (const auto& e : cfg::Items(group.DeviceConfigs)) {
    const auto& ids = cfg::Items(e.ZoneIds);
    if (e.DeviceId == zone.DeviceId && std::find(ids.begin(), ids.end(), zone.UniqueID) != ids.end()) return e.Config;
  }
  if (zone.DeviceHasBitmapCoordinates) {
    for (const auto& e : cfg::Items(group.PerKeyConfigs))
      for (const auto& a : cfg::Items(e.BitmapAreas))
        if (a.X == zone.BitmapX && a.Y == zone.BitmapY) return e.Config;
  }
  for (const auto& e : cfg::Items(group.DeviceTypeConfigs))
    if (e.DeviceType == zone.DeviceType) return e.Config;
  return group.GlobalConfig;
}

service::service(std::shared_ptr<glimSyncConfigFetcher> configFetcher, std::shared_ptr<deviceZoneInfoFetcher> zoneInfoFetcher)
    : configFetcher(std::move(configFetcher)), zoneInfoFetcher(std::move(zoneInfoFetcher)) {}

PrioritizedGraphics service::GetPrioritizedGraphics(const cfg::GlimSyncConfiguration& config) {
  PrioritizedGraphics out;
  auto reactive = configurationGroupDataToPrioritizedDeradorGraphics(config.Data.Reactive);
  auto base = configurationGroupDataToPrioritizedDeradorGraphics(config.Data.Base);
  auto idle = configurationGroupDataToPrioritizedDeradorGraphics(config.Data.Idle);
  out.BaseFoundations = std::move(base.foundations);
  out.IdleFoundations = std::move(idle.foundations);
  out.Graphics = std::move(reactive.graphics);
  out.Graphics.insert(out.Graphics.end(), base.graphics.begin(), base.graphics.end());
  out.Graphics.insert(out.Graphics.end(), idle.graphics.begin(), idle.graphics.end());
  return out;
}

base::Result<std::unordered_map<std::string, cfg::ZoneConfigData>> service::GetZonesConfigData(
    const cfg::GlimSyncConfiguration& config, ZoneIds zoneIds) {
  auto zones = zoneInfoFetcher->GetZonesMapByIDs(zoneIds);
  if (!zones) return base::Fail(zones.error());
  std::unordered_map<std::string, cfg::ZoneConfigData> out;
  for (const auto& id : zoneIds) {
    auto it = zones->find(id);
    if (it == zones->end()) continue;
    const auto& b = findConfigDataForZone(config.Data.Base, it->second);
    const auto& i = findConfigDataForZone(config.Data.Idle, it->second);
    const auto& r = findConfigDataForZone(config.Data.Reactive, it->second);
    cfg::ZoneConfigData d;
    d.BaseFoundationGraphicIDs.emplace();
    if (!b.Foundation.GraphicId.empty()) d.BaseFoundationGraphicIDs->push_back(b.Foundation.GraphicId);
    d.BaseDefaultColor = b.DefaultColor;
    d.BaseDimFactorOnMonitorSleep = b.DimFactorOnMonitorSleep;
    d.BaseMetadata = b.Metadata;
    d.BaseUniqueEffectType = b.UniqueEffectType;
    d.BaseUniqueEffectData = b.UniqueEffectData;
    d.IdleFoundationGraphicIDs.emplace();
    if (!i.Foundation.GraphicId.empty()) d.IdleFoundationGraphicIDs->push_back(i.Foundation.GraphicId);
    d.IdleDefaultColor = i.DefaultColor;
    d.IdleDimFactorOnMonitorSleep = i.DimFactorOnMonitorSleep;
    d.IdleMetadata = i.Metadata;
    d.IdleUniqueEffectType = i.UniqueEffectType;
    d.IdleUniqueEffectData = i.UniqueEffectData;
    d.TriggerConfig = r.TriggerConfig;
    d.ReactiveMetadata = r.Metadata;
    d.ReactiveGraphicIDs.emplace();
    for (const auto& g : cfg::Items(r.Graphics)) d.ReactiveGraphicIDs->push_back(g.UniqueID);
    out[id] = std::move(d);
  }
  return out;
}

std::pair<cfg::ConfigurationDataForFrontend, base::Status> service::GetFrontendConfigDataFromConfig(
    const cfg::GlimSyncConfiguration& config, ZoneIds zoneIds) {
  cfg::ConfigurationDataForFrontend view;
  view.IdleTimeMs = config.Data.IdleTimeMs;
  auto zones = GetZonesConfigData(config, zoneIds);
  if (!zones) return {std::move(view), base::Fail(zones.error())};
  view.Zones = std::map<std::string, cfg::ZoneConfigData>(zones->begin(), zones->end());
  for (const auto& g : GetPrioritizedGraphics(config).Graphics) view.Graphics[g.UniqueID] = g;
  view.Id = config.Id;
  view.Name = config.Name;
  view.IsCurrent = config.IsCurrent;
  if (configFetcher) {
    if (auto st = configFetcher->DecorateFrontendConfigWithPreviews(view); !st) return {std::move(view), st};
  }
  return {std::move(view), {}};
}

}  // namespace glimSync::configuration_adapter
