// Coordinate planes and per-device placement on them. Database column names (the lighting
// store's) are given beside each field.
#pragma once

#include <cstdint>

#include "lib/base/json.h"

namespace glim::types::coordinates {

// The coordinate plane a device is assigned to.
using CoordinatePlaneType = int64_t;

struct DeviceCoordinateAdjustment {
  int32_t XAdjustment = 0;  // x_adjustment
  int32_t YAdjustment = 0;  // y_adjustment
  bool operator==(const DeviceCoordinateAdjustment&) const = default;
  static base::JsonFields JsonDecl();
};

// The extent and direction of a coordinate plane.
struct CoordinatePlaneConfig {
  uint16_t XStart = 0;              // x_start
  uint16_t XEnd = 0;                // x_end
  bool IsXReversedFromEnd = false;  // is_x_reversed
  uint16_t YStart = 0;              // y_start
  uint16_t YEnd = 0;                // y_end
  bool IsYReversedFromEnd = false;  // is_y_reversed
  bool operator==(const CoordinatePlaneConfig&) const = default;
  static base::JsonFields JsonDecl();
};

// Where a device sits: embedded into the device records, so its keys sit at their top level.
// The plane's own configuration is never written to JSON.
struct GlimSyncDeviceCoordinateInfo {
  CoordinatePlaneType CoordinatePlane = 0;  // coordinate_plane
  ::glim::types::coordinates::CoordinatePlaneConfig CoordinatePlaneConfig;
  ::glim::types::coordinates::DeviceCoordinateAdjustment DeviceCoordinateAdjustment;  // embedded
  int64_t CanvasTranslationX = 0;
  int64_t CanvasTranslationY = 0;
  bool operator==(const GlimSyncDeviceCoordinateInfo&) const = default;
  static base::JsonFields JsonDecl();
};

}  // namespace glim::types::coordinates
