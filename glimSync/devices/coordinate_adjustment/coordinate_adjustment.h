// Where a device sits in the shared backend coordinate space (0..65535 on both axes) and the
// translation between that space and the client's canvas.
//
// A device's place is its coordinate plane (a rectangle of the space with an alignment rule)
// and its own adjustment (an offset the user changes by moving it). Both live in the lighting
// database and are created from built-in defaults on first use, so what the user changed
// survives restarts. One canvas unit is 2.2 backend units; the canvas origin is backend
// (31000, 30000) and the canvas y axis runs against the backend's.
//
// The service keeps no state beyond its stores and takes no lock: each store call is one
// statement, so concurrent first uses of one device at worst store the same default twice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "lib/base/error.h"
#include "shared/glim/types/coordinates/coordinates.h"
#include "shared/glim/types/device_service_types/device_service_types.h"
#include "shared/module_ipc/types.h"

namespace glimSync::devices::coordinate_adjustment {

using glim::types::coordinates::CoordinatePlaneConfig;
using glim::types::coordinates::CoordinatePlaneType;
using glim::types::coordinates::DeviceCoordinateAdjustment;
using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncZone;

// The three stores. A get answers the value when found, nullopt when not, or the failure.
class dbDeviceCoordinatePlaneAssignment {
 public:
  virtual ~dbDeviceCoordinatePlaneAssignment() = default;
  virtual base::Result<std::optional<CoordinatePlaneType>> GetDeviceCoordinatePlaneAssignment(int64_t deviceId) = 0;
  virtual base::Status SetDeviceCoordinatePlaneAssignment(int64_t deviceId, CoordinatePlaneType plane) = 0;
};
class dbCoordinatePlaneConfig {
 public:
  virtual ~dbCoordinatePlaneConfig() = default;
  virtual base::Result<std::optional<CoordinatePlaneConfig>> GetCoordinatePlaneConfig(CoordinatePlaneType plane) = 0;
  virtual base::Status SetCoordinatePlaneConfig(CoordinatePlaneType plane, const CoordinatePlaneConfig& config) = 0;
};
class dbDeviceCoordinateAdjustment {
 public:
  virtual ~dbDeviceCoordinateAdjustment() = default;
  virtual base::Result<std::optional<DeviceCoordinateAdjustment>> GetDeviceCoordinateAdjustment(int64_t deviceId) = 0;
  virtual base::Status SetDeviceCoordinateAdjustment(int64_t deviceId, const DeviceCoordinateAdjustment& adj) = 0;
};

struct CoordinateAdjustments {
  CoordinatePlaneType Plane = 0;
  CoordinatePlaneConfig PlaneConfig;
  DeviceCoordinateAdjustment Adjustment;
};

struct TotalAdjustment {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TotalAdjustment&) const = default;
};

// What the device service and the device cache use.
class coordinateAdjustmentService {
 public:
  virtual ~coordinateAdjustmentService() = default;
  virtual base::Result<CoordinateAdjustments> GetOrCreateCoordinateAdjustments(int64_t deviceId, int64_t deviceType,
                                                                               CoordinatePlaneType defaultPlane,
                                                                               bool isLeftHanded) = 0;
  virtual base::Status UpdateDeviceCoordinateAdjustment(int64_t deviceId, const DeviceCoordinateAdjustment& adj) = 0;
  virtual TotalAdjustment CalculateDeviceTotalAdjustmentFromConnection(const CoordinatePlaneConfig& plane,
                                                                       const DeviceCoordinateAdjustment& adj,
                                                                       std::span<const module_ipc::GlimSyncZone> zones) = 0;
  virtual TotalAdjustment CalculateDeviceTotalAdjustmentFromCache(const CoordinatePlaneConfig& plane,
                                                                  const DeviceCoordinateAdjustment& adj,
                                                                  std::span<const CacheGlimSyncZone> zones) = 0;
  // Sets the canvas translation from the zones' adjusted coordinates; nothing for a null device
  // or one without zones.
  virtual void ApplyCalculatedCanvasTranslations(CacheGlimSyncDevice* device) = 0;
  // A canvas move in backend units: floor(x × 2.2), floor(y × −2.2), saturated into int32.
  virtual TotalAdjustment CanvasTranslationsToBackendAdjustmentAmount(double x, double y) = 0;
};

// The built-in defaults; nullopt for a plane without a row.
std::optional<CoordinatePlaneConfig> DefaultPlaneConfig(CoordinatePlaneType plane);
DeviceCoordinateAdjustment DefaultAdjustment(int64_t deviceType, bool isLeftHanded);

// Adds a total offset to a base coordinate, clamped into 0..65535.
uint16_t AdjustCoordinate(uint16_t base, int32_t offset);

class service final : public coordinateAdjustmentService {
 public:
  service(dbDeviceCoordinatePlaneAssignment& assignments, dbCoordinatePlaneConfig& planeConfigs,
          dbDeviceCoordinateAdjustment& adjustments);

  // Errors: the stores' unchanged, "No default config found for coordinate plane %d".
  base::Result<CoordinateAdjustments> GetOrCreateCoordinateAdjustments(int64_t deviceId, int64_t deviceType,
                                                                       CoordinatePlaneType defaultPlane,
                                                                       bool isLeftHanded) override;
  base::Status UpdateDeviceCoordinateAdjustment(int64_t deviceId, const DeviceCoordinateAdjustment& adj) override;
  TotalAdjustment CalculateDeviceTotalAdjustmentFromConnection(const CoordinatePlaneConfig& plane,
                                                               const DeviceCoordinateAdjustment& adj,
                                                               std::span<const module_ipc::GlimSyncZone> zones) override;
  TotalAdjustment CalculateDeviceTotalAdjustmentFromCache(const CoordinatePlaneConfig& plane,
                                                          const DeviceCoordinateAdjustment& adj,
                                                          std::span<const CacheGlimSyncZone> zones) override;
  void ApplyCalculatedCanvasTranslations(CacheGlimSyncDevice* device) override;
  TotalAdjustment CanvasTranslationsToBackendAdjustmentAmount(double x, double y) override;

 private:
  dbDeviceCoordinatePlaneAssignment& dbDeviceCoordinatePlaneAssignmentService;
  dbCoordinatePlaneConfig& dbCoordinatePlaneConfigService;
  dbDeviceCoordinateAdjustment& dbDeviceCoordinateAdjustmentService;
};

}  // namespace glimSync::devices::coordinate_adjustment
