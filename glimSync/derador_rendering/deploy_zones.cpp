// Installing a configuration into the graphic map, and rebuilding the zone records from it with
// the input registration and the full-device effects that follow from them.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace glimSync::derador_rendering {

namespace gd = glim::derador;
namespace rst = glim::types::rendering_service_types;

base::Result<gd::MemoryGradient> transformGradientForDerador(std::span<const cfg::ColorPosition> colors) {
  if (colors.empty()) return base::Fail("gradient colors must have at least 1 color");
  std::vector<cfg::ColorPosition> stops(colors.begin(), colors.end());
  std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.Position < b.Position; });
  gd::MemoryGradient out;
  out.InitialColor = stops.front().Color;
  out.Sections.emplace();  // made even when empty: a gradient of one stop at 0 is that colour
  // A gradient of several stops always closes on its first colour.
  if (stops.size() > 1 && stops.back().Position < 255) stops.push_back({stops.front().Color, 255});
  uint8_t prev = 0;
  for (const auto& s : stops) {
    if (s.Position == 0) continue;
    out.Sections->push_back({s.Color, uint8_t(s.Position - prev)});
    prev = s.Position;
  }
  return out;
}

std::vector<cfg::GraphicConfig> simplifyReactiveGraphics(const PrioritizedGraphics& lists) {
  std::unordered_set<std::string> foundationGraphics;
  for (const auto& f : lists.BaseFoundations) foundationGraphics.insert(f.GraphicId);
  for (const auto& f : lists.IdleFoundations) foundationGraphics.insert(f.GraphicId);
  std::vector<cfg::GraphicConfig> out = lists.Graphics;
  for (auto& g : out) {
    if (foundationGraphics.contains(g.UniqueID)) continue;
    const auto& colors = cfg::Items(g.Foreground.Gradient.Colors);
    cfg::ColorPosition first = colors.empty() ? cfg::ColorPosition{} : colors.front();
    g.Foreground.Gradient.Colors = std::vector<cfg::ColorPosition>{first};
    g.Type = 0;
    g.HasAperture = false;
  }
  return out;
}

base::Result<DeradorUpdateZonesData> deradorService::RenderConfiguration(const cfg::GlimSyncConfiguration& config) {
  std::lock_guard lock(renderMutex);
  PrioritizedGraphics lists = deps_.configAdapter->GetPrioritizedGraphics(config);
  if (mode == kModePreview) lists.Graphics = simplifyReactiveGraphics(lists);
  if (auto st = setDeradorConfiguration(lists); !st)
    return base::Fail(base::Errorf("Error in setDeradorConfiguration: %w", st.error()));
  {
    std::lock_guard idLock(renderedConfigIdMutex);
    renderedConfigId_ = config.Id;
  }
  // Before the idle time-out changes: this registration still sees the previous time-out.
  auto flags = refreshZones();
  if (!flags) return base::Fail(base::Errorf("Error in refreshZones: %w", flags.error()));
  deps_.timeTracker->UpdateIdleTimeout(config.Data.IdleTimeMs);
  return *flags;
}

base::Status deradorService::setDeradorConfiguration(const PrioritizedGraphics& lists) {
  // Held to the end: a frame never sees the queue being replaced. Reactive graphics still
  // running are dropped with the old configuration.
  std::unique_lock reactiveLock(reactiveQueueMutex);
  graphicConfigMap_.ClearGraphics();
  reactiveGraphicsQueue = graphicPriorityQueue{};
  const uint32_t start = deps_.timeTracker->GetElapsedMs();  // one start for every foundation
  for (const auto& g : lists.Graphics)
    if (auto r = deployGraphic(g); !r) return base::Fail(r.error());
  for (const auto& f : lists.BaseFoundations)
    if (auto st = deployFoundation(f, start, false); !st) return st;
  for (const auto& f : lists.IdleFoundations)
    if (auto st = deployFoundation(f, start, true); !st) return st;
  return {};
}

