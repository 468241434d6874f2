// The screen-reactive effect's default sampling areas: where on the screen a zone samples its
// colour when the user chose the automatic area (1). The area follows the zone's device type
// (and, for type 11, which side of the device the zone sits on):
//   types 0, 7, 10 -> 5 (bottom third)     type 1 -> 10 (bottom-right quarter)
//   types 3, 12    -> 4 (top third)        type 11 -> 3 (right third) when x != 0, else 2 (left)
//   any other type -> 6 (whole screen)
// Plain functions of their input: they read no effect state and are safe from any task.
#pragma once

#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/glim/types/device_service_types/device_service_types.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glimSync::reflect {

using glim::types::device_service_types::CacheGlimSyncZone;
using glim::types::rendering_service_types::GlimSyncZoneUniqueIdentifier;
using glim::types::rendering_service_types::SamplingArea;

// The automatic area, which the defaults below replace.
inline constexpr SamplingArea kAutomaticSamplingArea = 1;

// The default area of one zone.
SamplingArea DefaultSamplingArea(const CacheGlimSyncZone& zone);

// Area to the ids of its zones; within an area the zones keep their input order.
std::map<SamplingArea, std::vector<GlimSyncZoneUniqueIdentifier>> GetDefaultSamplingAreaMap(
    std::span<const CacheGlimSyncZone> zones);

// Zone id to its default area; a zone missing from the map counts as area 0.
std::unordered_map<GlimSyncZoneUniqueIdentifier, SamplingArea> GetDefaultSamplingAreaMapIndexedByZoneId(
    std::span<const CacheGlimSyncZone> zones);

}  // namespace glimSync::reflect
