// In-memory forms of the three placement stores, for tests of the packages that place devices.
#pragma once

#include <map>
#include <optional>

#include "glimSync/devices/coordinate_adjustment/coordinate_adjustment.h"

namespace glimSync::devices::coordinate_adjustment {

// Serves as all three stores at once, so a test can pass the same object for each constructor
// argument of the service. The maps are open, for seeding a placement beforehand and for checking
// what was written.
struct MemoryPlacementStores final : dbDeviceCoordinatePlaneAssignment, dbCoordinatePlaneConfig, dbDeviceCoordinateAdjustment {
  std::map<int64_t, CoordinatePlaneType> planes;
  std::map<CoordinatePlaneType, CoordinatePlaneConfig> configs;
  std::map<int64_t, DeviceCoordinateAdjustment> adjustments;
  // While set, the three gets fail with this error; the sets still succeed.
  std::optional<base::Error> failReads;

  base::Result<std::optional<CoordinatePlaneType>> GetDeviceCoordinatePlaneAssignment(int64_t id) override {
    if (failReads) return base::Fail(*failReads);
    auto it = planes.find(id);
    // A missing key answers nullopt, not a zero value, because the service creates a default just
    // for what is missing.
    return it == planes.end() ? std::nullopt : std::optional(it->second);
  }
  base::Status SetDeviceCoordinatePlaneAssignment(int64_t id, CoordinatePlaneType p) override {
    // Overwrites an earlier entry, so the last write wins.
    planes[id] = p;
    return {};
  }
  base::Result<std::optional<CoordinatePlaneConfig>> GetCoordinatePlaneConfig(CoordinatePlaneType p) override {
    if (failReads) return base::Fail(*failReads);
    auto it = configs.find(p);
    // The value is copied out, so later writes to the map do not change an answer already given.
    return it == configs.end() ? std::nullopt : std::optional(it->second);
  }
  base::Status SetCoordinatePlaneConfig(CoordinatePlaneType p, const CoordinatePlaneConfig& c) override {
    configs[p] = c;
    return {};
  }
  base::Result<std::optional<DeviceCoordinateAdjustment>> GetDeviceCoordinateAdjustment(int64_t id) override {
    if (failReads) return base::Fail(*failReads);
    auto it = adjustments.find(id);
    return it == adjustments.end() ? std::nullopt : std::optional(it->second);
  }
  base::Status SetDeviceCoordinateAdjustment(int64_t id, const DeviceCoordinateAdjustment& a) override {
    // A zero offset is kept as an entry of its own and is found by the next get.
    adjustments[id] = a;
    return {};
  }
};

}  // namespace glimSync::devices::coordinate_adjustment
