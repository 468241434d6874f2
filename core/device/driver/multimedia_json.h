// The JSON form of the audio-endpoint lists, as the client and the UI API see them:
// {"render_devices": [...], "capture_devices": [...]}, each endpoint with the keys "id",
// "friendly_name", "MmType", "is_default", "is_default_communication", "hardware_id" and
// "derived_vid_pid".
#pragma once

#include <nlohmann/json.hpp>

#include "core/device/driver/driver.h"

namespace core::device::driver {

inline nlohmann::json MultimediaDeviceJson(const MultimediaDeviceInfo& d) {
  return {{"id", d.Id},
          {"friendly_name", d.FriendlyName},
          {"MmType", d.MmType},
          {"is_default", d.IsDefault},
          {"is_default_communication", d.IsDefaultCommunication},
          {"hardware_id", d.HardwareId},
          {"derived_vid_pid", d.DerivedVidPid}};
}

inline nlohmann::json MultimediaDevicesJson(const std::vector<MultimediaDeviceInfo>& render,
                                            const std::vector<MultimediaDeviceInfo>& capture) {
  auto list = [](const std::vector<MultimediaDeviceInfo>& v) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& d : v) out.push_back(MultimediaDeviceJson(d));
    return out;
  };
  return {{"render_devices", list(render)}, {"capture_devices", list(capture)}};
}

}  // namespace core::device::driver
