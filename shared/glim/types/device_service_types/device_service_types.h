// Lighting devices and zones as the lighting service stores, caches and shows them, and the
// bitmap and linear-index metadata derived from a device's zones. Database column names (the
// lighting store's) are given beside each field; nothing here runs SQL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/glim/types/coordinates/coordinates.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"
#include "shared/module_ipc/types.h"

namespace glim::types::device_service_types {

using coordinates::GlimSyncDeviceCoordinateInfo;
using rendering_service_types::GlimSyncZoneUniqueIdentifier;

// One zone as stored and cached.
struct CacheGlimSyncZone {
  GlimSyncZoneUniqueIdentifier UniqueID;  // unique_id
  uint16_t X = 0;                         // x
  uint16_t Y = 0;                         // y
  uint8_t BitmapX = 0;                    // bitmap_x
  uint8_t BitmapY = 0;                    // bitmap_y
  uint8_t HidCode = 0;                    // hid_code
  uint16_t ActuationLevel = 0;            // actuation_level
  uint8_t LinearIndex = 0;                // linear_index
  int64_t DeviceId = 0;                   // device_id
  bool DeviceHasBitmapCoordinates = false;  // has_bitmap_coordinates
  bool DeviceHasLinearIndexing = false;     // has_linear_indexing
  int64_t DeviceType = 0;                   // device_type
  uint8_t DeviceBitmapXMin = 0;             // bitmap_x_min
  uint8_t DeviceBitmapXMax = 0;             // bitmap_x_max
  uint8_t DeviceBitmapXSize = 0;            // bitmap_x_size
  uint8_t DeviceBitmapYMin = 0;             // bitmap_y_min
  uint8_t DeviceBitmapYMax = 0;             // bitmap_y_max
  uint8_t DeviceBitmapYSize = 0;            // bitmap_y_size
  uint8_t DeviceLinearMin = 0;              // linear_min
  uint8_t DeviceLinearMax = 0;              // linear_max
  uint8_t DeviceLinearSize = 0;             // linear_size
  uint16_t AdjustedX = 0;                   // adjusted_x
  uint16_t AdjustedY = 0;                   // adjusted_y
  bool operator==(const CacheGlimSyncZone&) const = default;
  static base::JsonFields JsonDecl();
};

// Columns bitmap_x_min ... bitmap_y_size.
struct BitmapMetadata {
  uint8_t BitmapXMin = 0;
  uint8_t BitmapXMax = 0;
  uint8_t BitmapXSize = 0;
  uint8_t BitmapYMin = 0;
  uint8_t BitmapYMax = 0;
  uint8_t BitmapYSize = 0;
  bool operator==(const BitmapMetadata&) const = default;
  static base::JsonFields JsonDecl();
};

// Columns linear_min, linear_max, linear_size.
struct LinearMetadata {
  uint8_t LinearMin = 0;
  uint8_t LinearMax = 0;
  uint8_t LinearSize = 0;
  bool operator==(const LinearMetadata&) const = default;
  static base::JsonFields JsonDecl();
};

// A zone of a connected device.
struct ActiveGlimSyncZone {
  module_ipc::GlimSyncZone BaseZone;  // the zone of the device's connection data
  GlimSyncZoneUniqueIdentifier UniqueID;
  int64_t DeviceId = 0;
  bool DeviceHasBitmapCoordinates = false;
  bool DeviceHasLinearIndexing = false;
  int64_t DeviceType = 0;
  uint16_t AdjustedX = 0;
  uint16_t AdjustedY = 0;
  bool operator==(const ActiveGlimSyncZone&) const = default;
  static base::JsonFields JsonDecl();
};

// A connected device.
struct ActiveGlimSyncDevice {
  module_ipc::DeviceConnectionData ConnectionData;
  std::vector<ActiveGlimSyncZone> ActiveZones;
  bool Enabled = false;
  bool IsFirstTimeConnection = false;  // never written to JSON
  GlimSyncDeviceCoordinateInfo CoordinateInfo;  // embedded
  bool operator==(const ActiveGlimSyncDevice&) const = default;
  static base::JsonFields JsonDecl();
};

// A device as stored and cached.
struct CacheGlimSyncDevice {
  std::vector<CacheGlimSyncZone> Zones;
  int64_t Id = 0;                      // device_id
  bool HasBitmapCoordinates = false;   // has_bitmap_coordinates
  // Written and read as "hassLinearIndexing", the key the user interface reads; the map decoder
  // (DecodeCacheGlimSyncDeviceMap) uses "hasLinearIndexing".
  bool HasLinearIndexing = false;      // has_linear_indexing
  bool HasActuations = false;          // has_actuations
  int64_t Type = 0;                    // device_type
  std::string Name;                    // name
  std::string FullName;                // full_name
  std::string Region;                  // region
  GlimSyncDeviceCoordinateInfo CoordinateInfo;  // embedded; coordinate_plane
  bool Enabled = false;
  bool IsFirstTimeConnection = false;  // "firstTimeConnection"; first_connection
  // The connected device behind this record, when there is one; never written to JSON.
  std::shared_ptr<ActiveGlimSyncDevice> ActiveDevice;
  ::glim::types::device_service_types::BitmapMetadata BitmapMetadata;  // embedded
  ::glim::types::device_service_types::LinearMetadata LinearMetadata;  // embedded

  // Fills the bitmap metadata, then the linear metadata, from the zones and copies both into
  // every zone. Each only when its flag is set and there are zones; otherwise nothing changes.
  void PopulateBitmapAndLinearMetadata();

  static base::JsonFields JsonDecl();

 private:
  void populateBitmapMetadata();
  void populateLinearMetadata();
};

// Reads a device from a decoded map with the map decoder's keys (the JSON keys, except
// "hasLinearIndexing" for HasLinearIndexing).
base::Status DecodeCacheGlimSyncDeviceMap(const nlohmann::json& map, CacheGlimSyncDevice& out);

struct CacheGlimSyncDeviceEnabledStatus {
  int64_t Id = 0;
  std::string FullName;
  bool Enabled = false;
  bool IsFirstTimeConnection = false;
  bool operator==(const CacheGlimSyncDeviceEnabledStatus&) const = default;
  static base::JsonFields JsonDecl();
};

// What the renderer reports after its zones changed: whether any zone has a reactive trigger or
// uses each full-device effect.
struct DeradorUpdateZonesData {
  bool HasTrigger = false;
  bool HasReflect = false;
  bool HasImageSync = false;
  bool HasActuation = false;
  bool HasAudioVisualizer = false;
  bool operator==(const DeradorUpdateZonesData&) const = default;
};

}  // namespace glim::types::device_service_types