base::Result<int64_t> deradorService::deployGraphic(const cfg::GraphicConfig& g) {
  int64_t fg = 65535, bg = 65535, ap = 65535;
  if (g.HasForeground) {
    auto r = deployGradientWave(g.Foreground);
    if (!r) return r;
    fg = *r;
  }
  if (g.HasBackground) {
    auto r = deployGradientWave(g.Background);
    if (!r) return r;
    bg = *r;
  }
  if (g.HasAperture) {
    auto r = deployApertureGradientWave(g.Aperture);
    if (!r) return r;
    ap = *r;
  }
  return graphicConfigMap_.AddGraphic(gd::GraphicConfig{g.Type, int8_t(uint8_t(uint64_t(g.ZIndex) & 0xff)), fg, bg, ap, g.UniqueID});
}

namespace {

// The wave fields are cut to their stored widths; the wavelength already has 8 fraction bits.
gd::GradientWaveConfig WaveConfig(int64_t duration, int64_t wavelength, int64_t repetitions, const cfg::Origin& origin,
                                  bool fixed, uint8_t shape, int64_t gradientId) {
  gd::GradientWaveConfig w;
  w.WaveDef = {uint16_t(uint64_t(duration)), int16_t(uint16_t(uint64_t(wavelength))), uint16_t(uint64_t(repetitions))};
  w.Origin = {int32_t(uint32_t(uint64_t(origin.X))), int32_t(uint32_t(uint64_t(origin.Y)))};
  w.PhaseMatrixConfig = {shape, gd::BoxDimension{65535, 65535, 1, true, true}};
  w.GradientId = gradientId;
  w.IsOriginFixed = fixed;
  return w;
}

}  // namespace

base::Result<int64_t> deradorService::deployGradientWave(const cfg::GradientWaveConfig& w) {
  auto gradient = deployGradient(w.Gradient);
  if (!gradient) return gradient;
  auto added = graphicConfigMap_.AddGradientWave(
      WaveConfig(w.Duration, w.SpatialWavelength, w.Repetitions, w.Origin, w.IsOriginFixed, w.PhaseMatrixShape, *gradient));
  if (!added) return base::Fail(added.error());
  return added->first;
}

base::Result<int64_t> deradorService::deployApertureGradientWave(const cfg::ApertureGradientWaveConfig& w) {
  int64_t gradient = deployApertureGradient(w.Gradient);
  auto added = graphicConfigMap_.AddGradientWave(
      WaveConfig(w.Duration, w.SpatialWavelength, w.Repetitions, w.Origin, w.IsOriginFixed, w.PhaseMatrixShape, gradient));
  if (!added) return base::Fail(added.error());
  return added->first;
}

base::Result<int64_t> deradorService::deployGradient(const cfg::GradientConfig& g) {
  auto m = transformGradientForDerador(cfg::Items(g.Colors));
  if (!m) return base::Fail(m.error());
  return graphicConfigMap_.AddGradient(*m);
}

int64_t deradorService::deployApertureGradient(const cfg::ApertureGradientConfig& g) {
  // Masks travel as colours: opacity in red, brightness in green; the third byte is dropped.
  gd::MemoryGradient m;
  m.InitialColor = {g.InitialMask.Opacity, g.InitialMask.Brightness, 0};
  m.Sections.emplace();
  for (const auto& s : cfg::Items(g.Sections)) {
    m.Sections->push_back({gd::Color{s.FinalMask.Opacity, s.FinalMask.Brightness, 0}, s.Length});
  }
  return graphicConfigMap_.AddGradient(m);
}

base::Status deradorService::deployFoundation(const cfg::FoundationGraphicConfig& f, uint32_t startMs, bool idle) {
  gd::FoundationConfig c{{int32_t(uint32_t(uint64_t(f.Origin.X))), int32_t(uint32_t(uint64_t(f.Origin.Y)))}, f.GraphicId,
                         f.Opacity};
  auto r = idle ? graphicConfigMap_.AddIdleFoundation(c, startMs) : graphicConfigMap_.AddFoundation(c, startMs);
  if (!r) return base::Fail(r.error());
  return {};
}

base::Status deradorService::UpdateZonesAndRegistrations(ZoneIds removed, std::span<const CacheGlimSyncZone> zones) {
  std::lock_guard lock(renderMutex);
  auto r = updateZonesAndRegistrations(removed, zones);
  if (!r) return base::Fail(r.error());
  return {};
}

