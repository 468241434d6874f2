#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

#include "lib/base/format.h"

namespace glim::types::rendering_service_types {

std::string Color::String() const {
  return base::Sprintf("Color { Red: %d Green: %d Blue: %d }", Red, Green, Blue);
}

base::JsonFields Color::JsonDecl() {
  return {"Color",
          {base::JsonField<&Color::Red>("red"), base::JsonField<&Color::Green>("green"),
           base::JsonField<&Color::Blue>("blue")}};
}

base::JsonFields HeatRange::JsonDecl() {
  return {"HeatRange",
          {base::JsonField<&HeatRange::Min>("min"), base::JsonField<&HeatRange::Max>("max"),
           base::JsonField<&HeatRange::color>("color")}};
}

base::JsonFields ImageSyncFrame::JsonDecl() {
  return {"ImageSyncFrame",
          {base::JsonField<&ImageSyncFrame::Image>("image"), base::JsonField<&ImageSyncFrame::Delay>("delay")}};
}

base::JsonFields ImageSyncGif::JsonDecl() {
  return {"ImageSyncGif",
          {base::JsonField<&ImageSyncGif::Id>("id"), base::JsonField<&ImageSyncGif::Name>("name"),
           base::JsonField<&ImageSyncGif::Width>("width"), base::JsonField<&ImageSyncGif::Height>("height"),
           base::JsonField<&ImageSyncGif::Frames>("frames")}};
}

base::JsonFields MultimediaDevice::JsonDecl() {
  return {"MultimediaDevice",
          {base::JsonField<&MultimediaDevice::Id>("id"), base::JsonField<&MultimediaDevice::HardwareId>("hardwareId"),
           base::JsonField<&MultimediaDevice::IsDefault>("isDefault"),
           base::JsonField<&MultimediaDevice::IsDefaultCommunication>("isDefaultCommunication"),
           base::JsonField<&MultimediaDevice::FriendlyName>("friendlyName")}};
}

}  // namespace glim::types::rendering_service_types
