// Devices whose new audio experience is still in development: a fixed list of device names,
// which start-up leaves empty. Read-only after construction, so safe from any task.
#pragma once

#include <string>
#include <utility>
#include <vector>

// (Not under core::loadouts: that name would hide the shared ::loadouts records in core code.)
namespace core::future_devices_feature_flag {

class futureDevicesFeatureFlagService {
 public:
  explicit futureDevicesFeatureFlagService(std::vector<std::string> devices = {}) : devices_(std::move(devices)) {}
  // True when `name` equals an entry of the list exactly.
  bool IsAudioXPFutureDevice(const std::string& name) const;

 private:
  const std::vector<std::string> devices_;
};

}  // namespace core::future_devices_feature_flag
