#include "shared/glim/types/device_service_types/device_service_types.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lib/base/strings.h"

namespace glim::types::device_service_types {

base::JsonFields CacheGlimSyncZone::JsonDecl() {
  using Z = CacheGlimSyncZone;
  return {"CacheGlimSyncZone",
          {base::JsonField<&Z::UniqueID>("uniqueId"), base::JsonField<&Z::X>("x"), base::JsonField<&Z::Y>("y"),
           base::JsonField<&Z::BitmapX>("bitmapX"), base::JsonField<&Z::BitmapY>("bitmapY"),
           base::JsonField<&Z::HidCode>("hidCode"), base::JsonField<&Z::ActuationLevel>("actuationLevel"),
           base::JsonField<&Z::LinearIndex>("linearIndex"), base::JsonField<&Z::DeviceId>("deviceId"),
           base::JsonField<&Z::DeviceHasBitmapCoordinates>("deviceHasBitmapCoordinates"),
           base::JsonField<&Z::DeviceHasLinearIndexing>("deviceHasLinearIndexing"),
           base::JsonField<&Z::DeviceType>("deviceType"), base::JsonField<&Z::DeviceBitmapXMin>("deviceBitmapXMin"),
           base::JsonField<&Z::DeviceBitmapXMax>("deviceBitmapXMax"),
           base::JsonField<&Z::DeviceBitmapXSize>("deviceBitmapXSize"),
           base::JsonField<&Z::DeviceBitmapYMin>("deviceBitmapYMin"),
           base::JsonField<&Z::DeviceBitmapYMax>("deviceBitmapYMax"),
           base::JsonField<&Z::DeviceBitmapYSize>("deviceBitmapYSize"),
           base::JsonField<&Z::DeviceLinearMin>("deviceLinearMin"), base::JsonField<&Z::DeviceLinearMax>("deviceLinearMax"),
           base::JsonField<&Z::DeviceLinearSize>("deviceLinearSize"), base::JsonField<&Z::AdjustedX>("adjustedX"),
           base::JsonField<&Z::AdjustedY>("adjustedY")}};
}

base::JsonFields BitmapMetadata::JsonDecl() {
  using B = BitmapMetadata;
  return {"BitmapMetadata",
          {base::JsonField<&B::BitmapXMin>("bitmapXMin"), base::JsonField<&B::BitmapXMax>("bitmapXMax"),
           base::JsonField<&B::BitmapXSize>("bitmapXSize"), base::JsonField<&B::BitmapYMin>("bitmapYMin"),
           base::JsonField<&B::BitmapYMax>("bitmapYMax"), base::JsonField<&B::BitmapYSize>("bitmapYSize")}};
}

base::JsonFields LinearMetadata::JsonDecl() {
  using L = LinearMetadata;
  return {"LinearMetadata",
          {base::JsonField<&L::LinearMin>("linearMin"), base::JsonField<&L::LinearMax>("linearMax"),
           base::JsonField<&L::LinearSize>("linearSize")}};
}

base::JsonFields ActiveGlimSyncZone::JsonDecl() {
  using A = ActiveGlimSyncZone;
  return {"ActiveGlimSyncZone",
          {base::JsonField<&A::BaseZone>("baseZone"), base::JsonField<&A::UniqueID>("uniqueId"),
           base::JsonField<&A::DeviceId>("deviceId"),
           base::JsonField<&A::DeviceHasBitmapCoordinates>("deviceHasBitmapCoordinates"),
           base::JsonField<&A::DeviceHasLinearIndexing>("deviceHasLinearIndexing"),
           base::JsonField<&A::DeviceType>("deviceType"), base::JsonField<&A::AdjustedX>("adjustedX"),
           base::JsonField<&A::AdjustedY>("adjustedY")}};
}

base::JsonFields ActiveGlimSyncDevice::JsonDecl() {
  using A = ActiveGlimSyncDevice;
  return {"ActiveGlimSyncDevice",
          {base::JsonField<&A::ConnectionData>("connectionData"), base::JsonField<&A::ActiveZones>("activeZones"),
           base::JsonField<&A::Enabled>("enabled"), base::JsonEmbed<&A::CoordinateInfo>()}};
}

base::JsonFields CacheGlimSyncDevice::JsonDecl() {
  using D = CacheGlimSyncDevice;
  return {"CacheGlimSyncDevice",
          {base::JsonField<&D::Zones>("zones"), base::JsonField<&D::Id>("id"),
           base::JsonField<&D::HasBitmapCoordinates>("hasBitmapCoordinates"),
           base::JsonField<&D::HasLinearIndexing>("hassLinearIndexing"),
           base::JsonField<&D::HasActuations>("hasActuations"), base::JsonField<&D::Type>("type"),
           base::JsonField<&D::Name>("name"), base::JsonField<&D::FullName>("fullName"),
           base::JsonField<&D::Region>("region"), base::JsonEmbed<&D::CoordinateInfo>(),
           base::JsonField<&D::Enabled>("enabled"), base::JsonField<&D::IsFirstTimeConnection>("firstTimeConnection"),
           base::JsonEmbed<&D::BitmapMetadata>(), base::JsonEmbed<&D::LinearMetadata>()}};
}

base::JsonFields CacheGlimSyncDeviceEnabledStatus::JsonDecl() {
  using S = CacheGlimSyncDeviceEnabledStatus;
  return {"CacheGlimSyncDeviceEnabledStatus",
          {base::JsonField<&S::Id>("id"), base::JsonField<&S::FullName>("fullName"), base::JsonField<&S::Enabled>("enabled"),
           base::JsonField<&S::IsFirstTimeConnection>("isFirstTimeConnection")}};
}

void CacheGlimSyncDevice::PopulateBitmapAndLinearMetadata() {
  populateBitmapMetadata();
  populateLinearMetadata();
}

void CacheGlimSyncDevice::populateBitmapMetadata() {
  if (!HasBitmapCoordinates || Zones.empty()) return;
  auto& m = this->BitmapMetadata;
  m.BitmapXMin = m.BitmapXMax = Zones.front().BitmapX;
  m.BitmapYMin = m.BitmapYMax = Zones.front().BitmapY;
  for (const auto& z : Zones) {
    m.BitmapXMin = std::min(m.BitmapXMin, z.BitmapX);
    m.BitmapXMax = std::max(m.BitmapXMax, z.BitmapX);
    m.BitmapYMin = std::min(m.BitmapYMin, z.BitmapY);
    m.BitmapYMax = std::max(m.BitmapYMax, z.BitmapY);
  }
  // 8-bit sizes: a span of all 256 values gives 0.
  m.BitmapXSize = uint8_t(m.BitmapXMax - m.BitmapXMin + 1);
  m.BitmapYSize = uint8_t(m.BitmapYMax - m.BitmapYMin + 1);
  for (auto& z : Zones) {
    z.DeviceBitmapXMin = m.BitmapXMin;
    z.DeviceBitmapXMax = m.BitmapXMax;
    z.DeviceBitmapXSize = m.BitmapXSize;
    z.DeviceBitmapYMin = m.BitmapYMin;
    z.DeviceBitmapYMax = m.BitmapYMax;
    z.DeviceBitmapYSize = m.BitmapYSize;
  }
}

void CacheGlimSyncDevice::populateLinearMetadata() {
  if (!HasLinearIndexing || Zones.empty()) return;
  auto& m = this->LinearMetadata;
  m.LinearMin = m.LinearMax = Zones.front().LinearIndex;
  for (const auto& z : Zones) {
    m.LinearMin = std::min(m.LinearMin, z.LinearIndex);
    m.LinearMax = std::max(m.LinearMax, z.LinearIndex);
  }
  m.LinearSize = uint8_t(m.LinearMax - m.LinearMin + 1);
  for (auto& z : Zones) {
    z.DeviceLinearMin = m.LinearMin;
    z.DeviceLinearMax = m.LinearMax;
    z.DeviceLinearSize = m.LinearSize;
  }
}

base::Status DecodeCacheGlimSyncDeviceMap(const nlohmann::json& map, CacheGlimSyncDevice& out) {
  if (!map.is_object()) return base::JsonFromValue(map, out);
  // Same keys as JSON but one: move "hasLinearIndexing" (any case) onto the JSON key, and drop
  // what the JSON key itself would have matched.
  nlohmann::json renamed = nlohmann::json::object();
  const nlohmann::json* flag = nullptr;
  for (const auto& [key, value] : map.items()) {
    if (base::strings::EqualFold(key, "hasLinearIndexing")) {
      if (!flag || key == "hasLinearIndexing") flag = &value;
      continue;
    }
    if (base::strings::EqualFold(key, "hassLinearIndexing")) continue;
    renamed[key] = value;
  }
  if (flag) renamed["hassLinearIndexing"] = *flag;
  return base::JsonFromValue(renamed, out);
}

}  // namespace glim::types::device_service_types
