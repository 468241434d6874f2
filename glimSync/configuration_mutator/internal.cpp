/*
 * Edits a lighting configuration in place: writes an update into one entry, takes cells, zones or
 * whole entries away from a group, tidies the document and renumbers its graphics. The removals by
 * cell or zone only shrink the lists inside entries, so an emptied entry stays in its group until
 * the cleanup erases it. Graphics are tied to foundations and triggers by id, which is why each
 * step that issues new ids also rewrites those references through an old-to-new map. Nothing here
 * saves; apart from the device cache, which two of the removals query, the methods work on their
 * arguments alone.
 */
#include "glimSync/configuration_mutator/internal.h"

#include <algorithm>
#include <unordered_set>

#include "lib/base/ids.h"
#include "shared/guid/guid.h"

namespace glimSync::configuration_mutator {

namespace {

// Every single configuration of a group: global, device types, per-key, devices.
template <class Fn>
void ForEachSingleOfGroup(cfg::ConfigurationGroup& group, Fn&& fn) {
  // The entry is passed by reference, so the callback's edits land in the group. The global entry
  // is visited even when the three optional lists are unset.
  fn(group.GlobalConfig);
  if (group.DeviceTypeConfigs)
    for (auto& e : *group.DeviceTypeConfigs) fn(e.Config);
  if (group.PerKeyConfigs)
    for (auto& e : *group.PerKeyConfigs) fn(e.Config);
  if (group.DeviceConfigs)
    for (auto& e : *group.DeviceConfigs) fn(e.Config);
}

bool HasGraphic(const cfg::SingleConfiguration& single, const std::string& id) {
  const auto& gs = cfg::Items(single.Graphics);
  return std::any_of(gs.begin(), gs.end(), [&](const cfg::GraphicConfig& g) { return g.UniqueID == id; });
}

// Foundation-only (base, idle): only the graphic the foundation names stays.
void TidySingle(cfg::SingleConfiguration& single, bool keepAllGraphics) {
  // With graphics a and b and a foundation naming b, only b stays. If the foundation names
  // neither, the list ends up empty.
  if (!keepAllGraphics && single.Graphics) {
    std::vector<cfg::GraphicConfig> kept;
    for (auto& g : *single.Graphics)
      if (g.UniqueID == single.Foundation.GraphicId) kept.push_back(std::move(g));
    single.Graphics = std::move(kept);
  }
  // Has to follow the filtering above, so that the foundation is checked against the graphics that
  // really remain.
  if (!HasGraphic(single, single.Foundation.GraphicId)) single.Foundation.GraphicId.clear();
}

// Entries without cells or zones go first, so the tidying below runs only on those that stay. The
// global and device type entries have no such list and are never erased here.
void TidyGroup(cfg::ConfigurationGroup& group, bool keepAllGraphics) {
  if (group.PerKeyConfigs)
    std::erase_if(*group.PerKeyConfigs, [](const cfg::PerKeyConfiguration& e) { return cfg::Items(e.BitmapAreas).empty(); });
  if (group.DeviceConfigs)
    std::erase_if(*group.DeviceConfigs, [](const cfg::DeviceConfiguration& e) { return cfg::Items(e.ZoneIds).empty(); });
  ForEachSingleOfGroup(group, [&](cfg::SingleConfiguration& s) { TidySingle(s, keepAllGraphics); });
}

// Removes element `at` by moving the last element into its place.
template <class T>
void SwapRemove(std::vector<T>& v, size_t at) {
  // Order is not kept: removing index 1 from a, b, c, d gives a, d, c. The vector must hold an
  // element at that index; the test avoids moving the last element onto itself.
  if (at + 1 != v.size()) v[at] = std::move(v.back());
  v.pop_back();
}

}  // namespace

internalService::internalService(std::shared_ptr<allDevicesCacheService> allDevicesCache)
    : allDevicesCache(std::move(allDevicesCache)) {}

// Fields fall into two kinds. Metadata, default color and the monitor sleep dim factor keep their
// old value when the update leaves them out; foundation, graphics, trigger and unique effect are
// replaced or reset, so nothing of the previous effect lingers.
base::Status internalService::applyConfigurationUpdateToSingleConfigurationFields(const cfg::ConfigurationUpdateData& update,
                                                                                  cfg::SingleConfiguration& single,
                                                                                  GraphicIdMap* idMap) {
  if (update.Metadata) single.Metadata = *update.Metadata;
  if (update.DefaultColor) single.DefaultColor = *update.DefaultColor;
  single.Foundation = cfg::FoundationGraphicConfig{};
  single.Graphics = std::vector<cfg::GraphicConfig>{};
  single.TriggerConfig = update.TriggerConfigs;
  if (update.Graphics) {
    GraphicIdMap own;
    // A caller that writes one update into several entries can pass the same map each time, and a
    // source graphic then gets the same new id in all of them. With null the ids are new for this
    // entry alone.
    GraphicIdMap& ids = idMap ? *idMap : own;
    for (const cfg::GraphicConfig& g : *update.Graphics) {
      cfg::GraphicConfig copy = g;
      if (auto it = ids.find(g.UniqueID); it != ids.end()) {
        copy.UniqueID = it->second;
      } else {
        copy.UniqueID = guid::NewUUID();
        ids.emplace(g.UniqueID, copy.UniqueID);
      }
      // The trigger was copied with the update's id, so it must follow the graphic: if it names a
      // and a is stored under a new id, it takes that id too.
      if (single.TriggerConfig && single.TriggerConfig->GraphicId == g.UniqueID) single.TriggerConfig->GraphicId = copy.UniqueID;
      single.Graphics->push_back(std::move(copy));
    }
    // Only the first foundation counts; an empty list leaves the entry without one.
    if (update.Foundations && !update.Foundations->empty()) {
      single.Foundation = update.Foundations->front();
      // An id the map does not know is kept as given here; the cleanup clears it if no graphic of
      // the entry carries it.
      if (auto it = ids.find(single.Foundation.GraphicId); it != ids.end()) single.Foundation.GraphicId = it->second;
    }
  }
  single.UniqueEffectType = update.UniqueEffectType.value_or(0);
  single.UniqueEffectData = update.UniqueEffectData.value_or(cfg::UniqueEffectData{});
  if (update.DimFactorOnMonitorSleep) single.DimFactorOnMonitorSleep = *update.DimFactorOnMonitorSleep;
  return {};
}

// Base and idle entries are cut down to their foundation's graphic, while reactive entries keep
// all of theirs. Trigger references are left alone.
void internalService::cleanupUnusedLightingInformation(cfg::GlimSyncConfiguration& config) {
  TidyGroup(config.Data.Base, false);
  TidyGroup(config.Data.Idle, false);
  TidyGroup(config.Data.Reactive, true);
}

base::Status internalService::regenerateAllGraphicIdsInConfig(cfg::GlimSyncConfiguration& config) {
  // One map serves all three layers, so a graphic id found in both base and reactive is replaced
  // by the same new id in both.
  GraphicIdMap ids;
  base::Status failed;
  auto renumber = [&](cfg::SingleConfiguration& single) {
    // A status tests true while it holds no error, so this skips the remaining entries once an id
    // could not be generated.
    if (!failed) return;
    if (single.Graphics) {
      std::vector<cfg::GraphicConfig> renewed;
      renewed.reserve(single.Graphics->size());
      for (const cfg::GraphicConfig& g : *single.Graphics) {
        cfg::GraphicConfig copy = g;
        if (auto it = ids.find(g.UniqueID); it != ids.end()) {
          copy.UniqueID = it->second;
        } else {
          auto fresh = base::UUID::NewRandom();
          if (!fresh) {
            // The failing entry keeps its old graphics because the new list is dropped, but
            // entries handled earlier already have new ids. After an error the record is therefore
            // partly renumbered.
            failed = base::Fail(fresh.error());
            return;
          }
          copy.UniqueID = fresh->String();
          ids.emplace(g.UniqueID, copy.UniqueID);
        }
        renewed.push_back(std::move(copy));
      }
      single.Graphics = std::move(renewed);
    }
    // Runs after the entry's own graphics are in the map. A reference to an id not met so far, in
    // this entry or an earlier one, is emptied.
    auto mapped = [&](std::string& id) {
      if (id.empty()) return;
      auto it = ids.find(id);
      id = it == ids.end() ? std::string() : it->second;
    };
    mapped(single.Foundation.GraphicId);
    if (single.TriggerConfig) mapped(single.TriggerConfig->GraphicId);
  };
  for (cfg::ConfigurationGroup* group : {&config.Data.Base, &config.Data.Idle, &config.Data.Reactive}) {
    ForEachSingleOfGroup(*group, renumber);
    if (!failed) return failed;
  }
  return {};
}

// Like the next two methods, leaves the list present but empty, not unset.
void internalService::removeAllDeviceTypeConfigs(cfg::ConfigurationGroup& group) {
  group.DeviceTypeConfigs = std::vector<cfg::NotPerKeyDeviceTypeConfiguration>{};
}

void internalService::removeAllPerKeyConfigs(cfg::ConfigurationGroup& group) {
  group.PerKeyConfigs = std::vector<cfg::PerKeyConfiguration>{};
}

void internalService::removeAllSpecificDeviceConfigs(cfg::ConfigurationGroup& group) {
  group.DeviceConfigs = std::vector<cfg::DeviceConfiguration>{};
}

// Entries that lose their last cell remain with an empty list, so the cleanup has to run
// afterwards.
void internalService::removeBitmapAreasFromPerKeyConfigs(cfg::ConfigurationGroup& group, std::span<const cfg::BitmapArea> areas) {
  if (!group.PerKeyConfigs) return;
  auto& entries = *group.PerKeyConfigs;
  for (const cfg::BitmapArea& cell : areas) {
    // The last entry holding the cell gives it up.
    for (size_t e = entries.size(); e-- > 0;) {
      if (!entries[e].BitmapAreas) continue;
      auto& cells = *entries[e].BitmapAreas;
      auto at = std::find(cells.begin(), cells.end(), cell);
      if (at == cells.end()) continue;
      // The iterator is not used again after this, since the removal reorders and shortens the
      // list.
      SwapRemove(cells, static_cast<size_t>(at - cells.begin()));
      break;
    }
  }
}

base::Status internalService::removeSpecificDeviceConfigsByDeviceType(cfg::ConfigurationGroup& group, int64_t deviceType) {
  // Asked before the group is touched: a failed lookup leaves it unchanged, and is reported even
  // when there are no device entries.
  auto ids = allDevicesCache->GetDeviceIdsForDeviceType(deviceType);
  if (!ids) return base::Fail(ids.error());
  if (!group.DeviceConfigs) return {};
  std::unordered_set<int64_t> ofType(ids->begin(), ids->end());
  // Erases whole entries, whatever zones they list, unlike the removal by zone below.
  std::erase_if(*group.DeviceConfigs, [&](const cfg::DeviceConfiguration& e) { return ofType.contains(e.DeviceId); });
  return {};
}

// The device id matters only when the restriction is on. Entries left without zones stay until the
// cleanup.
void internalService::removeSpecificDeviceConfigsByZoneIds(cfg::ConfigurationGroup& group, ZoneIds zoneIds, bool restrictToDevice,
                                                           int64_t deviceId) {
  if (!group.DeviceConfigs) return;
  auto& entries = *group.DeviceConfigs;
  for (const std::string& zone : zoneIds) {
    for (size_t e = entries.size(); e-- > 0;) {
      if (!entries[e].ZoneIds) continue;
      auto& zones = *entries[e].ZoneIds;
      auto at = std::find(zones.begin(), zones.end(), zone);
      if (at == zones.end()) continue;
      if (!restrictToDevice || entries[e].DeviceId == deviceId) SwapRemove(zones, static_cast<size_t>(at - zones.begin()));
      break;
    }
  }
}

base::Status internalService::removeSpecificDeviceConfigsMatchingBitmapAreas(cfg::ConfigurationGroup& group,
                                                                             std::span<const cfg::BitmapArea> areas) {
  auto zones = allDevicesCache->GetZoneIdsMatchingBitmapAreas(areas);
  if (!zones) return base::Fail(zones.error());
  // Zones are taken from entries of whichever device holds them, so the 0 is just a filler for the
  // ignored device id.
  removeSpecificDeviceConfigsByZoneIds(group, *zones, false, 0);
  return {};
}

}  // namespace glimSync::configuration_mutator
