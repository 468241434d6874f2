#include "shared/types/vyrel_types/types.h"

#include <algorithm>

namespace vyrel_types {

bool VyrelDevice::ContainsDeviceType(std::string_view type) const {
  return std::find(DeviceFileDeviceTypes.begin(), DeviceFileDeviceTypes.end(), type) != DeviceFileDeviceTypes.end();
}

base::Status DecodeGameMetadataMap(const nlohmann::json& object, GameMetadata& out) {
  nlohmann::json copy = object;
  if (copy.is_object()) {
    // The map decoder's key for the id; a JSON text's own "is" is not the map form's.
    copy.erase("is");
    if (auto it = copy.find("id"); it != copy.end()) {
      copy["is"] = *it;
      copy.erase("id");
    }
  }
  return base::JsonFromValue(copy, out);
}

}  // namespace vyrel_types
