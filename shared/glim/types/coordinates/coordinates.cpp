#include "shared/glim/types/coordinates/coordinates.h"

namespace glim::types::coordinates {

base::JsonFields DeviceCoordinateAdjustment::JsonDecl() {
  return {"DeviceCoordinateAdjustment",
          {base::JsonField<&DeviceCoordinateAdjustment::XAdjustment>("xAdjustment"),
           base::JsonField<&DeviceCoordinateAdjustment::YAdjustment>("yAdjustment")}};
}

base::JsonFields CoordinatePlaneConfig::JsonDecl() {
  return {"CoordinatePlaneConfig",
          {base::JsonField<&CoordinatePlaneConfig::XStart>("xStart"), base::JsonField<&CoordinatePlaneConfig::XEnd>("xEnd"),
           base::JsonField<&CoordinatePlaneConfig::IsXReversedFromEnd>("isXReversedFromEnd"),
           base::JsonField<&CoordinatePlaneConfig::YStart>("yStart"), base::JsonField<&CoordinatePlaneConfig::YEnd>("yEnd"),
           base::JsonField<&CoordinatePlaneConfig::IsYReversedFromEnd>("isYReversedFromEnd")}};
}

base::JsonFields GlimSyncDeviceCoordinateInfo::JsonDecl() {
  return {"GlimSyncDeviceCoordinateInfo",
          {base::JsonField<&GlimSyncDeviceCoordinateInfo::CoordinatePlane>("coordinatePlane"),
           base::JsonEmbed<&GlimSyncDeviceCoordinateInfo::DeviceCoordinateAdjustment>(),
           base::JsonField<&GlimSyncDeviceCoordinateInfo::CanvasTranslationX>("canvasTranslationX"),
           base::JsonField<&GlimSyncDeviceCoordinateInfo::CanvasTranslationY>("canvasTranslationY")}};
}

}  // namespace glim::types::coordinates
