/*
 * Works out where a device's zones land in backend space and converts between that space and the
 * canvas. The service fetches a device's plane, layout and offset, storing a default where none
 * exists; the plane origin plus the offset makes a total, which AdjustCoordinate then adds to the
 * raw coordinates. Totals are computed from raw coordinates, so they can be recomputed after a
 * move without adding an offset twice. Sums of offsets wrap, while final coordinates and canvas
 * conversions are clamped.
 */
#include "glimSync/devices/coordinate_adjustment/coordinate_adjustment.h"

#include <cmath>
#include <limits>

#include "lib/base/format.h"

namespace glimSync::devices::coordinate_adjustment {

namespace {

struct zoneBaseCoordinates {
  uint16_t x = 0;
  uint16_t y = 0;
};

// Adds the plane's origin to the device's offset, axis by axis. On a reversed axis the origin is
// the end minus the largest raw coordinate: an end of 31000 and a largest x of 300 give 30700, so
// the farthest zone lands on 31000 when the offset is 0.
TotalAdjustment calculateDeviceTotalAdjustment(const CoordinatePlaneConfig& plane, const DeviceCoordinateAdjustment& adj,
                                               uint16_t maxX, uint16_t maxY) {
  // Reversed planes put the largest coordinate on the end; the difference wraps in 16 bits.
  uint16_t ox = plane.IsXReversedFromEnd ? uint16_t(plane.XEnd - maxX) : plane.XStart;
  uint16_t oy = plane.IsYReversedFromEnd ? uint16_t(plane.YEnd - maxY) : plane.YStart;
  // 32-bit sums that wrap, written without signed overflow.
  return {int32_t(uint32_t(adj.XAdjustment) + ox), int32_t(uint32_t(adj.YAdjustment) + oy)};
}

// Converting an out-of-range double to an integer is undefined in C++, so the limits are tested
// before the cast. NaN compares false with both limits and needs its own test.
int32_t SaturateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

int64_t SaturateToInt64(double v) {
  if (std::isnan(v)) return 0;
  // The largest int64 has no exact double, so the bounds sit slightly inside the range; from
  // 9.2e18 on the result jumps to the limit.
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return int64_t(v);
}

}  // namespace

// The plane number is the index into the table, so the order of the rows is part of the data: a
// row put in the middle would renumber the planes after it.
std::optional<CoordinatePlaneConfig> DefaultPlaneConfig(CoordinatePlaneType plane) {
  static const CoordinatePlaneConfig defaults[] = {
      {31000, 33500, false, 30000, 31000, false}, {31000, 33500, false, 30600, 34000, false},
      {25000, 31000, true, 31000, 34000, false},  {33500, 39500, false, 31000, 34000, false},
      {31000, 33500, false, 28500, 31000, false}, {25000, 31000, false, 28500, 31000, false},
      {33500, 39500, false, 28500, 31000, false}, {31000, 33500, false, 21500, 28500, true},
      {31000, 33500, false, 34000, 40000, false},
  };
  // Nine rows cover planes 0 to 8; plane 9 or a negative number has no default.
  if (plane < 0 || plane >= int64_t(std::size(defaults))) return std::nullopt;
  return defaults[plane];
}

// Both type and handedness must match a row: type 1 right-handed gives {1095, 50}, while type 0
// right-handed has no row and gets {0, 0}.
DeviceCoordinateAdjustment DefaultAdjustment(int64_t deviceType, bool isLeftHanded) {
  struct Row {
    int64_t deviceType;
    bool isLeftHanded;
    DeviceCoordinateAdjustment adj;
  };
  static const Row rows[] = {
      {0, true, {180, 0}},   {1, false, {1095, 50}}, {1, true, {85, 50}},  {3, false, {280, 0}}, {3, true, {460, 0}},
      {7, false, {1095, 50}}, {10, true, {180, 0}},  {11, false, {-80, 0}}, {11, true, {-80, 0}},
  };
  for (const auto& r : rows)
    if (r.deviceType == deviceType && r.isLeftHanded == isLeftHanded) return r.adj;
  return {};
}

uint16_t AdjustCoordinate(uint16_t base, int32_t offset) {
  // Summed in 64 bits so that no offset can overflow before the clamp; 10 with -20 becomes 0,
  // 65000 with 1000 becomes 65535.
  int64_t v = int64_t(base) + offset;
  return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// Keeps references, so the stores must outlive the service. One object may stand in for all three.
service::service(dbDeviceCoordinatePlaneAssignment& assignments, dbCoordinatePlaneConfig& planeConfigs,
                 dbDeviceCoordinateAdjustment& adjustments)
    : dbDeviceCoordinatePlaneAssignmentService(assignments),
      dbCoordinatePlaneConfigService(planeConfigs),
      dbDeviceCoordinateAdjustmentService(adjustments) {}

// Runs three steps: plane, layout, offset. A stored value wins over the arguments, so
// defaultPlane, deviceType and isLeftHanded count just when nothing is stored. Defaults are
// written as each step runs, so a failure in a later step leaves the earlier ones stored.
base::Result<CoordinateAdjustments> service::GetOrCreateCoordinateAdjustments(int64_t deviceId, int64_t deviceType,
                                                                              CoordinatePlaneType defaultPlane,
                                                                              bool isLeftHanded) {
  CoordinateAdjustments out;
  // The plane.
  auto plane = dbDeviceCoordinatePlaneAssignmentService.GetDeviceCoordinatePlaneAssignment(deviceId);
  // The outer result tells a failed read, the inner optional a missing row. Treating a failure as
  // missing would overwrite the user's placement with a default.
  if (!plane) return base::Fail(plane.error());
  if (*plane) {
    out.Plane = **plane;
  } else {
    out.Plane = defaultPlane;
    if (auto st = dbDeviceCoordinatePlaneAssignmentService.SetDeviceCoordinatePlaneAssignment(deviceId, defaultPlane); !st)
      return base::Fail(st.error());
  }
  // The plane's layout.
  auto config = dbCoordinatePlaneConfigService.GetCoordinatePlaneConfig(out.Plane);
  if (!config) return base::Fail(config.error());
  // Layouts are keyed by plane, not by device, so devices on the same plane share one.
  if (*config) {
    out.PlaneConfig = **config;
  } else {
    auto def = DefaultPlaneConfig(out.Plane);
    if (!def) return base::Fail(base::Errorf("No default config found for coordinate plane %d", out.Plane));
    out.PlaneConfig = *def;
    if (auto st = dbCoordinatePlaneConfigService.SetCoordinatePlaneConfig(out.Plane, *def); !st)
      return base::Fail(st.error());
  }
  // The device's own offset.
  auto adj = dbDeviceCoordinateAdjustmentService.GetDeviceCoordinateAdjustment(deviceId);
  if (!adj) return base::Fail(adj.error());
  if (*adj) {
    out.Adjustment = **adj;
  } else {
    out.Adjustment = DefaultAdjustment(deviceType, isLeftHanded);
    if (auto st = dbDeviceCoordinateAdjustmentService.SetDeviceCoordinateAdjustment(deviceId, out.Adjustment); !st)
      return base::Fail(st.error());
  }
  return out;
}

base::Status service::UpdateDeviceCoordinateAdjustment(int64_t deviceId, const DeviceCoordinateAdjustment& adj) {
  return dbDeviceCoordinateAdjustmentService.SetDeviceCoordinateAdjustment(deviceId, adj);
}

// Without zones the maxima stay 0, and a reversed axis then starts at the plane's end.
TotalAdjustment service::CalculateDeviceTotalAdjustmentFromConnection(const CoordinatePlaneConfig& plane,
                                                                      const DeviceCoordinateAdjustment& adj,
                                                                      std::span<const module_ipc::GlimSyncZone> zones) {
  uint16_t maxX = 0, maxY = 0;
  for (const auto& z : zones) {
    maxX = std::max(maxX, z.X);
    maxY = std::max(maxY, z.Y);
  }
  return calculateDeviceTotalAdjustment(plane, adj, maxX, maxY);
}

TotalAdjustment service::CalculateDeviceTotalAdjustmentFromCache(const CoordinatePlaneConfig& plane,
                                                                 const DeviceCoordinateAdjustment& adj,
                                                                 std::span<const CacheGlimSyncZone> zones) {
  uint16_t maxX = 0, maxY = 0;
  // Reads the raw X and Y of the cached zones, not the adjusted ones, which already contain an
  // earlier total.
  for (const auto& z : zones) {
    maxX = std::max(maxX, z.X);
    maxY = std::max(maxY, z.Y);
  }
  return calculateDeviceTotalAdjustment(plane, adj, maxX, maxY);
}

void service::ApplyCalculatedCanvasTranslations(CacheGlimSyncDevice* device) {
  if (!device || device->Zones.empty()) return;
  // Starting at the top of the range lets the first zone set both minima.
  uint16_t minX = 65535, minY = 65535;
  for (const auto& z : device->Zones) {
    minX = std::min(minX, z.AdjustedX);
    minY = std::min(minY, z.AdjustedY);
  }
  // A smallest x of 32095 gives 1095 / 2.2 = 497.7, rounded up to 498; a smallest y of 30650 gives
  // -650 / 2.2 = -295.5, rounded up to -295.
  device->CoordinateInfo.CanvasTranslationX = SaturateToInt64(std::ceil((double(minX) - 31000.0) / 2.2));
  device->CoordinateInfo.CanvasTranslationY = SaturateToInt64(std::ceil((30000.0 - double(minY)) / 2.2));
}

// Floor rounds toward minus infinity, so opposite moves need not cancel: x 1 gives 2, but x -1
// gives -3.
TotalAdjustment service::CanvasTranslationsToBackendAdjustmentAmount(double x, double y) {
  return {SaturateToInt32(std::floor(x * 2.2)), SaturateToInt32(std::floor(y * -2.2))};
}

}  // namespace glimSync::devices::coordinate_adjustment