base::Result<DeradorUpdateZonesData> deradorService::updateZonesAndRegistrations(ZoneIds removed,
                                                                                std::span<const CacheGlimSyncZone> zones) {
  auto flags = updateZones(removed, zones);
  if (!flags) return base::Fail(base::Errorf("UpdateZonesAndRegistrations error in updateZones: %w", flags.error()));
  if (auto st = RegisterForKeyloomIfNeeded(flags->HasTrigger); !st)
    return base::Fail(base::Errorf("UpdateZonesAndRegistrations error in RegisterForKeyloomIfNeeded: %w", st.error()));
  ControlUniqueEffectServiceAsNeeded(*flags);
  return flags;
}

base::Result<DeradorUpdateZonesData> deradorService::refreshZones() {
  std::vector<GlimSyncZoneUniqueIdentifier> ids;
  {
    std::shared_lock zoneLock(graphicConfigMap_.ZoneMutex);
    ids.reserve(graphicConfigMap_.Zones.size());
    for (const auto& z : graphicConfigMap_.Zones) ids.push_back(z.Identifier);
  }
  auto zones = deps_.zoneCache->GetZonesSliceByIDs(ids);
  if (!zones) return base::Fail(base::Errorf("Error in GetZonesSliceByIDs: %w", zones.error()));
  // Every id is removed and what the cache still knows comes back.
  return updateZonesAndRegistrations(ids, *zones);
}

