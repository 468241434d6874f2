// Fakes of the renderer's collaborators (store, adapter, events, zone cache, effects), for the
// tests of the renderer and of the packages that drive it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "glimSync/derador_rendering/derador_rendering.h"

namespace glimSync::derador_rendering::fakes {

// Replaces the renderer's collaborators with recorders and fixed answers, so that its behaviour
// can be driven and checked without devices or storage. A test fills the public containers first,
// hands the fakes over through Dependencies, and afterwards reads what they recorded. The state
// lies beside a mutex in each fake; a test that touches it while a render or preview task runs
// must hold that mutex too. The small builders at the end make the graphics, foundations and zones
// to put into the lists.
struct ConfigStore final : deradorConfigLoader {
  std::mutex mu;
  std::map<std::string, cfg::GlimSyncConfiguration> configs;
  std::string current;
  // While set, both lookups answer this error before they look at the stored configurations.
  std::optional<base::Error> fail;
  base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() override {
    std::lock_guard lock(mu);
    if (fail) return base::Fail(*fail);
    // `current` must be a key of `configs`: with an unknown or empty name, at() throws
    // std::out_of_range instead of giving an error result.
    return configs.at(current);
  }
  // The two flags are ignored, so a configuration marked hidden or deleted is found like the
  // others.
  base::Result<cfg::GlimSyncConfiguration> GetConfigById(const std::string& id, bool, bool) override {
    std::lock_guard lock(mu);
    if (fail) return base::Fail(*fail);
    auto it = configs.find(id);
    if (it == configs.end()) return base::Fail("config not found");
    return it->second;
  }
};

// Answers fixed lists for every configuration, and per-zone data by configuration id.
struct Adapter final : deradorConfigAdapter {
  std::mutex mu;
  std::map<std::string, PrioritizedGraphics> lists;
  std::map<std::string, std::map<std::string, cfg::ZoneConfigData>> zones;  // config id → zone id → data
  // Data for any zone not listed, per configuration.
  std::map<std::string, cfg::ZoneConfigData> fallback;
  PrioritizedGraphics GetPrioritizedGraphics(const cfg::GlimSyncConfiguration& c) override {
    std::lock_guard lock(mu);
    // An id without lists gets an empty entry here, so an unknown configuration renders nothing
    // instead of failing.
    return lists[c.Id];
  }
  base::Result<std::unordered_map<GlimSyncZoneUniqueIdentifier, cfg::ZoneConfigData>> GetZonesConfigData(
      const cfg::GlimSyncConfiguration& c, ZoneIds ids) override {
    std::lock_guard lock(mu);
    std::unordered_map<GlimSyncZoneUniqueIdentifier, cfg::ZoneConfigData> out;
    for (const auto& id : ids) {
      // Data listed for the zone wins over the configuration's fallback, and a zone with neither
      // is left out of the answer. Asked for a and b with only a listed and no fallback, the
      // result has one entry.
      auto& m = zones[c.Id];
      if (auto it = m.find(id); it != m.end()) {
        out[id] = it->second;
      } else if (auto f = fallback.find(c.Id); f != fallback.end()) {
        out[id] = f->second;
      }
    }
    return out;
  }
};

// Keeps only which kinds of events were asked for. The callbacks are dropped, so no input ever
// arrives through this fake; a test calls the renderer's handlers itself.
struct Events final : eventsService {
  struct Registration {
    bool idle, triggers;
  };
  std::mutex mu;
  std::vector<Registration> registrations;
  int unregistered = 0;
  base::Status RegisterKeyloomListenerEvents(bool idle, std::function<void()>, bool triggers,
                                             std::function<void(int64_t, int64_t)>) override {
    std::lock_guard lock(mu);
    registrations.push_back({idle, triggers});
    return {};
  }
  void UnregisterKeyloomListenerEvents() override {
    std::lock_guard lock(mu);
    ++unregistered;
  }
};

struct ZoneCache final : deradorZoneCache {
  std::mutex mu;
  std::vector<CacheGlimSyncZone> zones;
  base::Result<std::vector<CacheGlimSyncZone>> GetZonesSliceByIDs(ZoneIds ids) override {
    std::lock_guard lock(mu);
    // As a set, the ids decide only membership: the answer follows the order of `zones`, an id
    // given twice yields its zone once, and an unknown id is silently missing.
    std::unordered_set<std::string> want(ids.begin(), ids.end());
    std::vector<CacheGlimSyncZone> out;
    for (const auto& z : zones)
      if (want.contains(z.UniqueID)) out.push_back(z);
    return out;
  }
};

// Base lets the same recording body serve an interface that adds methods of its own, as ImageSync
// does; the plain effect interface is the default.
template <class Data, class Base = effectService<Data>>
struct EffectOf : Base {
  std::mutex mu;
  bool started = false;
  std::vector<std::string> calls;
  bool IsStarted() override {
    std::lock_guard lock(mu);
    return started;
  }
  void Start() override {
    std::lock_guard lock(mu);
    started = true;
    calls.push_back("Start");
  }
  void Stop() override {
    std::lock_guard lock(mu);
    started = false;
    calls.push_back("Stop");
  }
  void Shutdown() override {
    std::lock_guard lock(mu);
    // Leaves `started` alone: after Start and Shutdown without Stop, IsStarted still answers true.
    calls.push_back("Shutdown");
  }
  void UpdateZones(ZoneIds, std::span<const CacheGlimSyncZone>, const std::unordered_map<std::string, Data>& base,
                   const std::unordered_map<std::string, Data>& idle) override {
    std::lock_guard lock(mu);
    // Records just the sizes of the two maps: two base zones and no idle zone give "UpdateZones
    // 2/0". The removed and added zones leave no trace.
    calls.push_back("UpdateZones " + std::to_string(base.size()) + "/" + std::to_string(idle.size()));
  }
};

template <class Data>
using Effect = EffectOf<Data>;

struct ImageSync final : EffectOf<cfg::ImageSyncData, imageSyncEffect> {
  void SynchronousRenderFrames(std::chrono::nanoseconds elapsed) override {
    std::lock_guard lock(mu);
    // The time is written in nanoseconds, so 40 ms appears as "SynchronousRenderFrames 40000000".
    calls.push_back("SynchronousRenderFrames " + std::to_string(elapsed.count()));
  }
};

struct Actuation final : actuationEffectService {
  std::mutex mu;
  // In call order, so that a test can tell switching on then off from the reverse.
  std::vector<bool> activations;
  int renders = 0;
  void Activate(bool on) override {
    std::lock_guard lock(mu);
    activations.push_back(on);
  }
  void RenderColors() override {
    std::lock_guard lock(mu);
    ++renders;
  }
  void UpdateZones(ZoneIds, std::span<const CacheGlimSyncZone>, const std::unordered_map<std::string, cfg::ActuationData>&,
                   const std::unordered_map<std::string, cfg::ActuationData>&) override {}
};

// A renderer's dependencies on these fakes, with a phase-matrix service of its own.
inline ServiceDependencies Dependencies(std::shared_ptr<ConfigStore> store, std::shared_ptr<Adapter> adapter,
                                        std::shared_ptr<ZoneCache> cache, std::shared_ptr<layers::ColorsLayers> colours,
                                        std::shared_ptr<derador_time::Service> tracker) {
  // The events service and all effects stay null and the clock stays the system clock unless the
  // caller sets them on the result. The default stop token can never signal a stop.
  ServiceDependencies d;
  d.colorsLayers = std::move(colours);
  d.configAdapter = std::move(adapter);
  d.configLoader = std::move(store);
  d.phaseService = glim::derador::NewBasePhaseMatrixService();
  d.timeTracker = std::move(tracker);
  d.zoneCache = std::move(cache);
  return d;
}

// A graphic of one plain colour that never ends.
inline cfg::GraphicConfig SolidGraphic(const std::string& id, glim::derador::Color c) {
  cfg::GraphicConfig g;
  g.UniqueID = id;
  g.HasForeground = true;
  // A single stop is enough: the gradient conversion demands at least one colour and adds a
  // closing stop only when there are several.
  g.Foreground.Gradient.Colors = std::vector<cfg::ColorPosition>{{c, 0}};
  return g;
}

inline cfg::FoundationGraphicConfig Foundation(const std::string& graphicId, uint8_t opacity = 255) {
  cfg::FoundationGraphicConfig f;
  f.GraphicId = graphicId;
  f.Opacity = opacity;
  return f;
}

inline CacheGlimSyncZone Zone(const std::string& id, uint16_t x, uint16_t y) {
  CacheGlimSyncZone z;
  z.UniqueID = id;
  z.AdjustedX = x;
  z.AdjustedY = y;
  return z;
}

}  // namespace glimSync::derador_rendering::fakes
