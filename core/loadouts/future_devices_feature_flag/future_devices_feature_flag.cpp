/*
 * Looks a device name up by a linear, case-sensitive search of the fixed list; an empty list
 * matches nothing.
 */
#include "core/loadouts/future_devices_feature_flag/future_devices_feature_flag.h"

#include <algorithm>

namespace core::future_devices_feature_flag {

bool futureDevicesFeatureFlagService::IsAudioXPFutureDevice(const std::string& name) const {
  return std::find(devices_.begin(), devices_.end(), name) != devices_.end();
}

}  // namespace core::future_devices_feature_flag