base::Result<DeradorUpdateZonesData> deradorService::updateZones(ZoneIds removed, std::span<const CacheGlimSyncZone> zones) {
  const std::string configId = renderedConfigId();
  auto config = deps_.configLoader->GetConfigById(configId, false, false);
  if (!config) return base::Fail(base::Errorf("Error in GetConfigById for rendered ID %s: %w", configId, config.error()));
  std::vector<GlimSyncZoneUniqueIdentifier> ids;
  ids.reserve(zones.size());
  for (const auto& z : zones) ids.push_back(z.UniqueID);
  auto data = deps_.configAdapter->GetZonesConfigData(*config, ids);
  if (!data) return base::Fail(data.error());

  std::unordered_map<GlimSyncZoneUniqueIdentifier, rst::SamplingArea> reflectBase, reflectIdle;
  std::unordered_map<GlimSyncZoneUniqueIdentifier, cfg::ImageSyncData> imageBase, imageIdle;
  std::unordered_map<GlimSyncZoneUniqueIdentifier, cfg::ActuationData> actuationBase, actuationIdle;
  std::unordered_map<GlimSyncZoneUniqueIdentifier, cfg::AudioVisualizerData> audioBase, audioIdle;
  auto collect = [&](const GlimSyncZoneUniqueIdentifier& id, rst::UniqueEffectType type, const cfg::UniqueEffectData& d,
                     bool idle) {
    switch (type) {
      case rst::kUniqueEffectReflect:
        if (d.ReflectData) (idle ? reflectIdle : reflectBase)[id] = d.ReflectData->SamplingArea;
        break;
      case rst::kUniqueEffectImageSync:
        if (d.ImageSyncData) (idle ? imageIdle : imageBase)[id] = *d.ImageSyncData;
        break;
      case rst::kUniqueEffectActuation:
        if (d.ActuationData) (idle ? actuationIdle : actuationBase)[id] = *d.ActuationData;
        break;
      case rst::kUniqueEffectAudioVisualizer:
        if (d.AudioVisualizerData) (idle ? audioIdle : audioBase)[id] = *d.AudioVisualizerData;
        break;
      default:
        break;
    }
  };

  std::vector<gd::ZoneConfig> records;
  std::vector<CacheGlimSyncZone> added;  // the details of the zones that got a record
  records.reserve(zones.size());
  added.reserve(zones.size());
  for (const auto& z : zones) {
    auto found = data->find(z.UniqueID);
    if (found == data->end()) {
      base::LogError("Could not add data for zone %s because zone config data was not found", z.UniqueID);
      continue;
    }
    const cfg::ZoneConfigData& zd = found->second;
    gd::ZoneConfig rec;
    struct MaskSource {
      const cfg::List<std::string>* ids;
      gd::SubscriptionMask* mask;
      const char* what;
    } sources[] = {{&zd.BaseFoundationGraphicIDs, &rec.FoundationSubscriptionMask, "foundationMask"},
                   {&zd.IdleFoundationGraphicIDs, &rec.AFKSubscriptionMask, "afkMask"},
                   {&zd.ReactiveGraphicIDs, &rec.ReactiveSubscriptionMask, "reactiveMask"}};
    for (const auto& src : sources) {
      for (const auto& gid : cfg::Items(*src.ids)) {
        int64_t index = graphicConfigMap_.GetGraphic(gid).second;
        if (auto st = src.mask->AddIndexToMask(index); !st)
          return base::Fail(base::Errorf("Error in %s.AddIndexToMask (id %s, index %d): %w", src.what, gid, index, st.error()));
      }
    }
    rec.DefaultColor = zd.BaseDefaultColor;
    rec.DimFactorOnMonitorSleep = zd.BaseDimFactorOnMonitorSleep;
    rec.Identifier = z.UniqueID;
    rec.IdleDefaultColor = zd.IdleDefaultColor;
    rec.IdleDimFactorOnMonitorSleep = zd.IdleDimFactorOnMonitorSleep;
    rec.X = z.AdjustedX;
    rec.Y = z.AdjustedY;
    rec.DeviceType = z.DeviceType;
    rec.HidCode = z.HidCode;
    if (zd.TriggerConfig) rec.TriggerConfig = std::make_shared<const gd::TriggerConfig>(*zd.TriggerConfig);
    rec.BaseUniqueEffectType = zd.BaseUniqueEffectType;
    rec.IdleUniqueEffectType = zd.IdleUniqueEffectType;
    collect(z.UniqueID, zd.BaseUniqueEffectType, zd.BaseUniqueEffectData, false);
    collect(z.UniqueID, zd.IdleUniqueEffectType, zd.IdleUniqueEffectData, true);
    records.push_back(std::move(rec));
    added.push_back(z);
  }

  graphicConfigMap_.RemoveZones(removed);
  for (const auto& rec : records) graphicConfigMap_.AddZone(rec);
  ++zonesVersion_;  // after the last change: a frame that copied before it copies again

  if (deps_.reflectService) deps_.reflectService->UpdateZones(removed, added, reflectBase, reflectIdle);
  if (deps_.imageSyncService) deps_.imageSyncService->UpdateZones(removed, added, imageBase, imageIdle);
  if (deps_.actuationService) deps_.actuationService->UpdateZones(removed, added, actuationBase, actuationIdle);
  if (deps_.audioVisualizerService) deps_.audioVisualizerService->UpdateZones(removed, added, audioBase, audioIdle);

  DeradorUpdateZonesData flags;
  std::shared_lock zoneLock(graphicConfigMap_.ZoneMutex);
  for (const auto& z : graphicConfigMap_.Zones) {
    flags.HasTrigger |= bool(z.TriggerConfig);
    for (auto t : {z.BaseUniqueEffectType, z.IdleUniqueEffectType}) {
      flags.HasReflect |= t == rst::kUniqueEffectReflect;
      flags.HasImageSync |= t == rst::kUniqueEffectImageSync;
      flags.HasActuation |= t == rst::kUniqueEffectActuation;
      flags.HasAudioVisualizer |= t == rst::kUniqueEffectAudioVisualizer;
    }
  }
  return flags;
}

base::Status deradorService::RegisterForKeyloomIfNeeded(bool hasTrigger) {
  if (mode == kModePreview || !deps_.eventsService) return {};
  const int64_t t = deps_.timeTracker->GetIdleTimeout();
  return deps_.eventsService->RegisterKeyloomListenerEvents(
      t != 0, [this] { HandleResetIdleTimer(); }, t == 0 && hasTrigger,
      [this](int64_t type, int64_t code) { HandleInputTrigger(type, code); });
}

void deradorService::ControlUniqueEffectServiceAsNeeded(const DeradorUpdateZonesData& flags) {
  if (mode == kModePreview) return;
  auto control = [](auto& effect, bool wanted) {
    if (!effect) return;
    if (wanted && !effect->IsStarted()) effect->Start();
    if (!wanted && effect->IsStarted()) effect->Stop();
  };
  control(deps_.reflectService, flags.HasReflect);
  control(deps_.imageSyncService, flags.HasImageSync);
  if (deps_.actuationService) deps_.actuationService->Activate(flags.HasActuation);
  control(deps_.audioVisualizerService, flags.HasAudioVisualizer);
}

}  // namespace glimSync::derador_rendering
