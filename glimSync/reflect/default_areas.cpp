/*
 * Picks each zone's default sampling area and collects the picks in two shapes, ids grouped by
 * area and area by id. Both maps ask DefaultSamplingArea, so a change to its table reaches both.
 */
#include "glimSync/reflect/default_areas.h"

namespace glimSync::reflect {

SamplingArea DefaultSamplingArea(const CacheGlimSyncZone& zone) {
  switch (zone.DeviceType) {
    case 0:
    case 7:
    case 10:
      return 5;
    case 1:
      return 10;
    case 3:
    case 12:
      return 4;
    case 11:
      return zone.X != 0 ? 3 : 2;
    default:
      return 6;
  }
}

std::map<SamplingArea, std::vector<GlimSyncZoneUniqueIdentifier>> GetDefaultSamplingAreaMap(
    std::span<const CacheGlimSyncZone> zones) {
  std::map<SamplingArea, std::vector<GlimSyncZoneUniqueIdentifier>> out;
  for (const CacheGlimSyncZone& z : zones) out[DefaultSamplingArea(z)].push_back(z.UniqueID);
  return out;
}

std::unordered_map<GlimSyncZoneUniqueIdentifier, SamplingArea> GetDefaultSamplingAreaMapIndexedByZoneId(
    std::span<const CacheGlimSyncZone> zones) {
  std::unordered_map<GlimSyncZoneUniqueIdentifier, SamplingArea> out;
  // A repeated id keeps the area of its last zone, whereas the grouped map lists it once per
  // occurrence.
  for (const CacheGlimSyncZone& z : zones) out[z.UniqueID] = DefaultSamplingArea(z);
  return out;
}

}  // namespace glimSync::reflect
